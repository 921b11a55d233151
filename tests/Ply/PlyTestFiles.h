#pragma once
// Temporary files for the PLY tests: inputs are written from strings, outputs read back as bytes
// (Fixtures::readFile).

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "Fixtures/Files.h"
#include "Fixtures/TempFolder.h"

namespace PlyTest {

/// The test program's folder: every path handed out is in it, and it is removed with everything in it when
/// the program ends. A death test's child ends without that (std::_Exit), so the folder it made for the
/// inputs it wrote itself stays.
inline const Fixtures::TempFolder& Folder() {
  static const Fixtures::TempFolder folder;
  return folder;
}

/// A fresh path (without the ".ply" suffix) in the program's folder, unique in this process.
inline std::string TempPath(const std::string& stem = "mesh") {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  static int counter = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  for (char& c : name)
    if (c == '/') c = '_';
  return Folder().file("korrin-ply-" + name + "-" + stem + "-" + std::to_string(counter++));
}

/// Writes `bytes` to a new ".ply" file and returns its full name.
inline std::string TempPly(const std::string& bytes) {
  const std::string path = TempPath() + ".ply";
  EXPECT_TRUE(Fixtures::writeFile(path, bytes)) << path;
  return path;
}

}  // namespace PlyTest
