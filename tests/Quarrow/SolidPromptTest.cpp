// The solid viewers' prompts for Young's modulus, Poisson ratio and time step, without a window: values
// the solid cannot be stepped with are refused with a warning and change nothing; good values take
// effect at the next step.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Quarrow/DeformablePolyhedralMesh.h"

namespace {

using Point3 = Korrin::Point<double, 3>;
using Visualization = DeformablePolyhedralMeshVisualization<1, false>;

// One tetrahedron over the unit corners, falling freely.
void Initialise(Visualization& v) {
  // The four corners bound a tetrahedron of volume 1/6. The faces below index into this list.
  const std::vector<Point3> vertices = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
  // Each face is wound so that its normal points out of the tetrahedron: {0, 2, 1} gives -z, {0,
  // 1, 3} gives -y, {0, 3, 2} gives -x and {1, 2, 3} gives (1, 1, 1).
  const std::vector<std::vector<unsigned int>> faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  const std::vector<Meshes::PolyhedronMesh<unsigned int>::Polyhedron> polyhedra = {
      {{0, true}, {1, true}, {2, true}, {3, true}}};
  v.init(vertices, faces, polyhedra, std::vector<bool>(4, false), Korrin::SquareMatrix<double, 3>::Identity(), 512, 512,
         -5e8, 1, 1, true);
}

// Answers a prompt through the same key handler a user's key presses reach: the key opens it, the
// characters are typed one by one, and Enter ends it. An empty text sends Enter at once.
void Prompt(Visualization& v, char key, const std::string& text) {
  v.handleKey(static_cast<unsigned char>(key), 0, 0, 0);
  // A fatal assertion leaves only this helper, so the calling test still runs on, but the
  // characters are not sent without a prompt to take them.
  ASSERT_NE(v.promptCallBack, nullptr);
  for (char c : text) v.handleKey(static_cast<unsigned char>(c), 0, 0, 0);
  // 13 is the carriage return that the Enter key sends.
  v.handleKey(13, 0, 0, 0);
}

// Returns a snapshot of the info lines. They are rewritten first, so that the copy shows the
// present state of the solid and not that of the last drawing.
std::vector<std::string> InfoLines(Visualization& v) {
  v._writeInfoLines();
  std::vector<std::string> lines;
  // Copying into strings makes later comparisons look at the text instead of the pointers, and
  // keeps the snapshot apart from later rewrites.
  for (const char* line : v.info) lines.push_back(line);
  return lines;
}

// One refused answer. The text is kept as typed, not as a number, so that empty, padded and
// half-numeric answers can be tried too.
struct BadValue {
  const char* name;
  char key;  // 'y' Young's modulus, 'p' Poisson ratio, 't' time step
  const char* text;
  // Searched for as a part of the output, so an entry may stop before the computed numbers of a
  // message.
  const char* warning;
};

class SolidPrompts : public ::testing::TestWithParam<BadValue> {};

TEST_P(SolidPrompts, RefuseWithAWarningAndKeepEverything) {
  const BadValue& c = GetParam();
  Visualization v;
  Initialise(v);
  v.advance();  // built and stepped once: the state a bad value must not disturb
  const std::vector<std::string> lines = InfoLines(v);
  const double E = v.solid->youngsModulus, nu = v.solid->poissonRatio, dt = v.solid->timeStep;
  // A copy taken after the first step, so the distance at the end measures the second step alone.
  const Eigen::VectorXd positions = v.solid->positions;
  ::testing::internal::CaptureStderr();
  Prompt(v, c.key, c.text);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[WARNING]"), std::string::npos) << err;
  EXPECT_NE(err.find(c.warning), std::string::npos) << err;
  EXPECT_EQ(v.solid->youngsModulus, E);
  EXPECT_EQ(v.solid->poissonRatio, nu);
  EXPECT_EQ(v.solid->timeStep, dt);
  // The first step cleared the flag; a refused value must not ask for a rebuild.
  EXPECT_FALSE(v.solid->dirty);
  EXPECT_EQ(InfoLines(v), lines);
  v.advance();
  // The fatal form stops at the first coordinate that is not finite instead of reporting each one.
  for (Eigen::Index i = 0; i < v.solid->positions.size(); ++i) ASSERT_TRUE(std::isfinite(v.solid->positions[i]));
  EXPECT_TRUE(std::isfinite(v.solid->energy()));
  EXPECT_GT((v.solid->positions - positions).norm(), 0.) << "the solid still falls";
}

// Numbers are echoed in short form, so "-1e6" is reported as -1e+06, while text that is not wholly
// a number is echoed as typed: "1e6x" is not read as 1e6. Some values pass the simple range test
// and are refused only in combination with the other settings, such as 1e30 for the modulus.
INSTANTIATE_TEST_SUITE_P(
    Values, SolidPrompts,
    ::testing::Values(
        BadValue{"ModulusZero", 'y', "0", "Young's modulus must be a finite number > 0: 0"},
        BadValue{"ModulusNegative", 'y', "-1e6", "Young's modulus must be a finite number > 0: -1e+06"},
        BadValue{"ModulusNaN", 'y', "nan", "Young's modulus must be a finite number > 0: nan"},
        BadValue{"ModulusInfinite", 'y', "inf", "Young's modulus must be a finite number > 0: inf"},
        BadValue{"ModulusHuge", 'y', "1e308", "Young's modulus 1e+308 with Poisson ratio 0.25 makes the elastic"},
        BadValue{"ModulusStiffBeyondTheInertia", 'y', "1e30", "makes the elastic term"},
        BadValue{"ModulusText", 'y', "abc",
                 "Young's modulus must be a finite number > 0: abc; keeping Young's modulus 1e+10"},
        BadValue{"ModulusEmpty", 'y', "",
                 "Young's modulus must be a finite number > 0: \"\"; keeping Young's modulus 1e+10"},
        BadValue{"ModulusTrailingText", 'y', "1e6x", "Young's modulus must be a finite number > 0: 1e6x"},
        BadValue{"ModulusLeadingBlank", 'y', " 1e6", "Young's modulus must be a finite number > 0:  1e6"},
        BadValue{"RatioHalf", 'p', "0.5", "Poisson ratio must be a number above -1 and below 0.5: 0.5"},
        BadValue{"RatioOne", 'p', "1", "Poisson ratio must be a number above -1 and below 0.5: 1"},
        BadValue{"RatioMinusOne", 'p', "-1", "Poisson ratio must be a number above -1 and below 0.5: -1"},
        BadValue{"RatioNaN", 'p', "nan", "Poisson ratio must be a number above -1 and below 0.5: nan"},
        BadValue{"RatioText", 'p', "0.3x", "Poisson ratio must be a number above -1 and below 0.5: 0.3x"},
        BadValue{"StepNegative", 't', "-1e-6", "Time step must be a finite number >= 0: -1e-06"},
        BadValue{"StepNaN", 't', "nan", "Time step must be a finite number >= 0: nan"},
        BadValue{"StepHuge", 't', "1e308", "Time step 1e+308 with Young's modulus 1e+10"},
        BadValue{"StepBeyondTheInertia", 't', "1e6", "times the inertia (at most 4.5036e+15"},
        BadValue{"StepEmpty", 't', "", "Time step must be a finite number >= 0: \"\"; keeping Time step 1e-06"}),
    [](const ::testing::TestParamInfo<BadValue>& testInfo) { return std::string(testInfo.param.name); });

TEST(SolidPrompts, GoodValuesTakeEffectAtTheNextStep) {
  Visualization v;
  Initialise(v);
  v.advance();
  ::testing::internal::CaptureStderr();
  Prompt(v, 'y', "2e9");
  // A negative ratio is allowed as long as it stays above -1.
  Prompt(v, 'p', "-0.5");
  Prompt(v, 't', "0");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(v.solid->youngsModulus, 2e9);
  EXPECT_EQ(v.solid->poissonRatio, -0.5);
  EXPECT_EQ(v.solid->timeStep, 0.);
  // The prompts only store the values and mark the solid; the next advance() uses them and clears
  // the flag.
  EXPECT_TRUE(v.solid->dirty);
  const std::vector<std::string> lines = InfoLines(v);
  EXPECT_EQ(lines[size_t(v.youngsModulusLine)], "Young's modulus: 2e+09");
  EXPECT_EQ(lines[size_t(v.poissonRatioLine)], "Poisson ratio: -0.5");
  EXPECT_EQ(lines[size_t(v.timeStepLine)], "Time-step: 0");
  // A zero step freezes the solid; a positive one lets it fall again.
  const Eigen::VectorXd frozen = v.solid->positions;
  v.advance();
  EXPECT_FALSE(v.solid->dirty);
  // The small tolerance leaves room for rounding in the step.
  EXPECT_LT((v.solid->positions - frozen).norm(), 1e-12) << "a step of zero length moves nothing";
  Prompt(v, 't', "1e-5");
  v.advance();
  // Measured from the same frozen positions: the zero step moved less than 1e-12, so this distance
  // comes from the last step.
  EXPECT_GT((v.solid->positions - frozen).norm(), 1e-6);
}

}  // namespace
