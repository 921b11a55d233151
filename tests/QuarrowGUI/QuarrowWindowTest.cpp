// Quarrow in a real window: start-up, drawing passes, gravity and locks, reset, prompts, exit.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "GuiHarness/GuiSession.h"

namespace {

using KorrinGui::Differences;
using KorrinGui::GuiSession;
using KorrinGui::Image;
using KorrinGui::PromptValue;

const std::string Quarrow = QUARROW_EXE;

/// An OVM box of nx x ny x nz unit-spaced cubes over [0, nx] x [0, ny] x [0, nz] (scaled by `size`).
/// Cells with index in `inward` list their faces inward (their half-faces reversed), so that their
/// boundary faces show the other side's colour.
std::string BoxOvm(int nx, int ny, int nz, double size, const std::vector<int>& inward = {}) {
  const auto vertex = [&](int i, int j, int k) { return (k * (ny + 1) + j) * (nx + 1) + i; };
  std::vector<std::vector<int>> faces;
  std::vector<std::vector<int>> cells;
  std::ostringstream out;
  out << "OVM ASCII\nVertices\n" << (nx + 1) * (ny + 1) * (nz + 1) << "\n";
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) out << i * size << " " << j * size << " " << k * size << "\n";
  // Faces as vertex cycles, merged by their vertex set; each cell's six outward cycles.
  std::vector<std::vector<int>> edges;
  const auto edgeIndex = [&](int a, int b) -> int {  // half-edge from a to b
    for (size_t e = 0; e < edges.size(); ++e) {
      if (edges[e][0] == a && edges[e][1] == b) return static_cast<int>(2 * e);
      if (edges[e][0] == b && edges[e][1] == a) return static_cast<int>(2 * e + 1);
    }
    edges.push_back({a, b});
    return static_cast<int>(2 * (edges.size() - 1));
  };
  std::vector<std::vector<int>> faceCycles;
  const auto halfFace = [&](std::vector<int> cycle) -> int {
    std::vector<int> key = cycle;
    std::sort(key.begin(), key.end());
    for (size_t f = 0; f < faceCycles.size(); ++f) {
      std::vector<int> other = faceCycles[f];
      std::sort(other.begin(), other.end());
      if (other == key) return static_cast<int>(2 * f + 1);  // the second cell sees it reversed
    }
    faceCycles.push_back(cycle);
    return static_cast<int>(2 * (faceCycles.size() - 1));
  };
  int cell = 0;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i, ++cell) {
        const int v[8] = {vertex(i, j, k),         vertex(i + 1, j, k),        vertex(i, j + 1, k),
                          vertex(i + 1, j + 1, k), vertex(i, j, k + 1),        vertex(i + 1, j, k + 1),
                          vertex(i, j + 1, k + 1), vertex(i + 1, j + 1, k + 1)};
        const std::vector<std::vector<int>> outward = {{v[0], v[2], v[3], v[1]}, {v[4], v[5], v[7], v[6]},
                                                       {v[0], v[1], v[5], v[4]}, {v[2], v[6], v[7], v[3]},
                                                       {v[0], v[4], v[6], v[2]}, {v[1], v[3], v[7], v[5]}};
        std::vector<int> halfFaces;
        for (const auto& cycle : outward) {
          int h = halfFace(cycle);
          if (std::find(inward.begin(), inward.end(), cell) != inward.end()) h ^= 1;
          halfFaces.push_back(h);
        }
        cells.push_back(halfFaces);
      }
  std::vector<std::vector<int>> faceEdges;
  for (const auto& cycle : faceCycles) {
    std::vector<int> hes;
    for (size_t c = 0; c < cycle.size(); ++c) hes.push_back(edgeIndex(cycle[c], cycle[(c + 1) % cycle.size()]));
    faceEdges.push_back(hes);
  }
  out << "Edges\n" << edges.size() << "\n";
  for (const auto& e : edges) out << e[0] << " " << e[1] << "\n";
  out << "Faces\n" << faceEdges.size() << "\n";
  for (const auto& f : faceEdges) {
    out << f.size();
    for (int h : f) out << " " << h;
    out << "\n";
  }
  out << "Polyhedra\n" << cells.size() << "\n";
  for (const auto& c : cells) {
    out << c.size();
    for (int h : c) out << " " << h;
    out << "\n";
  }
  return out.str();
}

/// Pixels of the lit surface: neither white nor grey nor black, red above blue (front) or blue above red.
long Front(const Image& image) {
  long n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const unsigned char* p = image.at(x, y);
      n += p[0] > p[2] + 10;
    }
  return n;
}
long Back(const Image& image) {
  long n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const unsigned char* p = image.at(x, y);
      n += p[2] > p[0] + 10;
    }
  return n;
}

/// Mean row of the pixels that are not white (the drawn shape, with the overlays off).
double MeanRow(const Image& image) {
  double sum = 0, count = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (!image.is(x, y, 255, 255, 255)) sum += y, ++count;
  return count ? sum / count : -1;
}

/// The window title as the harness's search pattern (an extended regular expression of the whole title).
std::string Exactly(const std::string& title) {
  std::string pattern;
  for (char c : title) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

bool NoErrors(GuiSession& session) { return session.err().find("[ERROR]") == std::string::npos; }

const char* const DirectTitle = "Deformable Polyhedral Mesh Viewer: Degree=1, direct (V2.7)]";

TEST(QuarrowWindow, StartUpFrontAndBackColoursAndTheFaceToggle) {
  if (Quarrow.empty()) GTEST_SKIP() << "Quarrow is not built";
  GuiSession session;
  // Two cubes, the second listing its faces inward: from outside, the first shows its faces' back side
  // and the second their front side.
  ASSERT_TRUE(Fixtures::writeFile(session.path("box.ovm"), BoxOvm(2, 1, 1, 0.5, {1})));
  ASSERT_TRUE(session.start({Quarrow, "--in", "box.ovm", "--degree", "1", "--refine", "4"}));
  ASSERT_TRUE(session.waitForWindow(Exactly(DirectTitle)));
  const std::string out = session.out();
  EXPECT_NE(out.find("|    [Left Mouse]:           rotate     |"), std::string::npos) << out;
  EXPECT_NE(out.find("Got deformable solid system matrices: "), std::string::npos) << out;
  // The first view sees one face of each cube straight on, facing the light: lit, not white.
  ASSERT_TRUE(session.key("F H I"));
  Image straight, first, noFaces;
  ASSERT_TRUE(session.screenshot("straight.png", &straight));
  EXPECT_GT(Front(straight), 2000);
  EXPECT_GT(Back(straight), 2000);
  // Turned so that three faces of each are seen at an angle.
  ASSERT_TRUE(session.key("A"));
  ASSERT_TRUE(session.screenshot("first.png", &first));
  EXPECT_GT(Front(first), 2000);
  EXPECT_GT(Back(first), 2000);
  ASSERT_TRUE(session.key("f"));
  ASSERT_TRUE(session.screenshot("nofaces.png", &noFaces));
  EXPECT_EQ(Front(noFaces), 0);
  EXPECT_EQ(Back(noFaces), 0);
  EXPECT_GT(noFaces.width * noFaces.height - noFaces.count(0, 0, noFaces.width, noFaces.height, 255, 255, 255), 1000)
      << "the edges stay";
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();
}

TEST(QuarrowWindow, GravityMovesTheSurfaceDownWhileLockedPointsStayAndResetRestores) {
  if (Quarrow.empty()) GTEST_SKIP() << "Quarrow is not built";
  GuiSession session;
  ASSERT_TRUE(Fixtures::writeFile(session.path("box.ovm"), BoxOvm(2, 2, 2, 0.5)));
  ASSERT_TRUE(session.start({Quarrow, "--in", "box.ovm", "--degree", "1", "--refine", "2", "--lock"}));
  ASSERT_TRUE(session.waitForWindow(Exactly(DirectTitle)));
  ASSERT_TRUE(session.key("F H I A"));
  Image first, points, afterSteps, pointsAfter, reset;
  ASSERT_TRUE(session.screenshot("first.png", &first));
  ASSERT_TRUE(session.key("b e f"));  // only the locked points
  ASSERT_TRUE(session.screenshot("points.png", &points));
  ASSERT_TRUE(session.key("b e f"));
  for (int k = 0; k < 20; ++k) ASSERT_TRUE(session.key("plus"));
  ASSERT_TRUE(session.screenshot("steps.png", &afterSteps));
  ASSERT_TRUE(session.key("b e f"));
  ASSERT_TRUE(session.screenshot("pointsAfter.png", &pointsAfter));
  ASSERT_TRUE(session.key("b e f r"));
  ASSERT_TRUE(session.screenshot("reset.png", &reset));

  const long black = points.count(0, 0, points.width, points.height, 0, 0, 0);
  EXPECT_GT(black, 100) << "the locked vertices are drawn";
  EXPECT_EQ(Differences(points, pointsAfter), 0) << "the locked points stay";
  // Image rows grow downward: the surface's mean row grows as it falls.
  EXPECT_GT(MeanRow(afterSteps), MeanRow(first) + 3);
  EXPECT_EQ(Differences(first, reset), 0) << "'r' restores the first image";
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();
}

TEST(QuarrowWindow, WithoutGravityStepsChangeNothingAndThePromptsTakeEffect) {
  if (Quarrow.empty()) GTEST_SKIP() << "Quarrow is not built";
  GuiSession session;
  ASSERT_TRUE(Fixtures::writeFile(session.path("box.ovm"), BoxOvm(2, 1, 1, 0.5)));
  ASSERT_TRUE(session.start({Quarrow, "--in", "box.ovm", "--degree", "2", "--refine", "2", "--gravity", "0", "--mg"}));
  ASSERT_TRUE(session.waitForWindow(Exactly("Deformable Polyhedral Mesh Viewer: Degree=2, multigrid (V2.7)]")));
  ASSERT_TRUE(session.key("F H I A"));
  Image first, steps;
  ASSERT_TRUE(session.screenshot("first.png", &first));
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(session.key("plus"));
  ASSERT_TRUE(session.screenshot("steps.png", &steps));
  EXPECT_EQ(Differences(first, steps), 0) << "at rest without load";
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();

  // With gravity: a zero time step typed into the prompt freezes the solid, a positive one lets it fall.
  GuiSession loaded;
  ASSERT_TRUE(Fixtures::writeFile(loaded.path("box.ovm"), BoxOvm(2, 1, 1, 0.5)));
  ASSERT_TRUE(loaded.start({Quarrow, "--in", "box.ovm", "--degree", "1", "--refine", "2"}));
  ASSERT_TRUE(loaded.waitForWindow(Exactly(DirectTitle)));
  ASSERT_TRUE(loaded.key("F H I A t"));
  ASSERT_TRUE(loaded.type("0"));
  ASSERT_TRUE(loaded.key("Return"));
  Image frozen0, frozen1, falling;
  ASSERT_TRUE(loaded.screenshot("frozen0.png", &frozen0));
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(loaded.key("plus"));
  ASSERT_TRUE(loaded.screenshot("frozen1.png", &frozen1));
  EXPECT_EQ(Differences(frozen0, frozen1), 0) << "time step 0";
  ASSERT_TRUE(loaded.key("t"));
  ASSERT_TRUE(loaded.type("4e-6"));
  ASSERT_TRUE(loaded.key("Return"));
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(loaded.key("plus"));
  ASSERT_TRUE(loaded.screenshot("falling.png", &falling));
  EXPECT_GT(MeanRow(falling), MeanRow(frozen1) + 3);
  EXPECT_EQ(loaded.quit(), 0);
  EXPECT_TRUE(NoErrors(loaded)) << loaded.err();
}

TEST(QuarrowWindow, BadPromptValuesWarnAndLeaveThePictureAndTheInfoLinesAsTheyWere) {
  if (Quarrow.empty()) GTEST_SKIP() << "Quarrow is not built";
  GuiSession session;
  ASSERT_TRUE(Fixtures::writeFile(session.path("box.ovm"), BoxOvm(2, 1, 1, 0.5)));
  ASSERT_TRUE(session.start({Quarrow, "--in", "box.ovm", "--degree", "1", "--refine", "2"}));
  ASSERT_TRUE(session.waitForWindow(Exactly(DirectTitle)));
  // The frame rate changes by itself; the help and the info lines stay in the picture.
  ASSERT_TRUE(session.key("F A plus"));
  Image before;
  ASSERT_TRUE(session.screenshot("before.png", &before));
  const std::vector<std::vector<PromptValue>> groups = {
      {{"y", "0", "Young's modulus must be a finite number > 0: 0; keeping Young's modulus 1e+10"},
       {"y", "-5", "Young's modulus must be a finite number > 0: -5; keeping Young's modulus"},
       {"y", "nan", "Young's modulus must be a finite number > 0: nan; keeping Young's modulus"},
       {"y", "1e308", "Young's modulus 1e+308 with Poisson ratio 0.25 makes the elastic"},
       {"y", "abc", "Young's modulus must be a finite number > 0: abc; keeping Young's modulus"},
       {"y", "", "Young's modulus must be a finite number > 0: \"\"; keeping"}},
      {{"p", "0.5", "Poisson ratio must be a number above -1 and below 0.5: 0.5; keeping Poisson ratio"},
       {"p", "1", "Poisson ratio must be a number above -1 and below 0.5: 1; keeping Poisson ratio"},
       {"p", "-1", "Poisson ratio must be a number above -1 and below 0.5: -1; keeping Poisson ratio"},
       {"p", "nan", "Poisson ratio must be a number above -1 and below 0.5: nan; keeping Poisson ratio"}},
      {{"t", "-1", "Time step must be a finite number >= 0: -1; keeping Time step"},
       {"t", "nan", "Time step must be a finite number >= 0: nan; keeping Time step"},
       {"t", "1e308", "Time step 1e+308 with Young's modulus 1e+10"}},
      {{"i", "shot.ppm", "No image format for the name: shot.ppm (the extension must be .png, .jpg, .jpeg or .bmp)"},
       {"i", "shot.gif", "No image format for the name: shot.gif"},
       {"i", "shot", "No image format for the name: shot "}}};
  KorrinGui::ExpectRefusedLeavingThePicture(session, before, groups);
  if (HasFatalFailure()) return;
  for (const char* name : {"shot.ppm", "shot.gif", "shot"}) EXPECT_FALSE(KorrinGui::FileExists(session.path(name)));
  EXPECT_EQ(session.err().find("[ERROR]"), std::string::npos) << session.err();

  // The good values still work: a new modulus shows on its line, a longer step lets the solid fall faster.
  ASSERT_TRUE(session.prompt("y", "2e9"));
  Image modulus;
  ASSERT_TRUE(session.screenshot("modulus.png", &modulus));
  EXPECT_GT(Differences(before, modulus), 0) << "the Young's modulus line";
  ASSERT_TRUE(session.prompt("t", "4e-6"));
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(session.key("plus"));
  ASSERT_TRUE(session.key("H I"));
  Image fallen, start;
  ASSERT_TRUE(session.screenshot("fallen.png", &fallen));
  ASSERT_TRUE(session.key("r"));
  ASSERT_TRUE(session.screenshot("start.png", &start));
  EXPECT_GT(MeanRow(fallen), MeanRow(start) + 3);
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();
}

TEST(QuarrowWindow, UnsupportedDegreeOpensNoWindow) {
  if (Quarrow.empty()) GTEST_SKIP() << "Quarrow is not built";
  GuiSession session;
  ASSERT_TRUE(Fixtures::writeFile(session.path("box.ovm"), BoxOvm(1, 1, 1, 1)));
  ASSERT_TRUE(session.start({Quarrow, "--in", "box.ovm", "--degree", "4"}));
  EXPECT_EQ(session.waitForExit(), 1);
  EXPECT_NE(session.err().find("Only degrees 1, 2, or 3 supported"), std::string::npos) << session.err();
}

}  // namespace
