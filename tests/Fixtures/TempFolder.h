#pragma once
// A fresh folder of a test's own (under $TMPDIR or /tmp, in the test program's folder), removed with
// everything in it when the object goes out of scope (unless it is kept, to look at what a test left there).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace Fixtures {

/// $TMPDIR, or /tmp without it.
inline std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

inline const std::string& ProgramFolder();

class TempFolder {
 public:
  /// A fresh folder in `ProgramFolder()`.
  TempFolder() : TempFolder(ProgramFolder()) {}
  /// A fresh folder in `root` (e.g. `TempRoot()`, for a folder that may outlive the program).
  explicit TempFolder(const std::string& root) {
    std::string pattern = root + "/korrin-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
      ADD_FAILURE() << "cannot make a folder " << pattern;
    else
      _path = buffer.data();
  }
  ~TempFolder() {
    // A forked child (a death test's) that ends through exit() leaves its parent's folder alone.
    if (_path.empty() || _kept || ::getpid() != _owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  /// The folder's path, without a trailing '/'.
  const std::string& path() const { return _path; }
  /// The path of `name` inside the folder.
  std::string file(const std::string& name) const { return _path + "/" + name; }
  /// The names of what the folder holds (hidden files included), sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(_path, error), end; !error && it != end; it.increment(error))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  /// Leaves the folder and its contents in place when the object goes.
  void keep() { _kept = true; }

 private:
  std::string _path;
  pid_t _owner = ::getpid();
  bool _kept = false;
};

/// One folder for the whole test program under $TMPDIR (or /tmp), made on first use and removed when the
/// program ends; every `TempFolder` is made in it. The children that death tests start ("threadsafe" style
/// runs the test again in a new process) use their parent's folder, found in the environment: they end
/// without removing anything, and what they leave there goes with the parent's folder. Names of files
/// written into it directly should hold the process id.
inline const std::string& ProgramFolder() {
  static const std::string path = [] {
    constexpr const char* variable = "KORRIN_TEST_PROGRAM_FOLDER";
    if (const char* parent = std::getenv(variable)) return std::string(parent);
    static const TempFolder folder(TempRoot());
    ::setenv(variable, folder.path().c_str(), 1);
    return folder.path();
  }();
  return path;
}

}  // namespace Fixtures
