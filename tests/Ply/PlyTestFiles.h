#pragma once
// Temporary files for the PLY tests: inputs are written from strings, outputs read back as bytes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace PlyTest {

/// Every path handed out, with and without ".ply", is removed when the test program ends. A death test's
/// child ends without that, so death tests remove their own inputs once they are open.
struct TempFiles : ::testing::Environment {
  static std::vector<std::string>& Paths() {
    static std::vector<std::string> paths;
    return paths;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  void TearDown() override {
    std::error_code ignored;
    for (const std::string& path : Paths()) {
      std::filesystem::remove_all(path, ignored);
      std::filesystem::remove(path + ".ply", ignored);
    }
  }
};
inline const bool tempFilesRegistered = (::testing::AddGlobalTestEnvironment(new TempFiles), true);

/// A fresh path (without the ".ply" suffix) in the test's temporary directory, unique in this process.
inline std::string TempPath(const std::string& stem = "mesh") {
  std::lock_guard<std::mutex> lock(TempFiles::Mutex());
  static int counter = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  for (char& c : name)
    if (c == '/') c = '_';
  const std::string path = ::testing::TempDir() + "korrin-ply-" + std::to_string(getpid()) + "-" + name + "-" +
                           stem + "-" + std::to_string(counter++);
  TempFiles::Paths().push_back(path);
  return path;
}

/// Writes `bytes` to `path` exactly.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), fp), bytes.size());
  std::fclose(fp);
}

/// Writes `bytes` to a new ".ply" file and returns its full name.
inline std::string TempPly(const std::string& bytes) {
  const std::string path = TempPath() + ".ply";
  WriteFile(path, bytes);
  return path;
}

/// The whole content of a file.
inline std::string ReadFile(const std::string& path) {
  std::string bytes;
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), fp)) > 0) bytes.append(buffer, n);
  std::fclose(fp);
  return bytes;
}

}  // namespace PlyTest
