#pragma once
// The sampling mesh of the geodesic viewer: every fan triangle (corner g, corner g+1, centre) of every
// polygon subdivided regularly at resolution r (r segments per edge). Grid points shared by two fan
// triangles of one polygon (the spokes and the centre) are one sample; polygons do not share samples, so an
// edge between two polygons carries two coincident rows of samples. Each sample is a `FanSample`: the fan
// triangle it is expressed in and its barycentric weights there (multiples of 1/r).
//
// Sizes for a polygon of n corners: ((r+2)(r+1)/2 - r - 1) n + 1 samples and r^2 n triangles, counted in
// 64 bits (`SamplingMeshCounts`).

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Korrin/Geometry.h"
#include "Korrin/SimplexMesh.h"

namespace Korrin {

/// Sample and triangle totals of a sampling mesh.
struct SamplingCounts {
  std::uint64_t samples = 0, triangles = 0;
};

/// Samples and sampling triangles of one polygon of n corners at resolution r.
inline SamplingCounts PolygonSamplingCounts(std::uint64_t r, std::uint64_t n) {
  SamplingCounts c;
  c.samples = ((r + 2) * (r + 1) / 2 - r - 1) * n + 1;
  c.triangles = r * r * n;
  return c;
}

/// Largest sample count and largest index count (3 x triangles) of a sampling mesh: the indices are drawn
/// as GL int-sized counts.
constexpr std::uint64_t MaxSamplingIndex = 2147483647ull - 1;

/// Largest resolution: above it a single fan triangle has more than 2^31 samples.
constexpr std::uint64_t MaxSamplingResolution = 65535;
/// Largest subdivision count of the viewer's `--sub`: resolution 2^sub stays within MaxSamplingResolution.
constexpr int MaxSubdivision = 15;
static_assert((std::uint64_t(1) << MaxSubdivision) <= MaxSamplingResolution &&
                  (std::uint64_t(1) << (MaxSubdivision + 1)) > MaxSamplingResolution,
              "the largest subdivision is the largest power of two within the resolution limit");

/// Totals for resolution r over polygons of the given corner counts, and whether they stay within the GL
/// limits (samples and 3 x triangles below 2^31 - 1) and within `memoryLimit` bytes of the viewer's
/// per-sample storage (positions, normals, evaluation matrix, GL buffers). Counting stops as soon as a
/// limit is passed, so no product can wrap.
inline bool SamplingMeshFits(std::uint64_t r, const std::function<unsigned(unsigned)>& polygonSize, unsigned polygons,
                             std::uint64_t bytesPerSample, std::uint64_t memoryLimit, SamplingCounts& totals) {
  totals = SamplingCounts();
  if (r == 0 || r > MaxSamplingResolution) return false;
  for (unsigned p = 0; p < polygons; ++p) {
    const SamplingCounts c = PolygonSamplingCounts(r, polygonSize(p));
    totals.samples += c.samples;
    totals.triangles += c.triangles;
    if (totals.samples >= MaxSamplingIndex || totals.triangles >= MaxSamplingIndex / 3) return false;
  }
  const double bytes = double(totals.samples) * double(bytesPerSample) + double(totals.triangles) * 36.;
  return bytes <= double(memoryLimit);
}

/// Subdivides one polygon of n corners (n >= 3) at resolution r >= 1.
///   firstFanTriangle  index of the polygon's first fan triangle in the fine mesh
///   firstSample       global index of the polygon's first sample
///   triangles         out: the polygon's r^2 n triangles (global sample indices)
///   samples           out: its ((r+2)(r+1)/2 - r - 1) n + 1 samples
/// Grid point (g, j, k), j + k <= r, has weights j/r on corner g, k/r on corner g+1 and (r-j-k)/r on the
/// centre. Points are identified by their key, the three (id, count) pairs (centre id n, corner ids g and
/// g+1 mod n, id -1 for a zero count) sorted by id; samples are numbered in ascending key order and each is
/// expressed in the first fan triangle (lowest g) that contains it. Triangles keep the orientation of
/// (corner g, corner g+1, centre).
/// Cost: O(r^2 n log(r^2 n)). Threads: writes only its own output ranges.
inline void SubdivideFan(unsigned r, unsigned n, unsigned firstFanTriangle, unsigned firstSample,
                         SimplexIndex<2>* triangles, FanSample<2>* samples) {
  // A key's (id, count) pair as one integer of the same order: (id + 1) above 20 bits of count (counts
  // are at most MaxSamplingResolution < 2^20, ids at most n < 2^32).
  using Key = std::array<std::uint64_t, 3>;
  constexpr unsigned CountBits = 20;
  static_assert(MaxSamplingResolution < (std::uint64_t(1) << CountBits), "a count fits below the id");
  const auto pair = [](long long id, unsigned count) {
    return (static_cast<std::uint64_t>(id + 1) << CountBits) | count;
  };
  const size_t perFan = size_t(r + 1) * (r + 2) / 2;
  const auto local = [r](unsigned j, unsigned k) -> size_t {
    return j + size_t(k) * (r + 1) - size_t(k) * (k - (k > 0 ? 1 : 0)) / 2;
  };
  // (key, grid index), sorted by key and then by grid index: the first of each run is the sample's
  // first occurrence.
  std::vector<std::pair<Key, unsigned>> points(perFan * n);
  for (unsigned g = 0; g < n; ++g)
    for (unsigned k = 0; k <= r; ++k)
      for (unsigned j = 0; j + k <= r; ++j) {
        const unsigned c = r - j - k;
        const long long centre = n, first = g, second = (g + 1) % n;
        Key key = {pair(c ? centre : -1, c), pair(j ? first : -1, j), pair(k ? second : -1, k)};
        if (key[1] < key[0]) std::swap(key[0], key[1]);
        if (key[2] < key[1]) std::swap(key[1], key[2]);
        if (key[1] < key[0]) std::swap(key[0], key[1]);
        const size_t index = g * perFan + local(j, k);
        points[index] = std::make_pair(key, static_cast<unsigned>(index));
      }
  std::sort(points.begin(), points.end(), [](const std::pair<Key, unsigned>& a, const std::pair<Key, unsigned>& b) {
    if (a.first[0] != b.first[0]) return a.first[0] < b.first[0];
    if (a.first[1] != b.first[1]) return a.first[1] < b.first[1];
    if (a.first[2] != b.first[2]) return a.first[2] < b.first[2];
    return a.second < b.second;
  });
  std::vector<unsigned> sampleOf(points.size());
  unsigned h = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    if (i > 0 && points[i].first != points[i - 1].first) ++h;
    sampleOf[points[i].second] = h;
    if (i == 0 || points[i].first != points[i - 1].first) {
      const unsigned g = points[i].second / static_cast<unsigned>(perFan);
      FanSample<2>& sample = samples[h];
      sample.simplexIndex = firstFanTriangle + g;
      sample.weights[0] = sample.weights[1] = sample.weights[2] = 0;
      for (const std::uint64_t p : points[i].first) {
        const unsigned count = static_cast<unsigned>(p & ((std::uint64_t(1) << CountBits) - 1));
        if (count == 0) continue;
        const long long id = static_cast<long long>(p >> CountBits) - 1;
        const double w = double(count) / double(r);
        if (id == g)
          sample.weights[0] = w;
        else if (id == n)
          sample.weights[2] = w;
        else
          sample.weights[1] = w;
      }
    }
  }

  size_t t = 0;
  const auto emit = [&](unsigned g, unsigned j0, unsigned k0, unsigned j1, unsigned k1, unsigned j2, unsigned k2) {
    SimplexIndex<2>& tri = triangles[t++];
    tri[0] = firstSample + sampleOf[g * perFan + local(j0, k0)];
    tri[1] = firstSample + sampleOf[g * perFan + local(j1, k1)];
    tri[2] = firstSample + sampleOf[g * perFan + local(j2, k2)];
  };
  for (unsigned g = 0; g < n; ++g)
    for (unsigned j = 0; j < r; ++j)
      for (unsigned l = 0; l + j < r; ++l) {
        emit(g, j, l, j + 1, l, j, l + 1);
        if (j + l + 1 < r) emit(g, j + 1, l + 1, j, l + 1, j + 1, l);
      }
}

/// The whole sampling mesh: polygon p (of polygonSize(p) corners, fan triangles numbered polygon by polygon)
/// writes its own ranges, found from running totals, in parallel over polygons (static schedule).
/// The totals must have been checked with `SamplingMeshFits`.
inline void SubdivideFans(unsigned r, unsigned polygons, const std::function<unsigned(unsigned)>& polygonSize,
                          std::vector<SimplexIndex<2>>& triangles, std::vector<FanSample<2>>& samples) {
  std::vector<std::uint64_t> firstCorner(size_t(polygons) + 1, 0), firstSample(size_t(polygons) + 1, 0),
      firstTriangle(size_t(polygons) + 1, 0);
  std::vector<unsigned> sizes(polygons);
  for (unsigned p = 0; p < polygons; ++p) {
    sizes[p] = polygonSize(p);
    const SamplingCounts c = PolygonSamplingCounts(r, sizes[p]);
    firstCorner[p + 1] = firstCorner[p] + sizes[p];
    firstSample[p + 1] = firstSample[p] + c.samples;
    firstTriangle[p + 1] = firstTriangle[p] + c.triangles;
  }
  triangles.resize(firstTriangle[polygons]);
  samples.resize(firstSample[polygons]);
#pragma omp parallel for schedule(static)
  for (long p = 0; p < static_cast<long>(polygons); ++p)
    SubdivideFan(r, sizes[size_t(p)], static_cast<unsigned>(firstCorner[size_t(p)]),
                 static_cast<unsigned>(firstSample[size_t(p)]), triangles.data() + firstTriangle[size_t(p)],
                 samples.data() + firstSample[size_t(p)]);
}

}  // namespace Korrin
