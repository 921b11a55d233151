#pragma once
// Wall-clock time and scoped timers that print progress lines on standard output.

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

namespace Korrin {

/// Seconds since the epoch with millisecond resolution: the whole seconds of the system clock plus its
/// milliseconds divided by 1000.0. Threads: safe anywhere.
inline double Time() {
  const long long milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return static_cast<double>(milliseconds / 1000) + static_cast<double>(milliseconds % 1000) / 1000.0;
}

/// Notes `Time()` when made; if verbose, prints on leaving its scope one line on standard output:
///   two spaces per verbose timer still alive, the label, ": ", the elapsed seconds (default stream
///   format, six significant digits), "(s)", a newline, flushed.
/// Nested verbose timers therefore indent inner steps under outer ones; a timer that is not verbose
/// neither prints nor counts in the nesting.
/// Threads: make and destroy timers on the main thread, outside parallel regions (the nesting depth is
/// one process-wide counter without a lock).
struct ScopedTimer {
  double start;
  std::string label;
  bool verbose;

  ScopedTimer(std::string label_, bool verbose_) : start(Time()), label(std::move(label_)), verbose(verbose_) {
    if (verbose) ++_Depth();
  }
  ~ScopedTimer() {
    if (!verbose) return;
    const int depth = --_Depth();
    // One formatted line written at once, in the default format whatever the flags of std::cout are.
    std::ostringstream line;
    for (int i = 0; i < depth; ++i) line << "  ";
    line << label << ": " << (Time() - start) << "(s)\n";
    std::cout << line.str() << std::flush;
  }
  /// Drops the line: the timer prints nothing and no longer counts in the nesting.
  void cancel() {
    if (verbose) --_Depth();
    verbose = false;
  }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

  /// Number of verbose timers alive.
  static int& _Depth() {
    static int depth = 0;
    return depth;
  }
};

}  // namespace Korrin
