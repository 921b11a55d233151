#pragma once
// The sampling through which Quarrow draws a polyhedral solid: every fan triangle of every boundary face
// becomes a grid of sample triangles, and every polygon edge of a boundary face a chain of sample segments.
// Samples are points of fine tetrahedra given by barycentric weights, so that an evaluation matrix maps
// the solid's node positions straight to sample positions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/PolyhedronMesh.h"
#include "Korrin/SimplexMesh.h"

/// The samples of the boundary faces of a polyhedral mesh.
///   edgeSamples       R + 1 samples per fan triangle of a boundary face, along its polygon edge
///   edges             R segments per fan triangle: pairs of indices into edgeSamples
///   triangleSamples   (R + 1)(R + 2) / 2 samples per fan triangle, row by row
///   triangles         R^2 sample triangles per fan triangle: indices into triangleSamples, each wound
///                     opposite to the fan triangle's corner order
/// Samples are never shared between fan triangles, faces or polyhedra.
struct PolyhedralBoundarySamples {
  std::vector<Korrin::FanSample<3>> edgeSamples, triangleSamples;
  std::vector<std::pair<unsigned int, unsigned int>> edges;
  std::vector<std::array<unsigned int, 3>> triangles;
};

/// Whether resolution `refine` keeps the boundary samples of a mesh within what the viewer can index and
/// hold: R^2 sample triangles and (R + 1)(R + 2) / 2 triangle samples per fan triangle of a boundary face
/// (counted in double precision, so nothing wraps), their indices (3 per triangle) and evaluation rows
/// (3 per sample) below 2^31, and about `bytesPerSample` bytes per sample within `memory`.
///   faces, polyhedra  as read: corners per face, (face, orientation) pairs per polyhedron
inline bool BoundarySamplesFit(const std::vector<std::vector<unsigned int>>& faces,
                               const std::vector<std::vector<std::pair<unsigned int, bool>>>& polyhedra,
                               std::uint64_t refine, double bytesPerSample, double memory) {
  std::vector<unsigned int> faceCount(faces.size(), 0);
  for (const auto& polyhedron : polyhedra)
    for (const auto& orientedFace : polyhedron)
      if (orientedFace.first < faces.size()) faceCount[orientedFace.first]++;
  double fanTriangles = 0;
  for (std::size_t f = 0; f < faces.size(); ++f)
    if (faceCount[f] == 1) fanTriangles += double(faces[f].size());
  const double R = double(refine), limit = 2147483647.;
  const double triangles = fanTriangles * R * R, samples = fanTriangles * (R + 1) * (R + 2) / 2;
  return 3 * triangles <= limit && 3 * samples <= limit && samples * bytesPerSample <= memory;
}

/// Samples the boundary faces (faces whose index occurs exactly once in all polyhedra's face lists) of
/// `mesh` at resolution `refine`. Fine tetrahedra are numbered polyhedron after polyhedron, face by face
/// and within a face in fan order, as the fine simplex mesh of the solid numbers them.
///   mesh    the polyhedral mesh (compact vertex numbering; full-vertex indices below the vertex count are
///           its vertices, those below vertex count + face count also its face centres)
///   refine  segments per sampled edge; 0 gives samples but no segments and no triangles
/// Cost: linear in the number of samples; one count per face index.
/// Fails: fatal reports "Could not find edge" / "Could not find triangle" for a fan tetrahedron without
/// two mesh vertices / without three corners off the cell centre (impossible for fan refinements).
inline PolyhedralBoundarySamples SamplePolyhedralBoundary(const Meshes::PolyhedronMesh<unsigned int>& mesh,
                                                          unsigned int refine) {
  PolyhedralBoundarySamples samples;
  std::vector<unsigned int> faceCount(mesh.faces.size(), 0);
  for (const auto& polyhedron : mesh.polyhedra)
    for (const auto& orientedFace : polyhedron) faceCount[orientedFace.first]++;

  const unsigned int nV = static_cast<unsigned int>(mesh.vertices.size());
  const unsigned int nF = static_cast<unsigned int>(mesh.faces.size());
  const unsigned int R = refine;
  // n / R as the weights use it; with R = 0 the samples get weight 1 on their first corner, and no
  // segment or triangle refers to them.
  const auto fraction = [R](unsigned int n) { return R ? static_cast<double>(n) / R : 0.; };
  const std::function<Korrin::Point<double, 3>(unsigned int)> zero = [](unsigned int) {
    return Korrin::Point<double, 3>();
  };
  const auto row = [R](unsigned int r) { return (R + 1) * r - r * (r - 1) / 2; };

  unsigned int D = 0;
  for (unsigned int p = 0; p < mesh.polyhedra.size(); ++p) {
    const Meshes::SimplexRefinablePolyhedron cell = mesh.simplexRefinablePolyhedron(p, zero);
    unsigned int s0 = 0;
    for (unsigned int F = 0; F < cell.faceCount(); ++F) {
      const Meshes::SimplexRefinablePolygon& fan = cell.faces[F];
      const unsigned int fanSize = fan.size();
      if (faceCount[mesh.polyhedra[p][F].first] == 1 && fanSize > 0) {
        for (unsigned int t = 0; t < fanSize; ++t) {
          const Korrin::SimplexIndex<2> triangle = fan[t];
          const unsigned int k[4] = {triangle[0], triangle[1], triangle[2], cell.center};
          const unsigned int simplex = D + s0 + t;

          // The last corner pair of two mesh vertices: the face's edge.
          static const unsigned int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
          int edge = -1;
          for (int e = 0; e < 6; ++e)
            if (k[pairs[e][0]] < nV && k[pairs[e][1]] < nV) edge = e;
          if (edge < 0) KORRIN_ERROR_OUT("Could not find edge");
          const unsigned int a = pairs[edge][0], b = pairs[edge][1];
          const unsigned int e0 = static_cast<unsigned int>(samples.edgeSamples.size());
          for (unsigned int j = 0; j < R; ++j) samples.edges.emplace_back(e0 + j, e0 + j + 1);
          for (unsigned int j = 0; j <= R; ++j) {
            Korrin::FanSample<3> sample;
            sample.simplexIndex = simplex;
            sample.weights[a] = 1. - fraction(j);
            sample.weights[b] = fraction(j);
            samples.edgeSamples.push_back(sample);
          }

          // The last corner triple off the cell centre: the fan triangle.
          static const unsigned int triples[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
          int face = -1;
          for (int f = 0; f < 4; ++f)
            if (k[triples[f][0]] < nV + nF && k[triples[f][1]] < nV + nF && k[triples[f][2]] < nV + nF) face = f;
          if (face < 0) KORRIN_ERROR_OUT("Could not find triangle");
          const unsigned int ta = triples[face][0], tb = triples[face][1], tc = triples[face][2];
          const unsigned int s = static_cast<unsigned int>(samples.triangleSamples.size());
          const auto S = [&](unsigned int r, unsigned int c) { return s + row(r) + c; };
          for (unsigned int r = 0; r < R; ++r)
            for (unsigned int c = 0; c + r < R; ++c) {
              samples.triangles.push_back({S(r + 1, c), S(r, c + 1), S(r, c)});
              if (c + r < R - 1) samples.triangles.push_back({S(r, c + 1), S(r + 1, c), S(r + 1, c + 1)});
            }
          for (unsigned int r = 0; r <= R; ++r)
            for (unsigned int c = 0; c + r <= R; ++c) {
              Korrin::FanSample<3> sample;
              sample.simplexIndex = simplex;
              sample.weights[ta] = (1. - fraction(c)) - fraction(r);
              sample.weights[tb] = fraction(c);
              sample.weights[tc] = fraction(r);
              samples.triangleSamples.push_back(sample);
            }
        }
      }
      s0 += fanSize;
    }
    D += cell.size();
  }
  return samples;
}
