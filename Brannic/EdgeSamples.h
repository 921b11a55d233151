#pragma once
// The sampling through which Brannic draws a planar solid: four samples on every polygon edge, shared by
// the polygons on either side of the edge, the polygons' boundary loops through them, the segments of the
// mesh boundary, and the homogeneous plane maps between world, view and window coordinates.

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/MultiIndex.h"
#include "Korrin/SimplexMesh.h"
#include "Korrin/SimplexRefinableCell.h"

namespace Korrin {

/// One edge sample: the point (1 - t) p_b + t p_(b+1) of the edge of `polygon` that starts at corner
/// `corner` = b, t one of 0, 0.25, 0.5, 0.75.
struct EdgeSample {
  std::uint32_t polygon = 0;
  std::uint32_t corner = 0;
  double t = 0;
};

/// Numbers the edge samples of the polygons. The key of the sample at t = i/4 on the edge from u to v is
/// the multi-index of 4 - i copies of u and i copies of v, so a sample on an edge shared by two polygons,
/// and the t = 0 sample of every edge starting at a vertex, exist once; samples are numbered in key order.
///   polygons        corners per polygon (any vertex numbering)
///   samples         out: one record per sample; a sample met several times keeps the record of its last
///                   occurrence (the highest-numbered polygon that contains it)
///   polygonSamples  out: per polygon with n corners, 4n sample indices, entry 4b + i being the sample at
///                   t = i/4 on the edge from corner b; read cyclically, the list follows the boundary
/// Cost: O(C log C) for C corners in all.
inline void EdgeSampleMultiIndices(const std::vector<std::vector<unsigned int>>& polygons,
                                   std::vector<EdgeSample>& samples,
                                   std::vector<std::vector<unsigned int>>& polygonSamples) {
  using Key = Korrin::MultiIndex<4>;
  std::vector<std::vector<std::pair<Key, EdgeSample>>> entries(polygons.size());
  std::map<Key, unsigned int> numbers;
  polygonSamples.assign(polygons.size(), {});
  for (size_t p = 0; p < polygons.size(); ++p) {
    const size_t n = polygons[p].size();
    polygonSamples[p].resize(4 * n);
    entries[p].resize(4 * n);
    for (size_t b = 0; b < n; ++b) {
      const unsigned int u = polygons[p][b], v = polygons[p][(b + 1) % n];
      for (unsigned int i = 0; i < 4; ++i) {
        unsigned int indices[4];
        for (unsigned int k = 0; k < 4; ++k) indices[k] = k < 4 - i ? u : v;
        const Key key(indices);
        EdgeSample sample;
        sample.polygon = static_cast<std::uint32_t>(p);
        sample.corner = static_cast<std::uint32_t>(b);
        sample.t = i * 0.25;
        entries[p][4 * b + i] = std::make_pair(key, sample);
        numbers.emplace(key, 0);
      }
    }
  }
  unsigned int count = 0;
  for (auto& number : numbers) number.second = count++;
  samples.assign(numbers.size(), EdgeSample());
  for (size_t p = 0; p < polygons.size(); ++p)
    for (size_t j = 0; j < entries[p].size(); ++j) {
      const unsigned int k = numbers.find(entries[p][j].first)->second;
      polygonSamples[p][j] = k;
      samples[k] = entries[p][j].second;
    }
}

/// The segments between cyclically consecutive entries of the polygons' sample lists that belong to
/// exactly one polygon, as (smaller, larger) pairs in increasing order: the boundary of the mesh.
inline std::vector<std::pair<unsigned int, unsigned int>> BoundarySegments(
    const std::vector<std::vector<unsigned int>>& polygonSamples) {
  std::map<std::pair<unsigned int, unsigned int>, unsigned int> counts;
  for (const std::vector<unsigned int>& list : polygonSamples)
    for (size_t j = 0; j < list.size(); ++j) {
      unsigned int a = list[j], b = list[(j + 1) % list.size()];
      if (b < a) std::swap(a, b);
      counts[std::make_pair(a, b)]++;
    }
  std::vector<std::pair<unsigned int, unsigned int>> segments;
  for (const auto& count : counts)
    if (count.second == 1) segments.push_back(count.first);
  return segments;
}

/// The points of the fine triangles at the edge samples: sample {p, b, t} lies in fan triangle b of
/// polygon p, which is fine triangle offset(p) + b (polygons refined in order, one triangle per corner),
/// with weight 1 - t on the edge's start and t on its end.
///   polygons  corners per polygon, in the numbering of `samples` (the fan centre of polygon p is taken as
///             vertexCount + p; only the corner indices are compared)
/// Fails: fatal report "Could not find edge in simplex" if the fan triangle does not hold the edge.
inline std::vector<Korrin::FanSample<2>> EdgeEvaluationSamples(const std::vector<std::vector<unsigned int>>& polygons,
                                                               unsigned int vertexCount,
                                                               const std::vector<EdgeSample>& samples) {
  std::vector<unsigned int> offsets(polygons.size() + 1, 0);
  for (size_t p = 0; p < polygons.size(); ++p)
    offsets[p + 1] = offsets[p] + static_cast<unsigned int>(polygons[p].size());
  const std::function<Korrin::Point<double, 2>(unsigned int)> zero = [](unsigned int) {
    return Korrin::Point<double, 2>();
  };
  std::vector<Korrin::FanSample<2>> points(samples.size());
  for (size_t k = 0; k < samples.size(); ++k) {
    const EdgeSample& sample = samples[k];
    const std::vector<unsigned int>& corners = polygons[sample.polygon];
    const Meshes::SimplexRefinablePolygon fan(corners, vertexCount + sample.polygon, zero);
    const Korrin::SimplexIndex<2> s = fan[sample.corner];
    const unsigned int u = corners[sample.corner], v = corners[(sample.corner + 1) % corners.size()];
    Korrin::FanSample<2>& point = points[k];
    point.simplexIndex = offsets[sample.polygon] + sample.corner;
    if (s[0] == u && s[1] == v) {
      point.weights[0] = 1 - sample.t;
      point.weights[1] = sample.t;
    } else if (s[1] == u && s[2] == v) {
      point.weights[1] = 1 - sample.t;
      point.weights[2] = sample.t;
    } else if (s[2] == u && s[0] == v) {
      point.weights[2] = 1 - sample.t;
      point.weights[0] = sample.t;
    } else {
      KORRIN_ERROR_OUT("Could not find edge in simplex");
    }
  }
  return points;
}

/// A homogeneous plane map applied to a point: q = M (x, y, 1), then (q_0 / q_2, q_1 / q_2), each
/// coordinate multiplied by 1 / q_2.
inline Korrin::Point<double, 2> ApplyPlaneMap(const Korrin::XForm<double, 3>& M, const Korrin::Point<double, 2>& p) {
  Korrin::Point<double, 3> q;
  for (unsigned int r = 0; r < 3; ++r) q[r] = M(0, r) * p[0] + M(1, r) * p[1] + M(2, r) * 1.;
  const double w = 1. / q[2];
  return Korrin::Point<double, 2>(q[0] * w, q[1] * w);
}

/// The map [s 0 cx; 0 s cy; 0 0 1] (rows), which scales by s and then moves the origin to c.
inline Korrin::XForm<double, 3> ScaleTranslatePlaneMap(double s, double cx, double cy) {
  Korrin::XForm<double, 3> M;
  M.SetIdentity();
  M(0, 0) = s;
  M(1, 1) = s;
  M(2, 0) = cx;  // column 2, row 0
  M(2, 1) = cy;
  return M;
}

}  // namespace Korrin
