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
// Grammar: "--name" followed by the option's values (none for a flag). Parsing never stops the program:
// an unknown name or a stray word draws a warning report and is skipped.

#include <sstream>
#include <string>

#include "Korrin/Exceptions.h"

namespace Korrin {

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
/// whole, a number by stream extraction without an error check (the leading number of the text, 0 when
/// the text does not begin with one, the default for an empty text). With no argument left it consumes
/// nothing and stays as it was.
template <class T>
class CmdLineParameter : public CmdLineReadable {
 public:
  T value;

  CmdLineParameter(const std::string& name_, T defaultValue = T()) : CmdLineReadable(name_), value(defaultValue) {}

  int read(char** argv, int argc) override {
    if (argc < 1) return 0;
    _extract(argv[0], value);
    set = true;
    return 1;
  }

 private:
  static void _extract(const char* text, std::string& v) { v = text; }
  template <class U>
  static void _extract(const char* text, U& v) {
    std::istringstream stream(text);
    stream >> v;
  }
};

/// Option with exactly Dim values of type T, zero until read. Reading needs all Dim arguments: with fewer
/// left it consumes nothing and touches none of the values.
template <class T, unsigned Dim>
class CmdLineParameterArray : public CmdLineReadable {
 public:
  T values[Dim];

  CmdLineParameterArray(const std::string& name_) : CmdLineReadable(name_), values{} {}

  int read(char** argv, int argc) override {
    if (argc < static_cast<int>(Dim)) return 0;
    for (unsigned i = 0; i < Dim; ++i) {
      std::istringstream stream(argv[i]);
      stream >> values[i];
    }
    set = true;
    return static_cast<int>(Dim);
  }
};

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
