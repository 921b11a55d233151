// Binary files for a sparse matrix and a dense vector, so that a benchmark can hand an assembled linear
// system to an outside solver driver (bench/HypreAmg.cpp) and read it back there. Header-only; needs
// only Eigen and the standard library.
//
// Matrix file (compressed sparse rows, the whole matrix: both triangles of a symmetric one):
//   char[8]  "KRNCSR01"
//   int64    rows, cols, nnz
//   int64    rowStart[rows + 1]   rowStart[0] = 0, non-decreasing, rowStart[rows] = nnz
//   int64    column[nnz]          row r holds column[rowStart[r] .. rowStart[r+1]), strictly increasing,
//                                 each in [0, cols)
//   double   value[nnz]
// Vector file:
//   char[8]  "KRNVEC01"
//   int64    n
//   double   value[n]
// All numbers little-endian (the byte order of the machines this runs on), no padding, nothing after
// the last value. The readers check every one of these rules and the file size before they allocate, so
// a truncated or foreign file gets a std::runtime_error, never a crash or a huge allocation.
//
// Typical use by a benchmark (A column-major and symmetric, as the library's system matrices are):
//   SparseIO::writeSymmetricMatrix("A.bin", A);   // no copy of A
//   SparseIO::writeVector("b.bin", b);
// then `HypreAmg --matrix A.bin --rhs b.bin`.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace SparseIO {

/// A matrix in the file's own layout: compressed sparse rows with 64-bit indices.
struct Csr {
  std::int64_t rows = 0, cols = 0;
  std::vector<std::int64_t> rowStart;  ///< rows + 1 offsets into column and value
  std::vector<std::int64_t> column;    ///< nnz column indices, strictly increasing within a row
  std::vector<double> value;           ///< nnz values
  std::int64_t nonZeros() const { return static_cast<std::int64_t>(value.size()); }
};

/// Writes `A` (any storage order, compressed or not; inner indices sorted, as Eigen keeps them) as a
/// matrix file.
/// Cost: one pass for a row-major A; a column-major A is first converted to a row-major copy
/// (about 12 bytes per stored entry). Fails: std::runtime_error if the file cannot be written.
template <class Scalar, int Options, class StorageIndex>
void writeMatrix(const std::string& path, const Eigen::SparseMatrix<Scalar, Options, StorageIndex>& A);

/// Writes a symmetric `A` as a matrix file straight from its compressed arrays, with no copy: the
/// compressed columns of a symmetric matrix are its compressed rows.
/// \pre A is symmetric (in structure and values); not checked, the file would hold A transposed.
/// Fails: std::runtime_error if the file cannot be written.
template <class Scalar, int Options, class StorageIndex>
void writeSymmetricMatrix(const std::string& path, const Eigen::SparseMatrix<Scalar, Options, StorageIndex>& A);

/// Writes a dense vector as a vector file. Fails: std::runtime_error if the file cannot be written.
template <class Derived>
void writeVector(const std::string& path, const Eigen::MatrixBase<Derived>& v);

/// Reads a matrix file into its own layout. Fails: std::runtime_error naming the file and the broken
/// rule (bad magic, size mismatch, bad offsets or columns, short file).
inline Csr readCsr(const std::string& path);

/// Reads a matrix file into an Eigen sparse matrix (column-major by default).
/// Fails: as readCsr, and if the sizes do not fit Matrix's index type.
template <class Matrix = Eigen::SparseMatrix<double>>
Matrix readMatrix(const std::string& path);

/// Reads a vector file. Fails: std::runtime_error as readCsr.
inline Eigen::VectorXd readVector(const std::string& path);

// ---------------------------------------------------------------------------------------------------

namespace detail {

constexpr char matrixMagic[9] = "KRNCSR01";
constexpr char vectorMagic[9] = "KRNVEC01";

inline std::runtime_error error(const std::string& path, const std::string& what) {
  return std::runtime_error(path + ": " + what);
}

class Writer {
 public:
  explicit Writer(const std::string& path) : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_) throw error(path_, "cannot open for writing");
  }
  void bytes(const void* data, std::size_t size) {
    out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out_) throw error(path_, "write failed");
  }
  void int64(std::int64_t x) { bytes(&x, sizeof x); }
  void real(double x) { bytes(&x, sizeof x); }
  void close() {
    out_.close();
    if (!out_) throw error(path_, "write failed");
  }

 private:
  std::string path_;
  std::ofstream out_;
};

class Reader {
 public:
  explicit Reader(const std::string& path) : path_(path), in_(path, std::ios::binary) {
    if (!in_) throw error(path_, "cannot open for reading");
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    in_.seekg(0, std::ios::beg);
    if (end < 0 || !in_) throw error(path_, "cannot determine the file size");
    size_ = static_cast<std::uint64_t>(end);
  }
  std::uint64_t size() const { return size_; }
  void bytes(void* data, std::size_t size) {
    in_.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    if (!in_) throw error(path_, "file ends early");
  }
  std::int64_t int64() {
    std::int64_t x;
    bytes(&x, sizeof x);
    return x;
  }
  void magic(const char (&expected)[9]) {
    char got[8];
    bytes(got, sizeof got);
    if (std::memcmp(got, expected, sizeof got) != 0) throw error(path_, std::string("not a \"") + expected + "\" file");
  }
  template <class T>
  void array(std::vector<T>& v, std::int64_t count) {
    v.resize(static_cast<std::size_t>(count));
    if (count > 0) bytes(v.data(), static_cast<std::size_t>(count) * sizeof(T));
  }

 private:
  std::string path_;
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

// Writes the header and arrays of a compressed matrix whose outer vectors are taken as rows.
template <class Matrix>
void writeOuterAsRows(const std::string& path, const Matrix& M, std::int64_t rows, std::int64_t cols) {
  Writer out(path);
  out.bytes(matrixMagic, 8);
  out.int64(rows);
  out.int64(cols);
  out.int64(static_cast<std::int64_t>(M.nonZeros()));
  const auto outer = M.outerSize();
  // Buffer the arrays in blocks so that large matrices are written in few calls.
  constexpr std::size_t block = 1 << 16;
  std::vector<std::int64_t> ibuf;
  ibuf.reserve(block);
  auto flushInts = [&]() {
    out.bytes(ibuf.data(), ibuf.size() * sizeof(std::int64_t));
    ibuf.clear();
  };
  std::int64_t offset = 0;
  ibuf.push_back(0);
  for (Eigen::Index j = 0; j < outer; ++j) {
    for (typename Matrix::InnerIterator it(M, j); it; ++it) ++offset;
    ibuf.push_back(offset);
    if (ibuf.size() == block) flushInts();
  }
  flushInts();
  for (Eigen::Index j = 0; j < outer; ++j)
    for (typename Matrix::InnerIterator it(M, j); it; ++it) {
      ibuf.push_back(static_cast<std::int64_t>(it.index()));
      if (ibuf.size() == block) flushInts();
    }
  flushInts();
  std::vector<double> dbuf;
  dbuf.reserve(block);
  for (Eigen::Index j = 0; j < outer; ++j)
    for (typename Matrix::InnerIterator it(M, j); it; ++it) {
      dbuf.push_back(static_cast<double>(it.value()));
      if (dbuf.size() == block) {
        out.bytes(dbuf.data(), dbuf.size() * sizeof(double));
        dbuf.clear();
      }
    }
  out.bytes(dbuf.data(), dbuf.size() * sizeof(double));
  out.close();
}

}  // namespace detail

template <class Scalar, int Options, class StorageIndex>
void writeMatrix(const std::string& path, const Eigen::SparseMatrix<Scalar, Options, StorageIndex>& A) {
  if constexpr ((Options & Eigen::RowMajorBit) != 0) {
    detail::writeOuterAsRows(path, A, A.rows(), A.cols());
  } else {
    const Eigen::SparseMatrix<Scalar, Eigen::RowMajor, StorageIndex> R = A;
    detail::writeOuterAsRows(path, R, A.rows(), A.cols());
  }
}

template <class Scalar, int Options, class StorageIndex>
void writeSymmetricMatrix(const std::string& path, const Eigen::SparseMatrix<Scalar, Options, StorageIndex>& A) {
  if (A.rows() != A.cols()) throw detail::error(path, "a symmetric matrix must be square");
  detail::writeOuterAsRows(path, A, A.rows(), A.cols());
}

template <class Derived>
void writeVector(const std::string& path, const Eigen::MatrixBase<Derived>& v) {
  if (v.cols() != 1) throw detail::error(path, "a vector must have one column");
  const Eigen::VectorXd values = v.template cast<double>();
  detail::Writer out(path);
  out.bytes(detail::vectorMagic, 8);
  out.int64(static_cast<std::int64_t>(values.size()));
  out.bytes(values.data(), static_cast<std::size_t>(values.size()) * sizeof(double));
  out.close();
}

inline Csr readCsr(const std::string& path) {
  detail::Reader in(path);
  in.magic(detail::matrixMagic);
  Csr A;
  A.rows = in.int64();
  A.cols = in.int64();
  const std::int64_t nnz = in.int64();
  if (A.rows < 0 || A.cols < 0 || nnz < 0) throw detail::error(path, "negative size in the header");
  // The exact file size follows from the header; comparing first keeps a corrupt header from asking
  // for a huge allocation. Sizes are bounded by the file size before anything is multiplied.
  const std::uint64_t header = 8 + 3 * 8;
  const std::uint64_t limit = in.size() / 8;
  if (static_cast<std::uint64_t>(A.rows) >= limit || static_cast<std::uint64_t>(nnz) >= limit ||
      header + 8 * (static_cast<std::uint64_t>(A.rows) + 1) + 16 * static_cast<std::uint64_t>(nnz) != in.size())
    throw detail::error(path, "file size does not match the header (" + std::to_string(A.rows) + " rows, " +
                                  std::to_string(nnz) + " entries)");
  in.array(A.rowStart, A.rows + 1);
  in.array(A.column, nnz);
  in.array(A.value, nnz);
  if (A.rowStart[0] != 0 || A.rowStart[static_cast<std::size_t>(A.rows)] != nnz)
    throw detail::error(path, "row offsets do not start at 0 and end at the entry count");
  for (std::int64_t r = 0; r < A.rows; ++r) {
    const std::int64_t begin = A.rowStart[static_cast<std::size_t>(r)];
    const std::int64_t end = A.rowStart[static_cast<std::size_t>(r) + 1];
    if (end < begin || end > nnz) throw detail::error(path, "row offsets decrease at row " + std::to_string(r));
    for (std::int64_t k = begin; k < end; ++k) {
      const std::int64_t c = A.column[static_cast<std::size_t>(k)];
      if (c < 0 || c >= A.cols || (k > begin && c <= A.column[static_cast<std::size_t>(k) - 1]))
        throw detail::error(path, "column indices out of range or not increasing in row " + std::to_string(r));
    }
  }
  return A;
}

template <class Matrix>
Matrix readMatrix(const std::string& path) {
  using Index = typename Matrix::StorageIndex;
  Csr A = readCsr(path);
  const std::int64_t most = std::numeric_limits<Index>::max();
  if (A.rows > most || A.cols > most || A.nonZeros() > most)
    throw detail::error(path, "matrix too large for the index type");
  Eigen::SparseMatrix<double, Eigen::RowMajor, Index> R(static_cast<Eigen::Index>(A.rows),
                                                        static_cast<Eigen::Index>(A.cols));
  R.resizeNonZeros(static_cast<Eigen::Index>(A.nonZeros()));
  for (std::size_t r = 0; r < A.rowStart.size(); ++r) R.outerIndexPtr()[r] = static_cast<Index>(A.rowStart[r]);
  for (std::size_t k = 0; k < A.column.size(); ++k) {
    R.innerIndexPtr()[k] = static_cast<Index>(A.column[k]);
    R.valuePtr()[k] = A.value[k];
  }
  if constexpr (std::is_same_v<Matrix, decltype(R)>) {
    return R;
  } else {
    std::vector<std::int64_t>().swap(A.column);
    std::vector<double>().swap(A.value);
    return Matrix(R);
  }
}

inline Eigen::VectorXd readVector(const std::string& path) {
  detail::Reader in(path);
  in.magic(detail::vectorMagic);
  const std::int64_t n = in.int64();
  if (n < 0 || static_cast<std::uint64_t>(n) >= in.size() / 8 || 16 + 8 * static_cast<std::uint64_t>(n) != in.size())
    throw detail::error(path, "file size does not match the header (" + std::to_string(n) + " values)");
  Eigen::VectorXd v(static_cast<Eigen::Index>(n));
  if (n > 0) in.bytes(v.data(), static_cast<std::size_t>(n) * sizeof(double));
  return v;
}

}  // namespace SparseIO
