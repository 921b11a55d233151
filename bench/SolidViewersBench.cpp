// Costs of the solid viewers without a window: set-up, one implicit-Euler step as the idle callback takes
// it, and the CPU side of one frame (the sample evaluations and the energy line), for the polyhedral
// viewer at degree 1 on an OVM mesh, direct and multigrid.
// Usage: SolidViewersBench MESH.ovm [STEPS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Quarrow/DeformablePolyhedralMesh.h"

namespace {

using Mesh = Meshes::PolyhedronMesh<unsigned int>;
using Point3 = Korrin::Point<double, 3>;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <bool Multigrid>
void Run(const char* label, const std::vector<Mesh::Polyhedron>& polyhedra,
         const std::vector<std::vector<unsigned int>>& faces, const std::vector<Point3>& vertices,
         const std::vector<bool>& locks, int steps) {
  DeformablePolyhedralMeshVisualization<1, Multigrid> v;
  auto start = std::chrono::steady_clock::now();
  v.init(vertices, faces, polyhedra, locks, Korrin::SquareMatrix<double, 3>::Identity(), 512, 512, -5e8, 8, 1, true);
  const double setUp = Seconds(start);

  start = std::chrono::steady_clock::now();
  v.advance();  // the first step builds the system
  const double first = Seconds(start);
  start = std::chrono::steady_clock::now();
  for (int k = 0; k < steps; ++k) v.advance();
  const double step = Seconds(start) / steps;

  start = std::chrono::steady_clock::now();
  double checksum = 0;
  for (int k = 0; k < steps; ++k) {
    const Eigen::VectorXd rest = v.edgeEvaluation * v.restPositions;
    const Eigen::VectorXd surface = v.triangleEvaluation * v.solid->positions;
    const Eigen::VectorXd edges = v.edgeEvaluation * v.solid->positions;
    checksum += rest[0] + surface[0] + edges[0] + v.solid->energy();
  }
  const double frame = Seconds(start) / steps;
  std::printf("| %-10s | %8zu | %7zu | %9.2f | %10.3f | %9.1f | %14.1f | %12.1f |\n", label, polyhedra.size(),
              v.solid->nodeCount(), setUp, first, 1 / step, 1e3 * frame, 1 / (step + frame));
  if (checksum == 12345.678) std::printf("\n");  // keeps the frame work from being optimised away
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s MESH.ovm [STEPS]\n", argv[0]);
    return 1;
  }
  const int steps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  std::vector<Mesh::Polyhedron> polyhedra;
  std::vector<std::vector<unsigned int>> faces;
  std::vector<Point3> vertices;
  Mesh::ReadOVM(argv[1], polyhedra, faces, vertices);
  std::vector<bool> locks(vertices.size(), false);
  for (size_t i = 0; i < vertices.size(); ++i) locks[i] = std::abs(vertices[i][2]) < 1e-5;
  for (Point3& p : vertices)
    for (unsigned int c = 0; c < 3; ++c) p[c] -= 0.5;

  std::printf(
      "| solver     |    cells |   nodes | set-up, s | 1st step, s | steps / s | frame CPU, ms | frames / s |\n");
  std::printf(
      "|------------|----------|---------|-----------|------------|-----------|----------------|--------------|\n");
  Run<false>("direct", polyhedra, faces, vertices, locks, steps);
  Run<true>("multigrid", polyhedra, faces, vertices, locks, steps);
  return 0;
}
