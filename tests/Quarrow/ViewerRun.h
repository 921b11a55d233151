#pragma once
// Runs a viewer program without a display (everything before the window must work without one) and
// captures its status and output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ViewerRun {

struct Result {
  int status = -1;
  std::string out, err;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A file of the test's own in the temporary directory.
inline std::string TempFile(const std::string& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string file = std::string("korrin_viewer_") + info->test_suite_name() + "_" + info->name() + "_" + name;
  for (char& c : file)
    if (c == '/') c = '_';
  return ::testing::TempDir() + file;
}

inline bool Write(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  return static_cast<bool>(file);
}

/// The program with the arguments, without DISPLAY, under a time limit.
inline Result RunViewer(const std::string& exe, const std::vector<std::string>& args) {
  const std::string out = TempFile("stdout.txt"), err = TempFile("stderr.txt");
  std::string command = "env -u DISPLAY OMP_NUM_THREADS=2 timeout 60 " + Quote(exe);
  for (const std::string& a : args) command += " " + Quote(a);
  command += " > " + Quote(out) + " 2> " + Quote(err);
  const int raw = std::system(command.c_str());
  Result result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = Read(out);
  result.err = Read(err);
  return result;
}

/// The program started with an empty argument vector (not even its own name), as execve allows.
inline Result RunWithoutArgumentVector(const std::string& exe) {
  const std::string out = TempFile("stdout.txt"), err = TempFile("stderr.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    char* argv[] = {nullptr};
    char* envp[] = {nullptr};
    execve(exe.c_str(), argv, envp);
    _exit(127);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  Result result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = Read(out);
  result.err = Read(err);
  return result;
}

}  // namespace ViewerRun
