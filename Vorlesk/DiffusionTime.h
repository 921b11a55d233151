#pragma once
// Which diffusion times the heat method can turn into a distance, and the mesh scale they are judged by.
//
// The time t is relative to the surface scaled to unit area. With h the mean edge length there, times
// near h^2 give the distance; well below h^2 the heat hardly leaves the source's cells and the distance
// is speckled; below DBL_EPSILON h^2 the heat matrix M + t S equals M in floating point (the heat never
// leaves them); far above 1 the heat is uniform up to a part in t, and beyond `MaxDiffusionTime` its
// gradient directions are lost to rounding (measured on spheres and grids: accurate up to 1e10, noise
// from 1e12 on).

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Korrin/Geometry.h"

namespace Korrin {

/// The largest diffusion time (unit area) whose heat still varies well above rounding.
constexpr double MaxDiffusionTime = 1e8;

/// A time is "well below" h^2, and draws a hint, under this fraction of it.
constexpr double DiffusionTimeHintFraction = 0.1;

/// True for a diffusion time the heat matrix M + t S can use on any mesh: finite, > 0 and at most
/// `MaxDiffusionTime`. A mesh narrows the range from below (`DiffusionTimeProblem`).
inline bool ValidDiffusionTime(double t) { return std::isfinite(t) && t > 0 && t <= MaxDiffusionTime; }

/// h^2 of the mesh scaled to unit area: the square of the mean polygon-edge length (each polygon's edges
/// counted in it) divided by the area (each polygon split into a fan around its first corner). NaN when
/// the mesh has no edge, no area, or a vertex index out of range.
/// Cost: linear in the polygon corners.
inline double UnitAreaMeanSquaredEdge(const std::vector<Point<double, 3>>& vertices,
                                      const std::vector<std::vector<unsigned>>& polygons) {
  double length = 0, area = 0;
  std::size_t edges = 0;
  for (const std::vector<unsigned>& p : polygons) {
    for (unsigned v : p)
      if (v >= vertices.size()) return std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = 0; k < p.size(); ++k, ++edges)
      length += Length(vertices[p[k]] - vertices[p[(k + 1) % p.size()]]);
    for (std::size_t k = 1; k + 1 < p.size(); ++k)
      area += Length(CrossProduct(vertices[p[k]] - vertices[p[0]], vertices[p[k + 1]] - vertices[p[0]])) / 2;
  }
  if (edges == 0 || !(area > 0)) return std::numeric_limits<double>::quiet_NaN();
  const double h = length / double(edges);
  return h * h / area;
}

/// Why the time t cannot give a distance on a mesh of unit-area h^2 `meanSquaredEdge` (the text of a
/// report), or an empty text when it can. A NaN `meanSquaredEdge` checks only the mesh-free range.
inline std::string DiffusionTimeProblem(double t, double meanSquaredEdge) {
  std::ostringstream why;
  if (!ValidDiffusionTime(t)) {
    why << "Diffusion time must be a number > 0 and at most " << MaxDiffusionTime << " (unit area): " << t;
  } else if (t < std::numeric_limits<double>::epsilon() * meanSquaredEdge) {
    why << "Diffusion time " << t << " is too small for this mesh: below "
        << std::numeric_limits<double>::epsilon() * meanSquaredEdge << " (DBL_EPSILON h^2, h^2 = " << meanSquaredEdge
        << ") the heat never leaves the source";
  }
  return why.str();
}

/// The one-line hint for a time well below h^2, or an empty text.
inline std::string DiffusionTimeHint(double t, double meanSquaredEdge) {
  if (!(t < DiffusionTimeHintFraction * meanSquaredEdge)) return std::string();
  std::ostringstream hint;
  hint << "Hint: diffusion time " << t << " is well below this mesh's h^2 = " << meanSquaredEdge
       << " (h the mean edge length at unit area): the distance will be speckled; a time near h^2 is smooth";
  return hint.str();
}

}  // namespace Korrin
