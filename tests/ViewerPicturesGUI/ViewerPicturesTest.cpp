// The README's pictures of the viewers: scripts/make-viewer-pictures.sh starts each viewer with the
// README's command under its own X server, presses the README's keys and saves the frame with the
// viewer's screenshot key. Run here into a temporary folder (never into docs/), it fails when a command,
// a key or the screenshot no longer works.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

#include "Fixtures/ProgramRun.h"
#include "Fixtures/TempFolder.h"
#include "GuiHarness/GuiSession.h"

namespace {

using KorrinGui::Image;

struct Viewer {
  const char* name;
  const char* exe;  // empty when the viewer is not built
  // What the picture must show besides a scene: red and blue distance stripes (a source was picked), or
  // the rest shape in light grey beside the solid that fell away from it (the solid was stepped).
  bool stripes;
  bool restShapeUncovered;
};

struct Census {
  long scene = 0;  // neither the white background nor a grey of the text overlays
  long red = 0, blue = 0, lightGrey = 0;
};

void PrintTo(const Viewer& v, std::ostream* os) { *os << v.name; }

Census Take(const Image& image) {
  Census c;
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    const int r = image.rgb[i], g = image.rgb[i + 1], b = image.rgb[i + 2];
    const bool grey = std::abs(r - g) < 8 && std::abs(g - b) < 8;
    if (!(grey && (r > 245 || r < 20))) c.scene++;
    if (r > 100 && g < 60 && b < 60) c.red++;
    if (b > 100 && r < 60 && g < 60) c.blue++;
    if (grey && r > 175 && r < 215) c.lightGrey++;
  }
  return c;
}

long FileSize(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

class ViewerPictures : public ::testing::TestWithParam<Viewer> {};

TEST_P(ViewerPictures, TheReadmeCommandAndKeysGiveAPictureOfTheWholeWindow) {
  const Viewer& v = GetParam();
  if (std::string(v.exe).empty()) GTEST_SKIP() << v.name << " is not built";
  Fixtures::TempFolder folder;
  Fixtures::RunOptions options;
  options.timeoutSeconds = 100;  // ends the script (which ends its X server and viewer) before CTest's limit
  // GL and X libraries keep memory to the end: no leak report for the viewers under AddressSanitizer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
  const Fixtures::RunResult run = Fixtures::run(
      folder, "env",
      {asanOptions, std::string("BUILD_DIR=") + KORRIN_BINARY_DIR,
       std::string(KORRIN_SOURCE_DIR) + "/scripts/make-viewer-pictures.sh", "--out", folder.path(), v.name},
      options);
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  // One line: the picture and the size of the window it was taken from.
  std::string lower = v.name;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
  std::istringstream line(run.out);
  std::string file;
  int width = 0, height = 0;
  ASSERT_TRUE(line >> file >> width >> height) << run.out;
  EXPECT_EQ(file, folder.file(lower + ".png"));

  Image image;
  ASSERT_TRUE(KorrinGui::ReadPNG(file, image)) << file;
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  // The pictures in docs/ stay small.
  EXPECT_LT(FileSize(file), 100 * 1024);

  const Census c = Take(image);
  const long pixels = long(image.width) * image.height;
  EXPECT_GT(c.scene, pixels / 10) << "next to nothing drawn";
  if (v.stripes) {
    EXPECT_GT(c.red, pixels / 50);
    EXPECT_GT(c.blue, pixels / 50);
  }
  if (v.restShapeUncovered) {
    EXPECT_GT(c.lightGrey, pixels / 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Readme, ViewerPictures,
                         ::testing::Values(Viewer{"Vorlesk", VORLESK_EXE, true, false},
                                           Viewer{"Quarrow", QUARROW_EXE, false, false},
                                           Viewer{"Brannic", BRANNIC_EXE, false, true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
