#pragma once
// Bodies of InterpolatingProlongationSystem.h.

namespace Korrin {

// ---------------------------------------------------------------------------------------------------------
// The prolongation system

inline unsigned InterpolatingProlongationSystem::_Check(const Eigen::MatrixXd& E1, const Eigen::MatrixXd& E2,
                                                        const std::vector<unsigned>& coarse) {
  if (E1.rows() != E2.rows() || E1.cols() != E2.cols())
    KORRIN_ERROR_OUT("Dimensions don't match: ", E1.rows(), " x ", E1.cols(), " != ", E2.rows(), " x ", E2.cols());
  const unsigned n = static_cast<unsigned>(E1.rows());
  _CheckCoarse(n, coarse);
  return n;
}

inline void InterpolatingProlongationSystem::_CheckCoarse(unsigned n, const std::vector<unsigned>& coarse) {
  // firstPosition[v]: the first position of the coarse list holding v, so a repeat is found in O(1). A
  // cell's elements have a few dozen nodes: on the stack, unless there are more.
  constexpr unsigned StackNodes = 128;
  int stackPositions[StackNodes];
  std::vector<int> heapPositions(n > StackNodes ? n : 0);
  int* const firstPosition = n > StackNodes ? heapPositions.data() : stackPositions;
  std::fill(firstPosition, firstPosition + n, -1);
  for (unsigned i = 0; i < coarse.size(); ++i) {
    if (coarse[i] >= n) KORRIN_ERROR_OUT("Coarse index cannot exceed fine index: ", coarse[i], " >= ", n);
    if (firstPosition[coarse[i]] >= 0)
      KORRIN_ERROR_OUT("Duplicated coarse index: ", i, " , ", static_cast<unsigned>(firstPosition[coarse[i]]), " ->",
                       coarse[i]);
    firstPosition[coarse[i]] = static_cast<int>(i);
  }
}

inline Eigen::MatrixXd InterpolatingProlongationSystem::_AllCoarse(unsigned n, const std::vector<unsigned>& coarse) {
  _CheckCoarse(n, coarse);
  const Eigen::Index c = static_cast<Eigen::Index>(coarse.size());
  Eigen::MatrixXd P = Eigen::MatrixXd::Zero(n, c);
  for (Eigen::Index i = 0; i < c; ++i) P(coarse[i], i) = 1.0;
  return P;
}

inline InterpolatingProlongationSystem::InterpolatingProlongationSystem(const Eigen::MatrixXd& E1,
                                                                        const Eigen::MatrixXd& E2,
                                                                        const std::vector<unsigned>& coarse,
                                                                        bool partitionOfUnity) {
  _Check(E1, E2, coarse);
  _init(E1, E2, coarse);
  if (partitionOfUnity) _setConstraints(nullptr);
}

inline InterpolatingProlongationSystem::InterpolatingProlongationSystem(const Eigen::MatrixXd& E1,
                                                                        const Eigen::MatrixXd& E2,
                                                                        const std::vector<unsigned>& coarse,
                                                                        const Point<double, 3>* positions) {
  _Check(E1, E2, coarse);
  _init(E1, E2, coarse);
  _setConstraints(positions);
}

inline void InterpolatingProlongationSystem::_setConstraints(const Point<double, 3>* positions) {
  _unconstrained = false;
  const Eigen::Index f = _f, c = _c;
  if (f == 0) return;
  if (c == 0) {
    // Rows without a single entry cannot sum to 1.
    _inconsistency = 1;
    return;
  }
  // Every free row x = X(i, :)^T must satisfy 1^T x = 1 and, with positions, D^T x = p(free[i]) - o, D the
  // c x 3 offsets of the coarse positions from their mean o (the same as sum_j x_j p(coarse[j]) =
  // p(free[i]) once the row sums to 1). With D = U S V^T, the second is U^T x = S^-1 V^T (p(free[i]) - o)
  // in the directions the coarse nodes spread in: orthonormal rows whatever the cell's size, position and
  // flatness. Raw coordinates give a nearly planar face nearly dependent rows (the third singular value is
  // the warp), and the saddle-point system of such rows lost the reproduced positions to rounding on faces
  // warped by a fraction of their size.
  Eigen::MatrixXd rows = Eigen::MatrixXd::Ones(c, 1);  // C^T: one column per constraint on x
  Eigen::MatrixXd values = Eigen::MatrixXd::Ones(f, 1);
  if (positions) {
    Point<double, 3> origin;
    double scale = 0;
    for (Eigen::Index j = 0; j < c; ++j) origin += positions[_coarseIndices[j]];
    origin /= static_cast<double>(c);
    Eigen::MatrixXd offsets(c, 3);
    for (Eigen::Index j = 0; j < c; ++j)
      for (unsigned t = 0; t < 3; ++t) {
        offsets(j, t) = positions[_coarseIndices[j]][t] - origin[t];
        scale = std::max(scale, std::abs(positions[_coarseIndices[j]][t]));
      }
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(offsets, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd& sigma = svd.singularValues();
    // Offsets sum to zero, so at most c - 1 directions are real; the others are rounding.
    Eigen::Index rank = 0;
    while (rank < std::min<Eigen::Index>(sigma.size(), c - 1) && sigma[rank] > LinearPrecisionThreshold * sigma[0])
      ++rank;
    const Eigen::MatrixXd V = svd.matrixV().leftCols(rank);
    rows.conservativeResize(c, 1 + rank);
    rows.rightCols(rank) = svd.matrixU().leftCols(rank);
    values.conservativeResize(f, 1 + rank);
    for (Eigen::Index i = 0; i < f; ++i) {
      Eigen::Vector3d offset;
      for (unsigned t = 0; t < 3; ++t) {
        offset[t] = positions[_freeIndices[i]][t] - origin[t];
        scale = std::max(scale, std::abs(positions[_freeIndices[i]][t]));
      }
      const Eigen::VectorXd along = V.transpose() * offset;
      values.row(i).tail(rank) = along.cwiseQuotient(sigma.head(rank)).transpose();
      // What is left lies where the coarse nodes do not spread: no row of weights reaches it.
      _inconsistency = std::max(_inconsistency, (offset - V * along).norm());
    }
    if (_inconsistency <= ConsistencyTolerance * scale) _inconsistency = 0;
  }
  // x = Q1 R^-T values(i, :)^T + N z for any z, with C^T = Q1 R and N an orthonormal basis of the rest.
  const Eigen::Index k = rows.cols();
  const Eigen::HouseholderQR<Eigen::MatrixXd> qr(rows);
  const Eigen::MatrixXd Q = qr.householderQ();
  const Eigen::MatrixXd R = qr.matrixQR().topLeftCorner(k, k).triangularView<Eigen::Upper>();
  _particular =
      R.transpose().triangularView<Eigen::Lower>().solve(values.transpose()).transpose() * Q.leftCols(k).transpose();
  _nullBasis = Q.rightCols(c - k);
}

inline void InterpolatingProlongationSystem::_Orthonormalise(Eigen::MatrixXd& basis) {
  for (Eigen::Index i = 0; i < basis.cols(); ++i) {
    for (Eigen::Index l = 0; l < i; ++l) {
      const double s = basis.col(l).dot(basis.col(i));
      basis.col(i) -= s * basis.col(l);
    }
    basis.col(i) *= 1.0 / basis.col(i).norm();
  }
}

inline void InterpolatingProlongationSystem::_init(const Eigen::MatrixXd& E1, const Eigen::MatrixXd& E2,
                                                   const std::vector<unsigned>& coarse) {
  const unsigned n = static_cast<unsigned>(E1.rows());
  _coarseIndices = coarse;
  _c = static_cast<unsigned>(coarse.size());
  // A cell's elements have a few dozen nodes: the marks on the stack, unless there are more.
  constexpr unsigned StackNodes = 128;
  char stackMarks[StackNodes];
  std::vector<char> heapMarks(n > StackNodes ? n : 0);
  char* const isCoarse = n > StackNodes ? heapMarks.data() : stackMarks;
  std::fill(isCoarse, isCoarse + n, char(0));
  for (unsigned i : coarse) isCoarse[i] = 1;
  _freeIndices.clear();
  _freeIndices.reserve(n - _c);
  for (unsigned i = 0; i < n; ++i)
    if (!isCoarse[i]) _freeIndices.push_back(i);
  _f = static_cast<unsigned>(_freeIndices.size());

  auto extract = [&](const Eigen::MatrixXd& E, Eigen::MatrixXd& ff, Eigen::VectorXd& fc) {
    ff.resize(_f, _f);
    for (unsigned l = 0; l < _f; ++l)
      for (unsigned i = 0; i < _f; ++i) ff(i, l) = E(_freeIndices[i], _freeIndices[l]);
    fc.resize(static_cast<Eigen::Index>(_f) * _c);
    for (unsigned j = 0; j < _c; ++j)
      for (unsigned i = 0; i < _f; ++i) fc[i + j * _f] = E(_freeIndices[i], _coarseIndices[j]);
  };
  extract(E1, _E1ff, _E1fc);
  if (E2.squaredNorm() != 0)
    extract(E2, _E2ff, _E2fc);
  else {
    _E2ff = Eigen::MatrixXd::Zero(_f, _f);
    _E2fc = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(_f) * _c);
  }

  // Without free nodes there is nothing to factorise (and P is the identity pattern).
  if (_f == 0) return;
  if (_f == 1) {
    // One free node (an edge at degree 2, a polygon at degree 1): a pivot of ordinary size is the image
    // and there is no kernel. The image's entry is what the LU's image and `_Orthonormalise` make of it,
    // the pivot times the reciprocal of its norm; pivots out of that range take the general path below.
    const double pivot = _E1ff(0, 0), magnitude = std::abs(pivot);
    if (magnitude > 1e-100 && magnitude < 1e100) {
      _image.resize(1, 1);
      _image(0, 0) = pivot * (1.0 / std::sqrt(pivot * pivot));
      _hasImage = true;
      return;
    }
  }
  Eigen::FullPivLU<Eigen::MatrixXd> lu(_E1ff);
  lu.setThreshold(RankThreshold);
  _kernel = lu.kernel();
  _image = lu.image(_E1ff);
  _hasKernel = _kernel.cols() > 0 && _kernel.squaredNorm() != 0;
  if (_hasKernel) _Orthonormalise(_kernel);
  _hasImage = _image.cols() > 0 && _image.squaredNorm() != 0;
  if (_hasImage) _Orthonormalise(_image);
}

inline Eigen::MatrixXd InterpolatingProlongationSystem::prolongation() const {
  const Eigen::Index f = _f, c = _c;
  if (_unconstrained && f == 1 && _hasImage && !_hasKernel) {
    // One free node: the steps below on 1 x 1 blocks, as scalars. The products that Eigen adds to a zeroed
    // destination (the right-hand side, the image times the solution) start from +0.0 here too, and the
    // LDLT divides by its pivot when the pivot's magnitude exceeds the smallest normal double.
    const double image = _image(0, 0), pivot = (image * _E1ff(0, 0)) * image;
    const bool divide = std::abs(pivot) > std::numeric_limits<double>::min();
    Eigen::MatrixXd P = Eigen::MatrixXd::Zero(1 + c, c);
    for (Eigen::Index j = 0; j < c; ++j) {
      P(_coarseIndices[j], j) = 1.0;
      const double rhs = -(0.0 + image * _E1fc[j]);
      const double solution = divide ? rhs / pivot : 0.0;
      P(_freeIndices[0], j) = 0.0 + image * solution;
    }
    return P;
  }

  Eigen::MatrixXd X = Eigen::MatrixXd::Zero(f, c);
  if (_unconstrained) {
    // Column by column; the vectors are made once and filled without aliasing, which evaluates every
    // expression as its construction would (the same products and sums, in the same order; a negation
    // is exact, so negating a product in place gives the bits of the negated product).
    if (_hasImage) {
      const Eigen::MatrixXd M1 = _image.transpose() * _E1ff * _image;
      const Eigen::LDLT<Eigen::MatrixXd> ldlt(M1);
      Eigen::VectorXd rhs(_image.cols()), solution(_image.cols());
      for (Eigen::Index j = 0; j < c; ++j) {
        rhs.noalias() = _image.transpose() * _E1fc.segment(j * f, f);
        rhs = -rhs;
        solution.noalias() = ldlt.solve(rhs);
        X.col(j).noalias() = _image * solution;
      }
    }
    if (_hasKernel) {
      const Eigen::MatrixXd M2 = _kernel.transpose() * _E2ff * _kernel;
      const Eigen::LDLT<Eigen::MatrixXd> ldlt(M2);
      Eigen::VectorXd v(f), rhs(_kernel.cols()), solution(_kernel.cols()), update(f);
      for (Eigen::Index j = 0; j < c; ++j) {
        v.noalias() = _E2ff * X.col(j) + _E2fc.segment(j * f, f);
        rhs.noalias() = _kernel.transpose() * v;
        rhs = -rhs;
        solution.noalias() = ldlt.solve(rhs);
        update.noalias() = _kernel * solution;  // the product whole, then the sum, as X.col(j) += product
        X.col(j) += update;
      }
    }
  } else if (f > 0) {
    if (_inconsistency > 0) {
      std::cout << MakeMessageString("[EXCEPTION]", __FILE__, __LINE__, KORRIN_FUNCTION,
                                     "Inconsistent constraints: ", _inconsistency)
                << std::endl;
      KORRIN_ERROR_OUT("Failed to solve initial");
    }
    // X = particular + Z N^T satisfies the constraints for every f x m matrix Z, and N^T N = I turns the
    // energies in Z into the unconstrained problem with the m columns of N as its coarse columns.
    X = _particular;
    const Eigen::Index m = _nullBasis.cols();
    if (m > 0) {
      const Eigen::Map<const Eigen::MatrixXd> E1fc(_E1fc.data(), f, c), E2fc(_E2fc.data(), f, c);
      if (_hasImage) {
        const Eigen::MatrixXd M1 = _image.transpose() * _E1ff * _image;
        const Eigen::LDLT<Eigen::MatrixXd> ldlt(M1);
        const Eigen::MatrixXd rhs = -(_image.transpose() * ((_E1ff * X + E1fc) * _nullBasis));
        X += (_image * ldlt.solve(rhs)) * _nullBasis.transpose();
      }
      if (_hasKernel) {
        const Eigen::MatrixXd M2 = _kernel.transpose() * _E2ff * _kernel;
        const Eigen::LDLT<Eigen::MatrixXd> ldlt(M2);
        const Eigen::MatrixXd rhs = -(_kernel.transpose() * ((_E2ff * X + E2fc) * _nullBasis));
        X += (_kernel * ldlt.solve(rhs)) * _nullBasis.transpose();
      }
    }
  }

  const Eigen::Index n = f + c;
  Eigen::MatrixXd P = Eigen::MatrixXd::Zero(n, c);
  for (Eigen::Index i = 0; i < c; ++i) P(_coarseIndices[i], i) = 1.0;
  for (Eigen::Index j = 0; j < c; ++j)
    for (Eigen::Index i = 0; i < f; ++i) P(_freeIndices[i], j) = X(i, j);
  return P;
}

// ---------------------------------------------------------------------------------------------------------
// Interior and boundary solves

namespace _prolongation {
/// Accepts a facet of the cell's simplices when one of its Dim vertices is the cell's centre: the facets
/// inside the fan. An edge has no centre (all bits set), so its filter accepts nothing.
template <unsigned Dim>
std::function<bool(MultiIndex<Dim>)> InteriorFacetFilter(unsigned center) {
  return [center](const MultiIndex<Dim>& facet) {
    for (unsigned d = 0; d < Dim; ++d)
      if (facet[d] == center) return true;
    return false;
  };
}

/// Sorts and removes duplicates in place: a key set whose positions are the keys' ranks.
template <class Key>
void SortUnique(std::vector<Key>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

template <unsigned Dim>
unsigned CenterIndex(const SimplexRefinableCell<Dim>& cell) {
  if constexpr (Dim == 1)
    return std::numeric_limits<unsigned>::max();
  else
    return cell.centerIndex();
}
}  // namespace _prolongation

template <unsigned Dim, unsigned Degree>
Eigen::MatrixXd InterpolatingProlongationSystem::_InteriorProlongation(
    const SimplexRefinableCell<Dim>& cell, const SimplexRefinableElements<Dim, Degree>& elements,
    const EnergyWeights (&weights)[2], bool partitionOfUnity, const std::vector<unsigned>& coarse) {
  if (coarse.size() == elements.size()) return _AllCoarse(elements.size(), coarse);
  const auto filter = _prolongation::InteriorFacetFilter<Dim>(_prolongation::CenterIndex(cell));
  const Eigen::MatrixXd E1 = elements.energy(weights[0], filter);
  const Eigen::MatrixXd E2 = elements.energy(weights[1], filter);
  return InterpolatingProlongationSystem(E1, E2, coarse, partitionOfUnity).prolongation();
}

template <unsigned Dim, unsigned Degree>
Eigen::MatrixXd InterpolatingProlongationSystem::_InteriorProlongation(
    const SimplexRefinableCell<Dim>& cell, const SimplexRefinableElements<Dim, Degree>& elements,
    const EnergyWeights (&weights)[2], bool partitionOfUnity, const PositionFunction& positions, double epsilon,
    const std::vector<unsigned>& coarse) {
  if (coarse.size() == elements.size()) return _AllCoarse(elements.size(), coarse);
  if constexpr (Dim == 3) {
    (void)positions;
    (void)epsilon;
    return _InteriorProlongation(cell, elements, weights, partitionOfUnity, coarse);
  } else {
    if (cell.isFlat(positions, epsilon))
      return _InteriorProlongation(cell, elements, weights, partitionOfUnity, coarse);
    const auto filter = _prolongation::InteriorFacetFilter<Dim>(_prolongation::CenterIndex(cell));
    const Eigen::MatrixXd E1 = elements.energy(weights[0], filter);
    const Eigen::MatrixXd E2 = elements.energy(weights[1], filter);
    const std::vector<Point<double, 3>> nodePositions = elements.nodePositions(positions);
    return InterpolatingProlongationSystem(E1, E2, coarse, nodePositions.data()).prolongation();
  }
}

template <unsigned Dim, unsigned Degree>
Eigen::MatrixXd InterpolatingProlongationSystem::_boundary(const SimplexRefinableCell<Dim>& cell,
                                                           const SimplexRefinableElements<Dim, Degree>& elements,
                                                           const EnergyWeights (&weights)[2], bool partitionOfUnity,
                                                           const std::vector<unsigned>& q, const Eigen::MatrixXd& B) {
  const auto filter = _prolongation::InteriorFacetFilter<Dim>(cell.centerIndex());
  const Eigen::MatrixXd E1 = elements.energy(weights[0], filter);
  const Eigen::MatrixXd E2 = elements.energy(weights[1], filter);
  const Eigen::Index n = E1.rows(), b = static_cast<Eigen::Index>(q.size()), c = B.cols();

  std::vector<char> onBoundary(static_cast<size_t>(n), 0);
  for (unsigned i : q) onBoundary[i] = 1;
  std::vector<unsigned> interior;
  interior.reserve(static_cast<size_t>(n - b));
  for (Eigen::Index i = 0; i < n; ++i)
    if (!onBoundary[static_cast<size_t>(i)]) interior.push_back(static_cast<unsigned>(i));
  const Eigen::Index m = static_cast<Eigen::Index>(interior.size());

  // Fine values = M (coarse values, interior values), M holding B at the boundary rows q and the identity
  // at the interior rows; the energies in the new variables are M^T E M, formed block by block.
  const auto reduce = [&](const Eigen::MatrixXd& E) {
    Eigen::MatrixXd Eqq(b, b), EqI(b, m), EIq(m, b);
    for (Eigen::Index j = 0; j < b; ++j)
      for (Eigen::Index i = 0; i < b; ++i) Eqq(i, j) = E(q[i], q[j]);
    for (Eigen::Index k = 0; k < m; ++k)
      for (Eigen::Index i = 0; i < b; ++i) EqI(i, k) = E(q[i], interior[k]);
    for (Eigen::Index i = 0; i < b; ++i)
      for (Eigen::Index k = 0; k < m; ++k) EIq(k, i) = E(interior[k], q[i]);
    Eigen::MatrixXd Er(c + m, c + m);
    Er.topLeftCorner(c, c) = (B.transpose() * Eqq) * B;
    Er.topRightCorner(c, m) = B.transpose() * EqI;
    Er.bottomLeftCorner(m, c) = EIq * B;
    for (Eigen::Index l = 0; l < m; ++l)
      for (Eigen::Index k = 0; k < m; ++k) Er(c + k, c + l) = E(interior[k], interior[l]);
    return Er;
  };
  const Eigen::MatrixXd E1r = reduce(E1);
  const Eigen::MatrixXd E2r = reduce(E2);

  std::vector<unsigned> coarse(static_cast<size_t>(c));
  for (Eigen::Index i = 0; i < c; ++i) coarse[i] = static_cast<unsigned>(i);
  const Eigen::MatrixXd Q = InterpolatingProlongationSystem(E1r, E2r, coarse, partitionOfUnity).prolongation();

  Eigen::MatrixXd R = Eigen::MatrixXd::Zero(n, c);
  for (Eigen::Index i = 0; i < c; ++i) {
    for (Eigen::Index j = 0; j < b; ++j) R(q[j], i) = B(j, i);
    for (Eigen::Index k = 0; k < m; ++k) R(interior[k], i) = Q(c + k, i);
  }
  return R;
}

template <unsigned Dim, unsigned Degree>
Eigen::MatrixXd InterpolatingProlongationSystem::_BoundaryProlongation(
    const SimplexRefinableCell<Dim>& cell, const SimplexRefinableElements<Dim, Degree>& elements,
    const EnergyWeights (&weights)[2], bool partitionOfUnity, const std::vector<unsigned>& q,
    const Eigen::MatrixXd& B) {
  if (static_cast<Eigen::Index>(q.size()) != B.rows())
    KORRIN_ERROR_OUT("Dimensional mismatch: ", B.rows(), " != ", q.size());
  return _boundary(cell, elements, weights, partitionOfUnity, q, B);
}

template <unsigned Dim, unsigned Degree>
Eigen::MatrixXd InterpolatingProlongationSystem::_BoundaryProlongation(
    const SimplexRefinableCell<Dim>& cell, const SimplexRefinableElements<Dim, Degree>& elements,
    const EnergyWeights (&weights)[2], bool partitionOfUnity, const PositionFunction&, double,
    const std::vector<unsigned>& q, const Eigen::MatrixXd& B) {
  if (static_cast<Eigen::Index>(q.size()) != B.rows())
    KORRIN_ERROR_OUT("Dimensional mismatch: ", B.rows(), " != ", q.size());
  return _boundary(cell, elements, weights, partitionOfUnity, q, B);
}

// ---------------------------------------------------------------------------------------------------------
// Hierarchical cell prolongation

template <unsigned Dim, unsigned Degree>
void InterpolatingProlongationSystem::_HierarchicalProlongation(const SimplexRefinableCell<Dim>& cell,
                                                                const SimplexRefinableElements<Dim, Degree>& elements,
                                                                const EnergyWeights (&weights)[2],
                                                                bool partitionOfUnity,
                                                                std::vector<CellLevelProlongation<Degree>>& records,
                                                                unsigned coarseDim) {
  _hierarchical<Dim, Degree, false>(cell, elements, weights, partitionOfUnity, nullptr, 0.0, records, coarseDim);
}

template <unsigned Dim, unsigned Degree>
void InterpolatingProlongationSystem::_HierarchicalProlongation(
    const SimplexRefinableCell<Dim>& cell, const SimplexRefinableElements<Dim, Degree>& elements,
    const EnergyWeights (&weights)[2], bool partitionOfUnity, const PositionFunction& positions, double epsilon,
    std::vector<CellLevelProlongation<Degree>>& records, unsigned coarseDim) {
  _hierarchical<Dim, Degree, true>(cell, elements, weights, partitionOfUnity, &positions, epsilon, records, coarseDim);
}

template <unsigned Dim, unsigned Degree, bool Linear>
void InterpolatingProlongationSystem::_hierarchical(const SimplexRefinableCell<Dim>& cell,
                                                    const SimplexRefinableElements<Dim, Degree>& elements,
                                                    const EnergyWeights (&weights)[2], bool partitionOfUnity,
                                                    const PositionFunction* positions, double epsilon,
                                                    std::vector<CellLevelProlongation<Degree>>& records,
                                                    unsigned coarseDim) {
  using Key = MultiIndex<Degree>;
  auto interior = [&](const std::vector<unsigned>& q) {
    if constexpr (Linear)
      return _InteriorProlongation(cell, elements, weights, partitionOfUnity, *positions, epsilon, q);
    else
      return _InteriorProlongation(cell, elements, weights, partitionOfUnity, q);
  };

  if constexpr (Dim == 1) {
    if (records.empty()) records.resize(1);
    const SimplexIndex<1> edge = cell[0];
    unsigned copies[2][Degree];
    for (unsigned i = 0; i < 2; ++i)
      for (unsigned d = 0; d < Degree; ++d) copies[i][d] = edge[i];
    const Key end0(copies[0]), end1(copies[1]);
    records[0].coarseKeys = {end0, end1};
    const std::vector<unsigned> q = {elements.nodes.fromMultiIndex(end0), elements.nodes.fromMultiIndex(end1)};
    records[0].P = interior(q);
  } else {
    constexpr unsigned k = Dim;
    // Levels 0 .. top come from the faces; the last level is top+1 = k-1 when coarseDim allows it.
    const unsigned top = std::min(coarseDim, k - 2);
    const unsigned last = std::min(coarseDim, k - 1);
    if (records.size() < last + 1) records.resize(last + 1);

    const unsigned faceCount = cell.faceCount();
    std::vector<std::vector<CellLevelProlongation<Degree>>> faceRecords(faceCount);
    std::vector<std::vector<Key>> faceNodeKeys(faceCount);
    std::vector<std::vector<Key>> levelKeys(top + 1);
    std::vector<Key> boundaryKeys;
    for (unsigned f = 0; f < faceCount; ++f) {
      const SimplexRefinableCell<k - 1>& face = cell.face(f);
      SimplexRefinableElements<k - 1, Degree> faceElements(face, face.size());
      faceRecords[f].resize(top + 1);  // all that a face of dimension k-1 fills
      _hierarchical<k - 1, Degree, Linear>(face, faceElements, weights, partitionOfUnity, positions, epsilon,
                                           faceRecords[f], coarseDim);
      faceNodeKeys[f] = std::move(faceElements.nodes.indexToMultiIndex);  // the face's elements end here
    }
    // The faces' keys in face order, each list allocated once at its full length.
    for (unsigned l = 0; l <= top; ++l) {
      size_t count = 0;
      for (unsigned f = 0; f < faceCount; ++f) count += faceRecords[f][l].coarseKeys.size();
      levelKeys[l].reserve(count);
      for (unsigned f = 0; f < faceCount; ++f)
        levelKeys[l].insert(levelKeys[l].end(), faceRecords[f][l].coarseKeys.begin(),
                            faceRecords[f][l].coarseKeys.end());
    }
    size_t boundaryCount = 0;
    for (unsigned f = 0; f < faceCount; ++f) boundaryCount += faceNodeKeys[f].size();
    boundaryKeys.reserve(boundaryCount);
    for (unsigned f = 0; f < faceCount; ++f)
      boundaryKeys.insert(boundaryKeys.end(), faceNodeKeys[f].begin(), faceNodeKeys[f].end());
    // Key sets as sorted vectors: the position of a key is its rank in the set.
    for (std::vector<Key>& keys : levelKeys) _prolongation::SortUnique(keys);
    _prolongation::SortUnique(boundaryKeys);
    // The level sets are the cell's column keys: handed over, and read from there below.
    for (unsigned l = 0; l <= top; ++l) records[l].coarseKeys = std::move(levelKeys[l]);
    if (coarseDim >= k - 1) records[k - 1].coarseKeys = boundaryKeys;

    auto position = [](const std::vector<Key>& set, const Key& key) -> unsigned {
      const auto it = std::lower_bound(set.begin(), set.end(), key);
      if (it == set.end() || *it != key) KORRIN_ERROR_OUT("Could not find node multi index: ", key);
      return static_cast<unsigned>(it - set.begin());
    };

    // Averaging of the faces' matrices, level by level.
    for (unsigned l = 0; l <= top; ++l) {
      const bool rowsAreLevel = l + 1 <= top;
      const std::vector<Key>& rowSet = rowsAreLevel ? records[l + 1].coarseKeys : boundaryKeys;
      const std::vector<Key>& columnSet = records[l].coarseKeys;
      Eigen::MatrixXd P = Eigen::MatrixXd::Zero(rowSet.size(), columnSet.size());
      Eigen::MatrixXi count = Eigen::MatrixXi::Zero(rowSet.size(), columnSet.size());
      std::vector<unsigned> rowPositions, columnPositions;
      for (unsigned f = 0; f < faceCount; ++f) {
        const Eigen::MatrixXd& M = faceRecords[f][l].P;
        const std::vector<Key>& columnKeys = faceRecords[f][l].coarseKeys;
        const std::vector<Key>& rowKeys = rowsAreLevel ? faceRecords[f][l + 1].coarseKeys : faceNodeKeys[f];
        columnPositions.resize(columnKeys.size());
        for (size_t j = 0; j < columnKeys.size(); ++j) columnPositions[j] = position(columnSet, columnKeys[j]);
        rowPositions.resize(rowKeys.size());
        for (size_t i = 0; i < rowKeys.size(); ++i) rowPositions[i] = position(rowSet, rowKeys[i]);
        for (Eigen::Index j = 0; j < M.cols(); ++j)
          for (Eigen::Index i = 0; i < M.rows(); ++i) {
            P(rowPositions[i], columnPositions[j]) += M(i, j);
            count(rowPositions[i], columnPositions[j]) += 1;
          }
      }
      for (Eigen::Index j = 0; j < P.cols(); ++j)
        for (Eigen::Index i = 0; i < P.rows(); ++i)
          if (count(i, j)) P(i, j) /= count(i, j);
      records[l].P = std::move(P);
    }

    std::vector<unsigned> q(boundaryKeys.size());
    for (size_t i = 0; i < boundaryKeys.size(); ++i) q[i] = elements.nodes.fromMultiIndex(boundaryKeys[i]);

    if (coarseDim >= k - 1)
      records[k - 1].P = interior(q);
    else if constexpr (Linear)
      records[coarseDim].P = _BoundaryProlongation(cell, elements, weights, partitionOfUnity, *positions, epsilon, q,
                                                   records[coarseDim].P);
    else
      records[coarseDim].P = _BoundaryProlongation(cell, elements, weights, partitionOfUnity, q, records[coarseDim].P);
  }
}

}  // namespace Korrin
