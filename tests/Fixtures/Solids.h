#pragma once
// Single polyhedra built in code, each a closed solid with outward faces: the unit cube, a tetrahedron,
// a prism, a pyramid and an octahedron, their affine images, and one-cell polyhedral meshes of them.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Korrin/Geometry.h"
#include "Korrin/PolyhedronMesh.h"

namespace Fixtures {

using Point3 = Korrin::Point<double, 3>;
using Faces = std::vector<std::vector<unsigned int>>;

/// The unit cube's corners, vertex i = (i & 1, (i >> 1) & 1, (i >> 2) & 1).
inline std::vector<Point3> cubeVertices() {
  std::vector<Point3> v;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) v.emplace_back(double(x), double(y), double(z));
  return v;
}
/// Its six faces, oriented outward.
inline Faces cubeFaces() {
  return {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
}

/// A closed polyhedron given by its vertices and outward faces.
struct Solid {
  std::string name;
  std::vector<Point3> vertices;
  Faces faces;
};

inline Solid cube() { return {"Cube", cubeVertices(), cubeFaces()}; }
inline Solid tetrahedron() {
  return {"Tetrahedron",
          {{0., 0., 0.}, {1., 0., 0.}, {0., 1., 0.}, {0., 0., 1.}},
          {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}};
}
inline Solid prism() {
  return {"Prism",
          {{0., 0., 0.}, {1., 0., 0.}, {0., 1., 0.}, {0., 0., 1.}, {1., 0., 1.}, {0., 1., 1.}},
          {{0, 2, 1}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}}};
}
inline Solid pyramid() {
  return {"Pyramid",
          {{0., 0., 0.}, {1., 0., 0.}, {1., 1., 0.}, {0., 1., 0.}, {0.5, 0.5, 1.}},
          {{0, 3, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}};
}
inline Solid octahedron() {
  return {"Octahedron",
          {{1., 0., 0.}, {-1., 0., 0.}, {0., 1., 0.}, {0., -1., 0.}, {0., 0., 1.}, {0., 0., -1.}},
          {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}}};
}

/// The solid under the affine map x -> A x + t with a random, well-conditioned A of positive
/// determinant: faces stay planar and keep their outward orientation.
inline Solid affineImage(Solid solid, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-0.4, 0.4);
  double A[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) A[r][c] = (r == c ? 1. : 0.) + u(rng);
  const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                     A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                     A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
  const Point3 t(u(rng), u(rng), u(rng));
  for (Point3& p : solid.vertices) {
    Point3 q;
    for (int r = 0; r < 3; ++r) q[r] = A[r][0] * p[0] + A[r][1] * p[1] + A[r][2] * p[2] + t[r];
    p = q;
  }
  if (det < 0)
    for (std::vector<unsigned int>& f : solid.faces) std::reverse(f.begin(), f.end());
  solid.name += "Affine" + std::to_string(seed);
  return solid;
}

/// A one-cell polyhedral mesh of the solid, its faces used with orientation true.
inline Meshes::PolyhedronMesh<unsigned int> meshOf(const Solid& solid) {
  std::vector<Meshes::PolyhedronMesh<unsigned int>::Polyhedron> polyhedra(1);
  for (unsigned int f = 0; f < solid.faces.size(); ++f) polyhedra[0].emplace_back(f, true);
  return Meshes::PolyhedronMesh<unsigned int>(polyhedra, solid.faces);
}

}  // namespace Fixtures
