#pragma once
// A fresh folder of a test's own under $TMPDIR (or /tmp), removed with everything in it when the object
// goes out of scope (unless it is kept, to look at what a test left there).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace Fixtures {

class TempFolder {
 public:
  TempFolder() {
    const char* root = std::getenv("TMPDIR");
    std::string pattern = std::string(root && *root ? root : "/tmp") + "/korrin-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
      ADD_FAILURE() << "cannot make a folder " << pattern;
    else
      _path = buffer.data();
  }
  ~TempFolder() {
    if (_path.empty() || _kept) return;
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
  bool _kept = false;
};

}  // namespace Fixtures
