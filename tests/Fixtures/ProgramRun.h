#pragma once
// Runs a program built with the project and captures its exit status, standard output and standard error
// (through files of the test's own folder).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/TempFolder.h"

namespace Fixtures {

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

struct RunOptions {
  /// The programs' results do not depend on the thread count; > 0 sets it, otherwise the environment's
  /// count is used, or two threads, which keep parallel test runs from oversubscribing the machine.
  int threads = 0;
  /// Clears DISPLAY: a viewer must get through everything before its window without one.
  bool withoutDisplay = false;
  /// > 0 ends the program after this many seconds (status 124).
  int timeoutSeconds = 0;
};

/// `s` as one word of a shell command.
inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

/// Runs `exe` with the arguments; standard output and error go to stdout.txt and stderr.txt of `folder`.
inline RunResult run(const TempFolder& folder, const std::string& exe, const std::vector<std::string>& args,
                     const RunOptions& options = {}) {
  std::string command = options.threads > 0 ? "OMP_NUM_THREADS=" + std::to_string(options.threads)
                                            : std::string("OMP_NUM_THREADS=${OMP_NUM_THREADS:-2}");
  if (options.withoutDisplay) command += " env -u DISPLAY";
  if (options.timeoutSeconds > 0) command += " timeout " + std::to_string(options.timeoutSeconds);
  command += " " + shellQuote(exe);
  for (const std::string& a : args) command += " " + shellQuote(a);
  const std::string out = folder.file("stdout.txt"), err = folder.file("stderr.txt");
  command += " >" + shellQuote(out) + " 2>" + shellQuote(err);
  RunResult r;
  const int raw = std::system(command.c_str());
  r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  r.out = readFile(out);
  r.err = readFile(err);
  return r;
}

/// Runs `exe` with `threads` threads (the shorter form of the option).
inline RunResult run(const TempFolder& folder, const std::string& exe, const std::vector<std::string>& args,
                     int threads) {
  RunOptions options;
  options.threads = threads;
  return run(folder, exe, args, options);
}

/// Starts `exe` with an empty argument vector (not even its own name) and an empty environment, as execve
/// allows; output as with `run`.
inline RunResult runWithoutArgumentVector(const TempFolder& folder, const std::string& exe) {
  const std::string out = folder.file("stdout.txt"), err = folder.file("stderr.txt");
  RunResult r;
  const pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    char* argv[] = {nullptr};
    char* envp[] = {nullptr};
    ::execve(exe.c_str(), argv, envp);
    ::_exit(127);
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readFile(out);
  r.err = readFile(err);
  return r;
}

}  // namespace Fixtures
