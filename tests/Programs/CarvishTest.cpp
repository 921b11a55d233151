// End-to-end tests of Carvish, the convergence test on polyhedral meshes: usage, option and file errors,
// exact single-cell cases, convergence and agreement of the multigrid and direct paths.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/MeshFiles.h"
#include "Fixtures/ProgramRun.h"
#include "Programs/ProgramFixtures.h"

using namespace ProgramFixtures;
using Fixtures::hexGridOvm;
using Fixtures::RunResult;
using Fixtures::TempFolder;
using Fixtures::writeFile;

namespace {

// Runs the built Carvish program on small meshes and judges it by its exit status and by the text
// it prints. A test writes its mesh into the fixture's folder or takes a bundled one, builds an
// argument list, runs the program and checks the captured streams. Where a whole output cannot be
// pinned, the RMS figure is compared, as text or as a number. The parameterized suites derive from
// the same fixture and so share its folder and its skip.
const std::string Exe = CARVISH_EXE;

class Carvish : public ::testing::Test {
 protected:
  // A skip in SetUp keeps googletest from running the test body, so without a built program the
  // tests count as skipped, not failed.
  void SetUp() override {
    if (Exe.empty()) GTEST_SKIP() << "Carvish is not built";
  }
  // googletest constructs a new fixture object for each test, so tests that use the same file
  // name, such as one.ovm, do not share this member.
  TempFolder dir;

  std::string writeMesh(const std::string& name, const std::string& text) const {
    const std::string path = dir.file(name);
    writeFile(path, text);
    return path;
  }
  // The qualified name is needed: inside the class a plain run would find this method and not the
  // one in Fixtures.
  RunResult run(const std::vector<std::string>& args) const { return Fixtures::run(dir, Exe, args); }
};

// The text is compared whole, so tabs and defaults count too. Only the degree can vary; a test
// that sets another option before the usage is printed needs a further parameter.
std::string usage(const std::string& exe, int degree = 2) {
  return "Usage " + exe +
         ":\n"
         "\t --in <input mesh>\n"
         "\t[--degree <fem degree>=" +
         std::to_string(degree) +
         "]\n"
         "\t[--coarseDim <coarse node dimensions>=1]\n"
         "\t[--vCycles <number of v-cycles>=3]\n"
         "\t[--gsIters <number of relaxation iterations per level>=5]\n"
         "\t[--pEps <planarity epsilon>=0]\n"
         "\t[--mg]\n"
         "\t[--linear]\n"
         "\t[--verbose]\n"
         "\t[--fullVerbose]\n";
}

// Assumes that each mesh halves the cell size of the one before, so an error ratio of 2^p means
// order p: errors 0.08, 0.02 and 0.005 have ratios 4 and 4 and give orders 2 and 2. The result is
// one shorter than the input, and empty for fewer than two errors.
std::vector<double> orders(const std::vector<double>& errors) {
  std::vector<double> o;
  for (size_t i = 1; i < errors.size(); i++) o.push_back(std::log2(errors[i - 1] / errors[i]));
  return o;
}

}  // namespace

TEST_F(Carvish, WithoutInPrintsUsageWithCurrentValuesAndEndsWithStatusOne) {
  RunResult r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage(Exe));
  // The degree is already parsed when the usage is printed, so 3 replaces the default 2 in the
  // text.
  r = run({"--degree", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage(Exe, 3));
  r = run({"--in"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage(Exe));
}

TEST_F(Carvish, UnknownOptionWarnsAndTheRunGoesOn) {
  const std::string path = writeMesh("one.ovm", hexGridOvm(1));
  // The unknown option does not take "red" as its value; "red" is then read as an argument of its
  // own, which causes the second warning checked below.
  const RunResult r = run({"--in", path, "--degree", "1", "--colour", "red"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Invalid option: --colour"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\t--in\n\t--degree\n\t--verbose\n\t--coarseDim\n\t--mg\n\t--vCycles\n\t--gsIters\n"
                       "\t--fullVerbose\n\t--linear\n\t--pEps\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Parameter name should be of the form --<name>: red"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "RMS: 0.000e+00\n");
}

struct BadOption {
  std::string name;
  std::vector<std::string> args;
  std::string message;
};

// WithParamInterface only adds GetParam; TestWithParam would bring in a second ::testing::Test
// base beside the one from Carvish.
class CarvishBadOption : public Carvish, public ::testing::WithParamInterface<BadOption> {};

TEST_P(CarvishBadOption, IsAFatalReportBeforeAnyWork) {
  // This mesh does not exist, so a program that opened it before checking the options would report
  // the file and miss the expected message.
  std::vector<std::string> args = {"--in", dir.file("missing.ovm")};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const RunResult r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[ERROR]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// The degree and coarseDim cases lie just outside the accepted ranges, such as 0 and 4 for degrees
// 1 to 3. The lambda makes the name field the end of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, CarvishBadOption,
    ::testing::Values(
        BadOption{"DegreeZero", {"--degree", "0"}, "Only degrees 1, 2, or 3 supported"},
        BadOption{"DegreeFour", {"--degree", "4"}, "Only degrees 1, 2, or 3 supported"},
        BadOption{"CoarseDimAboveThree", {"--coarseDim", "4"}, "Coarse dimension must be between 0 and 3: 4"},
        BadOption{"NegativeCoarseDim", {"--coarseDim", "-1"}, "Coarse dimension must be between 0 and 3: -1"},
        BadOption{"NegativeVCycles", {"--vCycles", "-3"}, "Number of v-cycles must not be negative: -3"},
        BadOption{"NegativeGsIters", {"--gsIters", "-1"}, "Number of relaxation iterations must not be negative: -1"}),
    [](const ::testing::TestParamInfo<BadOption>& testInfo) { return testInfo.param.name; });

struct BadFile {
  std::string name;
  std::string text;
  std::string message;
};

class CarvishBadFile : public Carvish, public ::testing::WithParamInterface<BadFile> {};

TEST_P(CarvishBadFile, IsReportedWithStatusOne) {
  const std::string path = writeMesh("bad.ovm", GetParam().text);
  const RunResult r = run({"--in", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[ERROR]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("RMS: "), std::string::npos);
}

// The texts fail at different points of reading. In TruncatedVertices two vertices are declared
// and the second has only two coordinates; counted from 0, that is vertex 1. The last text has all
// its sections but no cells, so it is refused for its content and not for its syntax.
INSTANTIATE_TEST_SUITE_P(Files, CarvishBadFile,
                         ::testing::Values(BadFile{"LowerCaseKeyword", "ovm ASCII\n", "Failed to parse 'OVM'"},
                                           BadFile{"EmptyFile", "", "The file is empty (file "},
                                           BadFile{"TruncatedVertices", "OVM ASCII\nVertices\n2\n0 0 0\n1 1     \n",
                                                   "The file is truncated: it ends in vertex 1 (file "},
                                           BadFile{"EndsAfterFaces", "OVM ASCII\nVertices\n0\nEdges\n0\nFaces\n0\n",
                                                   "Could not find 'Polyhedra'"},
                                           BadFile{"NoPolyhedra",
                                                   "OVM ASCII\nVertices\n0\nEdges\n0\nFaces\n0\nPolyhedra\n0\n",
                                                   "Mesh has no polyhedra"}),
                         [](const ::testing::TestParamInfo<BadFile>& testInfo) { return testInfo.param.name; });

TEST_F(Carvish, MissingFileIsReportedWithStatusOne) {
  const RunResult r = run({"--in", dir.file("missing.ovm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Could not open file for reading: "), std::string::npos) << r.err;
}

// Degree 1 on one hexahedron: with coarseDim up to 2 every coarse node (vertices, and face centres at
// level 2) lies on the boundary, so the solve returns F at the nodes exactly.
TEST_F(Carvish, SingleHexahedronAtDegreeOneIsExact) {
  const std::string path = writeMesh("one.ovm", hexGridOvm(1));
  for (const char* coarseDim : {"0", "1", "2"})
    for (bool mg : {false, true}) {
      SCOPED_TRACE(std::string("coarseDim ") + coarseDim + (mg ? ", mg" : ""));
      std::vector<std::string> args = {"--in", path, "--degree", "1", "--coarseDim", coarseDim};
      if (mg) args.push_back("--mg");
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "RMS: 0.000e+00\n");
    }
}

TEST_F(Carvish, VerboseRunPrintsItsStepsInOrder) {
  const std::string path = writeMesh("grid.ovm", hexGridOvm(2));
  auto lineStarts = [](const std::string& out) {
    std::vector<std::string> starts;
    std::istringstream s(out);
    // Cuts off the part that changes from run to run: "RMS: 0.000e+00" becomes "RMS". Without a
    // colon, find gives npos and substr keeps the whole line.
    for (std::string line; std::getline(s, line);) starts.push_back(line.substr(0, line.find(':')));
    return starts;
  };
  RunResult r = run({"--in", path, "--verbose"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing whole vectors catches an extra, missing or swapped line. The direct path prints
  // prolongation/restriction and the multigrid path restriction/prolongation, so the two lists
  // cannot share that entry.
  EXPECT_EQ(lineStarts(r.out),
            (std::vector<std::string>{"  Got simplicial mesh", "  Got prolongation/restriction",
                                      "  Got system matrices", "DoFs / Non-zero matrix entries / Entries per row",
                                      "  Performed Cholesky (LLt) factorization", "Error", "  Solved direct system",
                                      "RMS", "Running Time [Carvish (V2.7)]"}))
      << r.out;
  r = run({"--in", path, "--verbose", "--mg", "--linear"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineStarts(r.out), (std::vector<std::string>{
                                   "  Got simplicial mesh", "  Got restriction/prolongation", "  Got system matrices",
                                   "  Constructed multigrid system", "DoFs / Non-zero matrix entries / Entries per row",
                                   "Error", "  Solved multigrid system", "RMS", "Running Time [Carvish (V2.7)]"}))
      << r.out;
}

// pEps is read only with --linear.
TEST_F(Carvish, PlanarityEpsilonWithoutLinearChangesNothing) {
  const std::string path = std::string(KORRIN_SOURCE_DIR) + "/data/mixed.ovm";
  const RunResult a = run({"--in", path, "--degree", "1"});
  const RunResult b = run({"--in", path, "--degree", "1", "--pEps", "0.5"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
}

TEST_F(Carvish, UnusedVerticesDoNotChangeTheResult) {
  const std::string plain = writeMesh("plain.ovm", hexGridOvm(2));
  const std::string withUnused = writeMesh("unused.ovm", hexGridOvm(2, 3));
  for (const char* degree : {"1", "2"}) {
    const RunResult a = run({"--in", plain, "--degree", degree});
    const RunResult b = run({"--in", withUnused, "--degree", degree});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(rmsText(a.out), rmsText(b.out)) << "degree " << degree;
    // Rules out a trivial match: two zero errors would agree whatever the extra vertices did.
    EXPECT_NE(rmsText(a.out), "0.000e+00");
  }
}

TEST_F(Carvish, MultigridWithManyVCyclesAgreesWithDirectSolve) {
  const std::string path = std::string(KORRIN_SOURCE_DIR) + "/data/mixed.ovm";
  for (const char* degree : {"1", "2"})
    for (const char* coarseDim : {"0", "1", "3"})
      for (bool linear : {false, true}) {
        SCOPED_TRACE(std::string("degree ") + degree + ", coarseDim " + coarseDim + (linear ? ", linear" : ""));
        std::vector<std::string> args = {"--in", path, "--degree", degree, "--coarseDim", coarseDim};
        if (linear) args.push_back("--linear");
        const RunResult direct = run(args);
        // Appended after the direct run, so the two runs differ only in these options. The default
        // of 3 cycles could leave an iteration error that shows in the printed digits, and the
        // comparison below is on those digits.
        args.insert(args.end(), {"--mg", "--vCycles", "60"});
        const RunResult mg = run(args);
        ASSERT_EQ(direct.status, 0) << direct.err;
        ASSERT_EQ(mg.status, 0) << mg.err;
        EXPECT_EQ(rmsText(mg.out), rmsText(direct.out));
      }
}

// The default coarse level converges on refined jittered hexahedral grids (non-planar faces), plain and with
// linear precision. Measured between 4^3 and 8^3 cells: 2.21 and 2.20 (degree 1), 4.13 and 4.17 (degree 2);
// pinned with a margin.
TEST_F(Carvish, DefaultCoarseLevelConvergesOnHexahedralGrids) {
  struct Case {
    const char* degree;
    bool linear;
    double minimumOrder;
  };
  for (const Case& c : {Case{"1", false, 1.8}, Case{"1", true, 1.8}, Case{"2", false, 3.0}, Case{"2", true, 3.0}}) {
    std::vector<double> errors;
    for (int n : {2, 4, 8}) {
      const std::string path = writeMesh("grid.ovm", hexGridOvm(n, 0, 0.3));
      std::vector<std::string> args = {"--in", path, "--degree", c.degree};
      if (c.linear) args.push_back("--linear");
      const RunResult r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      errors.push_back(rmsValue(r));
    }
    const std::vector<double> o = orders(errors);
    // Only the last order, from 4 to 8 cells per side, is tested; the first just appears in the
    // message. Order 3.0 asks the error to fall by a factor of at least 8, order 1.8 by about 3.5.
    // A failed run ends the test inside the loop, so three errors and two orders exist here.
    EXPECT_GE(o.back(), c.minimumOrder) << "degree " << c.degree << (c.linear ? " linear" : "") << ": errors "
                                        << errors[0] << ", " << errors[1] << ", " << errors[2] << "; orders " << o[0]
                                        << ", " << o[1];
  }
}

TEST_F(Carvish, BundledMeshesRun) {
  const std::string data = std::string(KORRIN_SOURCE_DIR) + "/data/";
  for (const char* mesh : {"hexGrid4.ovm", "mixed.ovm"}) {
    const RunResult r = run({"--in", data + mesh});
    ASSERT_EQ(r.status, 0) << r.err;
    const double e = rmsValue(r);
    EXPECT_GT(e, 0);
    EXPECT_LT(e, 5e-2) << mesh;
  }
}

// Everything the program prints, timings aside, is the same for any thread count.
TEST_F(Carvish, OutputDoesNotDependOnTheThreadCount) {
  const std::string path = std::string(KORRIN_SOURCE_DIR) + "/data/mixed.ovm";
  // Drops a line that has "(s)" anywhere in it. A new timing line must carry that mark or the
  // comparison will fail, and a line with results must not, or it goes unchecked.
  auto withoutTimes = [](const std::string& out) {
    std::string kept;
    std::istringstream s(out);
    for (std::string line; std::getline(s, line);)
      if (line.find("(s)") == std::string::npos) kept += line + "\n";
    return kept;
  };
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--degree", "2"}, std::vector<std::string>{"--degree", "2", "--mg", "--linear"}}) {
    std::vector<std::string> args = {"--in", path, "--verbose"};
    args.insert(args.end(), options.begin(), options.end());
    // The last argument is the thread count. The fixture's own run does not pass one on, hence the
    // direct call.
    const RunResult one = Fixtures::run(dir, Exe, args, 1);
    const RunResult four = Fixtures::run(dir, Exe, args, 4);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(withoutTimes(one.out), withoutTimes(four.out));
  }
}
