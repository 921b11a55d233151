// The geodesic viewer's heat method driven without a window on a cube-sphere (6 m^2 quads projected onto
// the unit sphere, 24 m^2 fan triangles), source at a cube corner, t = h^2 with h the mean edge length on
// the surface scaled to unit area. Prints one table row:
//   | fan triangles | degree | solver | coarse nodes | set-up (s) | passes | heat (ms) | constraint (ms) |
//   Poisson (ms) | pass (ms) | mean relative error |
// The error is the mean over the input vertices (the source excluded) of |d - e| / e, e the exact great-circle
// distance and d the computed distance scaled so that its largest value is the exact largest one.
// Usage: VorleskBench m degree mg passes [meshOut.off]   (meshOut: the fan triangles as OFF, for CGAL)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

#include "Fixtures/SurfaceMeshes.h"
#include "Korrin/Timer.h"
#include "Vorlesk/HeatGeodesics.h"

namespace {

using Mesh = Fixtures::SurfaceMesh;
using Fixtures::Point3;

template <unsigned Degree, int Multigrid>
void Run(const Mesh& mesh, unsigned passes, const char* offOut) {
  const double h = Fixtures::MeanEdgeLength(mesh) / std::sqrt(Fixtures::Area(mesh));
  const double start = Korrin::Time();
  Korrin::HeatGeodesics<Degree, Multigrid> g(mesh.vertices, mesh.polygons, 1, h * h, 1e-8, 0);
  const double setup = Korrin::Time() - start;
  const unsigned source = 0;
  g.sourceVertex = int(source);
  g.delta.setZero();
  g.delta[g.fullVertexNodes[source]] = 1;
  g.x.setZero();
  double heat = 0, constraint = 0, poisson = 0;
  for (unsigned p = 0; p < passes; ++p) {
    const double t0 = Korrin::Time();
    g._setDiffuseDeltaX();
    const double t1 = Korrin::Time();
    g.template _setGeodesicConstraint<12>();
    const double t2 = Korrin::Time();
    g._setGeodesicX();
    const double t3 = Korrin::Time();
    heat += t1 - t0, constraint += t2 - t1, poisson += t3 - t2;
  }
  std::vector<double> exact(mesh.vertices.size()), computed(mesh.vertices.size());
  double exactMax = 0, computedMax = 0;
  for (size_t v = 0; v < mesh.vertices.size(); ++v) {
    exact[v] = std::acos(std::max(-1., std::min(1., Point3::Dot(mesh.vertices[v], mesh.vertices[source]))));
    computed[v] = g.d[g.fullVertexNodes[v]];
    exactMax = std::max(exactMax, exact[v]);
    computedMax = std::max(computedMax, computed[v]);
  }
  double error = 0;
  size_t count = 0;
  for (size_t v = 0; v < mesh.vertices.size(); ++v)
    if (exact[v] > 0) {
      error += std::fabs(computed[v] * exactMax / computedMax - exact[v]) / exact[v];
      ++count;
    }
  std::printf("| %zu | %u | %s | %zu | %.2f | %u | %.1f | %.1f | %.1f | %.1f | %.2f%% |\n", g.cellMesh.simplices.size(),
              Degree, Multigrid ? "multigrid" : "direct", g.coarseNodes(), setup, passes, 1e3 * heat / passes,
              1e3 * constraint / passes, 1e3 * poisson / passes, 1e3 * (heat + constraint + poisson) / passes,
              100 * error / double(count));
  if (offOut) {
    // The fan triangles over the full vertices (input vertices, then the polygon centres).
    std::ofstream off(offOut);
    off << std::setprecision(17) << "OFF\n"
        << g.fullVertexPositions.size() << ' ' << g.cellMesh.simplices.size() << " 0\n";
    for (const Point3& p : g.fullVertexPositions) off << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    for (const auto& t : g.cellMesh.simplices) off << "3 " << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 5) {
    std::fprintf(stderr, "Usage: %s m degree mg passes [meshOut.off]\n", argv[0]);
    return 1;
  }
  const unsigned m = unsigned(std::atoi(argv[1])), degree = unsigned(std::atoi(argv[2]));
  const bool mg = std::atoi(argv[3]) != 0;
  const unsigned passes = unsigned(std::max(1, std::atoi(argv[4])));
  const char* offOut = argc > 5 ? argv[5] : nullptr;
  const Mesh mesh = Fixtures::CubeSphere(m);
  if (degree == 1)
    mg ? Run<1, 1>(mesh, passes, offOut) : Run<1, 0>(mesh, passes, offOut);
  else if (degree == 2)
    mg ? Run<2, 1>(mesh, passes, offOut) : Run<2, 0>(mesh, passes, offOut);
  else
    mg ? Run<3, 1>(mesh, passes, offOut) : Run<3, 0>(mesh, passes, offOut);
  return 0;
}
