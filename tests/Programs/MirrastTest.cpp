// End-to-end tests of Mirrast, the convergence test on polygon meshes: usage, option and file errors,
// exact single-cell cases, convergence orders and agreement of the multigrid and direct paths.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/MeshFiles.h"
#include "Fixtures/ProgramRun.h"
#include "Programs/ProgramFixtures.h"

using namespace ProgramFixtures;
using Fixtures::plyText;
using Fixtures::RunResult;
using Fixtures::TempFolder;
using Fixtures::writeFile;

namespace {

const std::string Exe = MIRRAST_EXE;

class Mirrast : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Exe.empty()) GTEST_SKIP() << "Mirrast is not built";
  }
  TempFolder dir;

  std::string writeMesh(const std::string& name,
                        const std::pair<std::vector<Point2>, std::vector<Polygon>>& mesh) const {
    const std::string path = dir.file(name);
    writeFile(path, plyText(mesh.first, mesh.second));
    return path;
  }
  RunResult run(const std::vector<std::string>& args) const { return Fixtures::run(dir, Exe, args); }

 public:
  std::string writeMeshFile(const std::string& name,
                            const std::pair<std::vector<Point2>, std::vector<Polygon>>& mesh) const {
    return writeMesh(name, mesh);
  }
  RunResult runProgram(const std::vector<std::string>& args) const { return run(args); }
};

std::string usage(const std::string& exe, int degree = 2) {
  return "Usage " + exe +
         ":\n"
         "\t --in <input mesh>\n"
         "\t[--degree <fem degree>=" +
         std::to_string(degree) +
         "]\n"
         "\t[--coarseDim <coarse node dimensions>=1]\n"
         "\t[--vCycles <number of v-cycles>=3]\n"
         "\t[--gsIters <number of Gauss-Seidel relaxation iterations per level>=5]\n"
         "\t[--mg]\n"
         "\t[--verbose]\n"
         "\t[--fullVerbose]\n";
}

// Convergence order between successive meshes that halve h.
std::vector<double> orders(const std::vector<double>& errors) {
  std::vector<double> o;
  for (size_t i = 1; i < errors.size(); i++) o.push_back(std::log2(errors[i - 1] / errors[i]));
  return o;
}

}  // namespace

TEST_F(Mirrast, WithoutInPrintsUsageWithCurrentValuesAndEndsWithStatusOne) {
  RunResult r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage(Exe));
  r = run({"--degree", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage(Exe, 3));
  r = run({"--in"});  // no value after it
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage(Exe));
}

struct BadOption {
  std::string name;
  std::vector<std::string> args;
  std::string message;
};

class MirrastBadOption : public Mirrast, public ::testing::WithParamInterface<BadOption> {};

TEST_P(MirrastBadOption, IsAFatalReportBeforeAnyWork) {
  // The file does not exist: options are checked before it is read.
  std::vector<std::string> args = {"--in", dir.file("missing.ply")};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const RunResult r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[ERROR]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, MirrastBadOption,
    ::testing::Values(
        BadOption{"DegreeZero", {"--degree", "0"}, "Only degrees 1, 2, or 3 supported"},
        BadOption{"DegreeFour", {"--degree", "4"}, "Only degrees 1, 2, or 3 supported"},
        BadOption{"CoarseDimAboveTwo", {"--coarseDim", "3"}, "Coarse dimension must be between 0 and 2: 3"},
        BadOption{"NegativeCoarseDim", {"--coarseDim", "-1"}, "Coarse dimension must be between 0 and 2: -1"},
        BadOption{"NegativeVCycles", {"--vCycles", "-1"}, "Number of v-cycles must not be negative: -1"},
        BadOption{"NegativeGsIters",
                  {"--gsIters", "-2"},
                  "Number of Gauss-Seidel relaxation iterations must not be negative: -2"}),
    [](const ::testing::TestParamInfo<BadOption>& testInfo) { return testInfo.param.name; });

struct BadFile {
  std::string name;
  std::string text;
  std::string message;
};

class MirrastBadFile : public Mirrast, public ::testing::WithParamInterface<BadFile> {};

TEST_P(MirrastBadFile, IsReportedWithStatusOne) {
  const std::string path = dir.file("bad.ply");
  writeFile(path, GetParam().text);
  const RunResult r = run({"--in", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("RMS: "), std::string::npos);
}

const std::string PlyHeader =
    "ply\nformat ascii 1.0\nelement vertex 4\nproperty double x\nproperty double y\nelement face 1\n"
    "property list uchar int vertex_indices\nend_header\n0 0\n1 0\n1 1\n0 1\n";

INSTANTIATE_TEST_SUITE_P(
    Files, MirrastBadFile,
    ::testing::Values(BadFile{"NotPly", "solid cube\nfacet normal 0 0 1\n", "[EXCEPTION]"},
                      BadFile{"VertexIndexPastTheEnd", PlyHeader + "4 0 1 2 4\n", "Bad vertex index: 4 / 4"},
                      BadFile{"NegativeVertexIndex", PlyHeader + "3 0 -1 2\n", "Bad vertex index: "},
                      BadFile{"NoPolygons",
                              "ply\nformat ascii 1.0\nelement vertex 1\nproperty double x\nproperty double y\n"
                              "element face 0\nproperty list uchar int vertex_indices\nend_header\n0 0\n",
                              "Mesh has no polygons"},
                      BadFile{"OnlyAnEmptyPolygon", PlyHeader + "0\n",
                              "Empty mesh: the system has no degrees of freedom"}),
    [](const ::testing::TestParamInfo<BadFile>& testInfo) { return testInfo.param.name; });

TEST_F(Mirrast, MissingFileIsReportedWithStatusOne) {
  const RunResult r = run({"--in", dir.file("missing.ply")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[ERROR]"), std::string::npos) << r.err;
}

// Degree 1 on one polygon with coarseDim 0 or 1: every coarse node is a boundary node, so the solve returns
// F at the nodes exactly.
TEST_F(Mirrast, SinglePolygonAtDegreeOneIsExact) {
  for (int corners : {3, 6, 7})
    for (const char* coarseDim : {"0", "1"})
      for (bool mg : {false, true}) {
        SCOPED_TRACE(std::to_string(corners) + " corners, coarseDim " + coarseDim + (mg ? ", mg" : ""));
        const std::string path = writeMesh("one.ply", regularPolygon(corners));
        std::vector<std::string> args = {"--in", path, "--degree", "1", "--coarseDim", coarseDim};
        if (mg) args.push_back("--mg");
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "RMS: 0.000e+00\n");
      }
}

TEST_F(Mirrast, VerboseRunPrintsItsStepsInOrder) {
  const std::string path = writeMesh("grid.ply", quadGrid(3));
  auto lineStarts = [](const std::string& out) {
    std::vector<std::string> starts;
    std::istringstream s(out);
    for (std::string line; std::getline(s, line);) starts.push_back(line.substr(0, line.find(':')));
    return starts;
  };
  RunResult r = run({"--in", path, "--verbose"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineStarts(r.out),
            (std::vector<std::string>{"  Got simplicial mesh", "  Got prolongation/restriction", "  GotSystemMatrices",
                                      "DoFs / Non-zero matrix entries / Entries per row",
                                      "  Performed Cholesky (LLt) factorization", "Error", "  Solved direct system",
                                      "RMS", "Running Time [Mirrast (V2.7)]"}))
      << r.out;
  r = run({"--in", path, "--verbose", "--mg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineStarts(r.out), (std::vector<std::string>{
                                   "  Got simplicial mesh", "  Got prolongation/restriction", "  Got system matrices",
                                   "  Constructed multigrid system", "DoFs / Non-zero matrix entries / Entries per row",
                                   "Error", "  Solved multigrid system", "RMS", "Running Time [Mirrast (V2.7)]"}))
      << r.out;
  // fullVerbose: the solver's own level lines replace the size line of the multigrid path.
  r = run({"--in", path, "--fullVerbose", "--mg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Level: 0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\nDoFs / Non-zero"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Running Time [Mirrast (V2.7)]"), std::string::npos);
}

TEST_F(Mirrast, ZeroVCyclesReturnTheZeroVector) {
  const std::string path = writeMesh("grid.ply", quadGrid(3));
  const RunResult r = run({"--in", path, "--mg", "--vCycles", "0", "--verbose"});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t at = r.out.find("Error: ");
  ASSERT_NE(at, std::string::npos);
  const std::string line = r.out.substr(at + 7, r.out.find('\n', at) - at - 7);
  const size_t arrow = line.find(" -> ");
  ASSERT_NE(arrow, std::string::npos);
  EXPECT_EQ(line.substr(0, arrow), line.substr(arrow + 4));
}

// With coarseDim 2 the solve is standard Lagrange finite elements on the fan refinement: the nodal error
// falls at order degree + 1.
TEST_F(Mirrast, FullCoarseLevelConvergesAtOrderDegreePlusOne) {
  for (int degree = 1; degree <= 3; degree++) {
    std::vector<double> errors;
    for (int n : {4, 8, 16}) {
      const std::string path = writeMesh("grid.ply", quadGrid(n));
      const RunResult r = run({"--in", path, "--degree", std::to_string(degree), "--coarseDim", "2"});
      ASSERT_EQ(r.status, 0) << r.err;
      errors.push_back(rmsValue(r));
    }
    const std::vector<double> o = orders(errors);
    SCOPED_TRACE("degree " + std::to_string(degree) + ": orders " + std::to_string(o[0]) + ", " + std::to_string(o[1]));
    EXPECT_GE(o.back(), degree + 0.7);
  }
}

// Orders of the default coarse level (vertex and edge nodes) on jittered quadrilateral grids of 4, 8 and 16
// cells per side, between the two finest.
static std::vector<double> defaultCoarseLevelOrders(const Mirrast& test, int degree) {
  std::vector<double> errors;
  for (int n : {4, 8, 16}) {
    const std::string path = test.writeMeshFile("grid.ply", quadGrid(n, 0.2));
    const RunResult r = test.runProgram({"--in", path, "--degree", std::to_string(degree)});
    EXPECT_EQ(r.status, 0) << r.err;
    errors.push_back(rmsValue(r));
  }
  return orders(errors);
}

// Measured: 1.95 (degree 1), 3.99 (degree 2) and 1.87 (degree 3: its coarse level does not determine the
// face nodes to quadratic precision); pinned with a margin.
TEST_F(Mirrast, DefaultCoarseLevelConverges) {
  const double minimumOrder[4] = {0, 1.7, 3.3, 1.6};
  for (int degree = 1; degree <= 3; degree++) {
    const std::vector<double> o = defaultCoarseLevelOrders(*this, degree);
    EXPECT_GE(o.back(), minimumOrder[degree]) << "degree " << degree << ": orders " << o[0] << ", " << o[1];
  }
}

// Many V-cycles converge to the direct solution: the printed digits agree.
TEST_F(Mirrast, MultigridWithManyVCyclesAgreesWithDirectSolve) {
  const std::string path = writeMesh("grid.ply", quadGrid(8, 0.2));
  for (const char* degree : {"1", "2", "3"})
    for (const char* coarseDim : {"0", "1", "2"}) {
      SCOPED_TRACE(std::string("degree ") + degree + ", coarseDim " + coarseDim);
      const RunResult direct = run({"--in", path, "--degree", degree, "--coarseDim", coarseDim});
      const RunResult mg = run({"--in", path, "--degree", degree, "--coarseDim", coarseDim, "--mg", "--vCycles", "60"});
      ASSERT_EQ(direct.status, 0) << direct.err;
      ASSERT_EQ(mg.status, 0) << mg.err;
      EXPECT_EQ(rmsText(mg.out), rmsText(direct.out));
    }
}

// Vertices of the file that no polygon uses change nothing (the boundary set follows the mesh's own
// numbering).
TEST_F(Mirrast, UnusedVerticesDoNotChangeTheResult) {
  auto mesh = quadGrid(4);
  const std::string plain = writeMesh("plain.ply", mesh);
  auto shifted = mesh;
  shifted.first.insert(shifted.first.begin(), {Point2{5., 5.}, Point2{-3., 2.}});
  for (Polygon& p : shifted.second)
    for (int& v : p) v += 2;
  shifted.first.push_back({9., 9.});
  const std::string withUnused = writeMesh("unused.ply", shifted);
  for (const char* degree : {"1", "2", "3"}) {
    const RunResult a = run({"--in", plain, "--degree", degree});
    const RunResult b = run({"--in", withUnused, "--degree", degree});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(rmsText(a.out), rmsText(b.out)) << "degree " << degree;
  }
}

// A mesh in space is used as its projection onto the xy-plane.
TEST_F(Mirrast, ZCoordinatesAreIgnored) {
  auto mesh = quadGrid(4);
  const std::string flat = writeMesh("flat.ply", mesh);
  std::string text = plyText(mesh.first, mesh.second);
  // Give every vertex a different z.
  std::ostringstream lifted;
  std::istringstream in(text);
  bool body = false;
  int k = 0;
  for (std::string line; std::getline(in, line);) {
    if (body && k < int(mesh.first.size())) {
      line = line.substr(0, line.rfind(' ')) + " " + std::to_string(0.1 * (k % 7));
      k++;
    }
    if (line == "end_header") body = true;
    lifted << line << "\n";
  }
  const std::string liftedPath = dir.file("lifted.ply");
  writeFile(liftedPath, lifted.str());
  const RunResult a = run({"--in", flat}), b = run({"--in", liftedPath});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(rmsText(a.out), rmsText(b.out));
}

TEST_F(Mirrast, BundledPolygonMeshRuns) {
  const std::string data = std::string(KORRIN_SOURCE_DIR) + "/data/";
  for (const char* mesh : {"polygons.ply", "quadGrid8.ply"}) {
    const RunResult r = run({"--in", data + mesh});
    ASSERT_EQ(r.status, 0) << r.err;
    const double e = rmsValue(r);
    EXPECT_GT(e, 0);
    EXPECT_LT(e, 1e-2) << mesh;
  }
}

TEST_F(Mirrast, DirectPathFailsOnAMatrixThatIsNotPositiveDefinite) {
  // The cylinder seen from above: its walls project onto circles, so their triangles have no area and
  // the direct system is singular. The LLᵀ stops there; it does not fall back to the LDLᵀ. (At degree 2
  // whether the factorisation meets a negative pivot depends on rounding: with exact element integrals
  // it does not, so only degree 1 is pinned here. One triangle of its own beside the cylinder keeps the
  // mesh from being refused outright as having no area at all.)
  std::string text = Fixtures::readFile(std::string(KORRIN_SOURCE_DIR) + "/data/cylinder.ply");
  ASSERT_NE(text.find("element vertex 168\n"), std::string::npos);
  text.replace(text.find("element vertex 168\n"), 19, "element vertex 171\n");
  text.replace(text.find("element face 144\n"), 17, "element face 145\n");
  size_t at = text.find("end_header\n") + 11;
  for (int v = 0; v < 168; ++v) at = text.find('\n', at) + 1;
  text.insert(at, "5 5 0 0 0 1\n6 5 0 0 0 1\n5 6 0 0 0 1\n");
  text += "3 168 169 170\n";
  const std::string cylinder = dir.file("cylinder.ply");
  writeFile(cylinder, text);
  for (const char* degree : {"1"}) {
    const RunResult r = run({"--in", cylinder, "--degree", degree, "--coarseDim", "0"});
    EXPECT_EQ(r.status, 1) << "degree " << degree;
    EXPECT_NE(r.err.find("SparseLLT failed to factorize matrix -- numerical issue"), std::string::npos) << r.err;
    EXPECT_EQ(rmsText(r.out), "");
  }
}
