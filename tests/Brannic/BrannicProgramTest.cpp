// Brannic's start-up without a window: usage, refused options and inputs.

#include <gtest/gtest.h>

#include <string>

#include "Fixtures/Files.h"
#include "Fixtures/ProgramRun.h"
#include "Fixtures/TempFolder.h"
#include "Quarrow/ViewerRun.h"

namespace {

using ViewerRun::RunViewer;

// The path comes from the build as a macro. An empty path means the program was not built, and
// each test here then skips instead of failing.
const std::string Brannic = BRANNIC_EXE;

// The unit square as one quadrilateral. It is a valid mesh, so a run that uses it can be refused
// only for its options.
const char* const Square =
    "ply\nformat ascii 1.0\nelement vertex 4\nproperty double x\nproperty double y\nelement face 1\n"
    "property list uchar int vertex_indices\nend_header\n0 0\n1 0\n1 1\n0 1\n4 0 1 2 3\n";

/// Two triangles without area: one with its corners on a line, one with two corners at the same point.
const char* const Flat =
    "ply\nformat ascii 1.0\nelement vertex 5\nproperty double x\nproperty double y\nelement face 2\n"
    "property list uchar int vertex_indices\nend_header\n0 0\n0.1 0.3\n0.3 0.9\n1 0\n1 0\n3 0 1 2\n3 0 3 4\n";

// Without --in the program prints its usage and ends with status 1. The options are parsed before
// that: the second run shows 3 as the degree because the usage prints current values, not fixed
// defaults.
TEST(BrannicProgram, UsageShowsTheParsedValuesAndEndsWithOne) {
  if (Brannic.empty()) GTEST_SKIP() << "Brannic is not built";
  const Fixtures::TempFolder folder;
  const auto plain = RunViewer(folder, Brannic, {});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.out.find("Usage " + Brannic + ": <resolution>\n\t --in <input mesh>\n"), std::string::npos)
      << plain.out;
  EXPECT_NE(plain.out.find("\t[--xForm <xForm(0,0) , xForm(1,0) , xForm(0,1) , xForm(1,1) >=1.000000 0.000000 "
                           "0.000000 1.000000]\n"),
            std::string::npos);
  // One search string for three flags, so they must follow each other in this order with nothing
  // in between.
  EXPECT_NE(plain.out.find("\t[--mg]\n\t[--lock]\n\t[--noHelp]\n"), std::string::npos);
  EXPECT_EQ(plain.out.find("noLinear"), std::string::npos);
  const auto set = RunViewer(folder, Brannic, {"--degree", "3"});
  EXPECT_EQ(set.status, 1);
  EXPECT_NE(set.out.find("[--degree <fem degree>=3]"), std::string::npos);
}

TEST(BrannicProgram, EmptyArgumentVectorShowsTheUsageUnderAFallbackName) {
  if (Brannic.empty()) GTEST_SKIP() << "Brannic is not built";
  const Fixtures::TempFolder folder;
  // With no argument vector there is no program name to read, so the usage has to supply its own.
  const auto result = Fixtures::runWithoutArgumentVector(folder, Brannic);
  EXPECT_EQ(result.status, 1);
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
  // the result is 0 or npos.
  EXPECT_EQ(result.out.rfind("Usage Brannic:", 0), 0u) << result.out;
}

// One refused start. The name becomes the test's suffix, so it must be unique and made of letters,
// digits or underscores.
struct Refusal {
  std::string name;
  // Capital words such as MESH stand for files whose paths are known only once the test has its
  // temporary folder.
  std::vector<std::string> args;
  // A part of the expected error output, not the whole text.
  std::string message;
};

class BrannicRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(BrannicRefusals, ReportAndStatusOne) {
  if (Brannic.empty()) GTEST_SKIP() << "Brannic is not built";
  const Fixtures::TempFolder folder;
  const std::string mesh = folder.file("mesh.ply");
  // A failed write has to stop the test here: a missing input also ends with status 1 and could
  // hide the refusal under test.
  ASSERT_TRUE(Fixtures::writeFile(mesh, Square));
  // One vertex and no faces: the file parses, but there is nothing to build a solid from.
  const std::string empty = folder.file("empty.ply");
  ASSERT_TRUE(Fixtures::writeFile(empty,
                                  "ply\nformat ascii 1.0\nelement vertex 1\nproperty double x\nproperty double "
                                  "y\nelement face 0\nproperty list uchar int vertex_indices\nend_header\n0 0\n"));
  // The only face names vertex 7 while the file has vertices 0 to 2.
  const std::string bad = folder.file("bad.ply");
  ASSERT_TRUE(Fixtures::writeFile(bad,
                                  "ply\nformat ascii 1.0\nelement vertex 3\nproperty double x\nproperty double "
                                  "y\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n0 0\n1 "
                                  "0\n0 1\n3 0 1 7\n"));
  const std::string text = folder.file("text.ply");
  ASSERT_TRUE(Fixtures::writeFile(text, "OVM ASCII\n"));
  // The unit square at 1e300: its extent overflows once squared.
  ASSERT_TRUE(Fixtures::writeFile(folder.file("huge.ply"),
                                  "ply\nformat ascii 1.0\nelement vertex 4\nproperty double x\nproperty double "
                                  "y\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n0 0\n1e300 "
                                  "0\n1e300 1e300\n0 1e300\n4 0 1 2 3\n"));
  const std::string flat = folder.file("flat.ply");
  ASSERT_TRUE(Fixtures::writeFile(flat, Flat));
  // The parameter is shared and const, so the placeholders are replaced in a copy.
  std::vector<std::string> args = GetParam().args;
  // Only whole arguments are replaced. MISSING.ply matches no placeholder and reaches the program
  // as it stands, naming a file the test never writes.
  for (std::string& a : args) {
    if (a == "FLAT") a = flat;
    if (a == "MESH") a = mesh;
    if (a == "EMPTY") a = empty;
    if (a == "BAD") a = bad;
    if (a == "TEXT") a = text;
    if (a == "HUGE") a = folder.file("huge.ply");
  }
  const auto result = RunViewer(folder, Brannic, args);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  // Status and message alone would also fit a failure after the build; the absence of this line
  // shows that the refusal came first.
  EXPECT_EQ(result.out.find("Got solid simplex mesh"), std::string::npos) << "nothing is built";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BrannicRefusals,
    ::testing::Values(Refusal{"degree4", {"--in", "MESH", "--degree", "4"}, "Only degrees 1, 2, or 3 supported"},
                      Refusal{"negativeWidth",
                              {"--in", "MESH", "--width", "-1"},
                              "Bad value for option --width: -1 (must be between 1 and 16384)"},
                      Refusal{"zeroHeight", {"--in", "MESH", "--height", "0"}, "--height: 0 (must be between 1 and"},
                      Refusal{"negativeTimeStep",
                              {"--in", "MESH", "--timeStep", "-0.5"},
                              "Bad value for option --timeStep: -0.5 (must be finite and >= 0)"},
                      Refusal{"nanGravity", {"--in", "MESH", "--gravity", "nan"}, "--gravity: nan (must be finite)"},
                      Refusal{"hugeMesh", {"--in", "HUGE"}, "Mesh extent too large: the coordinates span 1e+300"},
                      Refusal{"negativeCoarseDim", {"--in", "MESH", "--coarseDim", "-4"}, "must not be negative: -4"},
                      Refusal{"negativeRefine", {"--in", "MESH", "--refine", "-8"}, "must not be negative: -8"},
                      Refusal{"emptyMesh", {"--in", "EMPTY"}, "Mesh has no polygons"},
                      Refusal{"badIndex", {"--in", "BAD"}, "Bad vertex index in polygon 0: 7 >= 3"},
                      Refusal{"degenerateMesh",
                              {"--in", "FLAT", "--mg"},
                              "Every cell of the mesh is degenerate: no polygon has an area"},
                      Refusal{"notPly", {"--in", "TEXT"}, "[EXCEPTION]"},
                      Refusal{"missingFile", {"--in", "MISSING.ply"}, "[ERROR]"}),
    [](const auto& testCase) { return testCase.param.name; });

// The two runs are refused for different reasons, an unsupported degree and a mesh without area,
// and both reports must name main as their function.
TEST(BrannicProgram, ReportsOfTheMainBodyNameMain) {
  if (Brannic.empty()) GTEST_SKIP() << "Brannic is not built";
  const Fixtures::TempFolder folder;
  const std::string mesh = folder.file("mesh.ply"), flat = folder.file("flat.ply");
  ASSERT_TRUE(Fixtures::writeFile(mesh, Square));
  ASSERT_TRUE(Fixtures::writeFile(flat, Flat));
  const std::vector<std::vector<std::string>> runs = {{"--in", mesh, "--degree", "4"}, {"--in", flat}};
  for (const auto& args : runs) {
    const auto result = RunViewer(folder, Brannic, args);
    EXPECT_EQ(result.status, 1);
    // The pattern expects main alone on its indented line, after a line ending in a parenthesis
    // and before another indented line.
    EXPECT_NE(result.err.find(")\n        main\n        "), std::string::npos) << result.err;
  }
}

}  // namespace
