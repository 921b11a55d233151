#pragma once
// What every program's `main` does: parse the options (usage without the required one), refuse option
// values out of range, check the vertex indices read from a file, pick the element degree's template
// instance, and run the work guarded, with the running-time line only after a successful run.
//
//   int main(int argc, char* argv[]) {
//     if (!Korrin::ParseCommandLine(argc, argv, params, In, ShowUsage)) return 1;
//     KORRIN_REQUIRE_ELEMENT_DEGREE(Degree.value, Korrin::DegreeMessageOr);
//     KORRIN_REQUIRE_OPTION_RANGE(CoarseDim.value, 0, 3, "Coarse dimension must be between 0 and 3: ");
//     return Korrin::GuardedRun("Carvish", Version, Verbose.set, [&] {
//       ...read the mesh...
//       Korrin::DispatchDegree(Degree.value, [&](auto degree) { Execute<decltype(degree)::value>(mesh); });
//     });
//   }

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Korrin/CmdLineParser.h"
#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/Timer.h"

/// Option checks, refusing a value the program cannot use before any work with a fatal report that names
/// the calling place: the message parts, then (for the range forms) the value.
///   KORRIN_REQUIRE_OPTION(Width.value > 0, "Window width must be positive: ", Width.value);
///   KORRIN_REQUIRE_OPTION_RANGE(CoarseDim.value, 0, 3, "Coarse dimension must be between 0 and 3: ");
///   KORRIN_REQUIRE_OPTION_NON_NEGATIVE(VCycles.value, "Number of v-cycles must not be negative: ");
#define KORRIN_REQUIRE_OPTION(condition, ...)        \
  do {                                               \
    if (!(condition)) KORRIN_ERROR_OUT(__VA_ARGS__); \
  } while (false)
#define KORRIN_REQUIRE_OPTION_RANGE(value, lo, hi, ...)                                                            \
  do {                                                                                                             \
    const auto korrinOptionValue_ = (value);                                                                       \
    if (korrinOptionValue_ < (lo) || korrinOptionValue_ > (hi)) KORRIN_ERROR_OUT(__VA_ARGS__, korrinOptionValue_); \
  } while (false)
/// The element degree, 1 .. 3, with one of the two wordings below; every program checks it with its other
/// options, before it reads its mesh:
///   KORRIN_REQUIRE_ELEMENT_DEGREE(Degree.value, Korrin::DegreeMessageOr);
#define KORRIN_REQUIRE_ELEMENT_DEGREE(degree, message) KORRIN_REQUIRE_OPTION(Korrin::IsElementDegree(degree), message)
#define KORRIN_REQUIRE_OPTION_NON_NEGATIVE(value, ...)                             \
  do {                                                                             \
    const auto korrinOptionValue_ = (value);                                       \
    if (korrinOptionValue_ < 0) KORRIN_ERROR_OUT(__VA_ARGS__, korrinOptionValue_); \
  } while (false)

namespace Korrin {

/// The element degrees the programs instantiate: 1 .. 3.
constexpr int MinElementDegree = 1;
constexpr int MaxElementDegree = 3;
constexpr bool IsElementDegree(int degree) { return degree >= MinElementDegree && degree <= MaxElementDegree; }

/// The programs' two wordings of an unsupported degree, kept as they are since users and scripts know them:
/// "or" in Carvish, Mirrast, Quarrow and Brannic, "and" in Lumbrel and Vorlesk.
inline constexpr char DegreeMessageOr[] = "Only degrees 1, 2, or 3 supported";
inline constexpr char DegreeMessageAnd[] = "Only degrees 1, 2, and 3 supported";

/// Parses the arguments after the program name into the null-terminated option table. Without the
/// `required` option, calls `showUsage(argv[0])` and returns false (the program then ends with status 1).
template <class ShowUsage>
bool ParseCommandLine(int argc, char* argv[], CmdLineReadable** options, const CmdLineReadable& required,
                      ShowUsage&& showUsage);

/// The first vertex index of the polygons (read from a file) at or beyond the vertex count, if any: check
/// before any use and report it in the caller's words (the report then names the caller):
///   if (const auto bad = Korrin::FindBadPolygonIndex(polygons, vertices.size()))
///     KORRIN_ERROR_OUT("Bad vertex index in polygon ", bad->polygon, ": ", bad->index, " >= ", vertices.size());
struct BadPolygonIndex {
  std::size_t polygon;  // position of the polygon in the list
  std::size_t index;    // the offending vertex index
};
template <class Index>
std::optional<BadPolygonIndex> FindBadPolygonIndex(const std::vector<std::vector<Index>>& polygons,
                                                   std::size_t vertexCount);

/// Physical memory of the machine in bytes: a generous bound for what one option value (a sampling
/// resolution) may make a viewer allocate.
inline std::uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return std::uint64_t(1) << 34;
  return std::uint64_t(pages) * std::uint64_t(size);
}

/// Window sides the viewers open: 1 .. MaxWindowSide pixels (the largest viewport GL implementations
/// commonly draw; X itself takes at most 65535).
constexpr int MaxWindowSide = 16384;

/// The widest window (width / height) a perspective view of the vertical field of view `fovDegrees` can
/// frame: 1 / sin(fov / 2), 3.8637 for 30 degrees (wider, the horizontal field would pass 180 degrees).
inline double MaxAspectRatio(double fovDegrees);

/// The viewers' one rule for `--width` and `--height`: each from 1 to MaxWindowSide and, for a perspective
/// view (fovDegrees > 0), width / height at most MaxAspectRatio(fovDegrees). Call it after parsing, before
/// any file is read.
/// Fails: fatal report "Bad value for option --width: 0 (must be between 1 and 16384)", or for the
/// aspect "Bad window size 5000 x 100: width / height must be at most 3.8637 for the 30 degree field of view".
inline void RequireWindowSize(const CmdLineParameter<int>& width, const CmdLineParameter<int>& height,
                              double fovDegrees);

/// Refuses a mesh whose coordinates the cell computations cannot take: cell metrics multiply squared edge
/// lengths, so the largest side L of the bounding box must keep L^(2 cellDim) finite (L below 1.1e77 for
/// polygon cells, 2.4e51 for polyhedra). `points` are the positions the viewer will compute with.
/// Fails: fatal report "Mesh extent too large: the coordinates span <L> (must be below <limit>: the
/// metrics of its <cellDim>D cells take the <2 cellDim>th power)"; a non-finite coordinate is reported
/// as such.
template <unsigned Dim>
void RequireComputableExtent(const std::vector<Point<double, Dim>>& points, unsigned cellDim);

/// Calls `f(std::integral_constant<unsigned, D>())` for D = degree (1 .. 3) and returns its result, so that
/// one generic lambda reaches the template instance of each degree.
/// Fails: fatal report "Unsupported element degree: " and the degree for any other degree (validate the
/// option first to report it in the program's own words).
template <class F>
decltype(auto) DispatchDegree(int degree, F&& f);

/// Runs a program's work: `body()`, returning nothing (status 0) or the exit status. With `verbose`, the
/// line "Running Time [<program> (V<version>)]: <seconds>(s)" is printed when the body returns status 0,
/// and not after a failure. A `Korrin::Exception` thrown by the body prints its report on standard error
/// and gives status 1. Fatal reports end the process from where they are made, printing no time either.
template <class Body>
int GuardedRun(const std::string& program, double version, bool verbose, Body&& body);

// ---------------------------------------------------------------------------------------------------------

template <class ShowUsage>
bool ParseCommandLine(int argc, char* argv[], CmdLineReadable** options, const CmdLineReadable& required,
                      ShowUsage&& showUsage) {
  CmdLineParse(argc - 1, argv + 1, options);
  if (required.set) return true;
  showUsage(argv[0]);
  return false;
}

template <class Index>
std::optional<BadPolygonIndex> FindBadPolygonIndex(const std::vector<std::vector<Index>>& polygons,
                                                   std::size_t vertexCount) {
  static_assert(std::is_unsigned_v<Index>, "vertex indices are unsigned");
  for (std::size_t p = 0; p < polygons.size(); ++p)
    for (const Index v : polygons[p])
      if (static_cast<std::size_t>(v) >= vertexCount) return BadPolygonIndex{p, static_cast<std::size_t>(v)};
  return std::nullopt;
}

namespace _programs {
// sin of half the field of view, computed as the perspective framing computes it.
inline double sinHalfFov(double fovDegrees) { return std::sin(fovDegrees * 3.14159265358979323846 / 180. / 2.); }
}  // namespace _programs

inline double MaxAspectRatio(double fovDegrees) { return 1. / _programs::sinHalfFov(fovDegrees); }

inline void RequireWindowSize(const CmdLineParameter<int>& width, const CmdLineParameter<int>& height,
                              double fovDegrees) {
  RequireInRange(width, 1, MaxWindowSide);
  RequireInRange(height, 1, MaxWindowSide);
  // The same test as the perspective framing's, so that what passes here frames there.
  if (fovDegrees > 0 && !(_programs::sinHalfFov(fovDegrees) * width.value / height.value <= 1.)) {
    std::ostringstream limit;
    limit.precision(5);
    limit << MaxAspectRatio(fovDegrees);
    KORRIN_ERROR_OUT("Bad window size ", width.value, " x ", height.value, ": width / height must be at most ",
                     limit.str(), " for the ", fovDegrees, " degree field of view");
  }
}

template <unsigned Dim>
void RequireComputableExtent(const std::vector<Point<double, Dim>>& points, unsigned cellDim) {
  if (points.empty()) return;
  Point<double, Dim> lo = points[0], hi = points[0];
  for (std::size_t i = 0; i < points.size(); ++i)
    for (unsigned c = 0; c < Dim; ++c) {
      if (!std::isfinite(points[i][c])) KORRIN_ERROR_OUT("Vertex ", i, " has a non-finite coordinate");
      lo[c] = std::min(lo[c], points[i][c]);
      hi[c] = std::max(hi[c], points[i][c]);
    }
  double side = 0;
  for (unsigned c = 0; c < Dim; ++c) side = std::max(side, hi[c] - lo[c]);  // inf when the span overflows
  const double limit = std::pow(std::numeric_limits<double>::max(), 1. / (2. * cellDim));
  if (!(side < limit))
    KORRIN_ERROR_OUT("Mesh extent too large: the coordinates span ", side, " (must be below ", limit,
                     ": the metrics of its ", cellDim, "D cells take the ", 2 * cellDim, "th power)");
}

template <class F>
decltype(auto) DispatchDegree(int degree, F&& f) {
  static_assert(MinElementDegree == 1 && MaxElementDegree == 3, "one case per supported degree");
  switch (degree) {
    case 1:
      return std::forward<F>(f)(std::integral_constant<unsigned, 1>());
    case 2:
      return std::forward<F>(f)(std::integral_constant<unsigned, 2>());
    case 3:
      return std::forward<F>(f)(std::integral_constant<unsigned, 3>());
    default:
      KORRIN_ERROR_OUT("Unsupported element degree: ", degree);
  }
}

template <class Body>
int GuardedRun(const std::string& program, double version, bool verbose, Body&& body) {
  std::ostringstream label;
  label << "Running Time [" << program << " (V" << version << ")]";
  ScopedTimer timer(label.str(), verbose);
  try {
    int status = 0;
    if constexpr (std::is_void_v<decltype(body())>)
      body();
    else
      status = static_cast<int>(body());
    if (status != 0) timer.cancel();
    return status;
  } catch (const Exception& e) {
    timer.cancel();
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

}  // namespace Korrin
