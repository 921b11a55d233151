#pragma once
// Reports and exceptions: the one three-line report format of the library and its three users.
//
// Call sites report through the macros, which pass the compiler's own source file, line and function
// name (`__PRETTY_FUNCTION__` on GCC and Clang: qualified by namespace and class, with the template
// arguments spelled out) ahead of the message parts:
//
//   KORRIN_ERROR_OUT("Could not open file for reading: ", fileName);   // fatal: report, exit status 1
//   KORRIN_WARN("Invalid option: ", argument);                         // warning: report, carry on
//   KORRIN_THROW("Inconsistent constraints: ", residual);              // throws Korrin::Exception
//
// The macros need at least one message part. The functions behind them (`Korrin::ErrorOut`,
// `Korrin::Warn`, `Korrin::Throw`, `Korrin::MakeMessageString`) take the file, line and function first
// and may be called directly, also with no parts at all.
//
// A report reads, for the tag "[ERROR]" (indents 8), "[WARNING]" (10) or "[EXCEPTION]" (12):
//
//   [ERROR] path/to/File.h (Line 42)
//           void Some::function()
//           message parts, written one after the other with operator<< and nothing in between
//
// Each part is written with the stream's default formatting (doubles with six significant digits);
// callers put their own spaces and separators into text parts. The text itself has no final newline.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#if defined(__GNUC__) || defined(__clang__)
#define KORRIN_FUNCTION_NAME __PRETTY_FUNCTION__
#else
#define KORRIN_FUNCTION_NAME __func__
#endif

/// Fatal report from the calling place; never returns (exit status 1).
#define KORRIN_ERROR_OUT(...) ::Korrin::ErrorOut(__FILE__, __LINE__, KORRIN_FUNCTION_NAME, __VA_ARGS__)
/// Warning report from the calling place; returns.
#define KORRIN_WARN(...) ::Korrin::Warn(__FILE__, __LINE__, KORRIN_FUNCTION_NAME, __VA_ARGS__)
/// Throws a `Korrin::Exception` whose report names the calling place.
#define KORRIN_THROW(...) ::Korrin::Throw(__FILE__, __LINE__, KORRIN_FUNCTION_NAME, __VA_ARGS__)
/// Throws a `Korrin::InputError`: a fault of an outside file found by a reader's core.
#define KORRIN_INPUT_ERROR(...) \
  throw ::Korrin::InputError(__FILE__, __LINE__, KORRIN_FUNCTION_NAME, __VA_ARGS__)

namespace Korrin {

/// Builds the three-line report text (no final newline):
///   line 1: tag, " ", file, " (Line ", line, ")"
///   line 2: len(tag)+1 spaces, function
///   line 3: len(tag)+1 spaces, every part in order via operator<< with default formatting
/// Cost: one string stream. Threads: pure; safe anywhere. Fails: never.
template <class... Parts>
std::string MakeMessageString(std::string_view tag, std::string_view file, int line, std::string_view function,
                              const Parts&... parts);

/// Prints the "[ERROR]" report on standard error and ends the process with exit status 1.
/// The report is built and written while holding the reporters' lock, and the process ends without
/// releasing it (standard streams flushed, then `std::_Exit(1)`): when several threads fail at once,
/// exactly one complete report is printed and the process ends exactly once. Static destructors and
/// atexit handlers do not run.
template <class... Parts>
[[noreturn]] void ErrorOut(std::string_view file, int line, std::string_view function, const Parts&... parts);

/// Prints the "[WARNING]" report and a newline on standard error under the reporters' lock, then returns.
/// Threads: safe from any thread; reports of different threads never interleave.
template <class... Parts>
void Warn(std::string_view file, int line, std::string_view function, const Parts&... parts);

namespace _reports {
/// The message parts written one after the other with default formatting, as in a report's third line.
template <class... Parts>
std::string Concatenate(const Parts&... parts) {
  std::ostringstream stream;
  (void)(stream << ... << parts);
  return stream.str();
}
}  // namespace _reports

/// Exception carrying a report with the tag "[EXCEPTION]". Building one prints nothing and takes no lock.
/// Catch it inside the parallel-loop iteration that threw it: no exception may leave an OpenMP region.
struct Exception : public std::exception {
  template <class... Parts>
  Exception(std::string_view file, int line, std::string_view function, const Parts&... parts)
      : std::exception(),
        _file(file),
        _line(line),
        _function(function),
        _text(_reports::Concatenate(parts...)),
        _message(MakeMessageString("[EXCEPTION]", file, line, function, _text)) {}

  /// The whole three-line report, without a final newline; lives as long as the exception.
  const char* what() const noexcept override { return _message.c_str(); }
  /// The message parts alone, as the report's third line shows them.
  const std::string& message() const noexcept { return _text; }
  /// The same report under another tag (the place and the message parts stay).
  std::string report(std::string_view tag) const { return MakeMessageString(tag, _file, _line, _function, _text); }

 private:
  std::string _file;
  int _line;
  std::string _function;
  std::string _text;
  std::string _message;
};

/// A fault of an outside file, found by a reader's core and thrown from where it was found. The readers'
/// file-name entry points, which the programs call, turn it into the fatal report of that place
/// (`ErrorOut(const Exception&)`); the cores may be used without ending the process (fuzzers, tests).
struct InputError : public Exception {
  using Exception::Exception;
};

/// Prints the exception's report under the tag "[ERROR]" (the place where it was thrown, its message)
/// and ends the process with exit status 1, as `ErrorOut` does.
[[noreturn]] inline void ErrorOut(const Exception& e);

/// Throws a `Korrin::Exception` built from the arguments (catchable as it or as `std::exception`).
template <class... Parts>
[[noreturn]] void Throw(std::string_view file, int line, std::string_view function, const Parts&... parts);

// ---------------------------------------------------------------------------------------------------------

namespace _reports {
// The reporters' lock, shared by ErrorOut and Warn and taken by nothing else. Constant-initialised, so it
// is usable from static initialisers and is never destroyed before a late report.
inline std::mutex mutex;

inline void flushStandardStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
}
}  // namespace _reports

template <class... Parts>
std::string MakeMessageString(std::string_view tag, std::string_view file, int line, std::string_view function,
                              const Parts&... parts) {
  std::ostringstream stream;
  const std::string indent(tag.size() + 1, ' ');
  stream << tag << ' ' << file << " (Line " << line << ")\n";
  stream << indent << function << '\n';
  stream << indent;
  (void)(stream << ... << parts);
  return stream.str();
}

template <class... Parts>
[[noreturn]] void ErrorOut(std::string_view file, int line, std::string_view function, const Parts&... parts) {
  // The lock is deliberately never released: any other reporting thread waits here until the process
  // is gone, so its report can neither interleave with this one nor start a second exit.
  _reports::mutex.lock();
  const std::string report = MakeMessageString("[ERROR]", file, line, function, parts...);
  std::cerr << report << '\n';
  _reports::flushStandardStreams();
  std::_Exit(1);
}

template <class... Parts>
void Warn(std::string_view file, int line, std::string_view function, const Parts&... parts) {
  std::lock_guard<std::mutex> lock(_reports::mutex);
  const std::string report = MakeMessageString("[WARNING]", file, line, function, parts...);
  std::cerr << report << '\n';
  std::cerr.flush();
}

template <class... Parts>
[[noreturn]] void Throw(std::string_view file, int line, std::string_view function, const Parts&... parts) {
  throw Exception(file, line, function, parts...);
}

[[noreturn]] inline void ErrorOut(const Exception& e) {
  _reports::mutex.lock();  // never released, as in the other ErrorOut
  std::cerr << e.report("[ERROR]") << '\n';
  _reports::flushStandardStreams();
  std::_Exit(1);
}

}  // namespace Korrin
