// The geodesic viewer's class without a window (it is built before the window exists): its key table and
// info lines, the key commands through the framework's key handler, refused prompt values, the diffusion
// time hint and the camera files.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/SurfaceMeshes.h"
#include "Fixtures/TempFolder.h"
#include "Vorlesk/VorleskVisualization.h"

namespace {

using Mesh = Fixtures::SurfaceMesh;
using Point3 = Korrin::Point<double, 3>;
using Direct = Korrin::VorleskVisualization<1, 0>;
using Multigrid = Korrin::VorleskVisualization<1, 1>;

// A 4 x 4 grid: h = 1/4 at unit area, so h^2 = 0.0625 and the default time 1e-3 is well below it.
const Mesh Grid = Fixtures::QuadGrid(4);
const double GridH2 = 0.0625;

// Builds a viewer with no source vertex yet, owned by the returned pointer. Each call gives an
// independent viewer from the same mesh and settings, so a test can build two and compare them.
// The default time equals the grid's h^2, which keeps the diffusion time hint quiet unless a test
// passes a smaller value.
template <class V>
std::unique_ptr<V> Make(double time = GridH2, const Mesh& m = Grid) {
  return std::unique_ptr<V>(new V(m.vertices, m.polygons, 1, time, 1e-8, 0, 512, 512));
}

// Keys go through the framework's handler, as GLUT's callback sends them; a prompt gets its text and Enter.
template <class V>
void Press(V& v, char key) {
  v.handleKey(static_cast<unsigned char>(key), 0, 0, 0);
}
// Opens the key's prompt, types the text one key at a time and ends it with Enter (13). Empty text
// sends Enter alone, which is how the tests submit an empty value. The assertions return from this
// helper only, so after a failure the calling test still runs on.
template <class V>
void Prompt(V& v, char key, const std::string& text) {
  Press(v, key);
  // The prompt has to be open before the text is typed: otherwise its characters would act as
  // commands, such as the 'c' of "abc" toggling the colour.
  ASSERT_NE(v.promptCallBack, nullptr) << "'" << key << "' opens a prompt";
  for (char c : text) Press(v, c);
  Press(v, 13);
  // A closed prompt is expected after refused values too, so the next key is a command again.
  ASSERT_EQ(v.promptCallBack, nullptr);
}

// Copies the text behind the viewer's line pointers, so a list taken before a key can be compared
// with one taken after it, even if the viewer rewrites its buffers in between.
template <class V>
std::vector<std::string> InfoLines(const V& v) {
  std::vector<std::string> lines;
  for (const char* line : v.info) lines.push_back(line);
  return lines;
}

// Compares the table by position, so a binding added, removed or moved in the viewer needs the
// same change here. An empty prompt string marks a key that acts at once.
TEST(VorleskVisualization, KeyTableFollowsTheFrameworkRowsInOrder) {
  const auto v = Make<Direct>();
  struct Row {
    char key;
    const char* description;
    const char* prompt;
  };
  const Row rows[] = {{'2', "read camera", "Camera"},
                      {'1', "write camera", "Camera"},
                      {'[', "decrease stripes", ""},
                      {']', "increase stripes", ""},
                      {'n', "set quadrature samples", "Quadrature samples"},
                      {'r', "set refinement resolution", "Refinement resolution"},
                      {'t', "set diffusion time", "Diffusion time"},
                      {'v', "set source vertex", "Source vertex"},
                      {'+', "advance iteration", ""},
                      {' ', "toggle iteration", ""},
                      {'T', "toggle stripes", ""},
                      {'e', "cycle edges", ""},
                      {'g', "toggle Geodesic", ""},
                      {'c', "toggle color", ""},
                      {'l', "toggle light", ""},
                      {'o', "output mesh", "File name"}};
  // The literal is split because a hex escape takes in as many hex digits as follow: in "\x03FH"
  // the F would become part of the escape. Joined at run time, this gives seven keys: Escape,
  // Ctrl-C, F, H, I, i and C.
  const std::string framework = std::string("\x1b\x03") + "FHIiC";
  // Fatal, because the loops below index the table: 7 framework rows and 16 viewer rows make 23.
  ASSERT_EQ(v->callBacks.size(), framework.size() + 16);
  for (size_t k = 0; k < framework.size(); ++k) EXPECT_EQ(v->callBacks[k].key, framework[k]) << k;
  for (size_t k = 0; k < 16; ++k) {
    const auto& binding = v->callBacks[framework.size() + k];
    EXPECT_EQ(binding.key, rows[k].key) << k;
    EXPECT_STREQ(binding.description, rows[k].description) << rows[k].key;
    EXPECT_STREQ(binding.prompt, rows[k].prompt) << rows[k].key;
    EXPECT_FALSE(binding.alt || binding.ctrl) << rows[k].key;
  }
}

TEST(VorleskVisualization, InfoLinesBeforeAndAfterASource) {
  const auto direct = Make<Direct>();
  // Bottom line first: the box lists them upward.
  std::vector<std::string> lines = InfoLines(*direct);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Quadrature samples: 12\n");
  EXPECT_EQ(lines[1], "Source vertex: -1\n");
  EXPECT_EQ(lines[2], "Diffusion time: 6.25e-02");
  // Without a source nothing has been solved, so these two lines end at the colon. Once a source
  // is set they go on with a space and a measured time.
  EXPECT_EQ(lines[3], "Solve time:");
  EXPECT_EQ(lines[4], "Constraint time:");
  // Times differ from run to run, so only the start of the line is compared: rfind with position 0
  // finds a match at the beginning or not at all.
  EXPECT_EQ(lines[5].rfind("System time: ", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6], "Nodes: " + std::to_string(direct->coarseNodes()));
  Prompt(*direct, 'v', "7");
  lines = InfoLines(*direct);
  EXPECT_EQ(lines[1], "Source vertex: 7\n");
  EXPECT_EQ(lines[3].rfind("Solve time: ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4].rfind("Constraint time: ", 0), 0u) << lines[4];

  // The multigrid viewer puts its V-cycle count at the bottom, index 0, which moves the seven
  // lines of the direct viewer up by one.
  const auto multigrid = Make<Multigrid>();
  lines = InfoLines(*multigrid);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "V-Cycles:");
  Prompt(*multigrid, 'v', "7");
  // Setting the source already runs one pass, so the count is 1 here and '+' brings it to 2.
  EXPECT_EQ(std::string(multigrid->info[0]), "V-Cycles: 1");
  Press(*multigrid, '+');
  EXPECT_EQ(std::string(multigrid->info[0]), "V-Cycles: 2");
}

// What one key does to a direct viewer with source 7; `check` compares the state after the key with a
// copy of the state before it.
struct KeyCase {
  const char* name;
  char key;
  // Null and "" differ: null presses the key alone, while "" would open the prompt and press
  // Enter.
  const char* text;  // null: no prompt
  // Runs after both viewers have their source and before the key, to start from a limit or a
  // chosen state. May be empty.
  std::function<void(Direct& before, Direct& after)> setUp;
  std::function<void(const Direct& before, const Direct& after)> check;
};

class VorleskKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(VorleskKeys, ChangeWhatTheyNameAndNothingElse) {
  const KeyCase& c = GetParam();
  // The state before the key is a twin viewer rather than a real copy: both are built and given
  // source 7 the same way, and only `after` gets the key. A setUp that moves a compared value must
  // therefore set it in both, as the stripe limits do.
  const auto before = Make<Direct>(), after = Make<Direct>();
  for (Direct* v : {before.get(), after.get()}) Prompt(*v, 'v', "7");
  if (c.setUp) c.setUp(*before, *after);
  if (c.text)
    Prompt(*after, c.key, c.text);
  else
    Press(*after, c.key);
  c.check(*before, *after);
}

// Largest absolute difference between two vectors of the same, nonzero length; 0 means no entry
// changed.
double Change(const Eigen::VectorXd& a, const Eigen::VectorXd& b) { return (a - b).cwiseAbs().maxCoeff(); }

// The stripe exponent runs against the stripe count: '[' raises it for fewer stripes and stops at
// 12, ']' lowers it for more and stops at 0. The edge mode goes from 0 to 1 on the first press and
// wraps from 2 back to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, VorleskKeys,
    ::testing::Values(
        KeyCase{"FewerStripes", '[', nullptr, nullptr,
                [](const Direct& b, const Direct& a) { EXPECT_EQ(a.stripeExponent, b.stripeExponent + 1); }},
        KeyCase{"FewerStripesStopsAtTwelve", '[', nullptr,
                [](Direct& b, Direct& a) { b.stripeExponent = a.stripeExponent = 12; },
                [](const Direct&, const Direct& a) { EXPECT_EQ(a.stripeExponent, 12); }},
        KeyCase{"MoreStripes", ']', nullptr, nullptr,
                [](const Direct& b, const Direct& a) { EXPECT_EQ(a.stripeExponent, b.stripeExponent - 1); }},
        KeyCase{"MoreStripesStopsAtZero", ']', nullptr,
                [](Direct& b, Direct& a) { b.stripeExponent = a.stripeExponent = 0; },
                [](const Direct&, const Direct& a) { EXPECT_EQ(a.stripeExponent, 0); }},
        KeyCase{"StripesOrRamp", 'T', nullptr, nullptr,
                [](const Direct& b, const Direct& a) { EXPECT_NE(a.useStripes, b.useStripes); }},
        KeyCase{"HeatOrDistance", 'g', nullptr, nullptr,
                [](const Direct& b, const Direct& a) { EXPECT_NE(a.showGeodesic, b.showGeodesic); }},
        KeyCase{"EdgesCycle", 'e', nullptr, [](Direct&, Direct& a) { a.edgeMode = 2; },
                [](const Direct&, const Direct& a) { EXPECT_EQ(a.edgeMode, 0); }},
        KeyCase{"EdgesOutlines", 'e', nullptr, nullptr,
                [](const Direct&, const Direct& a) { EXPECT_EQ(a.edgeMode, 1); }},
        KeyCase{"Light", 'l', nullptr, nullptr,
                [](const Direct& b, const Direct& a) { EXPECT_NE(a.useLight, b.useLight); }},
        KeyCase{"IterationToggle", ' ', nullptr, nullptr,
                [](const Direct&, const Direct& a) { EXPECT_TRUE(a.iterate); }},
        KeyCase{"AdvanceWithTheDirectSolverOnlyStopsIterating", '+', nullptr,
                [](Direct&, Direct& a) { a.iterate = true; },
                [](const Direct& b, const Direct& a) {
                  // setUp turned iterating on in `after` alone, so a false here comes from the
                  // key.
                  EXPECT_FALSE(a.iterate);
                  EXPECT_EQ(Change(a.d, b.d), 0.) << "the direct pass is exact: nothing to advance";
                }},
        KeyCase{"SevenPointRule", 'n', "7", nullptr,
                [](const Direct& b, const Direct& a) {
                  EXPECT_EQ(a.quadratureSamples, 7);
                  EXPECT_EQ(std::string(a.info[size_t(a.quadratureSamplesInfo)]), "Quadrature samples: 7\n");
                  EXPECT_GT(Change(a.d, b.d), 0.) << "a new pass with the new rule";
                  // The distance at the source's own node is exactly 0, not merely small.
                  // fullVertexNodes leads from mesh vertex 7 to its entry in d.
                  EXPECT_EQ(a.d[a.fullVertexNodes[7]], 0.);
                }},
        KeyCase{"LongerTime", 't', "0.25", nullptr,
                [](const Direct& b, const Direct& a) {
                  // 0.25 is exact in binary, so the typed text must give this very value. It is 4
                  // h^2 on this grid, far enough from the starting time to change the heat
                  // visibly.
                  EXPECT_EQ(a.diffusionTime, 0.25);
                  EXPECT_EQ(std::string(a.info[size_t(a.diffusionTimeInfo)]), "Diffusion time: 2.50e-01");
                  EXPECT_GT(Change(a.u, b.u), 1e-3) << "a new heat solve";
                  EXPECT_EQ(a.d[a.fullVertexNodes[7]], 0.);
                  // Distances are scaled so that the farthest node is exactly 1, and a new time
                  // must keep that scaling.
                  EXPECT_EQ(a.d.maxCoeff(), 1.);
                }}),
    [](const ::testing::TestParamInfo<KeyCase>& testInfo) { return std::string(testInfo.param.name); });

// A prompt value that must be refused: the warning's text, and nothing changes.
struct Refusal {
  const char* name;
  char key;
  const char* text;
  // A fragment searched for in the error output, so a case can give just the part that shows the
  // refused value.
  const char* warning;
};

class VorleskRefusals : public ::testing::TestWithParam<Refusal> {};

// Takes a record of the viewer with a source set, enters the bad value and compares. The source
// comes first so that there is a solution in u and d which a wrongly accepted value could disturb.
TEST_P(VorleskRefusals, WarnAndChangeNothing) {
  const Refusal& c = GetParam();
  const auto v = Make<Direct>();
  Prompt(*v, 'v', "7");
  const std::vector<std::string> lines = InfoLines(*v);
  // Full copies of the solution, since the viewer's own vectors may be overwritten by a new solve.
  const Eigen::VectorXd u = v->u, d = v->d;
  const double time = v->diffusionTime;
  const size_t samples = v->samplePoints.size();
  ::testing::internal::CaptureStderr();
  // Capturing begins after the source is set, so the warning found below belongs to this prompt.
  Prompt(*v, c.key, c.text);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[WARNING]"), std::string::npos) << err;
  EXPECT_NE(err.find(c.warning), std::string::npos) << err;
  EXPECT_EQ(InfoLines(*v), lines);
  EXPECT_EQ(v->sourceVertex, 7);
  EXPECT_EQ(v->diffusionTime, time);
  EXPECT_EQ(v->quadratureSamples, 12);
  // A changed resolution would show in the number of sample points.
  EXPECT_EQ(v->samplePoints.size(), samples);
  EXPECT_EQ(Change(v->u, u), 0.);
  EXPECT_EQ(Change(v->d, d), 0.);
}

// The grid has 5 x 5 = 25 vertices, so 25 is the first index past the end. 4294967296 is 2^32,
// which would wrap to the valid vertex 0 if cut to 32 bits. "0.1s" and "12x" begin with good
// numbers, so the whole text has to be read. 1e-300 is within the stated bounds and is refused by
// a separate check against the mesh.
INSTANTIATE_TEST_SUITE_P(
    Cases, VorleskRefusals,
    ::testing::Values(
        Refusal{"TimeZero", 't', "0", "Diffusion time must be a number > 0 and at most 1e+08 (unit area): 0"},
        Refusal{"TimeHuge", 't', "1e308", "Diffusion time must be a number > 0 and at most 1e+08 (unit area): 1e+308"},
        Refusal{"TimeNegative", 't', "-1", "at most 1e+08 (unit area): -1"},
        Refusal{"TimeNaN", 't', "nan", "at most 1e+08 (unit area): nan"},
        Refusal{"TimeText", 't', "abc", "at most 1e+08 (unit area): abc"},
        Refusal{"TimeEmpty", 't', "", "at most 1e+08 (unit area): \"\""},
        Refusal{"TimeTrailingText", 't', "0.1s", "at most 1e+08 (unit area): 0.1s"},
        Refusal{"TimeBelowRounding", 't', "1e-300", "is too small for this mesh"},
        Refusal{"SourceNegative", 'v', "-5", "Source vertex is not a vertex: -5"},
        Refusal{"SourcePastTheEnd", 'v', "25", "Source index excceeds number of vertices: 25 >= 25"},
        Refusal{"SourceHuge", 'v', "4294967296", "Source index excceeds number of vertices: 4294967296 >= 25"},
        Refusal{"SourceText", 'v', "abc", "Source vertex is not a number: abc"},
        Refusal{"SourceEmpty", 'v', "", "Source vertex is not a number: \"\""},
        Refusal{"RuleFive", 'n', "5", "Unsupported number of integration samples: 5 (valid options are 1, 3, 4"},
        Refusal{"RuleNegative", 'n', "-1", "Unsupported number of integration samples: -1 "},
        Refusal{"RuleText", 'n', "12x", "Unsupported number of integration samples: 12x "},
        Refusal{"ResolutionZero", 'r', "0", "Resolution must be positive: 0"},
        Refusal{"ResolutionText", 'r', "two", "Resolution must be positive: two"},
        Refusal{"ResolutionHuge", 'r', "100000", "Resolution too large: 100000"},
        Refusal{"MeshWithoutName", 'o', "", "Output mesh needs a file name"},
        Refusal{"MeshInAMissingFolder", 'o', "missing/folder/out",
                "Failed to open file for writing: missing/folder/out.ply (No such file or directory)"},
        Refusal{"CameraMissing", '2', "missing.cam",
                "Failed to open file for reading: missing.cam (No such file or directory)"}),
    [](const ::testing::TestParamInfo<Refusal>& testInfo) { return std::string(testInfo.param.name); });

TEST(VorleskVisualization, HintsWhenTheTimeIsWellBelowTheMeshScale) {
  const std::string hint = "Hint: diffusion time 0.001 is well below this mesh's h^2 = 0.0625";
  ::testing::internal::CaptureStdout();
  // The constructor itself prints the hint: 0.001 / 0.0625 is 0.016 h^2.
  const auto coarse = Make<Direct>(1e-3);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(hint), std::string::npos) << out;

  ::testing::internal::CaptureStdout();
  // One capture covers both the constructor at h^2 and the prompt after it, so neither may print a
  // hint.
  const auto fine = Make<Direct>(GridH2);
  Prompt(*fine, 't', "0.01");  // 0.16 h^2: close enough
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Hint:"), std::string::npos) << out;

  ::testing::internal::CaptureStdout();
  Prompt(*fine, 't', "0.001");
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(hint), std::string::npos) << out;
  EXPECT_EQ(fine->diffusionTime, 1e-3) << "a hint, not a refusal";
}

// Camera files: '1' writes the active camera, '2' reads a file into the active camera.
TEST(VorleskVisualization, CameraFilesRoundTripIntoTheActiveCamera) {
  const Fixtures::TempFolder folder;
  const std::string file = folder.file("view.cam");
  const auto v = Make<Direct>();
  Press(*v, 'A');  // turn the perspective camera away from its start
  // A copy by value, which the later keys do not move.
  const Korrin::Camera written = v->perspectiveCamera;
  Prompt(*v, '1', file);
  ASSERT_FALSE(Fixtures::readFile(file).empty());
  // Moves the camera away from what was written; without this, a read that did nothing would pass.
  Press(*v, 'Z');
  Press(*v, 'Q');
  Prompt(*v, '2', file);
  // The tolerance leaves room for the rounding of numbers stored as text.
  for (auto member : {&Korrin::Camera::position, &Korrin::Camera::forward, &Korrin::Camera::up, &Korrin::Camera::right})
    EXPECT_LT(Korrin::Length(v->perspectiveCamera.*member - written.*member), 1e-5);

  // With the orthographic camera active, the same file lands there and the perspective one stays.
  Press(*v, 'Q');
  // Taken after another 'Q', so this camera differs from the file and a read into the wrong camera
  // would show.
  const Korrin::Camera perspective = v->perspectiveCamera;
  Press(*v, 'C');
  ASSERT_EQ(v->cameraType, 0);
  Prompt(*v, '2', file);
  EXPECT_LT(Korrin::Length(v->orthographicCamera.position - written.position), 1e-5);
  EXPECT_EQ(v->perspectiveCamera.position, perspective.position);
  EXPECT_EQ(v->perspectiveCamera.forward, perspective.forward);
  // And '1' writes the active (orthographic) camera.
  Prompt(*v, '1', folder.file("ortho.cam"));
  // The orthographic camera was just read from this file, so writing it must give the same text
  // again.
  EXPECT_EQ(Fixtures::readFile(folder.file("ortho.cam")), Fixtures::readFile(file));
}

TEST(VorleskVisualization, BadCameraFilesLeaveTheCameraAsItWas) {
  const Fixtures::TempFolder folder;
  // File names and contents. A good file has four rows of three numbers: position, forward, up and
  // right. These are empty, end after two rows, hold no numbers, hold an infinite position or hold
  // a forward direction of length zero.
  const char* const files[][2] = {{"empty.cam", ""},
                                  {"short.cam", "1 2 3\n0 0 -1\n"},
                                  {"text.cam", "camera\n"},
                                  {"infinite.cam", "inf 0 0\n0 0 -1\n0 1 0\n1 0 0\n"},
                                  {"zero.cam", "0 0 5\n0 0 0\n0 1 0\n1 0 0\n"}};
  const auto v = Make<Direct>();
  const Korrin::Camera start = v->perspectiveCamera;
  for (const auto& f : files) {
    ASSERT_TRUE(Fixtures::writeFile(folder.file(f[0]), f[1]));
    ::testing::internal::CaptureStderr();
    Prompt(*v, '2', folder.file(f[0]));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to read camera from: "), std::string::npos) << f[0] << ": " << err;
    // Compared exactly, because a file must be accepted whole or not at all: short.cam has a
    // readable position, 1 2 3, which must not reach the camera before the missing rows are
    // noticed.
    EXPECT_EQ(v->perspectiveCamera.position, start.position) << f[0];
    EXPECT_EQ(v->perspectiveCamera.forward, start.forward) << f[0];
    EXPECT_EQ(v->perspectiveCamera.up, start.up) << f[0];
    EXPECT_EQ(v->perspectiveCamera.right, start.right) << f[0];
  }
}

}  // namespace
