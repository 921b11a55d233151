#pragma once
// Bodies of DeformableSolid, SimplexMetricTerms and CompactVertexFlags (declared in DeformableSolid.h).

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace Korrin {

// ---------------------------------------------------------------------------------------------------------
// Metric terms and reference integrals

template <unsigned Dim, unsigned Degree>
const typename SimplexMetricTerms<Dim, Degree>::ReferenceIntegrals&
SimplexMetricTerms<Dim, Degree>::_InitReferenceIntegrals() {
  // A function-local static: exactly one thread fills it, concurrent first callers wait for the fill, and
  // nobody sees a partial table.
  static const ReferenceIntegrals tables = [] {
    using Elements = SimplexElements<Dim, Degree>;
    const auto& functions = Elements::Functions();
    const auto& gradients = Elements::Gradients();
    ReferenceIntegrals t;
    for (unsigned a = 0; a < N; ++a) {
      t.valueIntegrals[a] = functions[a].integrateUnitSimplex();
      for (unsigned b = 0; b < N; ++b) t.productIntegrals[a][b] = (functions[a] * functions[b]).integrateUnitSimplex();
    }
    for (unsigned a = 0; a < N; ++a)
      for (unsigned l = 0; l < Dim; ++l) {
        t.derivativeIntegrals[a][l] = gradients[a][l].integrateUnitSimplex();
        for (unsigned b = 0; b < N; ++b)
          for (unsigned m = 0; m < Dim; ++m)
            t.derivativeProductIntegrals[a][b](l, m) = (gradients[a][l] * gradients[b][m]).integrateUnitSimplex();
      }
    return t;
  }();
  return tables;
}

template <unsigned Dim, unsigned Degree>
SimplexMetricTerms<Dim, Degree>::SimplexMetricTerms(const SquareMatrix<double, Dim>& E) {
  _InitReferenceIntegrals();
  bool success;
  const SquareMatrix<double, Dim> A = E.inverse(success);
  // The Jacobian of the map from the unit simplex; a simplex whose inverse failed contributes nothing.
  volumeFactor = success ? std::fabs(E.determinant()) : 0.0;
  _setInverse(A);
}

template <unsigned Dim, unsigned Degree>
SimplexMetricTerms<Dim, Degree> SimplexMetricTerms<Dim, Degree>::_FromInverse(double s,
                                                                              const SquareMatrix<double, Dim>& A) {
  SimplexMetricTerms terms;
  terms.volumeFactor = s;
  terms._setInverse(A);
  return terms;
}

template <unsigned Dim, unsigned Degree>
void SimplexMetricTerms<Dim, Degree>::_setInverse(const SquareMatrix<double, Dim>& A) {
  // a(l, i) is A's entry in row l, column i (storage is by columns).
  auto a = [&A](unsigned row, unsigned column) { return A.coords[column][row]; };
  for (unsigned i = 0; i < Dim; ++i)
    for (unsigned t = 0; t < Dim; ++t)
      for (unsigned j = 0; j < Dim; ++j)
        for (unsigned m = 0; m < Dim; ++m) inverseProducts[i][t](j, m) = a(j, i) * a(m, t);
  for (unsigned i = 0; i < Dim; ++i)
    for (unsigned l = 0; l < Dim; ++l) inverseColumns[i][l] = a(l, i);
}

template <class Index>
std::vector<bool> CompactVertexFlags(const std::vector<bool>& inputFlags, const std::vector<Index>& vertices) {
  std::vector<bool> flags(vertices.size(), false);
  for (size_t j = 0; j < vertices.size(); ++j) {
    const size_t v = static_cast<size_t>(vertices[j]);
    flags[j] = v < inputFlags.size() && inputFlags[v];
  }
  return flags;
}

// ---------------------------------------------------------------------------------------------------------
// Element integrals

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
template <typename DeformableSolid<Dim, Degree, Mesh, Variant>::_Kind kind>
void DeformableSolid<Dim, Degree, Mesh, Variant>::_block(const SimplexMetricTerms<Dim, Degree>& terms, unsigned a,
                                                         unsigned b, double block[Dim][Dim]) {
  const auto& reference = SimplexMetricTerms<Dim, Degree>::_InitReferenceIntegrals();
  const double s = terms.volumeFactor;
  if constexpr (kind == _Kind::Mass) {
    for (unsigned i = 0; i < Dim; ++i)
      for (unsigned j = 0; j < Dim; ++j) block[i][j] = i == j ? s * reference.productIntegrals[a][b] : 0.0;
  } else {
    // p[i][j] = s <D_ab, T_ij> = ∫ ∂φ_a/∂x_i ∂φ_b/∂x_j over the simplex.
    const SquareMatrix<double, Dim>& D = reference.derivativeProductIntegrals[a][b];
    double p[Dim][Dim];
    for (unsigned i = 0; i < Dim; ++i)
      for (unsigned j = 0; j < Dim; ++j) p[i][j] = s * D._dot(terms.inverseProducts[i][j]);
    if constexpr (kind == _Kind::Divergence) {
      for (unsigned i = 0; i < Dim; ++i)
        for (unsigned j = 0; j < Dim; ++j) block[i][j] = p[i][j];
    } else {
      double G = 0;  // ∫ ∇φ_a·∇φ_b
      for (unsigned t = 0; t < Dim; ++t) G += p[t][t];
      for (unsigned i = 0; i < Dim; ++i)
        for (unsigned j = 0; j < Dim; ++j) block[i][j] = 0.5 * (p[j][i] + (i == j ? G : 0.0));
    }
  }
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
void DeformableSolid<Dim, Degree, Mesh, Variant>::_elementBlock(const SimplexMetricTerms<Dim, Degree>& terms,
                                                                unsigned a, unsigned b, double massBlock[Dim][Dim],
                                                                double strainBlock[Dim][Dim],
                                                                double divergenceBlock[Dim][Dim]) {
  _block<_Kind::Mass>(terms, a, b, massBlock);
  _block<_Kind::Strain>(terms, a, b, strainBlock);
  _block<_Kind::Divergence>(terms, a, b, divergenceBlock);
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
void DeformableSolid<Dim, Degree, Mesh, Variant>::_elementMatrices(const SquareMatrix<double, Dim>& E,
                                                                   ElementMatrix& massMatrix, ElementMatrix& strain,
                                                                   ElementMatrix& divergence) {
  const SimplexMetricTerms<Dim, Degree> terms(E);
  for (unsigned a = 0; a < ElementNodes; ++a)
    for (unsigned b = 0; b < ElementNodes; ++b) {
      double m[Dim][Dim], k[Dim][Dim], d[Dim][Dim];
      _elementBlock(terms, a, b, m, k, d);
      // Entry (row Dim a + i, column Dim b + j) is stored at coords[Dim b + j][Dim a + i].
      for (unsigned i = 0; i < Dim; ++i)
        for (unsigned j = 0; j < Dim; ++j) {
          massMatrix.coords[Dim * b + j][Dim * a + i] = m[i][j];
          strain.coords[Dim * b + j][Dim * a + i] = k[i][j];
          divergence.coords[Dim * b + j][Dim * a + i] = d[i][j];
        }
    }
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
Korrin::Matrix<double, Dim, DeformableSolid<Dim, Degree, Mesh, Variant>::ElementDoFs>
DeformableSolid<Dim, Degree, Mesh, Variant>::_elementForceMatrix(const SquareMatrix<double, Dim>& E) {
  return _elementForceMatrix(SimplexMetricTerms<Dim, Degree>(E).volumeFactor);
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
Korrin::Matrix<double, Dim, DeformableSolid<Dim, Degree, Mesh, Variant>::ElementDoFs>
DeformableSolid<Dim, Degree, Mesh, Variant>::_elementForceMatrix(double volumeFactor) {
  const auto& reference = SimplexMetricTerms<Dim, Degree>::_InitReferenceIntegrals();
  Korrin::Matrix<double, Dim, ElementDoFs> B;
  for (unsigned a = 0; a < ElementNodes; ++a)
    for (unsigned c = 0; c < Dim; ++c) B(c, Dim * a + c) = volumeFactor * reference.valueIntegrals[a];
  return B;
}

// ---------------------------------------------------------------------------------------------------------
// Fine assembly
//
// The fine matrices are assembled column by column straight into compressed storage: every column of node
// j sums, in increasing simplex order, the entries of the simplices around j. That is the order in which
// summing duplicate triplets would add them, so the values are those of a triplet assembly, for any
// thread count, without the simplices x (Dim n)² triplets such an assembly holds.

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
struct DeformableSolid<Dim, Degree, Mesh, Variant>::_FineStructure {
  size_t nodes = 0;
  std::vector<unsigned> elementNodes;               // simplex e, element node a -> fine node, at e n + a
  std::vector<size_t> incidenceStart;               // node j: its simplices at [start[j], start[j+1])
  std::vector<unsigned> incidentSimplices;          // ascending within a node
  std::vector<unsigned char> incidentLocal;         // the element node of j in that simplex
  std::vector<size_t> patternStart;                 // node j: the nodes coupled to it at [start[j], start[j+1])
  std::vector<unsigned> patternNodes;               // ascending within a node
  std::vector<double> volumeFactors;                // per simplex s = |det E| (0 for a singular simplex)
  std::vector<SquareMatrix<double, Dim>> inverses;  // per simplex A = E⁻¹ (0 for a singular simplex)
};

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
typename DeformableSolid<Dim, Degree, Mesh, Variant>::_RestSimplices
DeformableSolid<Dim, Degree, Mesh, Variant>::_restSimplices(const Mesh& mesh) {
  const long S = static_cast<long>(mesh.simplices.size());
  _RestSimplices rest;
  rest.volumeFactors.resize(static_cast<size_t>(S));
  rest.inverses.resize(static_cast<size_t>(S));
#pragma omp parallel for schedule(static)
  for (long e = 0; e < S; ++e) {
    const SquareMatrix<double, Dim>& E = mesh.edgeMatrices[static_cast<size_t>(e)];
    bool success;
    rest.inverses[static_cast<size_t>(e)] = E.inverse(success);
    rest.volumeFactors[static_cast<size_t>(e)] = success ? std::fabs(E.determinant()) : 0.0;
  }
  return rest;
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
typename DeformableSolid<Dim, Degree, Mesh, Variant>::_FineStructure
DeformableSolid<Dim, Degree, Mesh, Variant>::_fineStructure(const Mesh& mesh, _RestSimplices rest) {
  constexpr unsigned n = ElementNodes;
  _FineStructure f;
  const long S = static_cast<long>(mesh.simplices.size());
  f.nodes = mesh.nodeMap.size();
  SimplexMetricTerms<Dim, Degree>::_InitReferenceIntegrals();
  SimplexElements<Dim, Degree>::_Initialize();

  f.elementNodes.resize(static_cast<size_t>(S) * n);
  f.volumeFactors = std::move(rest.volumeFactors);
  f.inverses = std::move(rest.inverses);
#pragma omp parallel for schedule(static)
  for (long e = 0; e < S; ++e)
    for (unsigned a = 0; a < n; ++a)
      f.elementNodes[static_cast<size_t>(e) * n + a] = mesh.nodeIndex(static_cast<unsigned>(e), a);

  // Node -> simplices, in increasing simplex order.
  f.incidenceStart.assign(f.nodes + 1, 0);
  for (unsigned node : f.elementNodes) ++f.incidenceStart[node + 1];
  for (size_t j = 0; j < f.nodes; ++j) f.incidenceStart[j + 1] += f.incidenceStart[j];
  f.incidentSimplices.resize(f.elementNodes.size());
  f.incidentLocal.resize(f.elementNodes.size());
  {
    std::vector<size_t> next(f.incidenceStart.begin(), f.incidenceStart.end() - 1);
    for (long e = 0; e < S; ++e)
      for (unsigned a = 0; a < n; ++a) {
        const size_t slot = next[f.elementNodes[static_cast<size_t>(e) * n + a]]++;
        f.incidentSimplices[slot] = static_cast<unsigned>(e);
        f.incidentLocal[slot] = static_cast<unsigned char>(a);
      }
  }

  // Node -> coupled nodes: the sorted union of the nodes of its simplices. Counted, then written.
  const long nodes = static_cast<long>(f.nodes);
  f.patternStart.assign(f.nodes + 1, 0);
  auto gather = [&f](long j, std::vector<unsigned>& list) {
    list.clear();
    for (size_t k = f.incidenceStart[static_cast<size_t>(j)]; k < f.incidenceStart[static_cast<size_t>(j) + 1]; ++k) {
      const unsigned* nodesOf = &f.elementNodes[static_cast<size_t>(f.incidentSimplices[k]) * n];
      list.insert(list.end(), nodesOf, nodesOf + n);
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  };
#pragma omp parallel
  {
    std::vector<unsigned> list;
#pragma omp for schedule(static)
    for (long j = 0; j < nodes; ++j) {
      gather(j, list);
      f.patternStart[static_cast<size_t>(j) + 1] = list.size();
    }
  }
  for (size_t j = 0; j < f.nodes; ++j) f.patternStart[j + 1] += f.patternStart[j];
  f.patternNodes.resize(f.patternStart[f.nodes]);
#pragma omp parallel
  {
    std::vector<unsigned> list;
#pragma omp for schedule(static)
    for (long j = 0; j < nodes; ++j) {
      gather(j, list);
      std::copy(list.begin(), list.end(),
                f.patternNodes.begin() + static_cast<long>(f.patternStart[static_cast<size_t>(j)]));
    }
  }
  return f;
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
template <typename DeformableSolid<Dim, Degree, Mesh, Variant>::_Kind kind>
typename DeformableSolid<Dim, Degree, Mesh, Variant>::SparseMatrix
DeformableSolid<Dim, Degree, Mesh, Variant>::_fineMatrix(const _FineStructure& f) {
  constexpr unsigned n = ElementNodes;
  const size_t entries = static_cast<size_t>(Dim) * Dim * f.patternNodes.size();
  if (entries > static_cast<size_t>(INT_MAX) || Dim * f.nodes > static_cast<size_t>(INT_MAX))
    KORRIN_ERROR_OUT("Solid system too large: ", entries, " matrix entries");
  const Eigen::Index size = static_cast<Eigen::Index>(Dim * f.nodes);
  SparseMatrix A(size, size);
  A.resizeNonZeros(static_cast<Eigen::Index>(entries));
  int* outer = A.outerIndexPtr();
  int* inner = A.innerIndexPtr();
  double* values = A.valuePtr();
  // Column Dim j + c holds rows Dim r + i for every coupled node r (ascending) and i = 0 .. Dim-1.
  for (size_t j = 0; j < f.nodes; ++j) {
    const size_t m = f.patternStart[j + 1] - f.patternStart[j];
    for (unsigned c = 0; c < Dim; ++c)
      outer[Dim * j + c] = static_cast<int>(Dim * Dim * f.patternStart[j] + Dim * m * c);
  }
  outer[Dim * f.nodes] = static_cast<int>(entries);

  const long nodes = static_cast<long>(f.nodes);
#pragma omp parallel for schedule(static)
  for (long jj = 0; jj < nodes; ++jj) {
    const size_t j = static_cast<size_t>(jj);
    const unsigned* pattern = f.patternNodes.data() + f.patternStart[j];
    const size_t m = f.patternStart[j + 1] - f.patternStart[j];
    for (unsigned c = 0; c < Dim; ++c) {
      const size_t begin = static_cast<size_t>(outer[Dim * j + c]);
      for (size_t q = 0; q < m; ++q)
        for (unsigned i = 0; i < Dim; ++i) {
          inner[begin + Dim * q + i] = static_cast<int>(Dim * pattern[q] + i);
          values[begin + Dim * q + i] = 0.0;
        }
    }
    for (size_t k = f.incidenceStart[j]; k < f.incidenceStart[j + 1]; ++k) {
      const size_t e = f.incidentSimplices[k];
      const unsigned a = f.incidentLocal[k];
      const SimplexMetricTerms<Dim, Degree> terms =
          SimplexMetricTerms<Dim, Degree>::_FromInverse(f.volumeFactors[e], f.inverses[e]);
      for (unsigned b = 0; b < n; ++b) {
        const unsigned r = f.elementNodes[e * n + b];
        const size_t q = static_cast<size_t>(std::lower_bound(pattern, pattern + m, r) - pattern);
        // Element entry (row Dim b + i, column Dim a + c) goes to (Dim r + i, Dim j + c).
        double block[Dim][Dim];
        _block<kind>(terms, b, a, block);
        for (unsigned c = 0; c < Dim; ++c) {
          double* column = values + outer[Dim * j + c] + Dim * q;
          for (unsigned i = 0; i < Dim; ++i) column[i] += block[i][c];
        }
      }
    }
  }
  return A;
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
void DeformableSolid<Dim, Degree, Mesh, Variant>::_systemMatrices(const Mesh& mesh, SparseMatrix& massMatrix,
                                                                  SparseMatrix& strain, SparseMatrix& divergence) {
  const _FineStructure structure = _fineStructure(mesh, _restSimplices(mesh));
  massMatrix = _fineMatrix<_Kind::Mass>(structure);
  strain = _fineMatrix<_Kind::Strain>(structure);
  divergence = _fineMatrix<_Kind::Divergence>(structure);
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
void DeformableSolid<Dim, Degree, Mesh, Variant>::_coarseSystemMatrices(const Mesh& mesh, SparseMatrix& massMatrix,
                                                                        SparseMatrix& strain,
                                                                        SparseMatrix& divergence) {
  const SparseMatrix* P = Traits::StoredProlongation(mesh);
  const SparseMatrix* R = Traits::StoredRestriction(mesh);
  if (!P || !R) KORRIN_ERROR_OUT("The mesh stores no prolongation to restrict with");
  // One fine matrix at a time: each is released once restricted.
  const _FineStructure structure = _fineStructure(mesh, _restSimplices(mesh));
  massMatrix = _restrict(*R, _fineMatrix<_Kind::Mass>(structure), *P);
  strain = _restrict(*R, _fineMatrix<_Kind::Strain>(structure), *P);
  divergence = _restrict(*R, _fineMatrix<_Kind::Divergence>(structure), *P);
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
Eigen::VectorXd DeformableSolid<Dim, Degree, Mesh, Variant>::_gradientIntegrals(const Mesh& mesh) {
  return _gradientIntegrals(mesh, _restSimplices(mesh));
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
Eigen::VectorXd DeformableSolid<Dim, Degree, Mesh, Variant>::_gradientIntegrals(const Mesh& mesh,
                                                                                const _RestSimplices& rest) {
  const auto& reference = SimplexMetricTerms<Dim, Degree>::_InitReferenceIntegrals();
  Eigen::VectorXd g = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(Dim * mesh.nodeMap.size()));
  for (size_t e = 0; e < mesh.simplices.size(); ++e) {
    const SimplexMetricTerms<Dim, Degree> terms =
        SimplexMetricTerms<Dim, Degree>::_FromInverse(rest.volumeFactors[e], rest.inverses[e]);
    for (unsigned a = 0; a < ElementNodes; ++a) {
      const unsigned node = mesh.nodeIndex(static_cast<unsigned>(e), a);
      for (unsigned c = 0; c < Dim; ++c) {
        double sum = 0;
        for (unsigned l = 0; l < Dim; ++l) sum += reference.derivativeIntegrals[a][l] * terms.inverseColumns[c][l];
        g[static_cast<Eigen::Index>(Dim * node + c)] += terms.volumeFactor * sum;
      }
    }
  }
  return g;
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
Eigen::VectorXd DeformableSolid<Dim, Degree, Mesh, Variant>::_gravityForce(const Mesh& mesh,
                                                                           Point<double, Dim> gravity) {
  return _gravityForce(mesh, _restSimplices(mesh), gravity);
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
Eigen::VectorXd DeformableSolid<Dim, Degree, Mesh, Variant>::_gravityForce(const Mesh& mesh, const _RestSimplices& rest,
                                                                           Point<double, Dim> gravity) {
  const auto& reference = SimplexMetricTerms<Dim, Degree>::_InitReferenceIntegrals();
  Eigen::VectorXd f = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(Dim * mesh.nodeMap.size()));
  for (size_t e = 0; e < mesh.simplices.size(); ++e) {
    double local[ElementDoFs];
    const double s = rest.volumeFactors[e];
    if constexpr (Degree == 1) {
      for (unsigned a = 0; a < ElementNodes; ++a)
        for (unsigned c = 0; c < Dim; ++c) local[Dim * a + c] = s * reference.valueIntegrals[a] * gravity[c];
    } else {
      // B g: the sum over the columns c' of g_c' times column c'.
      const Korrin::Matrix<double, Dim, ElementDoFs> B = _elementForceMatrix(s);
      for (unsigned r = 0; r < ElementDoFs; ++r) {
        double sum = 0;
        for (unsigned c = 0; c < Dim; ++c) sum += B(c, r) * gravity[c];
        local[r] = sum;
      }
    }
    for (unsigned a = 0; a < ElementNodes; ++a) {
      const unsigned node = mesh.nodeIndex(static_cast<unsigned>(e), a);
      for (unsigned c = 0; c < Dim; ++c) f[static_cast<Eigen::Index>(Dim * node + c)] += local[Dim * a + c];
    }
  }
  return f;
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
typename DeformableSolid<Dim, Degree, Mesh, Variant>::SparseMatrix
DeformableSolid<Dim, Degree, Mesh, Variant>::_restrict(const SparseMatrix& R, const SparseMatrix& A,
                                                       const SparseMatrix& P) {
  // Parallel, and bit for bit Eigen's R * A * P.
  return GalerkinProduct(R, A, P);
}

// ---------------------------------------------------------------------------------------------------------
// Construction

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
DeformableSolid<Dim, Degree, Mesh, Variant>::DeformableSolid(const Mesh& mesh_, unsigned int vertexCount_,
                                                             PositionFunction restPositions, Point<double, Dim> gravity,
                                                             bool verbose_)
    : mesh(&mesh_) {
  // The Lamé parameters of the default material, so that the energy reads defined values before the
  // first step.
  _setLame();
  ScopedTimer timer("Got deformable solid system matrices", verbose_);
  dirty = true;
  verbose = false;
  vertexCount = vertexCount_;
  const size_t N = nodeCount();
  locked.assign(N, false);

  if constexpr (Multigrid) {
    prolongation = Traits::OwnProlongation(mesh_);
    restriction = prolongation.transpose();
    levelProlongations = Traits::LevelProlongations(mesh_);
  }
  const SparseMatrix& P = fineProlongation();
  const SparseMatrix& R = fineRestriction();
  {
    // Every rest simplex is inverted once, for the matrices, the gradient integrals and the load.
    _RestSimplices rest = _restSimplices(mesh_);
    gradientIntegrals = R * _gradientIntegrals(mesh_, rest);
    gravityForce = R * _gravityForce(mesh_, rest, gravity);
    const _FineStructure structure = _fineStructure(mesh_, std::move(rest));
    // One fine matrix at a time: each is released once restricted.
    mass = _restrict(R, _fineMatrix<_Kind::Mass>(structure), P);
    strainStiffness = _restrict(R, _fineMatrix<_Kind::Strain>(structure), P);
    divergenceStiffness = _restrict(R, _fineMatrix<_Kind::Divergence>(structure), P);
  }

  _massRows = mass;
  _strainRows = strainStiffness;
  _divergenceRows = divergenceStiffness;
  const Eigen::VectorXd massRows = _massRows * Eigen::VectorXd::Ones(mass.cols());
  for (Eigen::Index i = 0; i < massRows.size(); ++i) _massTotal += massRows[i];

  positions = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(Dim * N));
  velocities = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(Dim * N));
  lockedRHS = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(Dim * N));
  setPositions(restPositions);
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
void DeformableSolid<Dim, Degree, Mesh, Variant>::_setLame() {
  // Pinned for bit-identity: these operations in this order and grouping (not E / (2 (1 + nu)) and
  // E nu / ((1 + nu)(1 - 2 nu)) as written in books), so that every result stays bit for bit what it was.
  mu = youngsModulus / (poissonRatio + poissonRatio + 2);
  lambda = ((poissonRatio * youngsModulus) / (poissonRatio + 1)) / (1 - (poissonRatio + poissonRatio));
}

// ---------------------------------------------------------------------------------------------------------
// The top level

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
const typename DeformableSolid<Dim, Degree, Mesh, Variant>::NodeMap&
DeformableSolid<Dim, Degree, Mesh, Variant>::nodeMap() const {
  const unsigned level = topLevel();
  return level < mesh->levels.size() ? mesh->levels[level].nodeMap : mesh->nodeMap;
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
unsigned DeformableSolid<Dim, Degree, Mesh, Variant>::vertexNode(unsigned int v) const {
  unsigned indices[Degree];
  for (unsigned d = 0; d < Degree; ++d) indices[d] = v;
  return mesh->nodeIndex(topLevel(), NodeKey(indices));
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
const typename DeformableSolid<Dim, Degree, Mesh, Variant>::SparseMatrix&
DeformableSolid<Dim, Degree, Mesh, Variant>::fineProlongation() const {
  if constexpr (Multigrid)
    return prolongation;
  else
    return *Traits::StoredProlongation(*mesh);
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
const typename DeformableSolid<Dim, Degree, Mesh, Variant>::SparseMatrix&
DeformableSolid<Dim, Degree, Mesh, Variant>::fineRestriction() const {
  if constexpr (Multigrid)
    return restriction;
  else
    return *Traits::StoredRestriction(*mesh);
}

// ---------------------------------------------------------------------------------------------------------
// Stepping, locks, positions and energy

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
void DeformableSolid<Dim, Degree, Mesh, Variant>::advance(double* times) {
  // A solid without a solver (an owner that cleared `dirty` before the first step) rebuilds as well, and
  // so does one whose fields were changed without `dirty`.
  if (dirty || !solver || _systemIsStale()) {
    const double start = Time();
    _updateSystem();
    times[0] = Time() - start;
  } else if (_lockedNodesMoved()) {
    _updateLockedRHS();
  }
  const Eigen::VectorXd Mx = _massRows * positions;
  const Eigen::VectorXd Mv = _massRows * velocities;
  const double dt = timeStep, c = forceScale, gamma = gravityScale;
  const double dtdtc = dt * dt * c;
  const double gradientFactor = dtdtc * _linearFactor();
  const Eigen::Index size = gravityForce.size();
  Eigen::VectorXd b(size);
  // Pinned for bit-identity: the products and sums of the right-hand side in this order and grouping.
  for (Eigen::Index i = 0; i < size; ++i) {
    const double gradientTerm = gradientFactor * gradientIntegrals[i];
    const double gravityTerm = (dtdtc * gravityForce[i]) * gamma;
    b[i] = ((Mx[i] + dt * Mv[i]) + gradientTerm) + gravityTerm;
  }
  for (Eigen::Index i = 0; i < size; ++i) b[i] += lockedRHS[i];
  for (size_t node = 0; node < locked.size(); ++node)
    if (locked[node])
      for (unsigned k = 0; k < Dim; ++k) b[Dim * node + k] = positions[Dim * node + k];

  const double start = Time();
  Eigen::VectorXd next;
  if constexpr (Multigrid)
    next = solver->solve(b, positions, vCycles, solver->preSmooth, gsIters, verbose);
  else
    next = solver->solve(b);
  times[1] = Time() - start;
  // Locked degrees of freedom keep their positions exactly. The multigrid correction moves them too and
  // only smoothing sweeps after it put them back, so without sweeps (or V-cycles) they would drift.
  for (size_t node = 0; node < locked.size(); ++node)
    if (locked[node])
      for (unsigned k = 0; k < Dim; ++k) next[Dim * node + k] = positions[Dim * node + k];

  if (dt != 0)
    for (Eigen::Index i = 0; i < size; ++i) velocities[i] = (next[i] - positions[i]) / dt;
  positions.swap(next);
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
void DeformableSolid<Dim, Degree, Mesh, Variant>::_updateSystem() {
  _setLame();
  // Pinned for bit-identity: dt² c as (dt dt) c, and the sum in this grouping.
  const double h = (timeStep * timeStep) * forceScale;
  system = (h * ((mu + mu) * strainStiffness + lambda * divergenceStiffness)) + mass;
  system.makeCompressed();
  constrainedSystem = system;
  _updateLockedRHS();
  for (Eigen::Index j = 0; j < constrainedSystem.outerSize(); ++j)
    for (SparseMatrix::InnerIterator it(constrainedSystem, j); it; ++it) {
      const Eigen::Index r = it.row();
      if (locked[static_cast<size_t>(r / Dim)])
        it.valueRef() = r == j ? 1.0 : 0.0;
      else if (locked[static_cast<size_t>(j / Dim)])
        it.valueRef() = 0.0;
    }
  if constexpr (Multigrid) {
    solver.reset();
    solver.reset(new Solver(constrainedSystem, levelProlongations));
    solver->vCycles = vCycles;
    solver->postSmooth = gsIters;
    solver->verbose = verbose;
    dirty = false;
  } else {
    if (!solver) {
      solver.reset(new Solver());
      solver->analyzePattern(constrainedSystem);
    }
    solver->factorize(constrainedSystem);
    KORRIN_CHECK_FACTORIZATION(*solver);
    dirty = false;
  }
  _built.reset(new _BuildInputs{youngsModulus, poissonRatio, timeStep, forceScale, locked});
}

namespace _deformableSolid {
// Equal values, NaN counting as equal to NaN (a field left at NaN needs no new rebuild).
inline bool Same(double a, double b) { return a == b || (a != a && b != b); }
}  // namespace _deformableSolid

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
bool DeformableSolid<Dim, Degree, Mesh, Variant>::_systemIsStale() const {
  using _deformableSolid::Same;
  return !_built || !Same(_built->youngsModulus, youngsModulus) || !Same(_built->poissonRatio, poissonRatio) ||
         !Same(_built->timeStep, timeStep) || !Same(_built->forceScale, forceScale) || _built->locked != locked;
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
bool DeformableSolid<Dim, Degree, Mesh, Variant>::_lockedNodesMoved() const {
  if (_lockedRHSPositions.size() != positions.size()) return true;
  for (size_t node = 0; node < locked.size(); ++node)
    if (locked[node])
      for (unsigned k = 0; k < Dim; ++k)
        if (!_deformableSolid::Same(positions[Dim * node + k], _lockedRHSPositions[Dim * node + k])) return true;
  return false;
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
void DeformableSolid<Dim, Degree, Mesh, Variant>::_updateLockedRHS() {
  _lockedRHSPositions = positions;
  lockedRHS.setZero();
  for (Eigen::Index j = 0; j < system.outerSize(); ++j) {
    if (!locked[static_cast<size_t>(j / Dim)]) continue;
    for (SparseMatrix::InnerIterator it(system, j); it; ++it)
      if (!locked[static_cast<size_t>(it.row() / Dim)]) lockedRHS[it.row()] -= it.value() * positions[j];
  }
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
void DeformableSolid<Dim, Degree, Mesh, Variant>::setLocked(const std::vector<bool>& flags) {
  std::fill(locked.begin(), locked.end(), false);
  for (const auto& [key, node] : nodeMap()) {
    bool all = true;
    for (unsigned d = 0; d < Degree && all; ++d) all = key[d] < flags.size() && flags[key[d]];
    locked[node] = all;
  }
  dirty = true;
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
template <class PositionFunctor>
void DeformableSolid<Dim, Degree, Mesh, Variant>::setPositions(const PositionFunctor& F) {
  for (const auto& [key, node] : nodeMap()) {
    Point<double, Dim> p;
    for (unsigned d = 0; d < Degree; ++d) p += F(key[d]);
    if constexpr (Degree > 1) p = p * (1.0 / Degree);
    for (unsigned c = 0; c < Dim; ++c) {
      positions[static_cast<Eigen::Index>(Dim * node + c)] = p[c];
      velocities[static_cast<Eigen::Index>(Dim * node + c)] = 0;
    }
  }
}

template <unsigned Dim, unsigned Degree, class Mesh, int Variant>
double DeformableSolid<Dim, Degree, Mesh, Variant>::energy() const {
  const double halfLambda = 0.5 * lambda, linearFactor = _linearFactor();
  const Eigen::VectorXd Kdx = _divergenceRows * positions;
  const Eigen::VectorXd Ksx = _strainRows * positions;
  // Pinned for bit-identity: the terms in this order and grouping.
  double s = 0;
  for (Eigen::Index i = 0; i < positions.size(); ++i) {
    const double t = (halfLambda * Kdx[i] + mu * Ksx[i]) - linearFactor * gradientIntegrals[i];
    s += t * positions[i];
  }
  // Dim (μ + Dim λ/2) |rest body|, with _massTotal = Dim |rest body|.
  return (mu + Dim * halfLambda) * _massTotal + s;
}

}  // namespace Korrin
