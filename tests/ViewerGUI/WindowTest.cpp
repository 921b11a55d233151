// The framework in a real window: the test viewer under a private X server per test, driven with xdotool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/TempFolder.h"
#include "GuiHarness/GuiSession.h"

namespace {

using KorrinGui::GuiSession;
using KorrinGui::Image;

const std::string Viewer = KORRIN_TEST_VIEWER;
const char* const Title = "Korrin test viewer";

// Only the error tag counts, so a test that provokes warnings on purpose can still demand a
// session without errors.
bool NoErrors(GuiSession& session) { return session.err().find("[ERROR]") == std::string::npos; }

// Pixels that are not white in the rectangle.
long Marked(const Image& image, int x0, int y0, int x1, int y1) {
  // The rectangle leaves out column x1 and row y1. For (380, 0, 512, 20) the area is 132 x 20 =
  // 2640 pixels, and those that are exactly white are taken away. The cast comes first so that the
  // product is computed as a long.
  return static_cast<long>(x1 - x0) * (y1 - y0) - image.count(x0, y0, x1, y1, 255, 255, 255);
}

TEST(Window, ScreenshotShowsTheSceneOnWhiteWithTheOverlaysAndTheirToggles) {
  GuiSession session;
  ASSERT_TRUE(session.start({Viewer}));
  ASSERT_TRUE(session.waitForWindow(Title));
  Image shot;
  ASSERT_TRUE(session.screenshot("shot.png", &shot));
  ASSERT_EQ(shot.width, 512);
  ASSERT_EQ(shot.height, 512);
  // The scene: red over the middle half, blue at the left edge, white elsewhere.
  EXPECT_EQ(shot.count(128, 128, 384, 384, 255, 0, 0), 256 * 256);
  EXPECT_EQ(shot.count(10, 241, 40, 271, 0, 0, 255), 30 * 30);
  EXPECT_TRUE(shot.is(0, 0, 255, 255, 255) && shot.is(100, 100, 255, 255, 255) && shot.is(300, 450, 255, 255, 255));
  // Overlays: frame rate at the top right, help box at the bottom right, info box at the bottom left; the
  // prompt (top left) was closed before the capture.
  EXPECT_GT(Marked(shot, 380, 0, 512, 20), 50) << "frame-rate line";
  EXPECT_GT(Marked(shot, 380, 400, 512, 512), 500) << "help box";
  EXPECT_GT(Marked(shot, 0, 480, 200, 512), 200) << "info box";
  EXPECT_EQ(Marked(shot, 0, 0, 300, 60), 0) << "no prompt";
  // The frame-rate line "512 x 512 @ ..." ends 5 pixels from the right edge, its baseline 17 pixels below
  // the top (window y = 495): digits end on image row 16, '@' reaches one row lower.
  int right = 0, top = 512, bottom = 0;
  // Bounding box of the dark pixels in the top right corner. If nothing dark is found, right and
  // bottom stay 0 and the lower bounds below fail, so a missing line cannot pass.
  for (int y = 0; y < 30; ++y)
    for (int x = 300; x < 512; ++x)
      if (shot.at(x, y)[0] < 128) right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  // Five pixels from the edge is column 512 - 5 = 507. The range down to 500 leaves room for the
  // blank columns beside the last glyph.
  EXPECT_GE(right, 500);
  EXPECT_LE(right, 507);
  EXPECT_GE(bottom, 16);
  EXPECT_LE(bottom, 18);
  EXPECT_GE(top, 4);

  // Each key switches one overlay off. The rectangles that had to hold text above must now be
  // purely white, while the red square keeps its exact pixel count.
  ASSERT_TRUE(session.key("F H I"));
  Image bare;
  ASSERT_TRUE(session.screenshot("bare.png", &bare));
  EXPECT_EQ(Marked(bare, 380, 0, 512, 20), 0);
  EXPECT_EQ(Marked(bare, 380, 400, 512, 512), 0);
  EXPECT_EQ(Marked(bare, 0, 480, 200, 512), 0);
  EXPECT_EQ(bare.count(128, 128, 384, 384, 255, 0, 0), 256 * 256);

  EXPECT_EQ(session.quit(), 0);
  // The output is read after the exit, so text printed while quitting is included.
  EXPECT_NE(session.out().find("Quit"), std::string::npos) << "ESC runs the quit function";
  EXPECT_TRUE(NoErrors(session)) << session.err();
}

TEST(Window, AVisualizationThatOverridesNothingShowsTheFrameRateAndTheBuiltInHelpOnly) {
  GuiSession session;
  ASSERT_TRUE(session.start({Viewer, "--mode", "1"}));
  ASSERT_TRUE(session.waitForWindow(Title));
  Image shot;
  ASSERT_TRUE(session.screenshot("bare.png", &shot));
  ASSERT_EQ(shot.width, 512);
  ASSERT_EQ(shot.height, 512);
  EXPECT_GT(Marked(shot, 380, 0, 512, 20), 50) << "frame-rate line";
  // Help box of the four listed built-in rows: 6 + 4 x 18 = 78 pixels high, at the bottom right.
  EXPECT_GT(Marked(shot, 380, 512 - 78, 512, 512), 300);
  // The box starts on row 512 - 78 = 434. The check stops before row 432, two rows short of it,
  // and begins at row 20, just below the frame-rate line.
  EXPECT_EQ(Marked(shot, 300, 20, 512, 512 - 80), 0) << "nothing above the help box";
  EXPECT_EQ(Marked(shot, 0, 0, 300, 512), 0) << "no info box, no scene";
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();
}

TEST(Window, ImageSizeFollowsTheWindowAndItsResize) {
  GuiSession session;
  ASSERT_TRUE(session.start({Viewer, "--width", "300", "--height", "200"}));
  ASSERT_TRUE(session.waitForWindow(Title));
  ASSERT_TRUE(session.key("H I"));  // the help and info boxes would cover part of the small scene
  Image shot;
  ASSERT_TRUE(session.screenshot("small.png", &shot));
  EXPECT_EQ(shot.width, 300);
  EXPECT_EQ(shot.height, 200);
  // The red square spans the middle half of both sides: columns 300 / 4 = 75 to 225 and rows 200 /
  // 4 = 50 to 150.
  EXPECT_EQ(shot.count(75, 50, 225, 150, 255, 0, 0), 150 * 100);

  std::string window;
  // The title is anchored at both ends because xdotool treats the name as a pattern and would
  // otherwise accept a window that merely contains it.
  ASSERT_TRUE(session.xdotool({"search", "--onlyvisible", "--name", std::string("^") + Title + "$"}, 10, &window));
  // The search prints one window id per line. The first is kept, without its newline, since it is
  // passed on as an argument.
  window = window.substr(0, window.find('\n'));
  // With --sync xdotool returns only after the size has changed, so the next screenshot is not
  // requested at the old size.
  ASSERT_TRUE(session.xdotool({"windowsize", "--sync", window, "400", "320"}, 10));
  Image resized;
  ASSERT_TRUE(session.screenshot("resized.png", &resized));
  EXPECT_EQ(resized.width, 400);
  EXPECT_EQ(resized.height, 320);
  // The scene must be redrawn for the new size, not stretched or cut: 400 / 4 = 100 to 300 across
  // and 320 / 4 = 80 to 240 down.
  EXPECT_EQ(resized.count(100, 80, 300, 240, 255, 0, 0), 200 * 160);
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << session.err();
}

TEST(Window, FailedSavesWarnLeaveNoFileAndTheViewerKeepsRunning) {
  GuiSession session;
  ASSERT_TRUE(session.start({Viewer}));
  ASSERT_TRUE(session.waitForWindow(Title));
  ASSERT_TRUE(session.screenshot("first.png"));  // the first frame is up
  // A request still pending is replaced by the next: wait for each one's warning before the next.
  const char* warned[][2] = {{"shot.pbm", "Only single-channel output supported: 3"},
                             {"missing/shot.png", "Failed to open file for writing: missing/shot.png"},
                             {"missing/shot.jpg", "Failed to open: missing/shot.jpg"},
                             {"missing/shot.bmp", "Failed to open: missing/shot.bmp"}};
  // Each pair holds the name typed at the prompt and the warning it must cause. The first fails on
  // the format, the others because the folder "missing" does not exist.
  for (const auto& request : warned) {
    ASSERT_TRUE(session.key("i") && session.type(request[0]) && session.key("Return"));
    ASSERT_TRUE(session.waitForOutput(request[1]));
  }
  ASSERT_TRUE(session.key("i") && session.type("shot.gif") && session.key("Return"));
  ASSERT_TRUE(session.waitForOutput(
      "No image format for the name: shot.gif (the extension must be .png, .jpg, .jpeg or .bmp)"));
  // A valid request after the five failed ones must still produce a picture, which shows that a
  // failure leaves the screenshot key usable.
  ASSERT_TRUE(session.screenshot("after.png"));
  ASSERT_TRUE(session.running());
  const std::string err = session.err();
  // The wait above matched only the start of this message. Here the system's reason in brackets is
  // required too.
  EXPECT_NE(err.find("Failed to open file for writing: missing/shot.png (No such file or directory)"),
            std::string::npos)
      << err;
  // These two names lie in the session's own folder, where a file could have been created before
  // the refusal.
  for (const char* name : {"shot.pbm", "shot.gif"}) EXPECT_FALSE(KorrinGui::FileExists(session.path(name))) << name;
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << err;
}

TEST(Window, BitmapAndJpegScreenshots) {
  GuiSession session;
  ASSERT_TRUE(session.start({Viewer}));
  ASSERT_TRUE(session.waitForWindow(Title));
  // One extension is in capitals and the other is the long form, so both spellings must select the
  // right format.
  ASSERT_TRUE(session.screenshot("shot.BMP"));
  ASSERT_TRUE(session.screenshot("shot.jpeg"));
  const std::string bmp = Fixtures::readFile(session.path("shot.BMP"));
  // The two BMP headers take 14 + 40 = 54 bytes. Rows are padded to a multiple of four bytes, but
  // 512 x 3 = 1536 already is one, so no padding enters the sum.
  ASSERT_EQ(bmp.size(), 54u + 512 * 3 * 512);
  // Row 256 from the top, column 256: inside the red square; stored blue, green, red.
  const std::size_t pixel = 54 + 256 * 512 * 3 + 256 * 3;
  // The length is given explicitly because the expected bytes begin with zeros, at which a plain
  // literal would end.
  EXPECT_EQ(bmp.substr(pixel, 3), std::string("\x00\x00\xff", 3));
  const std::string jpeg = Fixtures::readFile(session.path("shot.jpeg"));
  ASSERT_GT(jpeg.size(), 1000u);
  // A JPEG stream starts with these two bytes, so the check tells a real JPEG from another format
  // saved under that name.
  EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
  EXPECT_EQ(session.quit(), 0);
}

TEST(Window, PromptsPassTheTypedTextAndCloseOnCtrlC) {
  GuiSession session;
  ASSERT_TRUE(session.start({Viewer}));
  ASSERT_TRUE(session.waitForWindow(Title));
  // The percent sign must come back unchanged in the echo.
  ASSERT_TRUE(session.key("p") && session.type("50% done") && session.key("Return"));
  // Return on an empty prompt still passes its text on, which gives the echo line with nothing
  // after the colon.
  ASSERT_TRUE(session.key("p") && session.key("Return"));
  // Two letters are typed and three are erased. The extra BackSpace meets an empty text and must
  // do no harm, so that "c" alone remains.
  ASSERT_TRUE(session.key("p") && session.type("ab") && session.key("BackSpace BackSpace BackSpace c"));
  ASSERT_TRUE(session.key("Escape"));  // ignored while the prompt is open
  Image open;
  ASSERT_TRUE(session.key("Return"));
  // While a prompt is open, Ctrl+C drops the text and closes the prompt but leaves the viewer
  // running. Without a prompt the same key ends the program, as the next test checks.
  ASSERT_TRUE(session.key("p") && session.type("lost") && session.key("ctrl+c"));
  ASSERT_TRUE(session.screenshot("closed.png", &open));
  EXPECT_EQ(Marked(open, 0, 0, 300, 60), 0) << "no prompt left";
  ASSERT_TRUE(session.running());
  EXPECT_EQ(session.quit(), 0);
  // The lines must follow one another without a gap. An Escape that got past the prompt would
  // print "Quit" too early, and an echo of the dropped text would stand before the last line.
  EXPECT_NE(session.out().find("Echo: 50% done\nEcho: \nEcho: c\nQuit\n"), std::string::npos) << session.out();
  EXPECT_EQ(session.out().find("lost"), std::string::npos);
}

TEST(Window, CtrlCEndsWithoutTheQuitFunction) {
  GuiSession session;
  ASSERT_TRUE(session.start({Viewer}));
  ASSERT_TRUE(session.waitForWindow(Title));
  ASSERT_TRUE(session.screenshot("up.png"));
  ASSERT_TRUE(session.key("ctrl+c"));
  // Status 0 makes this a regular exit and not a death by signal. The absent "Quit" is what sets
  // it apart from leaving with ESC.
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(session.out().find("Quit"), std::string::npos);
}

// Reading stops at the first word that is not a number, so the size checks of 12 below also catch
// a file spoiled in the middle.
std::vector<double> Numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> numbers;
  for (double x; in >> x;) numbers.push_back(x);
  return numbers;
}

TEST(Window3D, CameraFilesAndNavigationKeys) {
  GuiSession session;
  ASSERT_TRUE(session.start({Viewer, "--mode", "3"}));
  ASSERT_TRUE(session.waitForWindow(Title));
  Image shot;
  ASSERT_TRUE(session.screenshot("cube.png", &shot));
  EXPECT_FALSE(shot.is(256, 256, 255, 255, 255)) << "the cube covers the middle";
  EXPECT_TRUE(shot.is(256, 40, 255, 255, 255));
  const unsigned char* middle = shot.at(256, 256);
  EXPECT_GT(middle[0], 2 * middle[1]) << "lit red";
  EXPECT_EQ(middle[1], middle[2]);

  ASSERT_TRUE(session.key("1") && session.type("start.cam") && session.key("Return"));
  ASSERT_TRUE(session.waitForFile("start.cam"));
  const std::vector<double> start = Numbers(Fixtures::readFile(session.path("start.cam")));
  // Four rows of three: the position, then the view direction, up and right.
  ASSERT_EQ(start.size(), 12u);
  const double r = std::sqrt(3.);
  // The camera stands on the z axis at 1.732 + 1.732 / tan(15 degrees) + 0.1 = 1.732 + 6.464 + 0.1
  // = 8.296.
  EXPECT_NEAR(start[2], r + r / std::tan(15 * 3.14159265358979 / 180) + 0.1, 1e-6);
  EXPECT_EQ(std::vector<double>(start.begin() + 3, start.end()), (std::vector<double>{0, 0, -1, 0, 1, 0, 1, 0, 0}));

  ASSERT_TRUE(session.key("W"));
  ASSERT_TRUE(session.key("1") && session.type("turned.cam") && session.key("Return"));
  ASSERT_TRUE(session.key("W W W W W W W"));  // eight in all: full circle
  ASSERT_TRUE(session.key("1") && session.type("around.cam") && session.key("Return"));
  // Keys are handled in order, so once the later file exists turned.cam has been written as well.
  ASSERT_TRUE(session.waitForFile("around.cam"));
  const std::vector<double> turned = Numbers(Fixtures::readFile(session.path("turned.cam")));
  ASSERT_EQ(turned.size(), 12u);
  // One press turns by 45 degrees, which takes the z part of the view direction from -1 to
  // -0.7071.
  EXPECT_NEAR(turned[5], -std::cos(3.14159265358979 / 4), 1e-6);
  const std::vector<double> around = Numbers(Fixtures::readFile(session.path("around.cam")));
  ASSERT_EQ(around.size(), 12u);
  // Close but not equal, because eight turns add up rounding.
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(around[i], start[i], 2e-6) << i;

  // A malformed camera file is refused as a whole; a good one is applied.
  {
    // Twelve readable numbers, as in a good file, but the view direction is zero. The file must
    // therefore be refused for its values, not for its length.
    std::FILE* bad = std::fopen(session.path("bad.cam").c_str(), "w");
    std::fputs("1 2 3\n0 0 0\n0 1 0\n1 0 0\n", bad);
    std::fclose(bad);
  }
  ASSERT_TRUE(session.key("2") && session.type("bad.cam") && session.key("Return"));
  ASSERT_TRUE(session.key("2") && session.type("missing.cam") && session.key("Return"));
  ASSERT_TRUE(session.key("1") && session.type("kept.cam") && session.key("Return"));
  ASSERT_TRUE(session.waitForFile("kept.cam"));
  // After a refused and a missing file the camera must be saved byte for byte as before, so no
  // part of the bad position (1, 2, 3) was taken over.
  EXPECT_EQ(Fixtures::readFile(session.path("kept.cam")), Fixtures::readFile(session.path("around.cam")));
  ASSERT_TRUE(session.key("2") && session.type("turned.cam") && session.key("Return"));
  ASSERT_TRUE(session.key("1") && session.type("loaded.cam") && session.key("Return"));
  ASSERT_TRUE(session.waitForFile("loaded.cam"));
  // Saving, loading and saving again must reproduce the same text.
  EXPECT_EQ(Fixtures::readFile(session.path("loaded.cam")), Fixtures::readFile(session.path("turned.cam")));
  const std::string err = session.err();
  EXPECT_NE(err.find("Bad camera file, camera unchanged: bad.cam"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to open file for reading: missing.cam"), std::string::npos) << err;

  // A left drag turns the view: the picture changes; 'C' to the orthographic camera changes it too.
  ASSERT_TRUE(session.drag(200, 256, 300, 256));
  Image dragged;
  ASSERT_TRUE(session.screenshot("dragged.png", &dragged));
  EXPECT_NE(dragged.rgb, shot.rgb);
  EXPECT_EQ(session.quit(), 0);
  EXPECT_TRUE(NoErrors(session)) << err;
}

TEST(Window3D, FramingFailuresEndWithAReportAndStatusOneBeforeAnyWindow) {
  struct Case {
    std::vector<std::string> arguments;
    const char* report;
  };
  // The first window is 2048 / 512 = 4 times as wide as high. The second box has equal corners and
  // so no extent to frame.
  const Case cases[] = {
      {{"--mode", "3", "--width", "2048", "--height", "512"}, "bad aspect ratio"},
      {{"--mode", "3", "--min", "1", "1", "1", "--max", "1", "1", "1"}, "degenerate mesh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    KorrinGui::Process program;
    std::vector<std::string> argv = {Viewer};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // A new folder for each case, so the report of the first cannot satisfy the check of the
    // second.
    const Fixtures::TempFolder folder;
    const std::string err = folder.file("stderr.txt");
    // No display can be opened under this name. Getting the framing report and not a display
    // failure proves that the check runs before a window is attempted.
    ASSERT_TRUE(program.start(argv, {"DISPLAY=:nowhere"}, folder.path(), "", err));
    EXPECT_EQ(program.wait(30), 1);
    EXPECT_NE(Fixtures::readFile(err).find(c.report), std::string::npos) << Fixtures::readFile(err);
  }
}

}  // namespace
