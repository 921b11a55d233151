// Move construction and move assignment for Eigen::SparseMatrix, included into the class's body through
// Eigen's EIGEN_SPARSEMATRIX_PLUGIN (the Korrin target defines it for every file that uses the library).
//
// Eigen 3.4 declares a copy constructor and a copy assignment for its sparse matrices and no move
// operations, so every sparse matrix returned into an existing variable (`M = SparseProduct(A, B)`), handed
// over with std::move or moved by a growing std::vector was copied whole: entries, indices and fresh pages
// for both. A move hands the storage over; the moved-from matrix is left empty (0 x 0) or, after a move
// assignment, with the assigned-to matrix's old storage, which its destruction frees.
// Not a header of its own: no include guard, and nothing here is valid outside the class.

#if !EIGEN_VERSION_AT_LEAST(3, 4, 90)
SparseMatrix(SparseMatrix&& other) noexcept
    : Base(), m_outerSize(0), m_innerSize(0), m_outerIndex(0), m_innerNonZeros(0) {
  check_template_parameters();
  swap(other);
}

SparseMatrix& operator=(SparseMatrix&& other) noexcept {
  swap(other);
  return *this;
}
#endif
