// What the four programs do with input that would once destroy a file or print a believable wrong answer:
// every case below is a fatal report on standard error with status 1, the input and an existing output
// file are left exactly as they were, and no temporary file is left behind. The meshes are the small
// fixture files of tests/data/faulty (see make_faulty.py there).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/ProgramRun.h"
#include "Programs/ProgramFixtures.h"

namespace {

using Fixtures::readFile;
using Fixtures::RunResult;
using Fixtures::TempFolder;
using Fixtures::writeFile;

// Puts four programs through one shared check with tables of bad input. A table row names a
// fixture mesh, the arguments and a part of the expected report; expectRefused copies the mesh
// into a fresh folder beside an existing output, records the file names, runs the program and
// compares the folder with its earlier state. Each program has its own suite, which only supplies
// the executable. The last test stands apart and covers runs that must succeed.
const std::string Faulty = std::string(KORRIN_SOURCE_DIR) + "/tests/data/faulty/";
const std::string Data = std::string(KORRIN_SOURCE_DIR) + "/data/";
const std::string ExistingOutput = "an existing output that must survive\n";

struct FaultCase {
  const char* name;
  std::string fixture;            // copied into the test folder as in.<extension>; "data/..." bundled
  std::vector<std::string> args;  // "@IN@" and "@OUT@" stand for the input copy and the existing output
  // Must not be empty, because an empty string is found in any text and the check would always
  // pass.
  const char* message;            // part of the report on standard error
  int fileSizeLimit = -1;         // >= 0: run under `ulimit -f` with this many kilobytes
};
// googletest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of FaultCase. Without it, a failure would show the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Collects names only, without entering subfolders; contents are compared separately. The set
// makes the comparison independent of the order in which the directory is listed.
std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Runs the case and checks the common promises: status 1, the report, nothing changed, nothing left.
void expectRefused(const std::string& exe, const FaultCase& c) {
  // GTEST_SKIP and ASSERT_FALSE return from this function, not from its caller, so it must return
  // void and a test should do nothing after calling it.
  if (exe.empty()) GTEST_SKIP() << "program not built";
  TempFolder dir;
  // rfind with start 0 tests for a prefix. "data/cylinder.ply" loses its first 5 characters and
  // becomes cylinder.ply in the bundled folder, while "grid.ply" is taken from the faulty folder.
  const std::string fixture = c.fixture.rfind("data/", 0) == 0 ? Data + c.fixture.substr(5) : Faulty + c.fixture;
  const std::string extension = fixture.substr(fixture.rfind('.'));
  const std::string in = dir.file("in" + extension), out = dir.file("out" + extension);
  const std::string input = readFile(fixture);
  // An empty input would be refused for a reason of its own and hide what the case is about.
  ASSERT_FALSE(input.empty()) << fixture;
  writeFile(in, input);
  writeFile(out, ExistingOutput);
  std::vector<std::string> args;
  // bash takes the first argument after the script as $0, here the program, and the rest as "$@",
  // whose quotes keep empty arguments and spaces intact. exec replaces the shell, so the status is
  // the program's own. A write past the limit raises SIGXFSZ, which ends a process by default; the
  // expected report with status 1 needs that signal to be ignored or handled.
  if (c.fileSizeLimit >= 0) args = {"-c", "ulimit -f " + std::to_string(c.fileSizeLimit) + "; exec \"$0\" \"$@\"", exe};
  for (std::string a : c.args) {
    if (a == "@IN@") a = in;
    if (a == "@OUT@") a = out;
    args.push_back(a);
  }
  // Must come after both files are written and before the run, so that any difference found later
  // is due to the run.
  const std::set<std::string> before = filesIn(dir.file(""));
  const RunResult r = Fixtures::run(dir, c.fileSizeLimit >= 0 ? "/bin/bash" : exe, args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in:\n" << r.err;
  EXPECT_EQ(r.out.find("RMS: "), std::string::npos) << r.out;
  EXPECT_EQ(readFile(in), input) << "the input was changed";
  EXPECT_EQ(readFile(out), ExistingOutput) << "the existing output was changed";
  std::set<std::string> after = filesIn(dir.file(""));
  // These two hold the captured output of the run and are not in the earlier snapshot. They are
  // erased by name, so a file under any other name still fails the test.
  after.erase("stdout.txt");
  after.erase("stderr.txt");
  EXPECT_EQ(after, before) << "files were left behind";
}

const std::string& name(const ::testing::TestParamInfo<FaultCase>& p) {
  // Static so that the returned reference stays valid after the call. The next call overwrites it,
  // so a caller has to copy the name before asking for another.
  static std::string n;
  n = p.param.name;
  return n;
}

// ----- Carvish -----

class CarvishFault : public ::testing::TestWithParam<FaultCase> {};
TEST_P(CarvishFault, IsReportedAndChangesNothing) { expectRefused(CARVISH_EXE, GetParam()); }
// NaN and infinite coordinates are reported by vertex, while the huge ones are finite, pass that
// check and are caught only in the result of the solve; the direct and multigrid paths are tested
// separately for this. Option values must be numbers to their last character, so 2x and 1.5 fail
// as integers. NanPlanarityEpsilon leaves out --linear, so a bad pEps is refused even then.
INSTANTIATE_TEST_SUITE_P(
    Cases, CarvishFault,
    ::testing::Values(
        FaultCase{"NanCoordinate", "cubes-nan.ovm", {"--in", "@IN@"}, "Vertex 4 has a non-finite coordinate: nan"},
        FaultCase{"InfCoordinate", "cubes-inf.ovm", {"--in", "@IN@", "--mg"}, "Vertex 7 has a non-finite coordinate"},
        FaultCase{"HugeCoordinate", "cubes-huge.ovm", {"--in", "@IN@"}, "The solve gave a non-finite"},
        FaultCase{"HugeCoordinateMultigrid", "cubes-huge.ovm", {"--in", "@IN@", "--mg"}, "The solve gave a non-finite"},
        FaultCase{"AllCellsDegenerate",
                  "flat.ovm",
                  {"--in", "@IN@", "--degree", "1", "--linear"},
                  "Every cell of the mesh is degenerate"},
        FaultCase{"AllCellsDegenerateMultigrid",
                  "flat.ovm",
                  {"--in", "@IN@", "--mg", "--degree", "3", "--coarseDim", "0"},
                  "Every cell of the mesh is degenerate"},
        FaultCase{"Truncated", "truncated.ovm", {"--in", "@IN@"}, "truncated"},
        FaultCase{"VCyclesNotANumber",
                  "cubes.ovm",
                  {"--in", "@IN@", "--vCycles", "abc"},
                  "Bad value for option --vCycles: abc (not an integer)"},
        FaultCase{"DegreeWithLetters",
                  "cubes.ovm",
                  {"--in", "@IN@", "--degree", "2x"},
                  "Bad value for option --degree: 2x (not an integer)"},
        FaultCase{"CoarseDimFraction",
                  "cubes.ovm",
                  {"--in", "@IN@", "--coarseDim", "1.5"},
                  "Bad value for option --coarseDim: 1.5 (not an integer)"},
        FaultCase{"NegativePlanarityEpsilon",
                  "cubes.ovm",
                  {"--in", "@IN@", "--linear", "--pEps", "-1"},
                  "Bad value for option --pEps: -1 (must be finite and >= 0)"},
        FaultCase{"NanPlanarityEpsilon",
                  "cubes.ovm",
                  {"--in", "@IN@", "--pEps", "nan"},
                  "Bad value for option --pEps: nan (must be finite and >= 0)"}),
    name);

// ----- Mirrast -----

class MirrastFault : public ::testing::TestWithParam<FaultCase> {};
TEST_P(MirrastFault, IsReportedAndChangesNothing) { expectRefused(MIRRAST_EXE, GetParam()); }
// 99999999999 is a proper integer but exceeds the int maximum of 2147483647, so it has a message
// different from that of 1.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, MirrastFault,
    ::testing::Values(
        FaultCase{"NanCoordinate", "grid-nan-position.ply", {"--in", "@IN@"}, "Vertex 7 has a non-finite x: nan"},
        FaultCase{
            "InfCoordinate", "grid-inf-position.ply", {"--in", "@IN@", "--mg"}, "Vertex 7 has a non-finite y: inf"},
        FaultCase{"HugeCoordinate", "grid-huge-position.ply", {"--in", "@IN@"}, "The solve gave a non-finite"},
        FaultCase{"AllCellsDegenerate", "collinear.ply", {"--in", "@IN@"}, "Every cell of the mesh is degenerate"},
        // The bundled cylinder is not planar: projected onto the plane, its quadrilaterals are segments.
        FaultCase{"NonPlanarCylinderMultigrid",
                  "data/cylinder.ply",
                  {"--in", "@IN@", "--mg"},
                  "Every cell of the mesh is degenerate"},
        FaultCase{"GsItersFraction",
                  "grid.ply",
                  {"--in", "@IN@", "--gsIters", "1.5"},
                  "Bad value for option --gsIters: 1.5 (not an integer)"},
        FaultCase{"VCyclesEmpty",
                  "grid.ply",
                  {"--in", "@IN@", "--vCycles", ""},
                  "Bad value for option --vCycles: \"\" (not an integer)"},
        FaultCase{"DegreeOutOfRange",
                  "grid.ply",
                  {"--in", "@IN@", "--degree", "99999999999"},
                  "Bad value for option --degree: 99999999999 (out of range for int)"}),
    name);

// ----- Lumbrel -----

class LumbrelFault : public ::testing::TestWithParam<FaultCase> {};
TEST_P(LumbrelFault, IsReportedAndChangesNothing) { expectRefused(LUMBREL_EXE, GetParam()); }
// Rows with "@IN@" for both files show that a failed run leaves its own input intact. A trailing 1
// limits files to 1 KiB, so the output for grid.ply has to be larger than that or the write would
// succeed. 1e308 fits a double and fails only later, in the system, whereas 1e400 is beyond the
// largest double, about 1.8e308, and is refused as an option.
INSTANTIATE_TEST_SUITE_P(
    Cases, LumbrelFault,
    ::testing::Values(FaultCase{"NanColorSameFileInAndOut",
                                "grid-nan-color.ply",
                                {"--in", "@IN@", "--out", "@IN@", "--value", "2"},
                                "Vertex 7 has a non-finite red: nan"},
                      FaultCase{"NanColorFilteringPositions",
                                "grid-nan-color.ply",
                                {"--in", "@IN@", "--out", "@OUT@"},
                                "Vertex 7 has a non-finite red: nan"},
                      FaultCase{"NanNormal",
                                "grid-nan-normal.ply",
                                {"--in", "@IN@", "--out", "@OUT@", "--value", "1"},
                                "Vertex 7 has a non-finite ny: nan"},
                      FaultCase{"NanPosition",
                                "grid-nan-position.ply",
                                {"--in", "@IN@", "--out", "@OUT@", "--mg"},
                                "Vertex 7 has a non-finite x: nan"},
                      FaultCase{"InfPosition",
                                "grid-inf-position.ply",
                                {"--in", "@IN@", "--out", "@OUT@"},
                                "Vertex 7 has a non-finite y: inf"},
                      FaultCase{
                          "HugePosition", "grid-huge-position.ply", {"--in", "@IN@", "--out", "@OUT@"}, "total area"},
                      FaultCase{"AllCellsDegenerate",
                                "collinear.ply",
                                {"--in", "@IN@", "--out", "@OUT@"},
                                "Every cell of the mesh is degenerate"},
                      FaultCase{"FullDisk", "grid.ply", {"--in", "@IN@", "--out", "@OUT@"}, "Failed to write file", 1},
                      FaultCase{"FullDiskSameFile",
                                "grid.ply",
                                {"--in", "@IN@", "--out", "@IN@", "--value", "2"},
                                "Failed to write file",
                                1},
                      FaultCase{"GScaleNan",
                                "grid.ply",
                                {"--in", "@IN@", "--out", "@OUT@", "--gScale", "nan"},
                                "Bad value for option --gScale: nan (must be finite)"},
                      FaultCase{"GWeightNegative",
                                "grid.ply",
                                {"--in", "@IN@", "--out", "@OUT@", "--gWeight", "-1e-3"},
                                "Bad value for option --gWeight: -0.001 (must be finite and >= 0)"},
                      FaultCase{"GWeightOverflowingTheSystem",
                                "grid.ply",
                                {"--in", "@IN@", "--out", "@OUT@", "--gWeight", "1e308"},
                                "is not finite (gWeight 1e+308"},
                      FaultCase{"GWeightBeyondDouble",
                                "grid.ply",
                                {"--in", "@IN@", "--out", "@OUT@", "--gWeight", "1e400"},
                                "Bad value for option --gWeight: 1e400 (out of range for double)"},
                      FaultCase{"ValueWithLetters",
                                "grid.ply",
                                {"--in", "@IN@", "--out", "@OUT@", "--value", "1x"},
                                "Bad value for option --value: 1x (not an integer)"}),
    name);

// ----- Tolvane -----

class TolvaneFault : public ::testing::TestWithParam<FaultCase> {};
TEST_P(TolvaneFault, IsReportedAndChangesNothing) { expectRefused(TOLVANE_EXE, GetParam()); }
// Unlike Lumbrel, this program refuses to write over its input, so SameFileInAndOut expects a
// report even though the mesh itself is not the complaint.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolvaneFault,
    ::testing::Values(
        FaultCase{"SameFileInAndOut", "grid.ply", {"--in", "@IN@", "--out", "@IN@"}, "is the input file"},
        FaultCase{"NanNormal",
                  "grid-nan-normal.ply",
                  {"--in", "@IN@", "--out", "@OUT@"},
                  "Vertex 7 has a non-finite ny: nan"},
        FaultCase{"NanPosition",
                  "grid-nan-position.ply",
                  {"--in", "@IN@", "--out", "@OUT@"},
                  "Vertex 7 has a non-finite x: nan"},
        FaultCase{"FullDisk", "data/cylinder.ply", {"--in", "@IN@", "--out", "@OUT@"}, "Failed to write file", 1}),
    name);

// Valid runs that used to go wrong: the same file in and out is fine for the filter (the file then holds
// the filtered mesh, as a run into another file writes it); colours stored as floats are clamped to
// 0..255 on the way in, so 300 is written as 255 and -5 as 0, not wrapped.
TEST(FaultyInput, FilterWritesOverItsInputAndClampsFloatColours) {
  if (std::string(LUMBREL_EXE).empty()) GTEST_SKIP() << "Lumbrel is not built";
  TempFolder dir;
  const std::string in = dir.file("in.ply"), other = dir.file("other.ply");
  writeFile(in, readFile(Faulty + "grid-float-colors.ply"));
  // The run into the other file has to come first: the second run replaces the input, and after it
  // the unfiltered mesh is gone.
  RunResult r = Fixtures::run(dir, LUMBREL_EXE, {"--in", in, "--out", other, "--gScale", "0.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Fixtures::run(dir, LUMBREL_EXE, {"--in", in, "--out", in, "--gScale", "0.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string written = readFile(in);
  EXPECT_EQ(written, readFile(other));
  // The whole set is compared, so a temporary file left by either run fails the test.
  EXPECT_EQ(filesIn(dir.file("")), (std::set<std::string>{"in.ply", "other.ply", "stdout.txt", "stderr.txt"}));
  // Vertex 3 had red 300 and vertex 8 green -5; the colours are the last three words of a vertex line.
  std::vector<std::vector<std::string>> lines;
  // 11 is the length of "end_header\n", so reading starts at the first vertex line. Splitting into
  // words below relies on the output being ASCII.
  std::istringstream text(written.substr(written.find("end_header\n") + 11));
  // Stops after vertices 0 to 8, as 8 is the highest index checked below.
  for (std::string line; std::getline(text, line) && lines.size() < 9;) {
    std::istringstream words(line);
    lines.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  ASSERT_EQ(lines.size(), 9u);
  // With nine words to a line, words 6, 7 and 8 are red, green and blue. Wrapping to a byte would
  // have turned 300 into 44 and -5 into 251, so 255 and 0 can be told apart from it.
  EXPECT_EQ(lines[3][6], "255");
  EXPECT_EQ(lines[8][7], "0");
}

}  // namespace
