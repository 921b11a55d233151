#pragma once
// Output files that are never left half-written.
//
// An `OutputFile` writes into a temporary file in the target's own folder and renames it over the target
// only in `commit`, after the last write, the flush, fsync and the close all succeeded. Until then the old
// target (if any) is untouched; on any failure, and when the object is destroyed without a successful
// commit, the temporary is removed and the old file stays as it was. Write through the C stream `file()`
// or the C++ stream `stream()` (both go to the same temporary, in call order):
//
//   Korrin::OutputFile out(fileName);
//   if (!out.isOpen()) KORRIN_ERROR_OUT(out.error());
//   std::fprintf(out.file(), "%d\n", count);     // or: out.stream() << count << '\n';
//   if (!out.commit()) KORRIN_ERROR_OUT(out.error());
//
// Details users meet:
// - A target that exists keeps its permission bits; a new one gets 0666 less the umask, as fopen gives.
// - A target that is a symbolic link is written through: the file it points to is replaced, the link stays.
// - A target that exists but is not a regular file (/dev/null, /dev/stdout, a FIFO) is written directly,
//   since it cannot be replaced by a rename; `commit` then checks the flush and the close.
// - The first `OutputFile` sets SIGXFSZ to be ignored when it still has its default action, so that a
//   write beyond the file-size limit (ulimit -f) fails with EFBIG and is reported instead of killing the
//   process with the temporary left behind.
// - A process killed while writing leaves its temporary, named ".<target name>.tmp-<pid>-<n>", behind; the
//   target itself is never damaged.
//
// `SameFile(a, b)` tells whether two names denote one existing file (same device and inode), for
// programs that must refuse to overwrite their input.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

namespace Korrin {

/// True when both names exist and denote the same file: equal device and inode numbers after following
/// symbolic links. False when either cannot be examined (for instance because it does not exist).
/// Threads: safe anywhere.
inline bool SameFile(const std::string& a, const std::string& b);

/// One output file, written to a temporary and renamed over its target on `commit` (see the top of this
/// header). Not copyable or movable: `stream()` and `file()` refer into the object.
/// Threads: one object is used by one thread at a time; different objects are independent.
class OutputFile {
 public:
  /// Opens the temporary for `path` (binary; POSIX makes no text/binary difference). Check `isOpen()`;
  /// on failure `error()` says why ("Could not open file for writing: <path> (<reason>)").
  explicit OutputFile(std::string path);
  /// Discards the temporary unless `commit` succeeded; the target is then left as it was.
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Whether the temporary is open for writing (false after a failed open, `commit` or `discard`).
  bool isOpen() const { return _file != nullptr; }
  /// The C stream into the temporary; null when not open.
  std::FILE* file() { return _file; }
  /// A C++ stream into the same temporary (writes through `file()`); its badbit is set by a failed write.
  std::ostream& stream() { return _stream; }

  /// Flushes both streams, checks that every write succeeded, fsyncs and closes the temporary, then
  /// renames it over the target. Returns true on success. On any failure returns false, removes the
  /// temporary, leaves the target as it was and sets `error()`. Calling it when not open returns false.
  bool commit();
  /// Closes and removes the temporary; the target is untouched. Does nothing when not open.
  void discard();

  /// The target name given to the constructor.
  const std::string& path() const { return _path; }
  /// The temporary's name (empty when writing directly to a non-regular target or when not open).
  const std::string& temporaryPath() const { return _temporary; }
  /// Why the last open or commit failed: "<what>: <path> (<reason>)"; empty when nothing failed.
  const std::string& error() const { return _error; }
  /// The errno value behind `error()` (0 when nothing failed), for callers that word their own report.
  int errorNumber() const { return _errorNumber; }

 private:
  // A stream buffer without a buffer of its own: every write goes straight into the C stream (which
  // buffers), so writes through `file()` and `stream()` land in the file in the order they were made.
  class _FileBuffer : public std::streambuf {
   public:
    void attach(std::FILE* file) {
      _target = file;
      _error = 0;
    }
    void detach() { _target = nullptr; }
    /// errno of the first failed write, 0 if none failed.
    int error() const { return _error; }

   protected:
    int_type overflow(int_type c) override {
      if (!_target) return traits_type::eof();
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      if (std::fputc(traits_type::to_char_type(c), _target) != EOF) return c;
      _note();
      return traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
      if (!_target || count <= 0) return 0;
      const std::size_t written = std::fwrite(text, 1, static_cast<std::size_t>(count), _target);
      if (written != static_cast<std::size_t>(count)) _note();
      return static_cast<std::streamsize>(written);
    }
    int sync() override {
      if (_target && std::fflush(_target) == 0) return 0;
      _note();
      return -1;
    }

   private:
    void _note() {
      if (!_error) _error = errno ? errno : EIO;
    }
    std::FILE* _target = nullptr;
    int _error = 0;
  };

  void _fail(const char* what, int number) {
    _errorNumber = number;
    _error = std::string(what) + ": " + _path + " (" + std::strerror(number) + ")";
  }
  void _close() {
    _buffer.detach();
    if (_file) std::fclose(_file);
    _file = nullptr;
  }
  static void _ignoreFileSizeSignal() {
    static const bool once = [] {
      struct sigaction current;
      if (sigaction(SIGXFSZ, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
          current.sa_handler == SIG_DFL)
        std::signal(SIGXFSZ, SIG_IGN);
      return true;
    }();
    (void)once;
  }

  std::string _path;
  std::string _target;     // what the rename replaces: `_path`, or the file a symbolic link points to
  std::string _temporary;  // empty when writing directly
  std::string _error;
  int _errorNumber = 0;
  std::FILE* _file = nullptr;
  _FileBuffer _buffer;
  std::ostream _stream{&_buffer};
};

// ---------------------------------------------------------------------------------------------------------

inline bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

inline OutputFile::OutputFile(std::string path) : _path(std::move(path)), _target(_path) {
  _ignoreFileSizeSignal();
  if (_path.empty()) {
    _fail("Could not open file for writing", ENOENT);
    return;
  }

  struct stat existing;
  bool exists = ::stat(_path.c_str(), &existing) == 0;
  struct stat link;
  if (exists && ::lstat(_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(_path.c_str(), resolved)) _target = resolved;
  }
  if (exists && S_ISDIR(existing.st_mode)) {
    _fail("Could not open file for writing", EISDIR);
    return;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device or a pipe: nothing to protect, and a rename would replace the device node itself.
    _file = std::fopen(_path.c_str(), "wb");
    if (!_file) _fail("Could not open file for writing", errno);
    if (_file) _buffer.attach(_file);
    return;
  }

  const std::size_t slash = _target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : _target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? _target : _target.substr(slash + 1);
  static std::atomic<unsigned> counter{0};
  int descriptor = -1;
  int openError = 0;
  for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
    _temporary = folder + "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    descriptor = ::open(_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    openError = errno;
    if (descriptor < 0 && openError != EEXIST) break;
  }
  if (descriptor < 0) {
    _temporary.clear();
    _fail("Could not open file for writing", openError);
    return;
  }
  // Keep the permissions of the file being replaced (a new file has 0666 less the umask from open).
  if (exists) (void)::fchmod(descriptor, existing.st_mode & 07777);
  _file = ::fdopen(descriptor, "wb");
  if (!_file) {
    _fail("Could not open file for writing", errno);
    ::close(descriptor);
    ::unlink(_temporary.c_str());
    _temporary.clear();
    return;
  }
  _buffer.attach(_file);
}

inline bool OutputFile::commit() {
  if (!_file) {
    if (_error.empty()) _fail("Could not write file", EBADF);
    return false;
  }
  // The C stream keeps only an error flag, not why; the flush retries what is still buffered, which
  // fails again for the same reason (a full disk, the file-size limit), so errno then tells why.
  _stream.flush();
  int number = _buffer.error();
  errno = 0;
  bool ok = !_stream.bad() && std::fflush(_file) == 0 && !std::ferror(_file);
  if (!ok && number == 0) number = errno ? errno : EIO;
  if (ok && !_temporary.empty() && ::fsync(::fileno(_file)) != 0) {
    ok = false;
    number = errno;
  }
  _buffer.detach();
  const int closed = std::fclose(_file);
  _file = nullptr;
  if (ok && closed != 0) {
    ok = false;
    number = errno;
  }
  if (!ok) {
    _fail("Could not write file", number ? number : EIO);
    if (!_temporary.empty()) ::unlink(_temporary.c_str());
    _temporary.clear();
    return false;
  }
  if (!_temporary.empty() && std::rename(_temporary.c_str(), _target.c_str()) != 0) {
    _fail("Could not replace file", errno);
    ::unlink(_temporary.c_str());
    _temporary.clear();
    return false;
  }
  _temporary.clear();
  return true;
}

inline void OutputFile::discard() {
  if (!_file) return;
  _close();
  if (!_temporary.empty()) ::unlink(_temporary.c_str());
  _temporary.clear();
}

}  // namespace Korrin
