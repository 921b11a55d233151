// End-to-end tests of the gradient-domain filter program: usage, identities (gScale 1, gWeight 0),
// constants, conservation, smoothing and sharpening, the output format and properties, multigrid against
// direct, and the failure paths.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/ProgramRun.h"
#include "Korrin/GradientDomainFilter.h"
#include "Programs/FilterFixtures.h"
#include "Programs/ProgramFixtures.h"

namespace {

using namespace FilterFixtures;
using Fixtures::run;
using Fixtures::TempFolder;

// Each test writes a mesh as PLY into its own temporary folder, runs the built filter as a
// separate process, and checks the exit status, the two output streams and the mesh read back from
// disk. Most runs go through filter(), which hands its arguments to runLumbrel() and fills a
// Filtered; column() then picks properties by name and spread() measures noise. Tests that need
// their own file names or no output file call runLumbrel() themselves. State passes between runs
// only through the files in the folder, so the status must be checked before the mesh is used. The
// parameterised suites take their cases from the tables that follow them.
const std::string Exe = LUMBREL_EXE;

// This is a macro because GTEST_SKIP returns from the function it stands in. It has to be in the
// test body itself, before the program is used; inside a helper it would end only the helper and
// the test would go on.
#define REQUIRE_LUMBREL() \
  if (Exe.empty()) GTEST_SKIP() << "Lumbrel is not built"

// Runs the filter with two threads: the multigrid sweeps wait for each other at every colour class, which
// is slow when every test of a parallel test run starts as many threads as the machine has cores.
Fixtures::RunResult runLumbrel(const TempFolder& dir, const std::vector<std::string>& args) {
  // env reads leading NAME=VALUE words as settings for the child and takes the next word as the
  // program, so the assignment must come before Exe. The environment of the test process itself
  // stays unchanged.
  std::vector<std::string> all = {"OMP_NUM_THREADS=2", Exe};
  all.insert(all.end(), args.begin(), args.end());
  return run(dir, "/usr/bin/env", all);
}

// Runs the filter on `mesh` written in `format` and reads the result back.
struct Filtered {
  Fixtures::RunResult run;
  // Filled only when the run ended with status 0; after a failed run it stays default-constructed.
  ReadMesh mesh;
};

// The file names are fixed, so a second call in the same folder overwrites in.ply and out.ply.
// Results of earlier calls stay usable because the mesh has already been read into memory.
Filtered filter(const TempFolder& dir, const Mesh& mesh, Format format, std::vector<std::string> args) {
  writePly(dir.file("in.ply"), mesh, format);
  std::vector<std::string> all = {"--in", dir.file("in.ply"), "--out", dir.file("out.ply")};
  all.insert(all.end(), args.begin(), args.end());
  // Several tests call this repeatedly in one folder. Without the removal, a run that wrote
  // nothing would leave the previous result in place, and it would be read as the new one.
  std::remove(dir.file("out.ply").c_str());
  Filtered f;
  f.run = runLumbrel(dir, all);
  if (f.run.status == 0) f.mesh = readPly(dir.file("out.ply"));
  return f;
}

// Column c of the filtered mesh's values.
std::vector<double> column(const ReadMesh& m, const std::string& name) {
  const int c = m.column(name);
  // EXPECT is used because ASSERT needs a function returning void. The test therefore continues
  // after a missing property.
  EXPECT_GE(c, 0) << "no property " << name << " in\n" << m.header;
  std::vector<double> v;
  // A missing property yields NAN for each row. The length still matches the vertex count, so
  // callers can index safely, and comparisons with NAN fail too.
  for (const auto& row : m.values) v.push_back(c >= 0 ? row[size_t(c)] : NAN);
  return v;
}

// Standard deviation with division by n, not n - 1: for {1, 3} the mean is 2, the squares sum to
// 2, and the result is sqrt(2 / 2) = 1. An empty vector gives NaN, which fails both the less-than
// and the greater-than checks.
double spread(const std::vector<double>& v) {
  double mean = 0, s = 0;
  for (double x : v) mean += x / double(v.size());
  for (double x : v) s += (x - mean) * (x - mean);
  return std::sqrt(s / double(v.size()));
}

// The common input: 121 vertices and 100 polygons, with colours but without normals. Tests that
// need normals add one per vertex themselves.
Mesh noisyColoredPlane() { return noisyPlane(10, 0.05, 60); }

TEST(Lumbrel, WithoutInputPrintsUsageAndEndsWithOne) {
  REQUIRE_LUMBREL();
  TempFolder dir;
  // There is no --in here, and that alone must lead to the usage text. It goes to standard output
  // although the status is 1.
  const auto r = run(dir, Exe, {"--degree", "3", "--gWeight", "0.5"});
  EXPECT_EQ(r.status, 1);
  // The text is compared as a whole, so a new option or a changed default has to be entered here
  // too. The gradient weight shown, 5.000000e-01, equals the 0.5 passed above.
  EXPECT_EQ(r.out, "Usage " + Exe +
                       ":\n"
                       "\t --in <input mesh>\n"
                       "\t[--out <output mesh>]\n"
                       "\t[--degree <element degree>=3]\n"
                       "\t[--coarseDim <coarse node dimensions>=1]\n"
                       "\t[--gWeight <gradient weight>=5.000000e-01]\n"
                       "\t[--gScale <gradient scale>=1.000000e+00]\n"
                       "\t[--vCycles <v-cycles>=3]\n"
                       "\t[--gsIters <Gauss-Seidel iterations>=5]\n"
                       "\t[--value <value type>=0]\n"
                       "\t\t0] position\n"
                       "\t\t1] normal\n"
                       "\t\t2] color\n"
                       "\t[--mg]\n"
                       "\t[--verbose]\n");
}

struct IdentityCase {
  const char* name;
  std::vector<std::string> args;
  double tolerance;  // on positions
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages;
// without it the parameter would be shown as raw bytes.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class LumbrelIdentity : public ::testing::TestWithParam<IdentityCase> {};

// gScale 1 gives b = A x0 and gWeight 0 gives A = M, b = M x0: the signal comes back to rounding, and
// colours, written rounded to the nearest integer, come back exactly.
TEST_P(LumbrelIdentity, GivesBackTheInput) {
  REQUIRE_LUMBREL();
  TempFolder dir;
  const Mesh in = noisyColoredPlane();
  // Both signals are run, and each run checks positions as well as colours. So the attribute that
  // is not being filtered must also come through unchanged.
  for (const char* value : {"0", "2"}) {
    SCOPED_TRACE(value);
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--value", value});
    const Filtered f = filter(dir, in, Format::BinaryLittleEndian, args);
    ASSERT_EQ(f.run.status, 0) << f.run.err;
    ASSERT_TRUE(f.mesh.ok);
    // The loop below indexes the columns by input vertex, so a wrong vertex count has to stop the
    // test here.
    ASSERT_EQ(f.mesh.values.size(), in.positions.size());
    const auto x = column(f.mesh, "x"), y = column(f.mesh, "y"), z = column(f.mesh, "z");
    const auto r = column(f.mesh, "red"), g = column(f.mesh, "green"), b = column(f.mesh, "blue");
    for (size_t i = 0; i < in.positions.size(); i++) {
      EXPECT_NEAR(x[i], in.positions[i][0], GetParam().tolerance);
      EXPECT_NEAR(y[i], in.positions[i][1], GetParam().tolerance);
      EXPECT_NEAR(z[i], in.positions[i][2], GetParam().tolerance);
      EXPECT_EQ(r[i], in.colors[i][0]);
      EXPECT_EQ(g[i], in.colors[i][1]);
      EXPECT_EQ(b[i], in.colors[i][2]);
    }
  }
}

// Each case neutralises one of the two parameters and gives the other a value that would change
// the signal on its own. The last argument turns the name field into part of the test name, so
// names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Settings, LumbrelIdentity,
    ::testing::Values(
        IdentityCase{"GScaleOneDegree2", {"--gScale", "1", "--gWeight", "0.01"}, 1e-12},
        IdentityCase{"GScaleOneDegree1CoarseDim0", {"--degree", "1", "--coarseDim", "0", "--gWeight", "1"}, 1e-12},
        // The degree-3 system of this non-planar mesh is badly conditioned.
        IdentityCase{"GScaleOneDegree3", {"--degree", "3", "--gWeight", "0.001"}, 1e-9},
        IdentityCase{"GWeightZero", {"--gWeight", "0", "--gScale", "0.1"}, 1e-12},
        IdentityCase{"GWeightZeroDegree2CoarseDim0", {"--gWeight", "0", "--coarseDim", "0", "--gScale", "3"}, 1e-12}),
    [](const ::testing::TestParamInfo<IdentityCase>& testInfo) { return std::string(testInfo.param.name); });

// The stiffness matrix annihilates constants (the prolongations reproduce them), so a constant signal
// solves the system whatever the weights.
TEST(Lumbrel, ConstantSignalStaysConstant) {
  REQUIRE_LUMBREL();
  TempFolder dir;
  Mesh in = noisyColoredPlane();
  // Three different values, so that swapped channels would be noticed.
  for (auto& c : in.colors) c = {100, 150, 201};
  // Deliberately not of unit length: sqrt(0.09 + 0.16 + 1.44) = 1.3. The program is expected to
  // return the direction scaled to length 1, here about (0.231, -0.308, 0.923).
  for (size_t i = 0; i < in.positions.size(); i++) in.normals.push_back({0.3, -0.4, 1.2});
  for (const char* degree : {"1", "2", "3"}) {
    SCOPED_TRACE(degree);
    const Filtered colors = filter(dir, in, Format::BinaryLittleEndian,
                                   {"--degree", degree, "--value", "2", "--gScale", "0.2", "--gWeight", "0.05"});
    ASSERT_EQ(colors.run.status, 0) << colors.run.err;
    for (const char* c : {"red", "green", "blue"})
      for (double v : column(colors.mesh, c)) EXPECT_EQ(v, c[0] == 'r' ? 100 : c[0] == 'g' ? 150 : 201);

    // The colours above use the direct solver and the normals use multigrid, so both are exercised
    // at each degree. Normals are written unrounded and need a tolerance, while the integer
    // colours are compared exactly.
    const Filtered normals = filter(dir, in, Format::BinaryLittleEndian,
                                    {"--degree", degree, "--value", "1", "--gScale", "3", "--gWeight", "0.05", "--mg"});
    ASSERT_EQ(normals.run.status, 0) << normals.run.err;
    const double l = std::sqrt(0.3 * 0.3 + 0.4 * 0.4 + 1.2 * 1.2);
    const auto nx = column(normals.mesh, "nx"), ny = column(normals.mesh, "ny"), nz = column(normals.mesh, "nz");
    for (size_t i = 0; i < nx.size(); i++) {
      EXPECT_NEAR(nx[i], 0.3 / l, 1e-8);
      EXPECT_NEAR(ny[i], -0.4 / l, 1e-8);
      EXPECT_NEAR(nz[i], 1.2 / l, 1e-8);
    }
  }
}

// Smoothing (gScale < 1) lowers and sharpening (gScale > 1) raises the spread of noise, for positions
// and colours, on both solvers.
TEST(Lumbrel, SmoothingLowersAndSharpeningRaisesTheNoise) {
  REQUIRE_LUMBREL();
  TempFolder dir;
  const Mesh in = noisyColoredPlane();
  std::vector<double> z0, red0;
  for (size_t i = 0; i < in.positions.size(); i++) z0.push_back(in.positions[i][2]), red0.push_back(in.colors[i][0]);
  for (const char* solver : {"", "--mg"}) {
    SCOPED_TRACE(solver);
    std::vector<std::string> extra;
    // The direct pass must add no argument at all, since an empty string would still reach the
    // program as an argument of its own.
    if (*solver) extra.push_back(solver);
    auto args = [&](std::vector<std::string> a) {
      a.insert(a.end(), extra.begin(), extra.end());
      return a;
    };
    // With the same weight, gScale 0 asks for vanishing gradients and gScale 2 for doubled ones.
    // The factors 0.7 and 1.2 below demand a clear change, not just a difference at rounding
    // level.
    const Filtered smooth = filter(dir, in, Format::BinaryLittleEndian, args({"--gScale", "0", "--gWeight", "1e-3"}));
    const Filtered sharp = filter(dir, in, Format::BinaryLittleEndian, args({"--gScale", "2", "--gWeight", "1e-3"}));
    ASSERT_EQ(smooth.run.status, 0) << smooth.run.err;
    ASSERT_EQ(sharp.run.status, 0) << sharp.run.err;
    EXPECT_LT(spread(column(smooth.mesh, "z")), 0.7 * spread(z0));
    EXPECT_GT(spread(column(sharp.mesh, "z")), 1.2 * spread(z0));

    const Filtered smoothColor =
        filter(dir, in, Format::BinaryLittleEndian, args({"--value", "2", "--gScale", "0", "--gWeight", "1e-3"}));
    ASSERT_EQ(smoothColor.run.status, 0) << smoothColor.run.err;
    EXPECT_LT(spread(column(smoothColor.mesh, "red")), 0.7 * spread(red0));
  }
}

// The mass-weighted sum 1ᵀ M x is conserved: S annihilates constants, so 1ᵀ A x = 1ᵀ M x0. With degree 1
// the coarse nodes are the vertices and the written positions are the whole solution; M is the mass
// matrix of the unit-area fan refinement, built here from the library.
TEST(Lumbrel, ConservesTheMassWeightedSum) {
  REQUIRE_LUMBREL();
  TempFolder dir;
  const Mesh in = noisyColoredPlane();
  const Filtered f =
      filter(dir, in, Format::BinaryLittleEndian, {"--degree", "1", "--gScale", "0", "--gWeight", "0.01"});
  ASSERT_EQ(f.run.status, 0) << f.run.err;

  std::vector<std::vector<unsigned>> polygons;
  for (const auto& p : in.polygons) polygons.push_back(std::vector<unsigned>(p.begin(), p.end()));
  const Meshes::PolygonMesh<unsigned> mesh(polygons);
  std::vector<Korrin::Point<double, 3>> positions;
  for (const auto& p : in.positions) positions.push_back(Korrin::Point<double, 3>(p[0], p[1], p[2]));
  // The lambda reads positions by reference, so that vector must stay alive and unchanged for as
  // long as this function is used.
  const std::function<Korrin::Point<double, 3>(unsigned)> position = [&](unsigned i) { return positions[i]; };
  const std::function<Korrin::Point<double, 3>(unsigned)> full = mesh.fullVertexPositionFunction<3>(position, true);
  Korrin::CellMeshSettings settings;  // the filter's energy weights are the default ones
  // Must equal the dimension the program uses when --coarseDim is not given; the usage text lists
  // it as 1.
  settings.coarseDim = 1;
  auto cellMesh = mesh.simplexRefinableCellMesh<1>(full, settings);
  cellMesh.makeUnitArea();
  using Elements = Korrin::SimplexElements<2, 1>;
  const Eigen::SparseMatrix<double> fine = cellMesh.systemMatrix(
      [](const Korrin::SquareMatrix<double, 2>& g) -> Elements::ElementMatrix { return Elements::MassMatrix(g); });
  // Coarse functions are combinations of fine ones given by the columns of P, so the coarse mass
  // matrix is the fine one multiplied by P on the right and by the restriction R on the left.
  const Eigen::SparseMatrix<double> M = cellMesh.R * fine * cellMesh.P;
  ASSERT_EQ(M.rows(), Eigen::Index(in.positions.size()));  // every vertex is used: node j is vertex j

  const auto z = column(f.mesh, "z");
  Eigen::VectorXd before(M.rows()), after(M.rows());
  for (Eigen::Index i = 0; i < M.rows(); i++) before[i] = in.positions[size_t(i)][2], after[i] = z[size_t(i)];
  const Eigen::VectorXd ones = Eigen::VectorXd::Ones(M.rows());
  const double sum0 = ones.dot(M * before), sum1 = ones.dot(M * after);
  // The bound is relative to the weighted sum of absolute values because the signed sum can
  // cancel. With weights 1 and heights 0.05 and -0.05 the sum is 0, which would leave no
  // tolerance, while the absolute sum 0.1 still allows 1e-13.
  EXPECT_NEAR(sum1, sum0, 1e-12 * (ones.dot(M * before.cwiseAbs())));
  // The input is read back from the in.ply that filter() wrote. A program that returned its input
  // unchanged would pass the conservation check, so this line rules that out.
  EXPECT_LT(spread(z), 0.7 * spread(column(readPly(dir.file("in.ply")), "z")));  // it did filter
}

// With enough V-cycles the multigrid solve reaches the direct solution (degree 3 on a planar mesh).
TEST(Lumbrel, MultigridAgreesWithDirect) {
  REQUIRE_LUMBREL();
  TempFolder dir;
  for (const char* degree : {"1", "2", "3"}) {
    SCOPED_TRACE(degree);
    // Degree 3 gets zero noise: its system is badly conditioned on the non-planar mesh, and the
    // two solvers could not be expected to agree to 1e-9 there.
    const Mesh in = degree[0] == '3' ? noisyPlane(10, 0, 60) : noisyColoredPlane();
    const std::vector<std::string> common = {"--degree", degree, "--gScale", "0.3", "--gWeight", "1e-3"};
    Filtered direct = filter(dir, in, Format::BinaryLittleEndian, common);
    std::vector<std::string> mg = common;
    // Far more than the default of 3 cycles, so that the remaining iteration error falls below the
    // tolerance of the comparison.
    mg.insert(mg.end(), {"--mg", "--vCycles", "40"});
    Filtered multigrid = filter(dir, in, Format::BinaryLittleEndian, mg);
    ASSERT_EQ(direct.run.status, 0) << direct.run.err;
    ASSERT_EQ(multigrid.run.status, 0) << multigrid.run.err;
    for (const char* c : {"x", "y", "z"}) {
      const auto a = column(direct.mesh, c), b = column(multigrid.mesh, c);
      for (size_t i = 0; i < a.size(); i++) EXPECT_NEAR(a[i], b[i], 1e-9) << c << " " << i;
    }
  }
}

struct FormatCase {
  const char* name;
  Format format;
  // Whether the input file carries these properties, not what the output should have.
  bool normals, colors;
  const char* value;
  // Compared as an ordered list, so the order of the properties in the header matters as well as
  // their presence.
  std::vector<std::string> expectedNames;
  // Whether standard error must report that normals were estimated. The test checks both
  // directions: the message has to be absent when this is false.
  bool warns;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class LumbrelFormat : public ::testing::TestWithParam<FormatCase> {};

// The output keeps the input's format; its vertex properties follow what the mesh has (normals read or
// estimated, colours read).
TEST_P(LumbrelFormat, KeepsTheFormatAndTheProperties) {
  REQUIRE_LUMBREL();
  TempFolder dir;
  const FormatCase& c = GetParam();
  Mesh in = noisyColoredPlane();
  if (!c.colors) in.colors.clear();
  if (c.normals)
    for (size_t i = 0; i < in.positions.size(); i++) in.normals.push_back({0.1, 0.2, 2.0});
  const Filtered f = filter(dir, in, c.format, {"--value", c.value, "--gScale", "0.5", "--gWeight", "1e-3"});
  ASSERT_EQ(f.run.status, 0) << f.run.err;
  ASSERT_TRUE(f.mesh.ok) << f.mesh.header;
  EXPECT_EQ(f.mesh.format, c.format);
  EXPECT_EQ(f.mesh.names, c.expectedNames);
  EXPECT_NE(f.mesh.header.find("property list int uint vertex_indices\n"), std::string::npos) << f.mesh.header;
  // The polygons are compared index by index next, so their number must match first. Corner order
  // counts too: a rotated polygon would fail.
  ASSERT_EQ(f.mesh.polygons.size(), in.polygons.size());
  for (size_t p = 0; p < in.polygons.size(); p++)
    EXPECT_EQ(f.mesh.polygons[p], std::vector<long long>(in.polygons[p].begin(), in.polygons[p].end()));
  EXPECT_EQ(f.run.err.find("No normals found. Setting from face normals") != std::string::npos, c.warns) << f.run.err;
  if (std::string(c.value) == "1") {
    const auto nx = column(f.mesh, "nx"), ny = column(f.mesh, "ny"), nz = column(f.mesh, "nz");
    for (size_t i = 0; i < nx.size(); i++) EXPECT_NEAR(nx[i] * nx[i] + ny[i] * ny[i] + nz[i] * nz[i], 1, 1e-12);
    // Estimated normals of the nearly flat plane point up.
    for (double v : nz) EXPECT_GT(v, 0.7);
  }
}

const std::vector<std::string> XYZ = {"x", "y", "z"};
const std::vector<std::string> XYZN = {"x", "y", "z", "nx", "ny", "nz"};
const std::vector<std::string> XYZC = {"x", "y", "z", "red", "green", "blue"};
const std::vector<std::string> XYZNC = {"x", "y", "z", "nx", "ny", "nz", "red", "green", "blue"};

// Normals are estimated only when they are the signal and the mesh has none: value 1 without
// normals adds nx, ny, nz and warns, while AsciiColors filters colours without normals and gets
// neither.
INSTANTIATE_TEST_SUITE_P(
    Inputs, LumbrelFormat,
    ::testing::Values(FormatCase{"AsciiColors", Format::Ascii, false, true, "2", XYZC, false},
                      FormatCase{"BigEndianAll", Format::BinaryBigEndian, true, true, "0", XYZNC, false},
                      FormatCase{"LittleEndianNormals", Format::BinaryLittleEndian, true, false, "1", XYZN, false},
                      FormatCase{"PositionsOnly", Format::BinaryBigEndian, false, false, "0", XYZ, false},
                      FormatCase{"EstimatedNormals", Format::Ascii, false, true, "1", XYZNC, true},
                      FormatCase{"EstimatedNormalsOnly", Format::BinaryLittleEndian, false, false, "1", XYZN, true}),
    [](const ::testing::TestParamInfo<FormatCase>& testInfo) { return std::string(testInfo.param.name); });

// Colours under the short names are read and written under the long ones.
TEST(Lumbrel, ReadsShortColorNamesAndWritesLongOnes) {
  REQUIRE_LUMBREL();
  TempFolder dir;
  const Mesh in = noisyColoredPlane();
  // filter() is not used here because it writes the mesh without passing colour names.
  writePly(dir.file("short.ply"), in, Format::Ascii, {"r", "g", "b"});
  const auto r = runLumbrel(dir, {"--in", dir.file("short.ply"), "--out", dir.file("long.ply"), "--value", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const ReadMesh out = readPly(dir.file("long.ply"));
  EXPECT_EQ(out.names, XYZC);
  const auto red = column(out, "red");
  // No --gScale is given, and its default of 1 makes the filter an identity, so the colours can be
  // compared exactly.
  for (size_t i = 0; i < red.size(); i++) EXPECT_EQ(red[i], in.colors[i][0]);
}

// A vertex that no polygon uses keeps its input value and does not shift the others: filtering a mesh
// with unused vertices in front and in between gives the used vertices exactly what the compact mesh
// gives them. A zero normal of an unused vertex stays zero.
TEST(Lumbrel, UnusedVerticesKeepTheirValues) {
  REQUIRE_LUMBREL();
  TempFolder dir;
  Mesh compact = noisyColoredPlane();
  // The x component cycles through 0, 0.1 and 0.2 so that the normals are a varying signal and
  // filtering them has an effect.
  for (size_t i = 0; i < compact.positions.size(); i++) compact.normals.push_back({0.1 * double(i % 3), 0.2, 1.0});
  Mesh sparse;
  // Maps a vertex of the compact mesh to its index in the sparse one.
  std::vector<int> newIndex;
  auto addUnused = [&](double x) {
    sparse.positions.push_back({x, 7., -3.});
    sparse.normals.push_back({0., 0., 0.});
    sparse.colors.push_back({1, 2, 3});
  };
  addUnused(-5);
  for (size_t i = 0; i < compact.positions.size(); i++) {
    // With one unused vertex in front, this one lands at index 41. Compact vertex 39 therefore
    // maps to 40 and compact vertex 40 to 42.
    if (i == 40) addUnused(9);
    // Recorded before the push, when the size is still the index the vertex is about to get.
    newIndex.push_back(int(sparse.positions.size()));
    sparse.positions.push_back(compact.positions[i]);
    sparse.normals.push_back(compact.normals[i]);
    sparse.colors.push_back(compact.colors[i]);
  }
  for (const auto& p : compact.polygons) {
    std::vector<int> q;
    for (int v : p) q.push_back(newIndex[size_t(v)]);
    sparse.polygons.push_back(q);
  }
  for (const char* value : {"0", "1", "2"}) {
    SCOPED_TRACE(value);
    const std::vector<std::string> args = {"--value", value, "--gScale", "0.2", "--gWeight", "1e-3", "--mg"};
    const Filtered a = filter(dir, compact, Format::BinaryLittleEndian, args);
    // This overwrites the files of the previous run, whose result is already held in a.
    const Filtered b = filter(dir, sparse, Format::BinaryLittleEndian, args);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    ASSERT_EQ(b.run.status, 0) << b.run.err;
    ASSERT_EQ(b.mesh.values.size(), sparse.positions.size());
    for (size_t i = 0; i < compact.positions.size(); i++)
      EXPECT_EQ(b.mesh.values[size_t(newIndex[i])], a.mesh.values[i]) << i;
    // Row order is position, normal, colour. For value 1 this also covers normalisation: dividing
    // a zero normal by its length would give NaN, which never equals 0.
    EXPECT_EQ(b.mesh.values[0], (std::vector<double>{-5, 7, -3, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(b.mesh.values[41], (std::vector<double>{9, 7, -3, 0, 0, 0, 1, 2, 3}));
  }
}

TEST(Lumbrel, VerboseRunPrintsTheStepsInOrder) {
  REQUIRE_LUMBREL();
  TempFolder dir;
  const Mesh in = noisyColoredPlane();
  // The second pass just repeats --verbose, which leaves the direct solver selected, so both
  // solvers must print the same steps.
  for (const char* solver : {"--mg", "--verbose"}) {
    const Filtered f = filter(dir, in, Format::Ascii, {"--verbose", solver});
    ASSERT_EQ(f.run.status, 0) << f.run.err;
    const std::string& out = f.run.out;
    size_t at = 0;
    for (const char* line :
         {"Vertices / Polygons: 121 / 100\n", "  Got simplicial mesh: ", "  Got prolongation/restriction: ",
          "  Got system: ", "  Solved system: ", "Running Time [Lumbrel (V2.7)]: "}) {
      // Each search starts at the previous match, so a line that appears only earlier in the
      // output counts as missing. This is what enforces the order.
      const size_t next = out.find(line, at);
      ASSERT_NE(next, std::string::npos) << line << " after " << at << " in\n" << out;
      at = next;
    }
  }
}

// Without --out the run does all the work and writes nothing.
TEST(Lumbrel, WithoutOutputWritesNothing) {
  REQUIRE_LUMBREL();
  TempFolder dir;
  writePly(dir.file("in.ply"), noisyColoredPlane(), Format::Ascii);
  const auto r = runLumbrel(dir, {"--in", dir.file("in.ply"), "--gScale", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Fixtures::readFile(dir.file("out.ply")), "");
}

struct BadCase {
  const char* name;
  // A function rather than a mesh, so the mesh is built only when its test runs. Lambdas without
  // captures convert to this type, which the table uses for its one-off meshes.
  Mesh (*make)();
  std::vector<std::string> args;
  std::vector<std::string> expected;  // texts the standard error must contain
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class LumbrelFailure : public ::testing::TestWithParam<BadCase> {};

TEST_P(LumbrelFailure, ReportsAndEndsWithOne) {
  REQUIRE_LUMBREL();
  TempFolder dir;
  const BadCase& c = GetParam();
  // A failed run reports, and prints no running time even when verbose.
  std::vector<std::string> args = c.args;
  args.push_back("--verbose");
  // filter() deletes out.ply before the run, so the last check below concerns only what this run
  // wrote.
  const Filtered f = filter(dir, c.make(), Format::Ascii, args);
  EXPECT_EQ(f.run.status, 1) << f.run.err;
  for (const std::string& e : c.expected) EXPECT_NE(f.run.err.find(e), std::string::npos) << f.run.err;
  EXPECT_EQ(f.run.out.find("Running Time"), std::string::npos) << f.run.out;
  EXPECT_EQ(Fixtures::readFile(dir.file("out.ply")), "");
}

Mesh positionsOnly() {
  Mesh m = noisyColoredPlane();
  m.colors.clear();
  return m;
}

// The expected texts are fragments searched for in standard error, not whole messages. The cases
// for v-cycles and Gauss-Seidel iterations pass --mg because those counts belong to the multigrid
// solver.
INSTANTIATE_TEST_SUITE_P(
    Inputs, LumbrelFailure,
    ::testing::Values(
        BadCase{"ColorsMissing", positionsOnly, {"--value", "2"}, {"[ERROR]", "Could not read in color"}},
        BadCase{"Degree", noisyColoredPlane, {"--degree", "4"}, {"[ERROR]", "Only degrees 1, 2, and 3 supported"}},
        BadCase{"DegreeWithMultigrid",
                noisyColoredPlane,
                {"--degree", "0", "--mg"},
                {"Only degrees 1, 2, and 3 supported"}},
        BadCase{"ValueType", noisyColoredPlane, {"--value", "3"}, {"[ERROR]", "Unrecognized value type: 3"}},
        BadCase{"CoarseDim", noisyColoredPlane, {"--coarseDim", "2"}, {"[ERROR]", "Coarse dimension must be 0 or 1"}},
        BadCase{
            "NegativeCoarseDim", noisyColoredPlane, {"--coarseDim", "-1", "--mg"}, {"Coarse dimension must be 0 or 1"}},
        BadCase{"NegativeVCycles", noisyColoredPlane, {"--vCycles", "-1", "--mg"}, {"[ERROR]", "v-cycles"}},
        BadCase{"NegativeGSIters", noisyColoredPlane, {"--gsIters", "-2", "--mg"}, {"[ERROR]", "Gauss-Seidel"}},
        BadCase{"VertexIndex",
                [] {
                  Mesh m = noisyColoredPlane();
                  // With 121 vertices the last valid index is 120, and this corner refers to 124.
                  m.polygons[7][1] = int(m.positions.size()) + 3;
                  return m;
                },
                {},
                {"[ERROR]", "Bad vertex index"}},
        BadCase{"ZeroArea",
                [] {
                  Mesh m = noisyColoredPlane();
                  // With y and z zero all corners are collinear, so the total area is zero and
                  // cannot be scaled to one.
                  for (auto& p : m.positions) p = {std::round(10 * p[0]), 0, 0};  // every polygon on a line
                  return m;
                },
                {},
                {"[ERROR]", "area"}}),
    [](const ::testing::TestParamInfo<BadCase>& testInfo) { return std::string(testInfo.param.name); });

// The two failures are reported differently: a file that cannot be found gives [ERROR], while one
// whose content is not a mesh gives [EXCEPTION]. The status is 1 for both.
TEST(Lumbrel, MissingOrMalformedInputEndsWithOne) {
  REQUIRE_LUMBREL();
  TempFolder dir;
  const auto missing = runLumbrel(dir, {"--in", dir.file("missing.ply")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("[ERROR]"), std::string::npos) << missing.err;
  Fixtures::writeFile(dir.file("text.ply"), "not a mesh\n");
  const auto text = runLumbrel(dir, {"--in", dir.file("text.ply")});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.err.find("[EXCEPTION]"), std::string::npos) << text.err;
}

}  // namespace
