// Mirrast at degree 3 with --coarseDim 2 solves the plain cubic Lagrange system on the fan triangles of
// its polygons. On a Voronoi mesh of the unit square (irregular cells, some very short edges) its RMS
// must agree with that of an independent cubic solver on the same triangles, written here: element
// matrices from the barycentric form of the basis with a collapsed Gauss quadrature on each triangle in
// space, the same load (mass matrix times minus the Laplacian at the nodes), the same Dirichlet nodes and
// the same RMS over all nodes.

#include <gtest/gtest.h>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/MeshFiles.h"
#include "Fixtures/ProgramRun.h"
#include "Korrin/FrankeFunction.h"
#include "Korrin/PolygonMesh.h"
#include "Programs/ProgramFixtures.h"

namespace {

using namespace ProgramFixtures;
using Fixtures::plyText;
using Fixtures::run;
using Fixtures::RunResult;
using Fixtures::TempFolder;
using Fixtures::writeFile;

const std::string Exe = MIRRAST_EXE;

// ----- Voronoi mesh of jittered grid sites, clipped to the unit square -----

using Vec = std::array<double, 2>;

std::vector<Vec> clip(const std::vector<Vec>& polygon, const Vec& site, const Vec& other) {
  // Keep the points closer to `site` than to `other`.
  const Vec m = {(site[0] + other[0]) / 2, (site[1] + other[1]) / 2}, d = {other[0] - site[0], other[1] - site[1]};
  auto side = [&](const Vec& p) { return (p[0] - m[0]) * d[0] + (p[1] - m[1]) * d[1]; };
  std::vector<Vec> out;
  for (size_t k = 0; k < polygon.size(); ++k) {
    const Vec &a = polygon[k], &b = polygon[(k + 1) % polygon.size()];
    const double sa = side(a), sb = side(b);
    if (sa <= 0) out.push_back(a);
    if ((sa < 0 && sb > 0) || (sa > 0 && sb < 0)) {
      const double t = sa / (sa - sb);
      out.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
    }
  }
  return out;
}

std::pair<std::vector<Point2>, std::vector<Polygon>> voronoiMesh(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.4, 0.4);
  std::vector<Vec> sites(static_cast<size_t>(n * n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) sites[j * n + i] = {(i + 0.5 + jitter(rng)) / n, (j + 0.5 + jitter(rng)) / n};

  // Vertices computed by different cells differ by rounding: merge those within 1e-11.
  std::vector<Point2> vertices;
  std::unordered_map<long long, std::vector<int>> buckets;
  const double bucket = 1e-8, tolerance = 1e-11;
  auto vertexIndex = [&](const Vec& p) {
    const long long bx = static_cast<long long>(std::floor(p[0] / bucket)),
                    by = static_cast<long long>(std::floor(p[1] / bucket));
    for (long long x = bx - 1; x <= bx + 1; ++x)
      for (long long y = by - 1; y <= by + 1; ++y) {
        const auto it = buckets.find(x * 1000000007LL + y);
        if (it == buckets.end()) continue;
        for (int v : it->second)
          if (std::hypot(vertices[v][0] - p[0], vertices[v][1] - p[1]) < tolerance) return v;
      }
    vertices.push_back({p[0], p[1]});
    buckets[bx * 1000000007LL + by].push_back(static_cast<int>(vertices.size() - 1));
    return static_cast<int>(vertices.size() - 1);
  };

  std::vector<Polygon> polygons;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      std::vector<Vec> cell = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (int y = std::max(0, j - 2); y <= std::min(n - 1, j + 2); ++y)
        for (int x = std::max(0, i - 2); x <= std::min(n - 1, i + 2); ++x)
          if (x != i || y != j) cell = clip(cell, sites[j * n + i], sites[y * n + x]);
      Polygon polygon;
      for (const Vec& p : cell) {
        const int v = vertexIndex(p);
        if (polygon.empty() || (polygon.back() != v && polygon.front() != v)) polygon.push_back(v);
      }
      polygons.push_back(polygon);
    }
  return {vertices, polygons};
}

// ----- Reference cubic Lagrange solver on the fan triangles -----

// Barycentric exponents of the ten cubic nodes; the basis function of node alpha is the product over v
// and k < alpha_v of (3 l_v - k) / (k + 1).
const std::array<std::array<int, 3>, 10> CubicNodes = {
    {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}, {0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {1, 1, 1}}};

// Value and derivatives along the three barycentric coordinates of a cubic basis function.
void cubicBasis(const std::array<int, 3>& alpha, const std::array<double, 3>& l, double& value,
                std::array<double, 3>& dl) {
  double factor[3], derivative[3];
  for (int v = 0; v < 3; ++v) {
    // prod_{k < a} (3 l - k) / (k + 1) and its derivative in l.
    double f = 1, df = 0;
    for (int k = 0; k < alpha[v]; ++k) {
      const double g = (3 * l[v] - k) / (k + 1), dg = 3.0 / (k + 1);
      df = df * g + f * dg;
      f *= g;
    }
    factor[v] = f, derivative[v] = df;
  }
  value = factor[0] * factor[1] * factor[2];
  dl = {derivative[0] * factor[1] * factor[2], factor[0] * derivative[1] * factor[2],
        factor[0] * factor[1] * derivative[2]};
}

double referenceRms(const std::vector<Point2>& vertices, const std::vector<Polygon>& polygons) {
  const size_t nV = vertices.size();
  // The corners' positions and the polygon centres the library's fans use (least-squares centres).
  std::vector<Korrin::Point<double, 2>> positions;
  for (const Point2& p : vertices) positions.emplace_back(p[0], p[1]);
  const std::function<Korrin::Point<double, 2>(unsigned int)> corner = [&](unsigned int i) { return positions[i]; };
  std::vector<Korrin::Point<double, 2>> full = positions;
  for (const Polygon& polygon : polygons)
    full.push_back(
        Meshes::LeastSquaresPolygonCenter<2>(std::vector<unsigned int>(polygon.begin(), polygon.end()), corner));

  std::map<std::pair<int, int>, int> edgeUse;
  for (const Polygon& polygon : polygons)
    for (size_t k = 0; k < polygon.size(); ++k) {
      const int a = polygon[k], b = polygon[(k + 1) % polygon.size()];
      edgeUse[{std::min(a, b), std::max(a, b)}]++;
    }
  std::set<unsigned> boundaryVertices;
  for (const auto& e : edgeUse)
    if (e.second == 1) boundaryVertices.insert(e.first.first), boundaryVertices.insert(e.first.second);

  // Collapsed Gauss rule on the reference triangle, exact for degree 8.
  const double gx[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831, 0.9061798459386640};
  const double gw[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                        0.2369268850561891};
  struct QuadraturePoint {
    std::array<double, 3> l;
    double w;
  };
  std::vector<QuadraturePoint> rule;
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b) {
      const double u = (gx[a] + 1) / 2, v = (gx[b] + 1) / 2;
      const double x = u, y = v * (1 - u);
      rule.push_back({{1 - x - y, x, y}, gw[a] * gw[b] / 4 * (1 - u)});
    }

  std::map<std::array<unsigned, 3>, int> nodeOf;
  std::vector<std::array<unsigned, 3>> keys;
  std::vector<Eigen::Triplet<double>> mass, stiffness;
  for (size_t p = 0; p < polygons.size(); ++p) {
    const Polygon& polygon = polygons[p];
    for (size_t k = 0; k < polygon.size(); ++k) {
      const unsigned t[3] = {static_cast<unsigned>(polygon[k]),
                             static_cast<unsigned>(polygon[(k + 1) % polygon.size()]), static_cast<unsigned>(nV + p)};
      int local[10];
      for (int r = 0; r < 10; ++r) {
        std::array<unsigned, 3> key;
        int at = 0;
        for (int v = 0; v < 3; ++v)
          for (int m = 0; m < CubicNodes[r][v]; ++m) key[at++] = t[v];
        std::sort(key.begin(), key.end());
        const auto inserted = nodeOf.emplace(key, static_cast<int>(keys.size()));
        if (inserted.second) keys.push_back(key);
        local[r] = inserted.first->second;
      }
      // Gradients of the barycentric coordinates in space.
      const Korrin::Point<double, 2> a = full[t[0]], b = full[t[1]], c = full[t[2]];
      const double det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]), area = std::fabs(det) / 2;
      const double g[3][2] = {{(b[1] - c[1]) / det, (c[0] - b[0]) / det},
                              {(c[1] - a[1]) / det, (a[0] - c[0]) / det},
                              {(a[1] - b[1]) / det, (b[0] - a[0]) / det}};
      double M[10][10] = {}, S[10][10] = {};
      for (const QuadraturePoint& q : rule) {
        double value[10], grad[10][2];
        for (int r = 0; r < 10; ++r) {
          std::array<double, 3> dl;
          cubicBasis(CubicNodes[r], q.l, value[r], dl);
          for (int d = 0; d < 2; ++d) grad[r][d] = dl[0] * g[0][d] + dl[1] * g[1][d] + dl[2] * g[2][d];
        }
        const double w = q.w * 2 * area;
        for (int r = 0; r < 10; ++r)
          for (int s = 0; s < 10; ++s) {
            M[r][s] += w * value[r] * value[s];
            S[r][s] += w * (grad[r][0] * grad[s][0] + grad[r][1] * grad[s][1]);
          }
      }
      for (int r = 0; r < 10; ++r)
        for (int s = 0; s < 10; ++s) {
          mass.emplace_back(local[r], local[s], M[r][s]);
          stiffness.emplace_back(local[r], local[s], S[r][s]);
        }
    }
  }

  const int n = static_cast<int>(keys.size());
  Eigen::SparseMatrix<double> Mg(n, n), Sg(n, n);
  Mg.setFromTriplets(mass.begin(), mass.end());
  Sg.setFromTriplets(stiffness.begin(), stiffness.end());

  const auto F = Korrin::FrankeFunction<2>();
  const auto hessian = Expressions::d(Expressions::d(F));
  Eigen::VectorXd exact(n), load(n);
  std::vector<char> boundary(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Korrin::Point<double, 2> x;
    for (unsigned v : keys[i]) x += full[v];
    x = x * (1.0 / 3);
    exact[i] = F(x);
    const auto h = hessian(x);
    load[i] = -(h(0, 0) + h(1, 1));
    boundary[i] = 1;
    for (unsigned v : keys[i]) boundary[i] = boundary[i] && boundaryVertices.count(v);
  }
  const Eigen::VectorXd b = Mg * load;

  // Interior unknowns, with the boundary values moved to the right-hand side.
  std::vector<int> interiorIndex(static_cast<size_t>(n), -1);
  int m = 0;
  for (int i = 0; i < n; ++i)
    if (!boundary[i]) interiorIndex[i] = m++;
  std::vector<Eigen::Triplet<double>> interior;
  Eigen::VectorXd rhs(m);
  for (int i = 0; i < n; ++i)
    if (!boundary[i]) rhs[interiorIndex[i]] = b[i];
  for (int c = 0; c < n; ++c)
    for (Eigen::SparseMatrix<double>::InnerIterator it(Sg, c); it; ++it) {
      const int r = static_cast<int>(it.row());
      if (boundary[r]) continue;
      if (boundary[c])
        rhs[interiorIndex[r]] -= it.value() * exact[c];
      else
        interior.emplace_back(interiorIndex[r], interiorIndex[c], it.value());
    }
  Eigen::SparseMatrix<double> A(m, m);
  A.setFromTriplets(interior.begin(), interior.end());
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(A);
  EXPECT_EQ(solver.info(), Eigen::Success);
  const Eigen::VectorXd x = solver.solve(rhs);

  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double u = boundary[i] ? exact[i] : x[interiorIndex[i]];
    sum += (u - exact[i]) * (u - exact[i]);
  }
  return std::sqrt(sum / n);
}

TEST(MirrastReference, CubicRmsOnAVoronoiMeshAgreesWithAnIndependentSolverToThreeDigits) {
  if (Exe.empty()) GTEST_SKIP() << "Mirrast is not built";
  const TempFolder dir;
  const auto mesh = voronoiMesh(64, 3);
  double shortest = 1;
  for (const Polygon& polygon : mesh.second)
    for (size_t k = 0; k < polygon.size(); ++k) {
      const Point2 &a = mesh.first[polygon[k]], &b = mesh.first[polygon[(k + 1) % polygon.size()]];
      shortest = std::min(shortest, std::hypot(a[0] - b[0], a[1] - b[1]));
    }
  EXPECT_LT(shortest, 1e-3 / 64);  // short edges: the case where rounding in the element matrices shows
  const std::string path = dir.file("voronoi.ply");
  writeFile(path, plyText(mesh.first, mesh.second));

  const double reference = referenceRms(mesh.first, mesh.second);
  ASSERT_LT(reference, 1e-7);
  const RunResult r = run(dir, Exe, {"--in", path, "--degree", "3", "--coarseDim", "2"}, 4);
  ASSERT_EQ(r.status, 0) << r.err;
  const double rms = rmsValue(r);
  // Three significant digits, beyond the four the program prints.
  EXPECT_NEAR(rms, reference, 5e-4 * reference) << "program " << rms << ", reference " << reference;
}

}  // namespace
