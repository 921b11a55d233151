#include "Korrin/CmdLineParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/ReportText.h"

namespace {

// A command line as the parser sees it: the arguments after the program name.
class Arguments {
 public:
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
  options.push_back(nullptr);
  ::testing::internal::CaptureStderr();
  Korrin::CmdLineParse(arguments.argc(), arguments.argv(), options.data());
  return KorrinTest::NormalizeReports(::testing::internal::GetCapturedStderr(), "Korrin/CmdLineParser.h",
                                      "Korrin::CmdLineParse");
}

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
  EXPECT_EQ(parse({"--verbose", "--degree"}, o.table()), "");
  EXPECT_TRUE(o.verbose.set);
  EXPECT_FALSE(o.degree.set);
  EXPECT_EQ(o.degree.value, 2);
}

TEST(CmdLineParse, ShortArrayConsumesNothingAndItsNumbersDrawWarnings) {
  Options o;
  std::string expected;
  for (const char* n : {"1", "2", "3", "4", "5", "6", "7", "8"}) expected += strayWarning(n);
  EXPECT_EQ(parse({"--xForm", "1", "2", "3", "4", "5", "6", "7", "8"}, o.table()), expected);
  EXPECT_FALSE(o.xForm.set);
  for (float v : o.xForm.values) EXPECT_EQ(v, 0.f);
}

TEST(CmdLineParse, UnknownOptionWarnsAndListsTheOptionsInTableOrder) {
  Options o;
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
  EXPECT_EQ(parse({"--degree=3", "--", "--Degree", "4"}, o.table()),
            invalid + "--degree=3\n" + list + invalid + "--\n" + list + invalid + "--Degree\n" + list +
                strayWarning("4"));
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

TEST_P(CmdLineNumbers, TakeTheLeadingNumberOrZeroAndCountAsSet) {
  const NumberCase& c = GetParam();
  Korrin::CmdLineParameter<int> i("i", 7);
  Korrin::CmdLineParameter<double> d("d", 7.0);
  EXPECT_EQ(parse({"--i", c.text, "--d", c.text}, {&i, &d}), "");
  EXPECT_TRUE(i.set);
  EXPECT_TRUE(d.set);
  EXPECT_EQ(i.value, c.asInt);
  EXPECT_EQ(d.value, c.asDouble);
}

INSTANTIATE_TEST_SUITE_P(Texts, CmdLineNumbers,
                         ::testing::Values(NumberCase{"Plain", "12", 12, 12.0},
                                           NumberCase{"TrailingLetters", "12abc", 12, 12.0},
                                           NumberCase{"Fraction", "2.75", 2, 2.75},
                                           NumberCase{"Negative", "-3", -3, -3.0},
                                           NumberCase{"NotANumber", "abc", 0, 0.0},
                                           // Extraction from an empty text reads nothing and leaves the default.
                                           NumberCase{"Empty", "", 7, 7.0}),
                         [](const ::testing::TestParamInfo<NumberCase>& p) { return std::string(p.param.name); });

}  // namespace
