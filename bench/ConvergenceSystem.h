#pragma once
// The Poisson system of the convergence tests' multigrid path (Franke's function, degree 2, coarseDim 1),
// built from an OVM or PLY mesh exactly as Carvish and Mirrast build it, for the benchmark drivers.

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Korrin/FrankeFunction.h"
#include "Korrin/MGSolver.h"
#include "Korrin/Ply.h"
#include "Korrin/PlyVertexData.h"
#include "Korrin/PoissonProblem.h"
#include "Korrin/PolygonMesh.h"
#include "Korrin/PolyhedronCellMesh.h"
#include "Korrin/PolyhedronMesh.h"

namespace ConvergenceBench {

constexpr unsigned Degree = 2;
constexpr unsigned CoarseDim = 1;
using Matrix = Eigen::SparseMatrix<double>;
using Key = Korrin::MultiIndex<Degree>;
using Solver = Korrin::MGSolver::DefaultSolver;

/// The system after the Dirichlet step: matrix, right-hand side, exact nodal values, prolongations.
struct System {
  Matrix S;
  Eigen::VectorXd b;
  std::vector<double> exact;
  std::vector<Matrix> prolongations;
};

inline double rmsOf(const std::vector<double>& exact, const Eigen::VectorXd& x) {
  double e = 0;
  for (size_t i = 0; i < exact.size(); i++) {
    const double d = x[Eigen::Index(i)] - exact[i];
    e += d * d;
  }
  return std::sqrt(e / double(exact.size()));
}

namespace _detail {

inline Korrin::SimplexRefinableEnergyWeights weight(unsigned term) {
  Korrin::SimplexRefinableEnergyWeights w;
  w[term] = 1;
  return w;
}

template <unsigned Dim, class CellMesh, class Function>
System assemble(const CellMesh& cellMesh, const std::function<Korrin::Point<double, Dim>(Key)>& positions,
                const Function& F, const std::set<unsigned>& boundary) {
  System system;
  const std::function<bool(Key)> isBoundary = [&boundary](Key k) {
    return boundary.count(k[0]) && boundary.count(k[1]);
  };
  system.prolongations.resize(CoarseDim);
  for (unsigned i = 0; i < CoarseDim; i++) system.prolongations[i] = cellMesh.P(i + 1, i);
  Matrix M;
  {
    const Korrin::LevelRestriction<Dim, Degree> restriction(cellMesh, CoarseDim);
    Korrin::RestrictedMassAndStiffness<Dim, Degree>(cellMesh, restriction.R(), restriction.P(), M, system.S);
  }
  auto level = Korrin::ImposePoissonProblem<Dim, Degree>(Korrin::NodeKeys(cellMesh.levels[CoarseDim].nodeMap), M,
                                                         system.S, positions, F, isBoundary);
  system.b = std::move(level.b);
  system.exact = std::move(level.exact);
  return system;
}

}  // namespace _detail

/// The hierarchy of an OVM mesh as Carvish builds it, kept for assembling its system again and again.
class VolumeProblem {
 public:
  using Mesh = Meshes::PolyhedronMesh<unsigned>;
  using CellMesh = Korrin::HierarchicalSimplexRefinableCellMesh<3, Degree>;

  explicit VolumeProblem(const std::string& file) {
    std::vector<Mesh::Polyhedron> polyhedra;
    std::vector<std::vector<unsigned>> faces;
    Mesh::ReadOVM(file, polyhedra, faces, _vertices);
    _mesh = std::make_unique<Mesh>(polyhedra, faces);
    std::vector<int> count(_mesh->faces.size());
    for (const auto& p : _mesh->polyhedra)
      for (const auto& f : p) count[f.first]++;
    for (unsigned f = 0; f < count.size(); f++)
      if (count[f] == 1) {
        _boundary.insert(_mesh->faces[f].begin(), _mesh->faces[f].end());
        _boundary.insert(unsigned(_mesh->vertices.size()) + f);
      }
    const std::function<Korrin::Point<double, 3>(unsigned)> vertex = [this](unsigned i) { return _vertices[i]; };
    _full = _mesh->fullVertexPositionFunction(vertex, true);
    _positions = [this](Key k) { return (_full(k[0]) + _full(k[1])) * 0.5; };
    _cellMesh = std::make_unique<CellMesh>(Meshes::hierarchicalSimplexRefinableCellMesh<Degree>(
        *_mesh, _full,
        Korrin::CellMeshSettings(
            {_detail::weight(Korrin::CROSS_FACE_GRADIENT_DIFFERENCE), _detail::weight(Korrin::GRADIENT_SQUARE_NORM)},
            CoarseDim, false)));
  }
  VolumeProblem(const VolumeProblem&) = delete;
  VolumeProblem& operator=(const VolumeProblem&) = delete;

  const CellMesh& cellMesh() const { return *_cellMesh; }
  /// The system matrices, restricted, with the Dirichlet problem imposed.
  System assemble() const {
    return _detail::assemble<3>(*_cellMesh, _positions, Korrin::FrankeFunction<3>(), _boundary);
  }

 private:
  std::vector<Korrin::Point<double, 3>> _vertices;
  std::unique_ptr<Mesh> _mesh;
  std::set<unsigned> _boundary;
  std::function<Korrin::Point<double, 3>(unsigned)> _full;
  std::function<Korrin::Point<double, 3>(Key)> _positions;
  std::unique_ptr<CellMesh> _cellMesh;
};

namespace _detail {

inline System volume(const std::string& file) { return VolumeProblem(file).assemble(); }

inline System area(const std::string& file) {
  std::vector<Korrin::Point<double, 2>> vertices;
  std::vector<std::vector<unsigned>> polygons;
  PLY::ReadPolygons(file, VertexFactory::PositionFactory<double, 2>(), vertices, polygons);
  const Meshes::PolygonMesh<unsigned> mesh(polygons);
  std::map<std::pair<unsigned, unsigned>, int> count;
  for (const auto& p : mesh.polygons)
    for (size_t j = 0; j < p.size(); j++) {
      const unsigned s = p[j], t = p[(j + 1) % p.size()];
      count[{std::min(s, t), std::max(s, t)}]++;
    }
  std::set<unsigned> boundary;
  for (const auto& [edge, c] : count)
    if (c == 1) boundary.insert({edge.first, edge.second});
  const std::function<Korrin::Point<double, 2>(unsigned)> vertex = [&vertices](unsigned i) { return vertices[i]; };
  const auto full = mesh.template fullVertexPositionFunction<2>(vertex, true);
  const std::function<Korrin::Point<double, 2>(Key)> positions = [&full](Key k) {
    return (full(k[0]) + full(k[1])) * 0.5;
  };
  const auto cellMesh = mesh.template hierarchicalSimplexRefinableCellMesh<Degree>(
      full,
      Korrin::CellMeshSettings({weight(Korrin::CROSS_FACE_GRADIENT_DIFFERENCE), weight(Korrin::GRADIENT_SQUARE_NORM)},
                               CoarseDim, false));
  return assemble<2>(cellMesh, positions, Korrin::FrankeFunction<2>(), boundary);
}

}  // namespace _detail

/// The system of an ".ovm" (Carvish) or ".ply" (Mirrast) mesh.
inline System build(const std::string& file) {
  return file.size() > 4 && file.substr(file.size() - 4) == ".ovm" ? _detail::volume(file) : _detail::area(file);
}

/// The fewest V-cycles (5 sweeps before and after each correction; at most `reference`) whose RMS error is
/// within `tolerance` (relative) of the converged RMS, taken as that after `reference` V-cycles, which it
/// returns in `referenceRms`. Cycle k + 1 starts from the result of cycle k, as in one multi-cycle solve.
inline unsigned vCyclesWithin(const Solver& solver, const System& system, double tolerance, unsigned reference,
                              double& referenceRms) {
  std::vector<double> rms;
  Eigen::VectorXd x = Eigen::VectorXd::Zero(system.b.size());
  for (unsigned v = 1; v <= reference; v++) {
    x = solver.solve(system.b, x, 1, 5, 5, false);
    rms.push_back(rmsOf(system.exact, x));
  }
  referenceRms = rms.back();
  for (unsigned v = 1; v <= reference; v++)
    if (std::fabs(rms[v - 1] - referenceRms) <= tolerance * referenceRms) return v;
  return reference;
}

}  // namespace ConvergenceBench
