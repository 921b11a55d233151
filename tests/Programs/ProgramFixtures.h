#pragma once
// Helpers of the end-to-end tests: running a program with captured output in a per-test temporary
// directory, and generated meshes (tests/Fixtures) in the form the tests edit before writing them.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures/SurfaceMeshes.h"

namespace ProgramFixtures {

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

/// A directory of its own for one test, removed when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                          "/korrin-programs-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) ADD_FAILURE() << "mkdtemp failed";
    _path = buffer.data();
  }
  ~TempDir() {
    if (!_path.empty()) {
      const int ignored = std::system(("rm -rf " + quote(_path)).c_str());
      (void)ignored;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

/// Runs `exe` with the arguments; standard output and error go to files of `dir`. The programs' results do
/// not depend on the thread count; `threads` > 0 sets it, otherwise the environment's count is used, or two
/// threads, which keep parallel test runs from oversubscribing the machine.
inline RunResult run(const TempDir& dir, const std::string& exe, const std::vector<std::string>& args,
                     int threads = 0) {
  std::string command =
      (threads > 0 ? "OMP_NUM_THREADS=" + std::to_string(threads) : "OMP_NUM_THREADS=${OMP_NUM_THREADS:-2}") +
      " " + quote(exe);
  for (const std::string& a : args) command += " " + quote(a);
  const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
  command += " >" + quote(out) + " 2>" + quote(err);
  RunResult r;
  const int raw = std::system(command.c_str());
  r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  r.out = readFile(out);
  r.err = readFile(err);
  return r;
}

/// The value printed after "RMS: ", as text (the digits the program prints), or "" when there is none.
inline std::string rmsText(const std::string& out) {
  const size_t at = out.rfind("RMS: ");
  if (at == std::string::npos) return "";
  const size_t end = out.find('\n', at);
  return out.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

inline double rmsValue(const RunResult& r) {
  const std::string t = rmsText(r.out);
  EXPECT_FALSE(t.empty()) << "no RMS line in:\n" << r.out << "\nstderr:\n" << r.err;
  return t.empty() ? NAN : std::atof(t.c_str());
}

// ----------------------------------------------------------------------------------------------------------
// Polygon meshes in the form the tests edit before writing them (Fixtures::plyText)

using Point2 = std::array<double, 2>;
using Polygon = std::vector<int>;

/// A generated mesh as the tests edit it: planar vertices (z dropped) and int corner lists.
inline std::pair<std::vector<Point2>, std::vector<Polygon>> planar(const Fixtures::SurfaceMesh& m) {
  std::pair<std::vector<Point2>, std::vector<Polygon>> out;
  for (const Fixtures::Point3& p : m.vertices) out.first.push_back({p[0], p[1]});
  for (const std::vector<unsigned>& polygon : m.polygons) out.second.emplace_back(polygon.begin(), polygon.end());
  return out;
}

/// Fixtures::QuadGrid, planar.
inline std::pair<std::vector<Point2>, std::vector<Polygon>> quadGrid(int n, double jitter = 0) {
  return planar(Fixtures::QuadGrid(unsigned(n), jitter));
}

/// Fixtures::RegularPolygon, planar.
inline std::pair<std::vector<Point2>, std::vector<Polygon>> regularPolygon(int corners) {
  return planar(Fixtures::RegularPolygon(corners));
}

}  // namespace ProgramFixtures
