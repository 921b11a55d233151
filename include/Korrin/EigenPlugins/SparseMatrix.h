// Move construction and move assignment for Eigen::SparseMatrix, included into the class's body through
// Eigen's EIGEN_SPARSEMATRIX_PLUGIN (the Korrin target defines it for every file that uses the library).
//
// Eigen 3.4 declares a copy constructor and a copy assignment for its sparse matrices and no move
// operations, so every sparse matrix returned into an existing variable (`M = SparseProduct(A, B)`), handed
// over with std::move or moved by a growing std::vector was copied whole: entries, indices and fresh pages
// for both. A move hands the storage over; the moved-from matrix is left a valid empty matrix (0 x 0, as a
// default-constructed one) or, after a move assignment, with the assigned-to matrix's old storage, which its
// destruction frees. The moves are noexcept, so that vectors of matrices move their elements when they grow;
// the empty matrix's one outer index is allocated, and a failure of that allocation ends the program.
// Not a header of its own: no include guard, and nothing here is valid outside the class.

#if !EIGEN_VERSION_AT_LEAST(3, 4, 90)
SparseMatrix(SparseMatrix&& other) noexcept : SparseMatrix() { swap(other); }

SparseMatrix& operator=(SparseMatrix&& other) noexcept {
  swap(other);
  return *this;
}
#endif
