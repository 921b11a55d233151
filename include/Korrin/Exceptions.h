#pragma once
// Reports and exceptions: the one three-line report format of the library and its three users.
//
// Call sites report through the macros, which pass the compiler's own source file, line and the calling
// function's qualified name ahead of the message parts. The name is the compiler's signature
// (`__PRETTY_FUNCTION__` on GCC and Clang) cut down by `Korrin::FunctionName` to what a reader needs:
// namespaces and classes with their template arguments, no return type, no parameter list (for example
// `MGSolver::Solver<MGSolver::ParallelGaussSeidelRelaxer<20>>::Solver`):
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

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GNUC__) || defined(__clang__)
#define KORRIN_FUNCTION_NAME __PRETTY_FUNCTION__
#else
#define KORRIN_FUNCTION_NAME __func__
#endif

/// The calling function's qualified name as reports print it (see `Korrin::FunctionName`).
#define KORRIN_FUNCTION ::Korrin::FunctionName(KORRIN_FUNCTION_NAME)
/// Fatal report from the calling place; never returns (exit status 1).
#define KORRIN_ERROR_OUT(...) ::Korrin::ErrorOut(__FILE__, __LINE__, KORRIN_FUNCTION, __VA_ARGS__)
/// Warning report from the calling place; returns.
#define KORRIN_WARN(...) ::Korrin::Warn(__FILE__, __LINE__, KORRIN_FUNCTION, __VA_ARGS__)
/// Throws a `Korrin::Exception` whose report names the calling place.
#define KORRIN_THROW(...) ::Korrin::Throw(__FILE__, __LINE__, KORRIN_FUNCTION, __VA_ARGS__)
/// Throws a `Korrin::InputError`: a fault of an outside file found by a reader's core.
#define KORRIN_INPUT_ERROR(...) throw ::Korrin::InputError(__FILE__, __LINE__, KORRIN_FUNCTION, __VA_ARGS__)

namespace Korrin {

/// The qualified name of a function from the compiler's signature text (`__PRETTY_FUNCTION__`):
/// the return type, the parameter lists and the qualifiers after them are dropped, template parameters
/// that the compiler lists after the signature ("[with Relaxer = X]" on GCC, "[Relaxer = X]" on Clang)
/// are replaced by their arguments, and anonymous namespaces are left out. A lambda is named
/// `<lambda>` after the function it is in.
///   "void Korrin::CmdLineParse(int, char**, Korrin::CmdLineReadable**)"          -> "Korrin::CmdLineParse"
///   "MGSolver::Solver<Relaxer>::Solver(const Matrix&) [with Relaxer = MGSolver::ParallelGaussSeidelRelaxer<20>]"
///                                       -> "MGSolver::Solver<MGSolver::ParallelGaussSeidelRelaxer<20>>::Solver"
///   "{anonymous}::Execute<2>(const Mesh&)::<lambda(unsigned int)>"             -> "Execute<2>::<lambda>"
/// A text that is already a plain name is returned unchanged.
/// Cost: linear in the text. Threads: pure. Fails: never (an unexpected form gives a best-effort name).
inline std::string FunctionName(std::string_view signature);

/// Collects warnings while it lives: every distinct warning (its whole text) that `Warn` or the
/// library's one-line warnings make in the meantime, from any thread, is counted instead of printed.
/// When the outermost digest ends, each distinct warning is printed once, in the order of its text, with
/// " (N times)" after the text when it came N > 1 times; so the console gets one line per kind of
/// failure, the same for any thread count. Digests nest: only the outermost one prints. A fatal report
/// (`ErrorOut`) prints what has been collected before its own report.
/// Threads: make and end digests on one thread (the one that runs the parallel phase); warnings may
/// come from any thread.
class WarningDigest {
 public:
  WarningDigest();
  ~WarningDigest();
  WarningDigest(const WarningDigest&) = delete;
  WarningDigest& operator=(const WarningDigest&) = delete;
};

/// Registers a file that a fatal report must remove before it ends the process: the temporary of an
/// output that is still being written (see OutputFile.h), so that no failure leaves it behind.
/// `ForgetOnFatal` takes it back once the file is renamed or removed. Threads: safe from any thread.
inline void RemoveOnFatal(const std::string& path);
inline void ForgetOnFatal(const std::string& path);

/// Prints one warning text (without a final newline) as it is, or counts it into the open digest.
/// `Warn` uses it for its reports; one-line warnings such as "[WARNING] Failed to invert matrix" use it
/// directly. Threads: safe from any thread; texts never interleave.
inline void WarnText(const std::string& text);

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
/// atexit handlers do not run. Warnings collected by an open `WarningDigest` are printed first, and the
/// files registered with `RemoveOnFatal` (unfinished outputs) are removed before the process ends.
template <class... Parts>
[[noreturn]] void ErrorOut(std::string_view file, int line, std::string_view function, const Parts&... parts);

/// Prints the "[WARNING]" report and a newline on standard error under the reporters' lock (or counts it
/// into the open `WarningDigest`), then returns.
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
  /// Appends the parts to the message (a reader's file-name entry point adds the file it was reading).
  template <class... Parts>
  void addContext(const Parts&... parts) {
    _text += _reports::Concatenate(parts...);
    _message = MakeMessageString("[EXCEPTION]", _file, _line, _function, _text);
  }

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

// The open digests and what they collected; guarded by `mutex`. Plain data, constant-initialised like
// the lock, so warnings from static initialisers find it ready; the counts exist only while collected.
struct Digest {
  int depth = 0;
  std::map<std::string, unsigned long long>* counts = nullptr;
};
inline Digest digest;

// Files that ErrorOut removes before ending the process; guarded by `mutex`, made on first use.
inline std::vector<std::string>* removeOnFatal = nullptr;

// Prints and forgets what the digest collected; the caller holds `mutex`.
inline void printDigestLocked() {
  if (!digest.counts) return;
  for (const auto& [text, count] : *digest.counts) {
    std::cerr << text;
    if (count > 1) std::cerr << " (" << count << " times)";
    std::cerr << '\n';
  }
  delete digest.counts;
  digest.counts = nullptr;
  std::cerr.flush();
}

inline bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Index just past the bracket that closes the one at `open` ('(' ')', '<' '>', '[' ']'), counting only
// brackets of that kind; text.size() when it is not closed.
inline size_t closingBracket(std::string_view text, size_t open) {
  const char o = text[open], c = o == '(' ? ')' : o == '<' ? '>' : ']';
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == o) ++depth;
    if (text[i] == c && --depth == 0) return i + 1;
  }
  return text.size();
}

inline void eraseAll(std::string& text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// Template parameter bindings "A = x; B = y" (GCC, after "with ") or "A = x, B = y" (Clang): the last
// word before each " = " is the parameter's name.
inline std::map<std::string, std::string> templateBindings(std::string_view list) {
  std::map<std::string, std::string> bindings;
  if (list.substr(0, 5) == "with ") list.remove_prefix(5);
  std::vector<std::string_view> items;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (c == '<' || c == '(' || c == '[' || c == '{') ++depth;
    if (c == '>' || c == ')' || c == ']' || c == '}') --depth;
    if (depth == 0 && (c == ';' || c == ',')) {
      items.push_back(list.substr(start, i - start));
      start = i + 1;
    }
  }
  items.push_back(list.substr(start));
  for (std::string_view item : items) {
    const size_t eq = item.find(" = ");
    if (eq == std::string_view::npos) continue;
    size_t end = eq;
    size_t begin = end;
    while (begin > 0 && isIdentifierChar(item[begin - 1])) --begin;
    if (begin == end) continue;
    std::string_view value = item.substr(eq + 3);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    bindings[std::string(item.substr(begin, end - begin))] = std::string(value);
  }
  return bindings;
}
}  // namespace _reports

inline std::string FunctionName(std::string_view signature) {
  using _reports::isIdentifierChar;
  std::string text(signature);
  // Template parameter bindings after the signature.
  std::map<std::string, std::string> bindings;
  if (!text.empty() && text.back() == ']') {
    int depth = 0;
    for (size_t i = text.size(); i-- > 0;) {
      if (text[i] == ']') ++depth;
      if (text[i] == '[' && --depth == 0) {
        if (i > 0 && text[i - 1] == ' ') {
          bindings = _reports::templateBindings(std::string_view(text).substr(i + 1, text.size() - i - 2));
          text.erase(i - 1);
        }
        break;
      }
    }
  }
  _reports::eraseAll(text, "{anonymous}::");
  _reports::eraseAll(text, "(anonymous namespace)::");
  // Clang names a lambda's call operator "(anonymous class)::operator()".
  for (size_t at = text.find("(anonymous class)::operator()"); at != std::string::npos;
       at = text.find("(anonymous class)::operator()", at))
    text.replace(at, 29, "<lambda>");

  // Walk the signature: a blank outside brackets ends the return type (what came before is dropped), a
  // parameter list is skipped, and the name ends at the first parameter list not followed by "::".
  std::string name;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (text.compare(i, 8, "operator") == 0 && (i == 0 || !isIdentifierChar(text[i - 1])) &&
        (i + 8 >= text.size() || !isIdentifierChar(text[i + 8]))) {
      // The operator's own symbol, "()" included, or a conversion's type, up to its parameter list.
      size_t end = i + 8;
      if (text.compare(end, 2, "()") == 0) end += 2;
      while (end < text.size() && text[end] != '(') ++end;
      name.append(text, i, end - i);
      i = end;
      continue;
    }
    if (text.compare(i, 7, "<lambda") == 0) {
      name += "<lambda>";
      i = _reports::closingBracket(text, i);
      continue;
    }
    if (c == '<') {
      const size_t end = _reports::closingBracket(text, i);
      name.append(text, i, end - i);
      i = end;
      continue;
    }
    if (c == '(') {
      i = _reports::closingBracket(text, i);
      if (text.compare(i, 2, "::") == 0) continue;
      break;
    }
    if (c == ' ') {
      name.clear();
      ++i;
      continue;
    }
    name += c;
    ++i;
  }
  if (name.empty()) return std::string(signature);
  if (bindings.empty()) return name;

  // Replace template parameters inside the name's argument lists by their arguments.
  std::string out;
  int depth = 0;
  for (size_t k = 0; k < name.size();) {
    const char c = name[k];
    if (isIdentifierChar(c) && (k == 0 || !isIdentifierChar(name[k - 1]))) {
      size_t end = k;
      while (end < name.size() && isIdentifierChar(name[end])) ++end;
      const std::string word = name.substr(k, end - k);
      const auto found = depth > 0 ? bindings.find(word) : bindings.end();
      out += found != bindings.end() ? found->second : word;
      k = end;
      continue;
    }
    if (c == '<') ++depth;
    if (c == '>') --depth;
    out += c;
    ++k;
  }
  return out;
}

inline WarningDigest::WarningDigest() {
  std::lock_guard<std::mutex> lock(_reports::mutex);
  ++_reports::digest.depth;
}

inline WarningDigest::~WarningDigest() {
  std::lock_guard<std::mutex> lock(_reports::mutex);
  if (--_reports::digest.depth == 0) _reports::printDigestLocked();
}

inline void RemoveOnFatal(const std::string& path) {
  std::lock_guard<std::mutex> lock(_reports::mutex);
  if (!_reports::removeOnFatal) _reports::removeOnFatal = new std::vector<std::string>();
  _reports::removeOnFatal->push_back(path);
}

inline void ForgetOnFatal(const std::string& path) {
  std::lock_guard<std::mutex> lock(_reports::mutex);
  if (!_reports::removeOnFatal) return;
  std::vector<std::string>& files = *_reports::removeOnFatal;
  for (size_t i = files.size(); i-- > 0;)
    if (files[i] == path) {
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  if (files.empty()) {
    delete _reports::removeOnFatal;
    _reports::removeOnFatal = nullptr;
  }
}

inline void WarnText(const std::string& text) {
  std::lock_guard<std::mutex> lock(_reports::mutex);
  if (_reports::digest.depth > 0) {
    if (!_reports::digest.counts) _reports::digest.counts = new std::map<std::string, unsigned long long>();
    ++(*_reports::digest.counts)[text];
    return;
  }
  std::cerr << text << '\n';
  std::cerr.flush();
}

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
  _reports::printDigestLocked();
  const std::string report = MakeMessageString("[ERROR]", file, line, function, parts...);
  std::cerr << report << '\n';
  _reports::flushStandardStreams();
  if (_reports::removeOnFatal)
    for (const std::string& path : *_reports::removeOnFatal) std::remove(path.c_str());
  std::_Exit(1);
}

template <class... Parts>
void Warn(std::string_view file, int line, std::string_view function, const Parts&... parts) {
  WarnText(MakeMessageString("[WARNING]", file, line, function, parts...));
}

template <class... Parts>
[[noreturn]] void Throw(std::string_view file, int line, std::string_view function, const Parts&... parts) {
  throw Exception(file, line, function, parts...);
}

[[noreturn]] inline void ErrorOut(const Exception& e) {
  _reports::mutex.lock();  // never released, as in the other ErrorOut
  _reports::printDigestLocked();
  std::cerr << e.report("[ERROR]") << '\n';
  _reports::flushStandardStreams();
  if (_reports::removeOnFatal)
    for (const std::string& path : *_reports::removeOnFatal) std::remove(path.c_str());
  std::_Exit(1);
}

}  // namespace Korrin
