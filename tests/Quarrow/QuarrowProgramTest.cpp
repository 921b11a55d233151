// Quarrow's start-up without a window: usage, refused options and inputs, and the failures that end the
// program before the window opens.

#include <gtest/gtest.h>

#include <string>

#include "Fixtures/Files.h"
#include "Fixtures/ProgramRun.h"
#include "Fixtures/TempFolder.h"
#include "Quarrow/ViewerRun.h"

namespace {

using ViewerRun::RunViewer;

// The build sets QUARROW_EXE to the program's path; when it is empty, the tests skip. The usage
// test also expects this path in the printed text.
const std::string Quarrow = QUARROW_EXE;

/// One tetrahedron over the unit corners.
const char* const Tetrahedron =
    "OVM ASCII\nVertices\n4\n0 0 0\n1 0 0\n0 1 0\n0 0 1\nEdges\n6\n0 2\n2 1\n1 0\n1 3\n3 0\n2 3\n"
    "Faces\n4\n3 0 2 4\n3 5 6 8\n3 3 10 7\n3 9 11 1\nPolyhedra\n1\n4 0 2 4 6\n";

/// The same tetrahedron with its apex moved into the base plane: no volume.
const char* const FlatTetrahedron =
    "OVM ASCII\nVertices\n4\n0 0 0\n1 0 0\n0 1 0\n0.3 0.3 0\nEdges\n6\n0 2\n2 1\n1 0\n1 3\n3 0\n2 3\n"
    "Faces\n4\n3 0 2 4\n3 5 6 8\n3 3 10 7\n3 9 11 1\nPolyhedra\n1\n4 0 2 4 6\n";

// Without --in the program prints its usage, so option values can be read back without loading a
// mesh or opening a window.
TEST(QuarrowProgram, UsageShowsTheParsedValuesAndEndsWithOne) {
  if (Quarrow.empty()) GTEST_SKIP() << "Quarrow is not built";
  const Fixtures::TempFolder folder;
  const auto plain = RunViewer(folder, Quarrow, {});
  EXPECT_EQ(plain.status, 1);
  // Only selected parts of the usage are compared, so options may be added elsewhere. The ones
  // inside a compared text must keep their order.
  EXPECT_NE(plain.out.find("Usage " + Quarrow + ":\n\t --in <input mesh>\n\t[--width <screen width>=512]\n"),
            std::string::npos)
      << plain.out;
  EXPECT_NE(plain.out.find("\t[--gravity <acceleration=-500000000.000000>]\n"), std::string::npos);
  EXPECT_NE(plain.out.find(">=1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000]\n"),
            std::string::npos);
  EXPECT_NE(plain.out.find("\t[--mg]\n\t[--noLinear]\n\t[--lock]\n\t[--noHelp]\n"), std::string::npos);

  // There is still no --in, so this run ends in the usage as well, now with the given values in
  // place of the defaults.
  const auto set = RunViewer(
      folder, Quarrow, {"--width", "800", "--degree", "3", "--xForm", "2", "0", "0", "0", "1", "0", "0", "0", "1"});
  EXPECT_EQ(set.status, 1);
  EXPECT_NE(set.out.find("[--width <screen width>=800]"), std::string::npos);
  EXPECT_NE(set.out.find("[--degree <fem degree>=3]"), std::string::npos);
  EXPECT_NE(set.out.find(">=1.000000 0.000000"), std::string::npos) << "the xForm line always shows the identity";
}

TEST(QuarrowProgram, EmptyArgumentVectorShowsTheUsageUnderAFallbackName) {
  if (Quarrow.empty()) GTEST_SKIP() << "Quarrow is not built";
  const Fixtures::TempFolder folder;
  // With an empty argument vector there is no argv[0] to take the program's name from, so the
  // usage has to fall back to a fixed one.
  const auto result = Fixtures::runWithoutArgumentVector(folder, Quarrow);
  EXPECT_EQ(result.status, 1);
  // rfind() with position 0 can match only at the very start, so this checks that the output
  // begins with the text.
  EXPECT_EQ(result.out.rfind("Usage Quarrow:", 0), 0u) << result.out;
}

// One refused command line. A file name in args is a placeholder such as "MESH", because the real
// path is known only when the test has its folder. The message needs to be only a part of the
// standard error.
struct Refusal {
  std::string name;
  std::vector<std::string> args;
  std::string message;
  // True unless a case says otherwise. Only the time step that is too large for the stiffness sets
  // it to false, as that report may come after the solid is built.
  bool beforeBuild = true;  // refused before the solid is built
};

class QuarrowRefusals : public ::testing::TestWithParam<Refusal> {};

// Each case writes all the input files, though it uses one at most; this keeps the table below
// free of set-up code.
TEST_P(QuarrowRefusals, ReportAndStatusOne) {
  if (Quarrow.empty()) GTEST_SKIP() << "Quarrow is not built";
  const Fixtures::TempFolder folder;
  const std::string mesh = folder.file("mesh.ovm");
  ASSERT_TRUE(Fixtures::writeFile(mesh, Tetrahedron));
  const std::string empty = folder.file("empty.ovm");
  // A well-formed file with all counts 0: it can be read, and the refusal has to come from the
  // check for vertices.
  ASSERT_TRUE(Fixtures::writeFile(empty, "OVM ASCII\nVertices\n0\nEdges\n0\nFaces\n0\nPolyhedra\n0\n"));
  const std::string text = folder.file("text.ovm");
  ASSERT_TRUE(Fixtures::writeFile(text, "ply\nformat ascii 1.0\n"));
  // The tetrahedron scaled by 1e60: its cells' volumes overflow.
  std::string huge = Tetrahedron;
  // 24 is the length of the four vertex lines, 6 characters each. Only the coordinates are
  // replaced, so edges, faces and the cell stay valid and the size of the mesh is the sole reason
  // to refuse it.
  huge.replace(huge.find("0 0 0\n1 0 0\n0 1 0\n0 0 1\n"), 24, "0 0 0\n1e60 0 0\n0 1e60 0\n0 0 1e60\n");
  ASSERT_TRUE(Fixtures::writeFile(folder.file("huge.ovm"), huge));
  const std::string flat = folder.file("flat.ovm");
  ASSERT_TRUE(Fixtures::writeFile(flat, FlatTetrahedron));
  // A copy, since the parameters are shared and constant while the placeholders are replaced here.
  std::vector<std::string> args = GetParam().args;
  // Only an argument that equals a placeholder as a whole is replaced. "MISSING.ovm" matches none
  // and stays a name for which the test writes no file.
  for (std::string& a : args) {
    if (a == "MESH") a = mesh;
    if (a == "EMPTY") a = empty;
    if (a == "TEXT") a = text;
    if (a == "HUGE") a = folder.file("huge.ovm");
    if (a == "FLAT") a = flat;
  }
  const auto result = RunViewer(folder, Quarrow, args);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  if (GetParam().beforeBuild) {
    // This line on standard output marks a finished build, so its absence shows that the refusal
    // came first.
    EXPECT_EQ(result.out.find("Got deformable solid"), std::string::npos) << "nothing is built";
  }
}

// The numbers are chosen so that one rule refuses each case. For hugeRefine, 12 fan triangles of
// 100000 x 100000 parts need 3 x 12 x 10^10 = 3.6 x 10^11 indices, far over 2147483647. For
// badAspectRatio, both sides lie between 1 and 16384, but 2000 / 100 = 20 is over 3.8637. Messages
// show the parsed number, so "-1e-6" comes back as -1e-06.
INSTANTIATE_TEST_SUITE_P(
    Inputs, QuarrowRefusals,
    ::testing::Values(
        Refusal{"degree4", {"--in", "MESH", "--degree", "4"}, "Only degrees 1, 2, or 3 supported"},
        Refusal{
            "negativeRefine", {"--in", "MESH", "--refine", "-1"}, "Bad value for option --refine: -1 (must be > 0)"},
        Refusal{"zeroRefine", {"--in", "MESH", "--refine", "0"}, "Bad value for option --refine: 0 (must be > 0)"},
        Refusal{"hugeRefine",
                {"--in", "MESH", "--refine", "100000"},
                "Refinement resolution too large: 100000 (the boundary samples would pass 2147483647 indices"},
        Refusal{"negativeVCycles", {"--in", "MESH", "--vCycles", "-2", "--mg"}, "must not be negative: -2"},
        Refusal{"negativeGsIters", {"--in", "MESH", "--gsIters", "-3"}, "must not be negative: -3"},
        Refusal{"negativeCoarseDim", {"--in", "MESH", "--coarseDim", "-1"}, "must not be negative: -1"},
        Refusal{"negativeWidth",
                {"--in", "MESH", "--width", "-512"},
                "Bad value for option --width: -512 (must be between 1 and 16384)"},
        Refusal{"zeroWidth", {"--in", "MESH", "--width", "0"}, "Bad value for option --width: 0 (must be between 1"},
        Refusal{"negativeHeight", {"--in", "MESH", "--height", "-1"}, "Bad value for option --height: -1 (must be"},
        Refusal{"hugeHeight", {"--in", "MESH", "--height", "70000"}, "--height: 70000 (must be between 1 and 16384)"},
        Refusal{"badAspectRatio",
                {"--in", "MESH", "--width", "2000", "--height", "100"},
                "Bad window size 2000 x 100: width / height must be at most 3.8637 for the 30 degree field of view"},
        Refusal{"negativeTimeStep",
                {"--in", "MESH", "--timeStep", "-1e-6"},
                "Bad value for option --timeStep: -1e-06 (must be finite and >= 0)"},
        Refusal{"nanTimeStep", {"--in", "MESH", "--timeStep", "nan"}, "--timeStep: nan (must be finite and >= 0)"},
        Refusal{"timeStepBeyondTheInertia",
                {"--in", "MESH", "--timeStep", "1e30"},
                "Bad value for option --timeStep: Time step 1e+30 with Young's modulus 1e+10",
                false},
        Refusal{"infiniteGravity", {"--in", "MESH", "--gravity", "inf"}, "--gravity: inf (must be finite)"},
        Refusal{"nanXForm",
                {"--in", "MESH", "--xForm", "1", "0", "0", "0", "nan", "0", "0", "0", "1"},
                "Bad value for option --xForm: nan (must be finite)"},
        Refusal{"hugeMesh",
                {"--in", "HUGE"},
                "Mesh extent too large: the coordinates span 1e+60 (must be below 2.37567e+51"},
        Refusal{"emptyMesh", {"--in", "EMPTY"}, "Mesh has no vertices"},
        Refusal{"degenerateMesh",
                {"--in", "FLAT", "--mg"},
                "Every cell of the mesh is degenerate: no polyhedron has a volume"},
        Refusal{"notOvm", {"--in", "TEXT"}, "[ERROR]"}, Refusal{"missingFile", {"--in", "MISSING.ovm"}, "[ERROR]"}),
    [](const auto& testCase) { return testCase.param.name; });

// Checks the layout of the reports, which the table above leaves open: the position in the source,
// then the function name on a line of its own.
TEST(QuarrowProgram, ReportsOfTheMainBodyNameMain) {
  if (Quarrow.empty()) GTEST_SKIP() << "Quarrow is not built";
  const Fixtures::TempFolder folder;
  const std::string mesh = folder.file("mesh.ovm"), flat = folder.file("flat.ovm");
  ASSERT_TRUE(Fixtures::writeFile(mesh, Tetrahedron));
  ASSERT_TRUE(Fixtures::writeFile(flat, FlatTetrahedron));
  // One run is refused for an option and one for its mesh, so that both kinds of report are
  // covered.
  const std::vector<std::vector<std::string>> runs = {{"--in", mesh, "--degree", "4"}, {"--in", flat}};
  for (const auto& args : runs) {
    const auto result = RunViewer(folder, Quarrow, args);
    EXPECT_EQ(result.status, 1);
    // The line number is left out of the comparison, so moving code in the program does not break
    // the test.
    EXPECT_NE(result.err.find("(Line "), std::string::npos) << result.err;
    // The line breaks and the eight spaces on both sides belong to the match. They make sure that
    // "main" is the whole name and not a part of a path or a longer word.
    EXPECT_NE(result.err.find(")\n        main\n        "), std::string::npos) << result.err;
  }
}

}  // namespace
