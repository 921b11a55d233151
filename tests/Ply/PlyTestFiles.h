#pragma once
// Temporary files for the PLY tests: inputs are written from strings, outputs read back as bytes
// (Fixtures::readFile).

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "Fixtures/Files.h"
#include "Fixtures/TempFolder.h"

namespace PlyTest {

/// A fresh path (without the ".ply" suffix) in the test program's folder, unique in this process; the
/// folder goes when the program ends.
inline std::string TempPath(const std::string& stem = "mesh") {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  static int counter = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  for (char& c : name)
    if (c == '/') c = '_';
  return Fixtures::ProgramFolder() + "/korrin-ply-" + std::to_string(getpid()) + "-" + name + "-" + stem + "-" +
         std::to_string(counter++);
}

/// Writes `bytes` to a new ".ply" file and returns its full name.
inline std::string TempPly(const std::string& bytes) {
  const std::string path = TempPath() + ".ply";
  EXPECT_TRUE(Fixtures::writeFile(path, bytes)) << path;
  return path;
}

}  // namespace PlyTest
