// CGAL's heat method (Heat_method_3, direct solver, no intrinsic Delaunay refinement) on a triangle mesh
// of the unit sphere read from OFF (written by VorleskBench: the same fan triangles), source vertex 0.
// Prints one table row: | triangles | CGAL | vertices | set-up (s) | query (ms) | mean relative error |
// with the error over the first `inputVertices` vertices (the sphere's own vertices; the source excluded).
// Usage: CgalHeat mesh.off inputVertices

#include <CGAL/Heat_method_3/Surface_mesh_geodesic_distances_3.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<Point>;
using VertexDescriptor = SurfaceMesh::Vertex_index;

static double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: %s mesh.off inputVertices\n", argv[0]);
    return 1;
  }
  SurfaceMesh mesh;
  std::ifstream in(argv[1]);
  if (!(in >> mesh)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const size_t inputVertices = size_t(std::atol(argv[2]));
  auto distance = mesh.add_property_map<VertexDescriptor, double>("v:distance", 0).first;
  const double t0 = Now();
  CGAL::Heat_method_3::Surface_mesh_geodesic_distances_3<SurfaceMesh> heat(mesh);
  const double t1 = Now();
  const VertexDescriptor source(0);
  heat.add_source(source);
  heat.estimate_geodesic_distances(distance);
  const double t2 = Now();
  const Point s = mesh.point(source);
  double error = 0;
  size_t count = 0;
  for (VertexDescriptor v : mesh.vertices()) {
    if (size_t(v) >= inputVertices) continue;
    const Point p = mesh.point(v);
    const double dot = p.x() * s.x() + p.y() * s.y() + p.z() * s.z();
    const double exact = std::acos(std::max(-1., std::min(1., dot)));
    if (exact > 0) {
      error += std::fabs(distance[v] - exact) / exact;
      ++count;
    }
  }
  std::printf("| %zu | CGAL | %zu | %.2f | %.1f | %.2f%% |\n", size_t(mesh.number_of_faces()),
              size_t(mesh.number_of_vertices()), t1 - t0, 1e3 * (t2 - t1), 100 * error / double(count));
  return 0;
}
