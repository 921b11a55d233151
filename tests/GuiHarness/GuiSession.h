#pragma once
// Window tests without a screen: each `GuiSession` runs its own X server (Xvfb, depth 24, display number
// picked by the server through -displayfd), starts the program under test in it, drives it with xdotool and
// reads what it writes. See tests/GuiHarness/README.md.
//
//   KorrinGui::GuiSession session;                       // private Xvfb; session.folder() is a fresh folder
//   ASSERT_TRUE(session.start({viewer, "--in", mesh}));  // DISPLAY set, run in session.folder()
//   ASSERT_TRUE(session.waitForWindow("Title"));         // mapped, moved to 0 0 and focused
//   KorrinGui::Image shot;
//   ASSERT_TRUE(session.screenshot("shot.png", &shot));  // 'i', the name, Enter; waits for the file
//   session.key("A");                                    // X keysyms, as xdotool names them
//   EXPECT_EQ(session.quit(), 0);                        // ESC; the exit status
//   EXPECT_EQ(session.err().find("[ERROR]"), std::string::npos);
//
// Every external command runs under a deadline, and waits poll for their condition instead of sleeping a
// fixed time. Failures are reported through GoogleTest (ADD_FAILURE) and the call returns false.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/TempFolder.h"

extern char** environ;

namespace KorrinGui {

/// An 8-bit RGB image, rows from the top down.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;

  const unsigned char* at(int x, int y) const { return rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x); }
  bool is(int x, int y, int r, int g, int b) const {
    const unsigned char* p = at(x, y);
    return p[0] == r && p[1] == g && p[2] == b;
  }
  /// Number of pixels of the colour in [x0, x1) x [y0, y1).
  long count(int x0, int y0, int x1, int y1, int r, int g, int b) const {
    long n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += is(x, y, r, g, b);
    return n;
  }
};

/// Number of pixels that differ between two images of the same size; -1 for different sizes.
inline long Differences(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  long n = 0;
  for (std::size_t i = 0; i < a.rgb.size(); i += 3)
    n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  return n;
}

/// Reads an 8-bit RGB(A) or grey PNG into RGB. False if the file is missing or not a PNG.
inline bool ReadPNG(const std::string& path, Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGB;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
  const bool ok = png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

inline bool FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// A child process started with extra environment entries ("NAME=value", replacing inherited ones).
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { kill(); }

  /// Starts argv[0] (searched on PATH) in `folder` with stdout and stderr appended to the given files
  /// (empty: /dev/null) and stdin from /dev/null. `keepFd` stays open in the child (for -displayfd).
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& folder, const std::string& outPath, const std::string& errPath, int keepFd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      bool replaced = false;
      for (const std::string& extra : environment)
        if (entry.compare(0, entry.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) replaced = true;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    _pid = ::fork();
    if (_pid < 0) return false;
    if (_pid == 0) {
      ::setpgid(0, 0);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int err = ::open(errPath.empty() ? "/dev/null" : errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd) ::close(fd);
      if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    _status = -1;
    return true;
  }

  bool running() {
    if (_pid <= 0) return false;
    int status = 0;
    const pid_t done = ::waitpid(_pid, &status, WNOHANG);
    if (done == 0) return true;
    _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    _pid = 0;
    return false;
  }

  /// Waits up to `seconds` for the end; returns the exit status (128 + signal when killed by one), or -1
  /// after killing the process when the time ran out.
  int wait(double seconds) {
    const double deadline = Now() + seconds;
    while (running()) {
      if (Now() > deadline) {
        kill();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return _status;
  }

  /// Ends the process (and its process group) at once, if it still runs.
  void kill() {
    if (_pid <= 0) return;
    ::kill(-_pid, SIGKILL);
    ::kill(_pid, SIGKILL);
    int status;
    ::waitpid(_pid, &status, 0);
    _pid = 0;
  }

  pid_t pid() const { return _pid; }

 private:
  pid_t _pid = 0;
  int _status = -1;
};

/// One private X server, a folder and the program under test (see the top of this header).
class GuiSession {
 public:
  /// Starts Xvfb with a `width` x `height` x 24 screen. Check `ok()` (a failure is also a test failure).
  explicit GuiSession(int width = 1024, int height = 768) {
    if (_folder.empty()) return;  // the failure is reported
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    if (!_server.start(
            {"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
            {}, _folder, "", _folder + "/xvfb.log", pipeFds[1])) {
      ADD_FAILURE() << "cannot start Xvfb";
      return;
    }
    ::close(pipeFds[1]);
    // The server writes its display number and a newline once it accepts connections.
    std::string number;
    const double deadline = Now() + 20;
    while (Now() < deadline && number.find('\n') == std::string::npos) {
      pollfd p{pipeFds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buffer[32];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ::close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) {
      ADD_FAILURE() << "Xvfb gave no display number; its log:\n" << Fixtures::readFile(_folder + "/xvfb.log");
      _server.kill();
      return;
    }
    _display = ":" + number.substr(0, number.find('\n'));
  }

  ~GuiSession() {
    _program.kill();
    _server.kill();
    if (std::getenv("KORRIN_GUI_KEEP")) {
      _temp.keep();
      std::fprintf(stderr, "kept %s\n", _folder.c_str());
    }
  }
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;

  bool ok() const { return !_display.empty(); }
  /// The server's display name (":N").
  const std::string& display() const { return _display; }
  /// The session's own folder: the program's working directory; removed with the session (kept when the
  /// environment has KORRIN_GUI_KEEP).
  const std::string& folder() const { return _folder; }
  std::string path(const std::string& name) const { return _folder + "/" + name; }

  /// Starts the program on this display in `folder()`, its output going to stdout.txt and stderr.txt
  /// there. Leak checking is turned off for it under AddressSanitizer (GL and X libraries keep memory to
  /// the end); other sanitizer reports still fail it.
  bool start(const std::vector<std::string>& argv) {
    if (!ok()) return false;
    std::vector<std::string> environment = {"DISPLAY=" + _display};
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") +
                          "detect_leaks=0");
    if (!_program.start(argv, environment, _folder, path("stdout.txt"), path("stderr.txt"))) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return false;
    }
    return true;
  }

  /// Waits until a window with exactly this title is mapped, moves it to the top-left corner and gives it
  /// the keyboard focus (without a window manager, keys go astray otherwise).
  bool waitForWindow(const std::string& title, double seconds = 30) {
    std::string found;
    if (!xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, seconds, &found) ||
        found.empty()) {
      ADD_FAILURE() << "no window \"" << title << "\"; program stderr:\n" << err();
      return false;
    }
    _window = found.substr(0, found.find('\n'));
    if (!xdotool({"windowmove", "--sync", _window, "0", "0"}, 10)) return false;
    return xdotool({"windowfocus", "--sync", _window}, 10);
  }

  /// Presses and releases keys: X keysym names separated by spaces ("i", "A", "Return", "BackSpace",
  /// "Escape", "ctrl+c", "Up", "ctrl+Up").
  bool key(const std::string& keys) {
    std::vector<std::string> args = {"key", "--delay", "5"};
    std::istringstream words(keys);
    for (std::string word; words >> word;) args.push_back(word);
    return xdotool(args, 10);
  }
  /// Types a text character by character.
  bool type(const std::string& text) { return xdotool({"type", "--delay", "5", text}, 20); }
  /// Opens a key's prompt, types the text (possibly empty) and presses Enter. A leading '-' is sent as a
  /// key: xdotool would read it as an option.
  bool prompt(const std::string& keyName, const std::string& text) {
    if (!key(keyName)) return false;
    std::string rest = text;
    if (!rest.empty() && rest[0] == '-') {
      if (!key("minus")) return false;
      rest = rest.substr(1);
    }
    return (rest.empty() || type(rest)) && key("Return");
  }

  /// Moves the pointer to window pixel (x, y) (the window sits at 0 0). Skips moving to where the pointer
  /// already is: `mousemove --sync` waits for a motion event that never comes then.
  bool mouseMove(int x, int y) {
    if (x == _mouseX && y == _mouseY) return true;
    if (!xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}, 10)) return false;
    _mouseX = x;
    _mouseY = y;
    return true;
  }
  bool mouseDown(int button = 1) { return xdotool({"mousedown", std::to_string(button)}, 10); }
  bool mouseUp(int button = 1) { return xdotool({"mouseup", std::to_string(button)}, 10); }
  /// A drag with the button from (x0, y0) to (x1, y1) in `steps` moves; `modifier` ("ctrl") held throughout.
  bool drag(int x0, int y0, int x1, int y1, int steps = 8, const std::string& modifier = "", int button = 1) {
    bool ok = mouseMove(x0, y0);
    if (ok && !modifier.empty()) ok = xdotool({"keydown", modifier}, 10);
    ok = ok && mouseDown(button);
    for (int s = 1; ok && s <= steps; ++s) ok = mouseMove(x0 + (x1 - x0) * s / steps, y0 + (y1 - y0) * s / steps);
    ok = mouseUp(button) && ok;
    if (!modifier.empty()) ok = xdotool({"keyup", modifier}, 10) && ok;
    return ok;
  }

  /// Waits until the file exists in `folder()` (outputs are renamed into place complete) and its size has
  /// stopped changing; false when the time runs out or the program has ended.
  bool waitForFile(const std::string& name, double seconds = 20) {
    const std::string file = path(name);
    const double deadline = Now() + seconds;
    long lastSize = -1;
    while (Now() < deadline) {
      struct stat info;
      if (::stat(file.c_str(), &info) == 0) {
        if (static_cast<long>(info.st_size) == lastSize) return true;
        lastSize = static_cast<long>(info.st_size);
      } else if (!_program.running()) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no file " << name << "; program stderr:\n" << err();
    return false;
  }

  /// Asks for a screenshot through the built-in 'i' prompt and waits for it; reads it into `image` when
  /// given (PNG only). The first screenshot is also the barrier for "the first frame has been drawn".
  bool screenshot(const std::string& name, Image* image = nullptr, double seconds = 20) {
    if (!key("i") || !type(name) || !key("Return") || !waitForFile(name, seconds)) return false;
    if (image && !ReadPNG(path(name), *image)) {
      ADD_FAILURE() << name << " is not a readable PNG";
      return false;
    }
    return true;
  }

  /// Sends ESC and returns the exit status (-1 when the program did not end in time and was killed).
  int quit(double seconds = 20) {
    if (!key("Escape")) return -1;
    return waitForExit(seconds);
  }
  /// Waits for the program to end by itself; its status, or -1 after killing it when time ran out.
  int waitForExit(double seconds = 20) { return _program.wait(seconds); }
  bool running() { return _program.running(); }

  /// Waits until the program's standard error (or, with `onStdout`, its standard output) contains the text.
  bool waitForOutput(const std::string& text, bool onStdout = false, double seconds = 20) {
    const double deadline = Now() + seconds;
    while (Now() < deadline) {
      if ((onStdout ? out() : err()).find(text) != std::string::npos) return true;
      if (!_program.running() && (onStdout ? out() : err()).find(text) == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no \"" << text << "\" from the program; stderr:\n" << err();
    return false;
  }

  /// What the program wrote so far.
  std::string out() const { return Fixtures::readFile(_folder + "/stdout.txt"); }
  std::string err() const { return Fixtures::readFile(_folder + "/stderr.txt"); }

  /// Runs xdotool on this display with a deadline; its output into `output` when given.
  bool xdotool(const std::vector<std::string>& args, double seconds, std::string* output = nullptr) {
    if (!ok()) return false;
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string outFile = path("xdotool.out");
    std::remove(outFile.c_str());
    Process tool;
    if (!tool.start(argv, {"DISPLAY=" + _display}, _folder, outFile, path("xdotool.err"))) return false;
    const int status = tool.wait(seconds);
    if (output) *output = Fixtures::readFile(outFile);
    if (status != 0) {
      std::string command;
      for (const std::string& a : argv) command += a + " ";
      ADD_FAILURE() << command << (status < 0 ? "timed out" : "failed with status " + std::to_string(status)) << "\n"
                    << Fixtures::readFile(path("xdotool.err"));
      return false;
    }
    return true;
  }

 private:
  Fixtures::TempFolder _temp{Fixtures::TempRoot()};  // first: the server and the program run in it; may be kept
  const std::string _folder = _temp.path();
  std::string _display, _window;
  Process _server, _program;
  int _mouseX = -1, _mouseY = -1;
};

/// A text typed at a key's prompt and (part of) the warning the program must print for it.
struct PromptValue {
  const char* key;
  const char* text;
  const char* warning;
};

/// Types every value of every group and waits for its warning; after each group takes a screenshot and
/// expects it to equal `before` (pixel for pixel: the picture and the info lines are as they were).
inline void ExpectRefusedLeavingThePicture(GuiSession& session, const Image& before,
                                           const std::vector<std::vector<PromptValue>>& groups) {
  int shot = 0;
  for (const auto& group : groups) {
    for (const PromptValue& value : group) {
      ASSERT_TRUE(session.prompt(value.key, value.text));
      ASSERT_TRUE(session.waitForOutput(value.warning)) << "'" << value.key << "' " << value.text;
    }
    Image after;
    ASSERT_TRUE(session.screenshot("refused" + std::to_string(++shot) + ".png", &after));
    EXPECT_EQ(Differences(before, after), 0) << "after the '" << group[0].key << "' values";
  }
}

}  // namespace KorrinGui
