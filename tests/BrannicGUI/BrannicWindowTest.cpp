// Brannic in a real window: dragging a vertex, relaxing after the release, locks under gravity, resizing,
// exit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

const std::string Brannic = BRANNIC_EXE;
const char* const Title = "Deformable Polygon Mesh Viewer: Degree=1, direct (V2.7)]";

/// A strip of nx x ny unit quadrilaterals over [0, nx] x [0, ny] as an ASCII PLY file.
std::string StripPly(int nx, int ny) {
  std::ostringstream out;
  out << "ply\nformat ascii 1.0\nelement vertex " << (nx + 1) * (ny + 1)
      << "\nproperty double x\nproperty double y\nelement face " << nx * ny
      << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) out << i << " " << j << "\n";
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int v = j * (nx + 1) + i;
      out << "4 " << v << " " << v + 1 << " " << v + nx + 2 << " " << v + nx + 1 << "\n";
    }
  return out.str();
}

/// The window pixel (GLUT's coordinates, origin top left) of a strip point in a w x h window: the
/// bounding box's centre at the window's centre, the circle around it through the corners at
/// 0.4 min(w, h) pixels.
struct View {
  double cx, cy, s, w, h;
  View(int nx, int ny, int width, int height)
      : cx(nx / 2.), cy(ny / 2.), s(1.25 * std::sqrt(nx * nx / 4. + ny * ny / 4.)), w(width), h(height) {}
  int x(double px) const { return static_cast<int>(std::lround(std::min(w, h) / 2 * (px - cx) / s + w / 2)); }
  int y(double py) const { return static_cast<int>(std::lround(h - (std::min(w, h) / 2 * (py - cy) / s + h / 2))); }
};

long Count(const Image& image, int x0, int y0, int x1, int y1, int r, int g, int b) {
  return image.count(std::max(x0, 0), std::max(y0, 0), std::min(x1, image.width), std::min(y1, image.height), r, g, b);
}

/// Pixels of the current shape (its mid-grey faces and black lines) in [x0, x1) x [y0, y1).
bool Current(const Image& image, int x, int y) {
  const unsigned char* p = image.at(x, y);
  return p[0] == p[1] && p[1] == p[2] && p[0] <= 140;
}
long Area(const Image& image) {
  long n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) n += Current(image, x, y);
  return n;
}
/// Mean row of the current shape in the columns [x0, x1).
double MeanRow(const Image& image, int x0, int x1) {
  double sum = 0, n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = x0; x < x1; ++x)
      if (Current(image, x, y)) sum += y, ++n;
  return n ? sum / n : -1;
}

/// Mean column and row of the current shape's faces (mid grey).
void Centre(const Image& image, double& x, double& y) {
  double sx = 0, sy = 0, n = 0;
  for (int r = 0; r < image.height; ++r)
    for (int c = 0; c < image.width; ++c)
      if (image.is(c, r, 128, 128, 128) || image.is(c, r, 127, 127, 127)) sx += c, sy += r, ++n;
  x = n ? sx / n : -1;
  y = n ? sy / n : -1;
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

TEST(BrannicWindow, BadPromptValuesWarnAndLeaveThePictureAndTheInfoLinesAsTheyWere) {
  if (Brannic.empty()) GTEST_SKIP() << "Brannic is not built";
  GuiSession session;
  ASSERT_TRUE(Fixtures::writeFile(session.path("strip.ply"), StripPly(4, 1)));
  ASSERT_TRUE(session.start({Brannic, "--in", "strip.ply", "--degree", "1", "--lock", "--noHelp"}));
  ASSERT_TRUE(session.waitForWindow(Exactly(Title)));
  // The frame rate changes by itself; the help and the info lines stay in the picture.
  ASSERT_TRUE(session.key("F plus"));
  Image before;
  ASSERT_TRUE(session.screenshot("before.png", &before));
  const std::vector<std::vector<PromptValue>> groups = {
      {{"y", "0", "Young's modulus must be a finite number > 0: 0; keeping Young's modulus 1e+10"},
       {"y", "-1e9", "Young's modulus must be a finite number > 0: -1e+09; keeping Young's modulus"},
       {"y", "inf", "Young's modulus must be a finite number > 0: inf; keeping Young's modulus"},
       {"y", "1e308", "Young's modulus 1e+308 with Poisson ratio 0.25 makes the elastic"},
       {"y", "1e9x", "Young's modulus must be a finite number > 0: 1e9x; keeping Young's modulus"}},
      {{"p", "0.5", "Poisson ratio must be a number above -1 and below 0.5: 0.5; keeping Poisson ratio"},
       {"p", "-2", "Poisson ratio must be a number above -1 and below 0.5: -2; keeping Poisson ratio"},
       {"p", "", "Poisson ratio must be a number above -1 and below 0.5: \"\"; keeping"}},
      {{"t", "-1e-6", "Time step must be a finite number >= 0: -1e-06; keeping Time step"},
       {"t", "inf", "Time step must be a finite number >= 0: inf; keeping Time step"},
       {"t", "1e308", "Time step 1e+308 with Young's modulus 1e+10"}},
      {{"i", "shot.ppm", "No image format for the name: shot.ppm (the extension must be .png, .jpg, .jpeg or .bmp)"}}};
  KorrinGui::ExpectRefusedLeavingThePicture(session, before, groups);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(KorrinGui::FileExists(session.path("shot.ppm")));

  // The good values still work: each shows on its info line.
  Image previous = before;
  for (const PromptValue& good :
       {PromptValue{"y", "2e9", ""}, PromptValue{"p", "0.3", ""}, PromptValue{"t", "0", ""}}) {
    ASSERT_TRUE(session.prompt(good.key, good.text));
    Image now;
    ASSERT_TRUE(session.screenshot(std::string("good-") + good.key + ".png", &now));
    EXPECT_GT(Differences(previous, now), 0) << good.key << " " << good.text;
    previous = now;
  }
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();
}

TEST(BrannicWindow, DragPutsTheMarkerAtTheCursorAndTheSolidRelaxesAfterTheRelease) {
  if (Brannic.empty()) GTEST_SKIP() << "Brannic is not built";
  GuiSession session;
  ASSERT_TRUE(Fixtures::writeFile(session.path("strip.ply"), StripPly(4, 1)));
  ASSERT_TRUE(session.start({Brannic, "--in", "strip.ply", "--degree", "1", "--gravity", "0", "--noHelp"}));
  ASSERT_TRUE(session.waitForWindow(Exactly(Title)));
  ASSERT_TRUE(session.key("F H I"));
  Image before, dragged, released, relaxed;
  ASSERT_TRUE(session.screenshot("before.png", &before));

  // Grab the top right corner (4, 1) and pull it up and to the right, animation off.
  const View view(4, 1, 512, 512);
  const int x0 = view.x(4), y0 = view.y(1), x1 = x0 + 40, y1 = y0 - 60;
  EXPECT_EQ(Count(before, x0 - 6, y0 - 6, x0 + 7, y0 + 7, 255, 0, 0), 0);
  ASSERT_TRUE(session.mouseMove(x0, y0));
  ASSERT_TRUE(session.mouseDown());
  for (int s = 1; s <= 6; ++s) ASSERT_TRUE(session.mouseMove(x0 + (x1 - x0) * s / 6, y0 + (y1 - y0) * s / 6));
  ASSERT_TRUE(session.screenshot("dragged.png", &dragged));
  // The red marker sits at the cursor; the vertex's old place lost its part of the shape's outline.
  EXPECT_GT(Count(dragged, x1 - 5, y1 - 5, x1 + 6, y1 + 6, 255, 0, 0), 40);
  EXPECT_EQ(Count(dragged, x0 - 6, y0 - 6, x0 + 7, y0 + 7, 255, 0, 0), 0);
  EXPECT_GT(Differences(before, dragged), 200);
  // Only the dragged node moved: the left half is as before.
  long leftChanges = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < view.x(2); ++x)
      leftChanges += !std::equal(before.at(x, y), before.at(x, y) + 3, dragged.at(x, y));
  EXPECT_EQ(leftChanges, 0);

  ASSERT_TRUE(session.mouseUp());
  ASSERT_TRUE(session.screenshot("released.png", &released));
  EXPECT_EQ(Count(released, x1 - 5, y1 - 5, x1 + 6, y1 + 6, 255, 0, 0), 0) << "no marker after the release";
  // Without gravity or locks, steps relax the stretched solid back toward its rest shape (it may move
  // and turn as a whole): its area on screen returns toward the rest area.
  ASSERT_TRUE(session.key("t"));
  ASSERT_TRUE(session.type("1e-4"));
  ASSERT_TRUE(session.key("Return"));
  for (int k = 0; k < 30; ++k) ASSERT_TRUE(session.key("plus"));
  ASSERT_TRUE(session.screenshot("relaxed.png", &relaxed));
  EXPECT_GT(Area(released), Area(before) + 1000);
  EXPECT_LT(std::abs(Area(relaxed) - Area(before)), (Area(released) - Area(before)) / 3);
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();
}

TEST(BrannicWindow, LockedLeftSideStaysWhileTheRightEndSags) {
  if (Brannic.empty()) GTEST_SKIP() << "Brannic is not built";
  GuiSession session;
  ASSERT_TRUE(Fixtures::writeFile(session.path("strip.ply"), StripPly(4, 1)));
  ASSERT_TRUE(session.start({Brannic, "--in", "strip.ply", "--degree", "1", "--lock", "--noHelp"}));
  ASSERT_TRUE(session.waitForWindow(Exactly(Title)));
  ASSERT_TRUE(session.key("F H I"));
  const View view(4, 1, 512, 512);
  Image first, sagged;
  ASSERT_TRUE(session.screenshot("first.png", &first));
  ASSERT_TRUE(session.key("t"));
  ASSERT_TRUE(session.type("3e-6"));
  ASSERT_TRUE(session.key("Return"));
  for (int k = 0; k < 10; ++k) ASSERT_TRUE(session.key("plus"));
  ASSERT_TRUE(session.screenshot("sagged.png", &sagged));
  // The left markers (black discs at (0, 0) and (0, 1)) are where they were.
  for (const int y : {view.y(0), view.y(1)}) {
    const int x = view.x(0);
    EXPECT_GT(Count(first, x - 3, y - 3, x + 4, y + 4, 0, 0, 0), 30);
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) EXPECT_TRUE(sagged.is(x + dx, y + dy, 0, 0, 0)) << dx << " " << dy;
  }
  // The right end went down (image rows grow downward), the left end stayed.
  EXPECT_GT(MeanRow(sagged, view.x(3), view.x(4) + 1), MeanRow(first, view.x(3), view.x(4) + 1) + 5);
  EXPECT_NEAR(MeanRow(sagged, view.x(0) - 5, view.x(0) + 5), MeanRow(first, view.x(0) - 5, view.x(0) + 5), 1);
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();
}

TEST(BrannicWindow, ResizedWindowKeepsTheShapeCentred) {
  if (Brannic.empty()) GTEST_SKIP() << "Brannic is not built";
  GuiSession session;
  ASSERT_TRUE(Fixtures::writeFile(session.path("strip.ply"), StripPly(4, 1)));
  ASSERT_TRUE(session.start({Brannic, "--in", "strip.ply", "--degree", "2", "--mg", "--noHelp"}));
  ASSERT_TRUE(session.waitForWindow(Exactly("Deformable Polygon Mesh Viewer: Degree=2, multigrid (V2.7)]")));
  std::string window;
  ASSERT_TRUE(session.xdotool({"search", "--onlyvisible", "--name", "Deformable Polygon"}, 10, &window));
  window = window.substr(0, window.find('\n'));
  ASSERT_TRUE(session.xdotool({"windowsize", "--sync", window, "800", "400"}, 10));
  ASSERT_TRUE(session.key("F H I"));
  Image shot;
  ASSERT_TRUE(session.screenshot("resized.png", &shot));
  ASSERT_EQ(shot.width, 800);
  ASSERT_EQ(shot.height, 400);
  double x, y;
  Centre(shot, x, y);
  EXPECT_NEAR(x, 400, 2);
  EXPECT_NEAR(y, 200, 2);
  // The strip's width: 4 units of 0.4 * 400 / (1.25 * radius) pixels per unit.
  const View view(4, 1, 800, 400);
  EXPECT_TRUE(shot.is(view.x(2), view.y(0.5), 128, 128, 128) || shot.is(view.x(2), view.y(0.5), 127, 127, 127));
  EXPECT_TRUE(shot.is(view.x(4) + 4, view.y(0.5), 255, 255, 255));
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();
}

}  // namespace
