/*
 * Feeds literal argument lists to the command-line parser and checks both the option objects it
 * fills and the exact text it writes to standard error. Tests own their option objects and pass a
 * table of pointers to them, so results are read back from those same objects after the call.
 * Input that parses, with or without warnings, goes through a helper that captures standard error
 * and replaces file, line and function by fixed words. Refused values end the process with exit
 * code 1, so they run in death tests, which match the report with a regular expression.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Core/ReportText.h"
#include "Korrin/CmdLineParser.h"

namespace {

// A command line as the parser sees it: the arguments after the program name.
class Arguments {
 public:
  // Pointers are taken once the vector of strings is complete, because later growth would move the
  // strings and leave the pointers dangling. A copied object's pointers would still lead into the
  // source's strings, so the list is built in place as the parameter of parse. The closing null
  // pointer mirrors argv[argc] of main and is not counted by argc().
  Arguments(std::initializer_list<std::string> arguments) : _strings(arguments) {
    for (std::string& s : _strings) _pointers.push_back(&s[0]);
    _pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(_strings.size()); }
  char** argv() { return _pointers.data(); }

 private:
  std::vector<std::string> _strings;
  std::vector<char*> _pointers;
};

// Parses and returns what went to standard error, reports normalised to "FILE (Line N)" and "FUNCTION".
std::string parse(Arguments arguments, std::vector<Korrin::CmdLineReadable*> options) {
  // The table ends in a null pointer instead of carrying a length. It is added to the by-value
  // parameter here, so callers pass plain lists, and an empty list becomes a table holding just
  // the null.
  options.push_back(nullptr);
  ::testing::internal::CaptureStderr();
  // This runs inside the test process, so a value that the parser refuses would end the whole run;
  // such input belongs in the death tests below.
  Korrin::CmdLineParse(arguments.argc(), arguments.argv(), options.data());
  return KorrinTest::NormalizeReports(::testing::internal::GetCapturedStderr(), "Korrin/CmdLineParser.h",
                                      "Korrin::CmdLineParse");
}

// Expected text for an argument that stands where an option name is due but lacks the two dashes.
// A single dash is not enough: -in draws this warning as well.
std::string strayWarning(const std::string& argument) {
  return "[WARNING] FILE (Line N)\n          FUNCTION\n          Parameter name should be of the form --<name>: " +
         argument + "\n";
}

struct Options {
  Korrin::CmdLineParameter<std::string> in{"in"};
  Korrin::CmdLineParameter<int> degree{"degree", 2};
  Korrin::CmdLineParameter<float> scale{"scale", 1.5f};
  Korrin::CmdLineParameter<double> epsilon{"epsilon", 1e-8};
  Korrin::CmdLineReadable verbose{"verbose"};
  Korrin::CmdLineParameterArray<float, 9> xForm{"xForm"};
  // These point into this object, so it must outlive the parse and stay in place. The order is
  // also the one in which the unknown-option report lists the names.
  std::vector<Korrin::CmdLineReadable*> table() { return {&in, &degree, &scale, &epsilon, &verbose, &xForm}; }
};

TEST(CmdLineParse, ReadsEveryKindOfOptionSilently) {
  Options o;
  EXPECT_EQ(parse({"--in", "my file.ply", "--degree", "3", "--scale", "0.25", "--epsilon", "1e-3", "--verbose",
                   "--xForm", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
                  o.table()),
            "");
  EXPECT_TRUE(o.in.set && o.degree.set && o.scale.set && o.epsilon.set && o.verbose.set && o.xForm.set);
  EXPECT_EQ(o.in.value, "my file.ply");
  EXPECT_EQ(o.degree.value, 3);
  EXPECT_EQ(o.scale.value, 0.25f);
  EXPECT_EQ(o.epsilon.value, 1e-3);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(o.xForm.values[i], float(i + 1));
}

TEST(CmdLineParse, KeepsDefaultsAndUnsetFlagsWhenAbsent) {
  Options o;
  EXPECT_EQ(parse({}, o.table()), "");
  EXPECT_FALSE(o.in.set || o.degree.set || o.scale.set || o.epsilon.set || o.verbose.set || o.xForm.set);
  EXPECT_EQ(o.in.value, "");
  EXPECT_EQ(o.degree.value, 2);
  EXPECT_EQ(o.scale.value, 1.5f);
  EXPECT_EQ(o.epsilon.value, 1e-8);
  for (float v : o.xForm.values) EXPECT_EQ(v, 0.f);
}

TEST(CmdLineParse, LastOfRepeatedOptionWins) {
  Options o;
  EXPECT_EQ(parse({"--degree", "2", "--degree", "3"}, o.table()), "");
  EXPECT_EQ(o.degree.value, 3);
}

TEST(CmdLineParse, ValuedOptionAsLastArgumentStaysUnsetWithoutMessage) {
  Options o;
  // --degree needs a value and no argument is left, so it is passed over with its default 2 kept;
  // the flag before it is unaffected.
  EXPECT_EQ(parse({"--verbose", "--degree"}, o.table()), "");
  EXPECT_TRUE(o.verbose.set);
  EXPECT_FALSE(o.degree.set);
  EXPECT_EQ(o.degree.value, 2);
}

TEST(CmdLineParse, ShortArrayConsumesNothingAndItsNumbersDrawWarnings) {
  Options o;
  std::string expected;
  // Eight values are one short of nine, so the array takes none of them. Parsing goes on right
  // after --xForm, and each number is then met as a stray argument.
  for (const char* n : {"1", "2", "3", "4", "5", "6", "7", "8"}) expected += strayWarning(n);
  EXPECT_EQ(parse({"--xForm", "1", "2", "3", "4", "5", "6", "7", "8"}, o.table()), expected);
  EXPECT_FALSE(o.xForm.set);
  for (float v : o.xForm.values) EXPECT_EQ(v, 0.f);
}

TEST(CmdLineParse, UnknownOptionWarnsAndListsTheOptionsInTableOrder) {
  Options o;
  // An unknown option consumes just its own name, so the 3 after it becomes a stray argument,
  // while --degree 1 further on is still read. A prefix of a known name does not count as that
  // name.
  EXPECT_EQ(parse({"--degre", "3", "--degree", "1"}, o.table()),
            "[WARNING] FILE (Line N)\n          FUNCTION\n          Invalid option: --degre\n"
            "\t--in\n\t--degree\n\t--scale\n\t--epsilon\n\t--verbose\n\t--xForm\n" +
                strayWarning("3"));
  EXPECT_EQ(o.degree.value, 1);
}

TEST(CmdLineParse, NamesMatchOnlyExactly) {
  Options o;
  const std::string invalid = "[WARNING] FILE (Line N)\n          FUNCTION\n          Invalid option: ";
  const std::string list = "\t--in\n\t--degree\n\t--scale\n\t--epsilon\n\t--verbose\n\t--xForm\n";
  EXPECT_EQ(
      parse({"--degree=3", "--", "--Degree", "4"}, o.table()),
      invalid + "--degree=3\n" + list + invalid + "--\n" + list + invalid + "--Degree\n" + list + strayWarning("4"));
  EXPECT_FALSE(o.degree.set);
}

TEST(CmdLineParse, UnknownOptionWithEmptyTableWarnsWithoutList) {
  EXPECT_EQ(parse({"--in", "x"}, {}),
            "[WARNING] FILE (Line N)\n          FUNCTION\n          Invalid option: --in\n" + strayWarning("x"));
}

TEST(CmdLineParse, ValueIsTakenWhateverItLooksLike) {
  Options o;
  EXPECT_EQ(parse({"--in", "--verbose"}, o.table()), "");
  EXPECT_EQ(o.in.value, "--verbose");
  EXPECT_FALSE(o.verbose.set);
}

TEST(CmdLineParse, FlagFollowedByValueWarnsAboutTheValue) {
  Options o;
  EXPECT_EQ(parse({"--verbose", "1", "-in"}, o.table()), strayWarning("1") + strayWarning("-in"));
  EXPECT_TRUE(o.verbose.set);
}

struct NumberCase {
  const char* name;
  const char* text;
  int asInt;
  double asDouble;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class CmdLineNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CmdLineNumbers, WholeNumbersAreReadSilently) {
  const NumberCase& c = GetParam();
  // The default 7 equals the value expected of 007, so the checks on set are what prove that this
  // case was read at all.
  Korrin::CmdLineParameter<int> i("i", 7);
  Korrin::CmdLineParameter<double> d("d", 7.0);
  EXPECT_EQ(parse({"--i", c.text, "--d", c.text}, {&i, &d}), "");
  EXPECT_TRUE(i.set);
  EXPECT_TRUE(d.set);
  EXPECT_EQ(i.value, c.asInt);
  EXPECT_EQ(d.value, c.asDouble);
}

INSTANTIATE_TEST_SUITE_P(Texts, CmdLineNumbers,
                         ::testing::Values(NumberCase{"Plain", "12", 12, 12.0}, NumberCase{"Negative", "-3", -3, -3.0},
                                           NumberCase{"Signed", "+4", 4, 4.0},
                                           NumberCase{"LeadingZeros", "007", 7, 7.0},
                                           NumberCase{"IntLimit", "2147483647", 2147483647, 2147483647.0}),
                         [](const ::testing::TestParamInfo<NumberCase>& p) { return std::string(p.param.name); });

TEST(CmdLineParse, FloatingValuesTakeEveryNumberForm) {
  Korrin::CmdLineParameter<double> d("d", 7.0);
  Korrin::CmdLineParameter<float> f("f", 7.f);
  // 0x1p-3 is hexadecimal notation for 2 to the power -3, or 0.125. 1e-400 is too small for a
  // double and becomes 0 without a report, unlike a value that is too large.
  const std::pair<const char*, double> cases[] = {{"2.75", 2.75},    {"-1e-5", -1e-5}, {".5", 0.5},      {"1E3", 1000.},
                                                  {"0x1p-3", 0.125}, {"1e-400", 0.},   {"inf", INFINITY}};
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(parse({"--d", text, "--f", text}, {&d, &f}), "") << text;
    EXPECT_EQ(d.value, value) << text;
    EXPECT_EQ(f.value, static_cast<float>(value)) << text;
  }
  // NaN stands apart from the table because it compares unequal to itself, so EXPECT_EQ would fail
  // on a right result.
  EXPECT_EQ(parse({"--d", "nan"}, {&d}), "");
  EXPECT_TRUE(std::isnan(d.value));
}

// A value that is not a whole number of the option's type, or does not fit it, ends the program before
// anything else happens, with a report naming the option and the text.
struct BadValueCase {
  const char* name;
  const char* option;  // "i" int, "d" double, "f" float, "x" the array
  std::vector<std::string> arguments;
  // A regular-expression fragment, not plain text: dots and parentheses in it are escaped.
  const char* message;
};
void PrintTo(const BadValueCase& c, std::ostream* os) { *os << c.name; }

class CmdLineBadValuesDeathTest : public ::testing::TestWithParam<BadValueCase> {};

TEST_P(CmdLineBadValuesDeathTest, EndWithAReportNamingTheOptionAndValue) {
  // The threadsafe style starts the test program afresh for the child process, which repeats this
  // test from the top up to the EXPECT_EXIT statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const BadValueCase& c = GetParam();
  Korrin::CmdLineParameter<int> i("i", 7);
  Korrin::CmdLineParameter<double> d("d", 7.0);
  Korrin::CmdLineParameter<float> f("f", 7.f);
  Korrin::CmdLineParameterArray<float, 2> x("x");
  Korrin::CmdLineReadable* table[] = {&i, &d, &f, &x, nullptr};
  std::vector<std::string> strings = {std::string("--") + c.option};
  strings.insert(strings.end(), c.arguments.begin(), c.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : strings) argv.push_back(&a[0]);
  // The ^ leaves no room for output ahead of the report and the closing $ none after it, so the
  // report has to be the whole output.
  EXPECT_EXIT(Korrin::CmdLineParse(static_cast<int>(argv.size()), argv.data(), table), ::testing::ExitedWithCode(1),
              std::string("^\\[ERROR\\] .*CmdLineParser.h \\(Line [0-9]+\\)\n        Korrin::CmdLineParse\n        ") +
                  c.message + "\n$");
}

// 2147483648 is one more than the largest 32-bit int, and 1e39 fits a double but not a float,
// whose limit is near 3.4e38. Leading blanks are refused, though strtol and strtod would skip
// them, so those messages show two spaces after the colon. An empty value is shown as a pair of
// quotes to stay visible. In ArrayEntry the good first entry does not save the bad second one.
INSTANTIATE_TEST_SUITE_P(
    Texts, CmdLineBadValuesDeathTest,
    ::testing::Values(
        BadValueCase{"Letters", "i", {"abc"}, "Bad value for option --i: abc \\(not an integer\\)"},
        BadValueCase{"TrailingLetters", "i", {"2x"}, "Bad value for option --i: 2x \\(not an integer\\)"},
        BadValueCase{"Fraction", "i", {"2.75"}, "Bad value for option --i: 2\\.75 \\(not an integer\\)"},
        BadValueCase{"Empty", "i", {""}, "Bad value for option --i: \"\" \\(not an integer\\)"},
        BadValueCase{"Blank", "i", {" 3"}, "Bad value for option --i:  3 \\(not an integer\\)"},
        BadValueCase{
            "IntOverflow", "i", {"2147483648"}, "Bad value for option --i: 2147483648 \\(out of range for int\\)"},
        BadValueCase{"DoubleWords", "d", {"1.0x"}, "Bad value for option --d: 1\\.0x \\(not a number\\)"},
        BadValueCase{"DoubleBlank", "d", {" 1"}, "Bad value for option --d:  1 \\(not a number\\)"},
        BadValueCase{"DoubleOverflow", "d", {"1e400"}, "Bad value for option --d: 1e400 \\(out of range for double\\)"},
        BadValueCase{"FloatOverflow", "f", {"1e39"}, "Bad value for option --f: 1e39 \\(out of range for float\\)"},
        BadValueCase{"ArrayEntry", "x", {"1", "two"}, "Bad value for option --x: two \\(not a number\\)"}),
    [](const ::testing::TestParamInfo<BadValueCase>& p) { return std::string(p.param.name); });

// The domain checks refuse a parsed value the program cannot use, naming the option and the value.
TEST(CmdLineDomainDeathTest, RefusesValuesOutsideTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto report = [](const std::string& function, const std::string& message) {
    return "^\\[ERROR\\] .*CmdLineParser.h \\(Line [0-9]+\\)\n        Korrin::" + function + "\n        " + message +
           "\n$";
  };
  // The values under test go in as defaults and no command line is parsed, so the checks judge the
  // value whether or not the option was given.
  Korrin::CmdLineParameter<double> g("gScale", NAN), w("gWeight", -0.5), zero("eps", 0.), big("big", 1e300);
  Korrin::CmdLineParameter<int> degree("degree", 4), cycles("vCycles", -1);
  EXPECT_EXIT(Korrin::RequireFinite(g), ::testing::ExitedWithCode(1),
              report("RequireFinite", "Bad value for option --gScale: nan \\(must be finite\\)"));
  EXPECT_EXIT(Korrin::RequireNonNegative(w), ::testing::ExitedWithCode(1),
              report("RequireNonNegative", "Bad value for option --gWeight: -0\\.5 \\(must be finite and >= 0\\)"));
  // Zero tells the two sign checks apart: refused here, accepted by RequireNonNegative below.
  EXPECT_EXIT(Korrin::RequirePositive(zero), ::testing::ExitedWithCode(1),
              report("RequirePositive", "Bad value for option --eps: 0 \\(must be finite and > 0\\)"));
  EXPECT_EXIT(Korrin::RequireInRange(degree, 1, 3), ::testing::ExitedWithCode(1),
              report("RequireInRange", "Bad value for option --degree: 4 \\(must be between 1 and 3\\)"));
  EXPECT_EXIT(Korrin::RequireNonNegative(cycles), ::testing::ExitedWithCode(1),
              report("RequireNonNegative", "Bad value for option --vCycles: -1 \\(must be >= 0\\)"));
  // Infinity is greater than 0, so it is the finite half of the condition that refuses it.
  Korrin::CmdLineParameter<double> inf("pEps", INFINITY);
  EXPECT_EXIT(Korrin::RequireNonNegative(inf), ::testing::ExitedWithCode(1),
              report("RequireNonNegative", "Bad value for option --pEps: inf \\(must be finite and >= 0\\)"));
  // Values inside the domain pass silently.
  Korrin::CmdLineParameter<double> fine("fine", 0.);
  Korrin::CmdLineParameter<int> one("one", 1);
  // These run in the test process itself, so a wrong refusal would end the run instead of failing
  // one expectation. Passing 1 for the range 1 to 3 shows that the lower bound belongs to the
  // range.
  Korrin::RequireFinite(big);
  Korrin::RequireNonNegative(fine);
  Korrin::RequirePositive(big);
  Korrin::RequireInRange(one, 1, 3);
}

}  // namespace
