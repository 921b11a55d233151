#pragma once
// The Poisson system of the convergence tests' multigrid path (Franke's function, degree 2, coarseDim 1),
// built from an OVM or PLY mesh exactly as Carvish and Mirrast build it, for the benchmark drivers.

#include <cmath>
#include <functional>
#include <map>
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
using Solver = Korrin::MGSolver::Solver<Korrin::MGSolver::ParallelGaussSeidelRelaxer<20>>;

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

inline System volume(const std::string& file) {
  using Mesh = Meshes::PolyhedronMesh<unsigned>;
  std::vector<Mesh::Polyhedron> polyhedra;
  std::vector<std::vector<unsigned>> faces;
  std::vector<Korrin::Point<double, 3>> vertices;
  Mesh::ReadOVM(file, polyhedra, faces, vertices);
  const Mesh mesh(polyhedra, faces);
  std::set<unsigned> boundary;
  std::vector<int> count(mesh.faces.size());
  for (const auto& p : mesh.polyhedra)
    for (const auto& f : p) count[f.first]++;
  for (unsigned f = 0; f < count.size(); f++)
    if (count[f] == 1) {
      boundary.insert(mesh.faces[f].begin(), mesh.faces[f].end());
      boundary.insert(unsigned(mesh.vertices.size()) + f);
    }
  const std::function<Korrin::Point<double, 3>(unsigned)> vertex = [&vertices](unsigned i) { return vertices[i]; };
  const auto full = mesh.fullVertexPositionFunction(vertex, true);
  const std::function<Korrin::Point<double, 3>(Key)> positions = [&full](Key k) {
    return (full(k[0]) + full(k[1])) * 0.5;
  };
  const auto cellMesh = Meshes::hierarchicalSimplexRefinableCellMesh<Degree>(
      mesh, full,
      Korrin::CellMeshSettings({weight(Korrin::CROSS_FACE_GRADIENT_DIFFERENCE), weight(Korrin::GRADIENT_SQUARE_NORM)},
                               CoarseDim, false));
  return assemble<3>(cellMesh, positions, Korrin::FrankeFunction<3>(), boundary);
}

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
