#pragma once
// Command-line options and their parser.
//
// A program declares its options once, at file scope, lists them in a null-terminated table and parses
// the arguments after the program name:
//
//   Korrin::CmdLineParameter<std::string> In("in");
//   Korrin::CmdLineParameter<int> Degree("degree", 2);
//   Korrin::CmdLineReadable Verbose("verbose");
//   Korrin::CmdLineReadable* options[] = {&In, &Degree, &Verbose, nullptr};
//   ...
//   Korrin::CmdLineParse(argc - 1, argv + 1, options);
//
// Grammar: "--name" followed by the option's values (none for a flag). An unknown name or a stray word
// draws a warning report and is skipped. A numeric value must be a whole number of the option's type
// that fits it ("2x", "abc", "" and 1e400 for a double are refused): the parser then ends the program
// with a fatal report naming the option and the text, before the program has read anything.
//
// What a program can use, the parser does not decide: the checks below refuse a parsed value outside
// the program's domain with a fatal report of the same form, for example
//   Korrin::RequireNonNegative(GWeight);   // "Bad value for option --gWeight: -1 (must be finite and >= 0)"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

#include "Korrin/Exceptions.h"

namespace Korrin {

/// Parses the whole of `text` as a value of T and stores it in `value`; returns false, leaving `value`
/// as it was, when the text is not one number of that type or the number does not fit it.
///   integers  an optional sign and decimal digits, nothing else, within T's range
///   floating  a decimal or scientific number (also "inf", "nan" and hexadecimal forms), with nothing
///             before or after it, whose magnitude does not overflow T (tiny values round to T as usual)
///   strings   any text
/// Threads: pure. Fails: never (returns false).
template <class T>
bool ParseOptionValue(const char* text, T& value);

/// What a valid value of T looks like, for reports: "an integer" or "a number".
template <class T>
const char* OptionValueKind();

namespace _options {
template <class T>
void readValue(const std::string& name, const char* text, T& value);
}

/// Base of every option and, by itself, a flag without a value.
///   name  the option's name without the two leading dashes, compared exactly
///   set   false until the option has been read from the command line
class CmdLineReadable {
 public:
  bool set;
  std::string name;

  CmdLineReadable(const std::string& name_) : set(false), name(name_) {}
  virtual ~CmdLineReadable() = default;

  /// Reads the option's values from the arguments that follow its name (argc of them) and returns the
  /// number consumed. A flag consumes nothing and becomes set.
  virtual int read(char** argv, int argc) {
    (void)argv;
    (void)argc;
    set = true;
    return 0;
  }
};

/// Option with one value of type T (int, float, double or std::string), holding its default until read.
/// Reading takes the next argument whatever it looks like (also when it begins with "--"): a string
/// whole, a number by `ParseOptionValue`. With no argument left it consumes nothing and stays as it was.
/// Fails: fatal report "Bad value for option --<name>: <text> (not an integer)" (or "(not a number)",
/// or "(out of range for int)" and the like) when the text is not a valid value.
template <class T>
class CmdLineParameter : public CmdLineReadable {
 public:
  T value;

  CmdLineParameter(const std::string& name_, T defaultValue = T()) : CmdLineReadable(name_), value(defaultValue) {}

  int read(char** argv, int argc) override {
    if (argc < 1) return 0;
    _options::readValue(name, argv[0], value);
    set = true;
    return 1;
  }
};

/// Option with exactly Dim values of type T, zero until read. Reading needs all Dim arguments: with fewer
/// left it consumes nothing and touches none of the values. Each value is parsed as for
/// `CmdLineParameter` (a bad one is the same fatal report).
template <class T, unsigned Dim>
class CmdLineParameterArray : public CmdLineReadable {
 public:
  T values[Dim];

  CmdLineParameterArray(const std::string& name_) : CmdLineReadable(name_), values{} {}

  int read(char** argv, int argc) override {
    if (argc < static_cast<int>(Dim)) return 0;
    for (unsigned i = 0; i < Dim; ++i) _options::readValue(name, argv[i], values[i]);
    set = true;
    return static_cast<int>(Dim);
  }
};

// ----- domain checks of parsed values -----
// Each ends the program with the fatal report "Bad value for option --<name>: <value> (<what it must be>)"
// when the option's value is outside the domain, whether it was given or is the default. Call them after
// `CmdLineParse`, before any file is read.

/// The value must be a finite number.
template <class T>
void RequireFinite(const CmdLineParameter<T>& option);
/// The value must be finite and >= 0.
template <class T>
void RequireNonNegative(const CmdLineParameter<T>& option);
/// The value must be finite and > 0.
template <class T>
void RequirePositive(const CmdLineParameter<T>& option);
/// The value must lie in [low, high] (and be finite, for floating types).
template <class T>
void RequireInRange(const CmdLineParameter<T>& option, T low, T high);

// ---------------------------------------------------------------------------------------------------------

namespace _options {

template <class T>
constexpr const char* typeName() {
  if constexpr (std::is_same_v<T, int>)
    return "int";
  else if constexpr (std::is_same_v<T, unsigned>)
    return "unsigned int";
  else if constexpr (std::is_same_v<T, long>)
    return "long";
  else if constexpr (std::is_same_v<T, float>)
    return "float";
  else if constexpr (std::is_same_v<T, double>)
    return "double";
  else
    return "its type";
}

enum class Parse { Ok, NotANumber, OutOfRange };

template <class T>
Parse parse(const char* text, T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    value = text;
    return Parse::Ok;
  } else if constexpr (std::is_integral_v<T>) {
    const char* digits = text + (*text == '+' || *text == '-');
    if (*digits == '\0') return Parse::NotANumber;
    for (const char* q = digits; *q; ++q)
      if (*q < '0' || *q > '9') return Parse::NotANumber;
    errno = 0;
    char* end = nullptr;
    if constexpr (std::is_signed_v<T>) {
      const long long v = std::strtoll(text, &end, 10);
      if (errno == ERANGE || v < static_cast<long long>(std::numeric_limits<T>::min()) ||
          v > static_cast<long long>(std::numeric_limits<T>::max()))
        return Parse::OutOfRange;
      value = static_cast<T>(v);
    } else {
      const unsigned long long v = std::strtoull(text, &end, 10);
      const bool zero = std::strtoull(digits, nullptr, 10) == 0;
      if ((*text == '-' && !zero) || errno == ERANGE ||
          v > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
        return Parse::OutOfRange;
      value = *text == '-' ? T(0) : static_cast<T>(v);
    }
    return Parse::Ok;
  } else {
    static_assert(std::is_floating_point_v<T>, "options hold integers, floating values or strings");
    // strtod would skip leading white space; a value is the number alone.
    if (*text == '\0' || *text == ' ' || (*text >= '\t' && *text <= '\r')) return Parse::NotANumber;
    errno = 0;
    char* end = nullptr;
    T v;
    if constexpr (std::is_same_v<T, float>)
      v = std::strtof(text, &end);
    else if constexpr (std::is_same_v<T, double>)
      v = std::strtod(text, &end);
    else
      v = std::strtold(text, &end);
    if (end == text || *end != '\0') return Parse::NotANumber;
    // Overflow gives HUGE_VAL with ERANGE; an explicit "inf" parses without it, and underflow rounds.
    if (errno == ERANGE && std::isinf(v)) return Parse::OutOfRange;
    value = v;
    return Parse::Ok;
  }
}

// The reports name the parser (or the check) as the function, which is what the user called.
template <class T>
void readValue(const std::string& name, const char* text, T& value) {
  const char* shown = *text ? text : "\"\"";
  switch (parse(text, value)) {
    case Parse::Ok:
      return;
    case Parse::NotANumber:
      ErrorOut(__FILE__, __LINE__, "Korrin::CmdLineParse", "Bad value for option --", name, ": ", shown, " (not ",
               OptionValueKind<T>(), ")");
    case Parse::OutOfRange:
      ErrorOut(__FILE__, __LINE__, "Korrin::CmdLineParse", "Bad value for option --", name, ": ", shown,
               " (out of range for ", typeName<T>(), ")");
  }
}

template <class T>
[[noreturn]] void refuse(const std::string& function, int line, const CmdLineParameter<T>& option,
                         const std::string& what) {
  ErrorOut(__FILE__, line, function, "Bad value for option --", option.name, ": ", option.value, " (", what, ")");
}

template <class T>
bool isFinite(const T& value) {
  if constexpr (std::is_floating_point_v<T>)
    return std::isfinite(value);
  else
    return true;
}

}  // namespace _options

template <class T>
bool ParseOptionValue(const char* text, T& value) {
  return _options::parse(text, value) == _options::Parse::Ok;
}

template <class T>
const char* OptionValueKind() {
  return std::is_integral_v<T> ? "an integer" : "a number";
}

template <class T>
void RequireFinite(const CmdLineParameter<T>& option) {
  if (!_options::isFinite(option.value)) _options::refuse(KORRIN_FUNCTION, __LINE__, option, "must be finite");
}

template <class T>
void RequireNonNegative(const CmdLineParameter<T>& option) {
  if (!_options::isFinite(option.value) || !(option.value >= T(0)))
    _options::refuse(KORRIN_FUNCTION, __LINE__, option,
                     std::is_floating_point_v<T> ? "must be finite and >= 0" : "must be >= 0");
}

template <class T>
void RequirePositive(const CmdLineParameter<T>& option) {
  if (!_options::isFinite(option.value) || !(option.value > T(0)))
    _options::refuse(KORRIN_FUNCTION, __LINE__, option,
                     std::is_floating_point_v<T> ? "must be finite and > 0" : "must be > 0");
}

template <class T>
void RequireInRange(const CmdLineParameter<T>& option, T low, T high) {
  if (!_options::isFinite(option.value) || !(option.value >= low && option.value <= high)) {
    std::ostringstream what;
    what << "must be between " << low << " and " << high;
    _options::refuse(KORRIN_FUNCTION, __LINE__, option, what.str());
  }
}

/// Walks argv[0 .. argc-1] once. "--name" hands the following arguments to the first option of the
/// null-terminated table with that exact name and skips what it consumed; an unknown name warns
/// "Invalid option: " and lists "\t--name" for every option on standard error; an argument without the
/// two dashes warns "Parameter name should be of the form --<name>: ". An option given twice keeps the
/// last value. Threads: call on the main thread before any parallel work. Fails: never.
inline void CmdLineParse(int argc, char** argv, CmdLineReadable** options) {
  while (argc > 0) {
    const char* argument = argv[0];
    if (argument[0] == '-' && argument[1] == '-') {
      CmdLineReadable* option = nullptr;
      for (int i = 0; options && options[i]; ++i)
        if (options[i]->name == argument + 2) {
          option = options[i];
          break;
        }
      if (option) {
        const int consumed = option->read(argv + 1, argc - 1);
        argv += consumed;
        argc -= consumed;
      } else {
        KORRIN_WARN("Invalid option: ", argument);
        for (int i = 0; options && options[i]; ++i) std::cerr << "\t--" << options[i]->name << '\n';
        std::cerr.flush();
      }
    } else {
      KORRIN_WARN("Parameter name should be of the form --<name>: ", argument);
    }
    ++argv;
    --argc;
  }
}

}  // namespace Korrin
