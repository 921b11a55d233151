// The program's paths before the window: usage, option checks, mesh reading and construction. They run
// without a display (DISPLAY is cleared, so reaching the window would be a failure of its own).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/MeshFiles.h"
#include "Fixtures/ProgramRun.h"
#include "Fixtures/SurfaceMeshes.h"
#include "Programs/ProgramFixtures.h"
#include "Vorlesk/VorleskPly.h"

namespace {

using Fixtures::RunResult;
using Fixtures::TempFolder;

const std::string Exe = VORLESK_EXE;

// Starts the program in the given folder with no display and returns its exit status, stdout and
// stderr for the tests to compare.
RunResult RunVorlesk(const TempFolder& dir, const std::vector<std::string>& args) {
  Fixtures::RunOptions options;
  options.withoutDisplay = true;
  return Fixtures::run(dir, Exe, args, options);
}

// This has to be a macro: GTEST_SKIP() returns from the function it stands in, so inside a helper
// it would leave only the helper and the test would carry on.
#define REQUIRE_VORLESK() \
  if (Exe.empty()) GTEST_SKIP() << "Vorlesk is not built (no window libraries)"

// Compared byte for byte with the start of the program's output, so spacing and line ends count.
const char* const Banner =
    "+----------------------------------------+\n"
    "| Interface Controls:                    |\n"
    "|    [Left Mouse]:            rotate     |\n"
    "|    [Left Mouse] + [CTRL]:   pan        |\n"
    "|    [Left Mouse] + [SHIFT]:  set seed   |\n"
    "+----------------------------------------+\n";

TEST(VorleskProgram, UsageShowsTheOptionsWithTheirValues) {
  REQUIRE_VORLESK();
  TempFolder dir;
  const RunResult none = RunVorlesk(dir, {});
  EXPECT_EQ(none.status, 1);
  // The whole output is compared, so adding an option, reordering the list or changing a default
  // value means updating this text.
  EXPECT_EQ(none.out, "Usage " + Exe +
                          ":\n"
                          "\t --in <input mesh>\n"
                          "\t[--degree <element degree>=2]\n"
                          "\t[--coarseDim <coarse node dimensions>=1]\n"
                          "\t[--time <diffusion time step>=1.000000e-03]\n"
                          "\t[--sRegularizer <stiffness regularizer>=1.000000e-08]\n"
                          "\t[--sub <subdivision iterations>=0]\n"
                          "\t[--width <window width>=512]\n"
                          "\t[--height <window height>=512]\n"
                          "\t[--mg]\n"
                          "\t[--verbose]\n"
                          "\t[--noHelp]\n");
  // Still no --in, so the usage text appears again, but now with the parsed values in place of the
  // defaults: 0.01 is printed as 1.000000e-02.
  const RunResult parsed = RunVorlesk(dir, {"--degree", "3", "--time", "0.01"});
  EXPECT_EQ(parsed.status, 1);
  EXPECT_NE(parsed.out.find("\t[--degree <element degree>=3]\n"), std::string::npos);
  EXPECT_NE(parsed.out.find("\t[--time <diffusion time step>=1.000000e-02]\n"), std::string::npos);
}

// One run that must fail. The message is plain text searched for in stderr, so unlike the patterns
// of the death tests it needs no escaping. Cases that leave out beforeBuild make no claim about
// how far the program got.
struct BadRun {
  const char* name;
  std::string ply;  // mesh text ("" for the default grid)
  std::vector<std::string> options;
  const char* message;
  bool beforeBuild = false;  // refused before the cell mesh is built
};

class VorleskBadRunTest : public ::testing::TestWithParam<BadRun> {};

TEST_P(VorleskBadRunTest, EndsWithAReportAndStatusOne) {
  REQUIRE_VORLESK();
  const BadRun& c = GetParam();
  TempFolder dir;
  // An empty mesh text selects a valid 3 x 3 grid, so that only the options can be at fault.
  Fixtures::writeFile(dir.file("mesh.ply"), c.ply.empty() ? Fixtures::plyText(Fixtures::QuadGrid(3)) : c.ply);
  std::vector<std::string> args = {"--in", dir.file("mesh.ply"), "--verbose"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const RunResult r = RunVorlesk(dir, args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
  // Checks a prefix only: the banner must open the output, whatever follows it.
  EXPECT_EQ(r.out.compare(0, std::string(Banner).size(), Banner), 0) << r.out;
  if (c.beforeBuild) {
    EXPECT_EQ(r.out.find("Got simplicial mesh"), std::string::npos) << r.out;
  }
}

// The indices are valid and every vertex is used, so the index checks pass and only the zero area
// is left to be reported.
Fixtures::SurfaceMesh Collinear() {
  Fixtures::SurfaceMesh m;
  m.vertices = {Fixtures::Point3(0., 0., 0.), Fixtures::Point3(1., 0., 0.), Fixtures::Point3(2., 0., 0.),
                Fixtures::Point3(3., 0., 0.)};
  m.polygons = {{0, 1, 2, 3}};
  return m;
}

// Scales a valid grid, so the size of its coordinates is the only thing wrong with it.
Fixtures::SurfaceMesh Scaled(double s) {
  Fixtures::SurfaceMesh m = Fixtures::QuadGrid(3);
  for (auto& p : m.vertices) p = p * s;
  return m;
}

Fixtures::SurfaceMesh BadIndex() {
  Fixtures::SurfaceMesh m = Fixtures::QuadGrid(1);
  m.polygons = {{0, 1, 2, 9}};  // 9 replaces the unused vertex 3: the counts balance out
  return m;
}

// Several cases sit just past a limit. 5000 / 1290 is about 3.876, slightly over the allowed
// 3.8637. 16 iterations is the first count out of range, while 15 is a legal option value that
// fails later, on the mesh: resolution 32768 would need about 2.1e9 samples for each of the nine
// quads. The last lambda turns the case name into the test name, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VorleskBadRunTest,
    ::testing::Values(
        BadRun{"NotAPlyFile", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", {}, "could not create read ply file"},
        BadRun{"IndexOutOfRange", Fixtures::plyText(BadIndex()), {}, "Bad vertex index: 9 / 4"},
        BadRun{"EmptyMesh", Fixtures::plyText(Fixtures::SurfaceMesh{}), {}, "Empty mesh: no vertices"},
        BadRun{"DegenerateMesh", Fixtures::plyText(Collinear()), {}, "[ERROR]"},
        BadRun{"TooWideWindow",
               "",
               {"--width", "5000", "--height", "1290"},
               "Bad window size 5000 x 1290: width / height must be at most 3.8637 for the 30 degree field of view",
               true},
        BadRun{
            "ZeroWidth", "", {"--width", "0"}, "Bad value for option --width: 0 (must be between 1 and 16384)", true},
        BadRun{"HugeHeight", "", {"--height", "20000"}, "--height: 20000 (must be between 1 and 16384)", true},
        BadRun{"NegativeTime",
               "",
               {"--time", "-1"},
               "Diffusion time must be a number > 0 and at most 1e+08 (unit area): -1",
               true},
        BadRun{"ZeroTime", "", {"--time", "0"}, "Diffusion time must be a number > 0 and at most 1e+08", true},
        BadRun{"HugeTime", "", {"--time", "1e308"}, "at most 1e+08 (unit area): 1e+308", true},
        BadRun{"TimeBelowRounding", "", {"--time", "1e-300"}, "Diffusion time 1e-300 is too small for this mesh", true},
        BadRun{"HugeSubdivision", "", {"--sub", "40"}, "Subdivision iterations must be between 0 and 15: 40", true},
        BadRun{"SubdivisionPastTheResolutionLimit",
               "",
               {"--sub", "16"},
               "Subdivision iterations must be between 0 and 15: 16",
               true},
        BadRun{"SubdivisionTooLargeForTheMesh",
               "",
               {"--sub", "15"},
               "Subdivision iterations too large: 15 (the sampling mesh of resolution 32768 would pass",
               true},
        BadRun{
            "HugeMesh", Fixtures::plyText(Scaled(1e80)), {}, "Mesh extent too large: the coordinates span 1e+80", true},
        BadRun{"OverflowingMesh", Fixtures::plyText(Scaled(1e300)), {}, "Mesh extent too large", true},
        BadRun{"CoarseDimension", "", {"--coarseDim", "3"}, "Coarse dimension must be between 0 and 2: 3"},
        BadRun{"Degree", "", {"--degree", "4"}, "Only degrees 1, 2, and 3 supported"}),
    [](const ::testing::TestParamInfo<BadRun>& testInfo) { return std::string(testInfo.param.name); });

TEST(VorleskProgram, NoHelpDropsTheBannerAndVerboseCountsTheMesh) {
  REQUIRE_VORLESK();
  TempFolder dir;
  // A vertex outside every polygon stops the viewer after the read, before any window.
  Fixtures::SurfaceMesh mesh = Fixtures::QuadGrid(3);
  // The copy repeats an existing position, so the extent of the mesh stays the same and only the
  // unused vertex is wrong.
  mesh.vertices.push_back(mesh.vertices.front());
  Fixtures::writeFile(dir.file("mesh.ply"), Fixtures::plyText(mesh));
  const RunResult r = RunVorlesk(dir, {"--in", dir.file("mesh.ply"), "--verbose", "--noHelp"});
  EXPECT_EQ(r.status, 1);
  // The 16 grid vertices and the added one make 17, with 9 quads. Comparing the entire output also
  // shows that the banner is gone.
  EXPECT_EQ(r.out, "Vertices / Polygons: 17 / 9\n");
  // The degree is refused in the program's main body, before the mesh is read, and the report names it.
  const RunResult degree = RunVorlesk(dir, {"--in", dir.file("mesh.ply"), "--verbose", "--noHelp", "--degree", "5"});
  EXPECT_EQ(degree.status, 1);
  // With --verbose a mesh that had been read would have printed its counts, so empty output shows
  // that the degree was refused first.
  EXPECT_EQ(degree.out, "");
  // The line breaks and indentation are part of the search, so main must stand on its own line
  // directly above the message.
  EXPECT_NE(degree.err.find("\n        main\n        Only degrees 1, 2, and 3 supported"), std::string::npos)
      << degree.err;
}

}  // namespace
