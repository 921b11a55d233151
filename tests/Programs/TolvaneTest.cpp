// End-to-end tests of the curvature-direction program: usage, the output file, curvature on a cylinder,
// and the failure paths.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/ProgramRun.h"
#include "Programs/FilterFixtures.h"
#include "Programs/ProgramFixtures.h"

namespace {

using namespace FilterFixtures;
using Fixtures::run;
using Fixtures::TempFolder;

// The build sets TOLVANE_EXE to the program's path. An empty path means the program was not built,
// and the tests then skip instead of failing.
const std::string Exe = TOLVANE_EXE;

// A macro, because GTEST_SKIP() returns from the function it stands in. Inside a helper function
// it would leave only the helper, and the test body would go on to run an empty path.
#define REQUIRE_TOLVANE() \
  if (Exe.empty()) GTEST_SKIP() << "Tolvane is not built"

// The length of an output vector is the size of the curvature, so the tests compare it with 1/r or
// 0.
double length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The missing --in decides the outcome: a valid option such as --kMin does not keep the program
// from printing its usage.
TEST(Tolvane, WithoutInputPrintsUsageAndEndsWithOne) {
  REQUIRE_TOLVANE();
  TempFolder dir;
  const auto r = run(dir, Exe, {"--kMin"});
  EXPECT_EQ(r.status, 1);
  // The whole standard output is compared, so a new, renamed or reordered option has to be entered
  // here too. The usage names the program by the path it was started with.
  EXPECT_EQ(r.out, "Usage " + Exe + ":\n\t --in <input mesh>\n\t[--out <output mesh>]\n\t[--kMin]\n\t[--verbose]\n");
}

// On a quad cylinder of radius r with exact outward normals every quad spans the curved direction: the
// largest curvature 1/r runs around the circumference, the smallest (along the axis) is 0.
TEST(Tolvane, CylinderGivesOneOverRadiusAroundTheCircumference) {
  REQUIRE_TOLVANE();
  TempFolder dir;
  const double r = 2.5;
  const int around = 24, along = 3;
  // With r = 2.5 the expected largest curvature is 0.4. The loop below takes p % around as a
  // quad's place on its ring, so the quads must be numbered ring by ring.
  const Mesh m = quadCylinder(r, around, along, 0.4);
  writePly(dir.file("cylinder.ply"), m, Format::BinaryLittleEndian);
  // The input name follows the PLY rule (".ply" appended); the output name is used unchanged.
  const auto big = run(dir, Exe, {"--in", dir.file("cylinder"), "--out", dir.file("kMax"), "--verbose"});
  ASSERT_EQ(big.status, 0) << big.err;
  EXPECT_NE(big.out.find("Vertices / Polygons: " + std::to_string(m.positions.size()) + " / " +
                         std::to_string(m.polygons.size()) + "\n"),
            std::string::npos)
      << big.out;
  // The running-time line comes last.
  const size_t last = big.out.rfind('\n', big.out.size() - 2);
  // 31 is the length of the compared prefix and has to change with the name or version in it. The
  // time itself varies from run to run, so only the text before and after it is checked.
  EXPECT_EQ(big.out.compare(last + 1, 31, "Running Time [Tolvane (V2.7)]: "), 0) << big.out;
  EXPECT_EQ(big.out.substr(big.out.size() - 4), "(s)\n") << big.out;
  const Directions kMax = readDirections(dir.file("kMax"));
  ASSERT_TRUE(kMax.ok);
  ASSERT_EQ(kMax.count, int(m.polygons.size()));
  // The file is a 4-byte count followed by 24 bytes per polygon, the size of three doubles; 4
  // polygons would take 100 bytes.
  EXPECT_EQ(kMax.bytes, 4 + 24 * m.polygons.size());
  for (size_t p = 0; p < m.polygons.size(); p++) {
    SCOPED_TRACE(p);
    const Vec3& d = kMax.vectors[p];
    // The quad's mid-angle: its tangent around the axis is (-sin, cos, 0).
    const double t = 2 * M_PI * (double(p % around) + 0.5) / around;
    // The length fixes the size of the curvature, and the next check fixes the direction: a vector
    // of length 1/r whose tangent component is also 1/r must be parallel to the tangent.
    EXPECT_NEAR(length(d), 1 / r, 1e-12);
    // The absolute value is taken because a principal direction has no preferred sign: d and -d
    // are equally right. For p = 0 the mid-angle is 7.5 degrees.
    EXPECT_NEAR(std::fabs(-std::sin(t) * d[0] + std::cos(t) * d[1]), 1 / r, 1e-12);
    EXPECT_NEAR(d[2], 0, 1e-12);
  }

  // This run gives the input with its ".ply" ending, which must work as well as the bare name
  // above. It also leaves out --verbose, so standard output has to stay empty.
  const auto small = run(dir, Exe, {"--in", dir.file("cylinder.ply"), "--out", dir.file("kMin"), "--kMin"});
  ASSERT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(small.out, "");
  const Directions kMin = readDirections(dir.file("kMin"));
  ASSERT_TRUE(kMin.ok);
  ASSERT_EQ(kMin.count, int(m.polygons.size()));
  // The curvature along the axis is 0, which leaves a zero vector; there is no direction to
  // compare.
  for (const Vec3& d : kMin.vectors) EXPECT_NEAR(length(d), 0, 1e-12);
}

// The output files are compared byte by byte, so even a difference in the last bit of one double,
// as from summing in another order, fails the test.
TEST(Tolvane, OutputIsTheSameForAnyThreadCountAndFormat) {
  REQUIRE_TOLVANE();
  TempFolder dir;
  Mesh m = noisyPlane(12, 0.05, 0);
  m.colors.clear();
  // The normals tilt with the position, so the polygons get differing curvatures. With one
  // constant normal all vectors would be zero, and equal files would show little. The loop appends
  // one normal per vertex and so needs m.normals to start empty.
  for (size_t i = 0; i < m.positions.size(); i++)
    m.normals.push_back({0.3 * m.positions[i][2], -0.2 * m.positions[i][0], 1.0});
  writePly(dir.file("le.ply"), m, Format::BinaryLittleEndian);
  writePly(dir.file("be.ply"), m, Format::BinaryBigEndian);
  // env sets OMP_NUM_THREADS for the child process alone; the OpenMP runtime reads it when the
  // program starts. The test's own environment stays as it is.
  const auto one =
      run(dir, "/usr/bin/env", {"OMP_NUM_THREADS=1", Exe, "--in", dir.file("le.ply"), "--out", dir.file("one")});
  const auto four =
      run(dir, "/usr/bin/env", {"OMP_NUM_THREADS=4", Exe, "--in", dir.file("le.ply"), "--out", dir.file("four")});
  const auto be = run(dir, Exe, {"--in", dir.file("be.ply"), "--out", dir.file("be")});
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(four.status, 0) << four.err;
  ASSERT_EQ(be.status, 0) << be.err;
  const std::string reference = Fixtures::readFile(dir.file("one"));
  // The reference is checked for its full size first, since outputs cut short in the same way
  // would still equal each other.
  EXPECT_EQ(reference.size(), 4 + 24 * m.polygons.size());
  EXPECT_EQ(Fixtures::readFile(dir.file("four")), reference);
  EXPECT_EQ(Fixtures::readFile(dir.file("be")), reference);
}

TEST(Tolvane, MeshWithoutPolygonsWritesTheCountAlone) {
  REQUIRE_TOLVANE();
  TempFolder dir;
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}};
  m.normals = {{0, 0, 1}, {0, 0, 1}};
  writePly(dir.file("empty.ply"), m, Format::Ascii);
  const auto r = run(dir, Exe, {"--in", dir.file("empty.ply"), "--out", dir.file("empty.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  // A count of 0 is four zero bytes. The string is built from a length because a literal would end
  // at its first null character.
  EXPECT_EQ(Fixtures::readFile(dir.file("empty.bin")), std::string(4, '\0'));
}

// Degenerate polygons (two corners, collinear corners, opposite normals) get the zero vector.
TEST(Tolvane, DegeneratePolygonsGiveZeroVectors) {
  REQUIRE_TOLVANE();
  TempFolder dir;
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}};
  m.normals = {{0, 0, 1}, {0.1, 0, 1}, {0, 0, 1}, {0, 0, -1}};
  // In order: two corners only, three corners on the x axis, a corner listed twice, and a real
  // triangle of area 1/2 whose normals at corners 0 and 3 are opposite.
  m.polygons = {{0, 1}, {0, 1, 2}, {0, 3, 0}, {0, 1, 3}};
  writePly(dir.file("degenerate.ply"), m, Format::Ascii);
  const auto r = run(dir, Exe, {"--in", dir.file("degenerate.ply"), "--out", dir.file("d.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Directions d = readDirections(dir.file("d.bin"));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.count, 4);
  // The comparison is exact: a degenerate polygon has to give zeros, not small rounding leftovers
  // or NaN.
  for (int p = 0; p < 3; p++) EXPECT_EQ(d.vectors[p], (Vec3{0, 0, 0})) << p;
  EXPECT_TRUE(std::isfinite(length(d.vectors[3])));
  // The last triangle has an area, so its opposite corner normals must still yield a finite vector
  // that is not zero.
  EXPECT_GT(length(d.vectors[3]), 0);
}

// The input is made by a function because the temporary folder exists only once the test runs. As
// make is a plain function pointer, the lambdas in the table cannot capture anything.
struct BadCase {
  const char* name;
  std::string (*make)(const TempFolder&);  // writes the input and returns the arguments' input path
  std::vector<std::string> extra;          // further arguments; "@" is replaced by a path in the directory
  std::vector<std::string> expected;       // texts the standard error must contain
};
// GoogleTest finds this overload through the namespace of BadCase, so it has to stay beside the
// struct. Failure messages then show the case's name instead of its raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class TolvaneFailure : public ::testing::TestWithParam<BadCase> {};

// A valid mesh for the cases in which only the output path is at fault, so that the run gets as
// far as writing.
std::string goodInput(const TempFolder& dir) {
  writePly(dir.file("good.ply"), quadCylinder(1, 8, 1, 1), Format::Ascii);
  return dir.file("good.ply");
}

TEST_P(TolvaneFailure, ReportsAndEndsWithOne) {
  REQUIRE_TOLVANE();
  TempFolder dir;
  const BadCase& c = GetParam();
  std::vector<std::string> args = {"--in", c.make(dir)};
  for (const std::string& e : c.extra) args.push_back(e == "@" ? dir.file("out.bin") : e);
  // A failed run reports, and prints no running time even when verbose.
  args.push_back("--verbose");
  const auto r = run(dir, Exe, args);
  EXPECT_EQ(r.status, 1) << r.err;
  // Each text is searched for separately, so their order in the message does not matter.
  for (const std::string& e : c.expected) EXPECT_NE(r.err.find(e), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Running Time"), std::string::npos) << r.out;
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores. /dev/full can be opened, but writing to it fails with "No space left on device",
// which tests the write separately from the open.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TolvaneFailure,
    ::testing::Values(
        BadCase{
            "MissingFile", [](const TempFolder& d) { return d.file("missing.ply"); }, {}, {"[ERROR]", "missing.ply"}},
        BadCase{"NotPly",
                [](const TempFolder& d) {
                  Fixtures::writeFile(d.file("text.ply"), "hello\n");
                  return d.file("text.ply");
                },
                {},
                {"[EXCEPTION]", "could not create read ply file: "}},
        BadCase{"EmptyFile",
                [](const TempFolder& d) {
                  Fixtures::writeFile(d.file("empty.ply"), "");
                  return d.file("empty.ply");
                },
                {},
                {"[EXCEPTION]", "could not create read ply file: ", "empty.ply (the file is empty)"}},
        BadCase{"Directory",
                [](const TempFolder& d) {
                  std::filesystem::create_directory(d.file("folder.ply"));
                  return d.file("folder.ply");
                },
                {},
                {"[ERROR]", "Failed to open file for reading: ", "folder.ply (a directory)"}},
        BadCase{
            "TruncatedBinary",
            [](const TempFolder& d) {
              writePly(d.file("cut.ply"), quadCylinder(1, 8, 1, 1), Format::BinaryLittleEndian);
              // Three bytes less cut into the last face only. Items are counted from 0, hence
              // "item 7 of 8" in the expected message.
              std::filesystem::resize_file(d.file("cut.ply"), std::filesystem::file_size(d.file("cut.ply")) - 3);
              return d.file("cut.ply");
            },
            {},
            {"[ERROR]", "fread() failed -- aborting.", "cut.ply, element 'face', item 7 of 8: the file is truncated"}},
        BadCase{"TwoNormalProperties",
                [](const TempFolder& d) {
                  Mesh m = quadCylinder(1, 8, 1, 1);
                  // Only nx and ny are written as normal properties; two of three components must
                  // count as no normals at all.
                  writePly(d.file("twoNormals.ply"), m, Format::Ascii, {"red", "green", "blue"}, {"nx", "ny"});
                  return d.file("twoNormals.ply");
                },
                {},
                {"[ERROR]", "No normals provided"}},
        BadCase{"VertexIndexOutOfRange",
                [](const TempFolder& d) {
                  Mesh m = quadCylinder(1, 8, 1, 1);
                  // The valid indices end at size - 1, so this is the smallest one that is too
                  // large.
                  m.polygons[3][2] = int(m.positions.size());
                  writePly(d.file("badIndex.ply"), m, Format::Ascii);
                  return d.file("badIndex.ply");
                },
                {},
                {"[ERROR]", "Bad vertex index"}},
        BadCase{"NegativeVertexIndex",
                [](const TempFolder& d) {
                  Mesh m = quadCylinder(1, 8, 1, 1);
                  // Written as binary, -1 has the same bits as the unsigned value 4294967295, so
                  // the range check must catch it in either reading.
                  m.polygons[0][0] = -1;
                  writePly(d.file("negative.ply"), m, Format::BinaryLittleEndian);
                  return d.file("negative.ply");
                },
                {},
                {"[ERROR]", "Bad vertex index"}},
        BadCase{"OutputDirectoryMissing",
                goodInput,
                {"--out", "/nonexistent-korrin-dir/out.bin"},
                {"[ERROR]",
                 "Unable to open file for writing: /nonexistent-korrin-dir/out.bin (No such file or directory)\n"}},
        BadCase{"OutputDeviceFull",
                goodInput,
                {"--out", "/dev/full"},
                {"[ERROR]", "Failed to write file: /dev/full (No space left on device)\n"}}),
    [](const ::testing::TestParamInfo<BadCase>& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
