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

#include <cstddef>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Korrin/CmdLineParser.h"
#include "Korrin/Exceptions.h"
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
