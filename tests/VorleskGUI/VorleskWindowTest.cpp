// The geodesic viewer in a real window under a private X server, driven with xdotool and checked through
// its sampling-mesh output ('o'), screenshots and console lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Fixtures/SurfaceMeshes.h"
#include "GuiHarness/GuiSession.h"
#include "Vorlesk/VorleskPly.h"

namespace {

using KorrinGui::Differences;
using KorrinGui::GuiSession;
using KorrinGui::Image;
using KorrinGui::PromptValue;
using Mesh = Fixtures::SurfaceMesh;
using Fixtures::Point3;
using VorleskFixtures::SampledMesh;

const std::string Exe = VORLESK_EXE;

bool NoErrors(GuiSession& session) { return session.err().find("[ERROR]") == std::string::npos; }

// t = h^2, h the mean edge length after the scaling to unit area.
std::string TimeFor(const Mesh& m) {
  const double h = Fixtures::MeanEdgeLength(m) / std::sqrt(Fixtures::Area(m));
  char text[64];
  std::snprintf(text, sizeof(text), "%.17g", h * h);
  return text;
}

// The window title as the regular expression the window search takes ("(", ")", ".", "]" escaped).
std::string Title(int degree, bool mg) {
  return "Vorlesk: Degree=" + std::to_string(degree) +
         (mg ? ", multigrid \\(V2\\.7\\)\\]" : ", direct \\(V2\\.7\\)\\]");
}

// Starts the viewer on the mesh and waits for its first frame.
bool Open(GuiSession& session, const Mesh& m, std::vector<std::string> options, int degree = 1, bool mg = false) {
  if (Exe.empty()) {
    ADD_FAILURE() << "Vorlesk is not built";
    return false;
  }
  VorleskFixtures::WritePly(session.path("mesh.ply"), m);
  std::vector<std::string> argv = {Exe, "--in", "mesh.ply", "--noHelp", "--degree", std::to_string(degree)};
  if (mg) argv.push_back("--mg");
  argv.insert(argv.end(), options.begin(), options.end());
  return session.start(argv) && session.waitForWindow(Title(degree, mg)) && session.screenshot("first.png");
}

// Opens the key's prompt, types the text and presses Enter (a leading '-' is sent as a key: xdotool would
// read it as an option).
bool Prompt(GuiSession& session, const std::string& key, const std::string& text) { return session.prompt(key, text); }

// Asks for the sampling mesh and reads it back.
SampledMesh Output(GuiSession& session, const std::string& name) {
  SampledMesh out;
  if (!Prompt(session, "o", name) || !session.waitForFile(name + ".ply")) return out;
  return VorleskFixtures::ReadSampledMesh(session.path(name + ".ply"));
}

// Distance of the samples that sit at the mesh's vertices, averaged per vertex (each vertex is a corner of
// several polygons, which do not share samples).
std::vector<double> VertexValues(const SampledMesh& s, const Mesh& m) {
  std::map<std::tuple<long, long, long>, unsigned> index;
  const auto key = [](const Point3& p) {
    return std::make_tuple(std::lround(p[0] * 1e9), std::lround(p[1] * 1e9), std::lround(p[2] * 1e9));
  };
  for (unsigned v = 0; v < m.vertices.size(); ++v) index[key(m.vertices[v])] = v;
  std::vector<double> sum(m.vertices.size(), 0), count(m.vertices.size(), 0);
  for (size_t i = 0; i < s.positions.size(); ++i) {
    const auto it = index.find(key(s.positions[i]));
    if (it == index.end()) continue;
    sum[it->second] += s.values[i];
    count[it->second] += 1;
  }
  for (size_t v = 0; v < sum.size(); ++v) sum[v] = count[v] > 0 ? sum[v] / count[v] : NAN;
  return sum;
}

double RmsAgainst(const std::vector<double>& computed, const std::vector<double>& exact) {
  const double top = *std::max_element(exact.begin(), exact.end());
  double e = 0;
  for (size_t i = 0; i < exact.size(); ++i) e += std::pow(computed[i] - exact[i] / top, 2);
  return std::sqrt(e / double(exact.size()));
}

void ExpectZeroAt(const SampledMesh& s, const Point3& source) {
  unsigned found = 0;
  for (size_t i = 0; i < s.positions.size(); ++i)
    if (Point3::Length(s.positions[i] - source) == 0) {
      EXPECT_NEAR(s.values[i], 0., 1e-12);
      ++found;
    }
  EXPECT_GT(found, 0u);
}

// Pixels whose colour is mostly red, mostly blue, or grey (all channels close) in the window.
struct Colours {
  long red = 0, blue = 0, grey = 0;
};
Colours Count(const Image& image) {
  Colours c;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const unsigned char* p = &image.rgb[3 * (size_t(y) * image.width + x)];
      if (p[0] > 100 && p[1] < 60 && p[2] < 60) c.red++;
      if (p[2] > 100 && p[0] < 60 && p[1] < 60) c.blue++;
      if (p[0] > 60 && p[0] < 250 && std::abs(p[0] - p[1]) < 8 && std::abs(p[1] - p[2]) < 8) c.grey++;
    }
  return c;
}

// Pixels that look white (every channel at least 240) between the leftmost and the rightmost pixel of the
// row that does not: white showing through the drawn shape. With the overlays off the shape is all that is
// not background.
long WhiteInsideTheShape(const Image& image) {
  const auto white = [&](int x, int y) {
    const unsigned char* p = image.at(x, y);
    return p[0] >= 240 && p[1] >= 240 && p[2] >= 240;
  };
  long n = 0;
  for (int y = 0; y < image.height; ++y) {
    int first = image.width, last = -1;
    for (int x = 0; x < image.width; ++x)
      if (!image.is(x, y, 255, 255, 255)) first = std::min(first, x), last = std::max(last, x);
    for (int x = first + 1; x < last; ++x) n += white(x, y);
  }
  return n;
}

struct FirstFrame {
  const char* name;
  std::string ply;  // a bundled mesh of data/, or "" for the cube-sphere (every normal facing the viewer)
  long minimumGrey;
};

void PrintTo(const FirstFrame& c, std::ostream* out) { *out << c.name; }

class VorleskFirstFrame : public ::testing::TestWithParam<FirstFrame> {};

// A lit surface never reaches the white of the background: the bundled flat meshes face the camera (and so
// the light) in the first frame, and the sphere shows the surface at every angle, its highlight included.
TEST_P(VorleskFirstFrame, ShowsALitSurfaceDarkerThanTheBackground) {
  const FirstFrame& c = GetParam();
  GuiSession session;
  std::vector<std::string> argv = {Exe, "--in", c.ply, "--noHelp", "--degree", "1"};
  if (c.ply.empty()) {
    VorleskFixtures::WritePly(session.path("sphere.ply"), Fixtures::CubeSphere(8));
    argv[2] = "sphere.ply";
  }
  ASSERT_TRUE(session.start(argv) && session.waitForWindow(Title(1, false)));
  Image shot;
  ASSERT_TRUE(session.key("F H I") && session.screenshot("first.png", &shot));
  EXPECT_GT(Count(shot).grey, c.minimumGrey);
  EXPECT_EQ(WhiteInsideTheShape(shot), 0);
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();
}

INSTANTIATE_TEST_SUITE_P(Meshes, VorleskFirstFrame,
                         ::testing::Values(FirstFrame{"QuadGrid8", KORRIN_SOURCE_DIR "/data/quadGrid8.ply", 30000},
                                           FirstFrame{"Polygons", KORRIN_SOURCE_DIR "/data/polygons.ply", 30000},
                                           FirstFrame{"CubeSphere", "", 30000}),
                         [](const ::testing::TestParamInfo<FirstFrame>& testInfo) {
                           return std::string(testInfo.param.name);
                         });

TEST(VorleskWindow, GridDistanceFromTheSourceConvergesAndShowsStripes) {
  std::vector<double> errors;
  for (unsigned n : {8u, 16u}) {
    GuiSession session;
    const Mesh m = Fixtures::QuadGrid(n);
    ASSERT_TRUE(Open(session, m, {"--time", TimeFor(m)}));
    Image plain;
    ASSERT_TRUE(KorrinGui::ReadPNG(session.path("first.png"), plain));
    // No source: untextured grey.
    const Colours before = Count(plain);
    EXPECT_EQ(before.red + before.blue, 0);

    const SampledMesh none = Output(session, "none");
    EXPECT_FALSE(none.hasValues);
    EXPECT_EQ(none.positions.size(), n * n * 5);

    ASSERT_TRUE(Prompt(session, "v", "0"));
    const SampledMesh s = Output(session, "grid");
    ASSERT_TRUE(s.hasValues);
    ExpectZeroAt(s, m.vertices[0]);
    for (double v : s.values) ASSERT_TRUE(std::isfinite(v) && v >= -1e-3 && v <= 1 + 1e-12);
    std::vector<double> exact;
    for (const Point3& p : m.vertices) exact.push_back(Point3::Length(p));
    errors.push_back(RmsAgainst(VertexValues(s, m), exact));

    Image bands;
    ASSERT_TRUE(session.screenshot("bands.png", &bands));
    const Colours after = Count(bands);
    EXPECT_GT(after.red, 5000);
    EXPECT_GT(after.blue, 5000);
    EXPECT_EQ(session.quit(), 0);
    EXPECT_TRUE(NoErrors(session)) << session.err();
  }
  EXPECT_LT(errors[1], errors[0]);
  EXPECT_LT(errors[1], 0.015);
}

TEST(VorleskWindow, SphereDistanceConverges) {
  std::vector<double> errors;
  for (unsigned n : {4u, 8u}) {
    GuiSession session;
    const Mesh m = Fixtures::CubeSphere(n);
    ASSERT_TRUE(Open(session, m, {"--time", TimeFor(m)}, 2, true));
    Image plain;
    ASSERT_TRUE(KorrinGui::ReadPNG(session.path("first.png"), plain));
    const Colours before = Count(plain);
    EXPECT_EQ(before.red + before.blue, 0);
    EXPECT_GT(before.grey, 10000) << "no source: a grey, shaded sphere";
    ASSERT_TRUE(Prompt(session, "v", "0"));
    // Multigrid passes converge; iterate a few more with '+'.
    for (int pass = 0; pass < 20; ++pass) ASSERT_TRUE(session.key("plus"));
    const SampledMesh s = Output(session, "sphere");
    ASSERT_TRUE(s.hasValues);
    ExpectZeroAt(s, m.vertices[0]);
    std::vector<double> exact;
    for (const Point3& p : m.vertices)
      exact.push_back(std::acos(std::max(-1., std::min(1., Point3::Dot(p, m.vertices[0])))));
    errors.push_back(RmsAgainst(VertexValues(s, m), exact));
    EXPECT_EQ(session.quit(), 0);
    EXPECT_TRUE(NoErrors(session)) << session.err();
  }
  EXPECT_LT(errors[1], errors[0]);
  EXPECT_LT(errors[1], 0.02);
}

// Runs one viewer on the mesh with the source set by 'v' and returns its output.
SampledMesh RunWithSource(const Mesh& m, const std::string& time, int source, std::vector<std::string> options,
                          int degree = 2, bool mg = false) {
  GuiSession session;
  options.push_back("--time");
  options.push_back(time);
  EXPECT_TRUE(Open(session, m, options, degree, mg));
  EXPECT_TRUE(Prompt(session, "v", std::to_string(source)));
  const SampledMesh s = Output(session, "out");
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();
  return s;
}

TEST(VorleskWindow, ScaleTranslationMirrorAndSolverChangeNothing) {
  const Mesh grid = Fixtures::QuadGrid(6);
  const std::string t = TimeFor(grid);
  Mesh moved = grid;
  for (Point3& p : moved.vertices) p = p * 250. + Point3(3., -2., 7.);
  const SampledMesh a = RunWithSource(grid, t, 3, {}), b = RunWithSource(moved, t, 3, {});
  ASSERT_EQ(a.values.size(), b.values.size());
  ASSERT_FALSE(a.values.empty());
  double worst = 0;
  for (size_t i = 0; i < a.values.size(); ++i) worst = std::max(worst, std::fabs(a.values[i] - b.values[i]));
  EXPECT_LE(worst, 1e-9);

  // Source 3 is the middle of the bottom row: x -> 1 - x maps the grid and the source onto themselves.
  std::map<std::pair<long, long>, std::vector<double>> at;
  for (size_t i = 0; i < a.positions.size(); ++i)
    at[{std::lround(a.positions[i][0] * 1e6), std::lround(a.positions[i][1] * 1e6)}].push_back(a.values[i]);
  for (const auto& [position, values] : at) {
    const auto mirror = at.find({1000000 - position.first, position.second});
    ASSERT_NE(mirror, at.end());
    EXPECT_NEAR(values.front(), mirror->second.front(), 1e-9);
  }

  const SampledMesh direct = RunWithSource(grid, t, 3, {"--coarseDim", "0"});
  const SampledMesh multigrid = RunWithSource(grid, t, 3, {"--coarseDim", "0"}, 2, true);
  ASSERT_EQ(direct.values.size(), multigrid.values.size());
  worst = 0;
  for (size_t i = 0; i < direct.values.size(); ++i)
    worst = std::max(worst, std::fabs(direct.values[i] - multigrid.values[i]));
  EXPECT_LE(worst, 1e-9);
}

TEST(VorleskWindow, ShiftClickPicksTheVertexUnderThePointerAndTheBackgroundClearsIt) {
  GuiSession session;
  const unsigned n = 8;
  const Mesh m = Fixtures::QuadGrid(n);
  ASSERT_TRUE(Open(session, m, {"--time", TimeFor(m)}));
  // The view is framed on the box centre, (0.5, 0.5, 0): the grid's middle vertex.
  ASSERT_TRUE(session.mouseMove(256, 256));
  ASSERT_TRUE(session.xdotool({"keydown", "shift", "click", "1", "keyup", "shift"}, 10));
  const SampledMesh picked = Output(session, "picked");
  ASSERT_TRUE(picked.hasValues);
  ExpectZeroAt(picked, m.vertices[(n / 2) * (n + 1) + n / 2]);

  ASSERT_TRUE(Prompt(session, "v", "5"));
  const SampledMesh typed = Output(session, "typed");
  ExpectZeroAt(typed, m.vertices[5]);

  ASSERT_TRUE(session.mouseMove(5, 250));
  ASSERT_TRUE(session.xdotool({"keydown", "shift", "click", "1", "keyup", "shift"}, 10));
  const SampledMesh cleared = Output(session, "cleared");
  EXPECT_FALSE(cleared.hasValues);
  EXPECT_FALSE(cleared.positions.empty());
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();
}

TEST(VorleskWindow, BadPromptValuesWarnAndLeaveThePictureAndTheInfoLinesAsTheyWere) {
  GuiSession session;
  const Mesh m = Fixtures::QuadGrid(4);
  ASSERT_TRUE(Open(session, m, {"--time", TimeFor(m)}));
  ASSERT_TRUE(Prompt(session, "v", "2"));
  // The frame rate changes by itself; the help and the info lines stay in the picture.
  ASSERT_TRUE(session.key("F"));
  Image before;
  ASSERT_TRUE(session.screenshot("before.png", &before));
  const std::vector<std::vector<PromptValue>> groups = {
      {{"t", "0", "Diffusion time must be a number > 0 and at most 1e+08 (unit area): 0; keeping 0.0625"},
       {"t", "1e308", "(unit area): 1e+308; keeping"},
       {"t", "-1", "(unit area): -1; keeping"},
       {"t", "nan", "(unit area): nan; keeping"},
       {"t", "abc", "(unit area): abc; keeping"},
       {"t", "", "(unit area): \"\"; keeping"},
       {"t", "1e-300", "Diffusion time 1e-300 is too small for this mesh"}},
      {{"v", "-5", "Source vertex is not a vertex: -5 (vertices are numbered from 0)"},
       {"v", "25", "Source index excceeds number of vertices: 25 >= 25"},
       {"v", "4294967291", "Source index excceeds number of vertices: 4294967291 >= 25"},
       {"v", "abc", "Source vertex is not a number: abc"}},
      {{"n", "5",
        "Unsupported number of integration samples: 5 (valid options are 1, 3, 4, 6, 7, 12, 13, 24, 27, or 32)"},
       {"n", "-1", "Unsupported number of integration samples: -1 (valid"}},
      {{"r", "0", "Resolution must be positive: 0"},
       {"r", "-3", "Resolution must be positive: -3"},
       {"r", "100000", "Resolution too large: 100000"}},
      {{"o", "", "Output mesh needs a file name"},
       {"o", "missing/folder/out",
        "Failed to open file for writing: missing/folder/out.ply (No such file or directory)"},
       {"i", "shot.ppm", "No image format for the name: shot.ppm (the extension must be .png, .jpg, .jpeg or .bmp)"},
       {"2", "missing.cam", "Failed to open file for reading: missing.cam (No such file or directory)"}}};
  KorrinGui::ExpectRefusedLeavingThePicture(session, before, groups);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(KorrinGui::FileExists(session.path(".ply")));
  EXPECT_FALSE(KorrinGui::FileExists(session.path("shot.ppm")));

  // Still the resolution 1 mesh with the source 2, and a finite distance everywhere.
  const SampledMesh s = Output(session, "after");
  ASSERT_TRUE(s.hasValues);
  EXPECT_EQ(s.positions.size(), 16u * 5);
  for (double v : s.values) EXPECT_TRUE(std::isfinite(v));
  ExpectZeroAt(s, m.vertices[2]);
  // The good values still work: 'r' within bounds replaces the sampling mesh and keeps the values, 't'
  // and 'n' change the picture.
  ASSERT_TRUE(Prompt(session, "r", "3"));
  const SampledMesh finer = Output(session, "finer");
  EXPECT_EQ(finer.positions.size(), 16u * (4 * 6 + 1));
  EXPECT_TRUE(finer.hasValues);
  Image finerImage, longer;
  ASSERT_TRUE(session.screenshot("finer.png", &finerImage));
  ASSERT_TRUE(Prompt(session, "t", "0.5"));
  ASSERT_TRUE(session.screenshot("longer.png", &longer));
  EXPECT_GT(Differences(finerImage, longer), 0) << "a new time, a new picture";
  // A camera written and read back.
  ASSERT_TRUE(Prompt(session, "1", "view.cam"));
  ASSERT_TRUE(session.waitForFile("view.cam"));
  ASSERT_TRUE(Prompt(session, "2", "view.cam"));
  EXPECT_TRUE(session.running());
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();
}

}  // namespace
