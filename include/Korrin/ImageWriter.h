#pragma once
// The interface of the row-by-row image writers (BMP.h, JPEG.h, PBM.h, PNG.h derive from it) and the
// file-name extension by which Image.h picks one.
//
// Rows are 8-bit RGB, width x 3 bytes, red first. Every writer writes through a `Korrin::OutputFile`: the
// image appears under its name only once it is complete, and a failure never leaves a partial file or
// damages an older one. Writers never end the process: a failure (the file cannot be opened, a library
// error, a failed write) draws one warning report that names the writer's function which found it,
// further rows are ignored, and `finish` returns false.

#include <cstring>
#include <string>

#include "Korrin/Exceptions.h"

namespace Korrin {

/// The extension by which `ImageWriter::Get` chooses: the last non-empty piece of the name split at
/// every '.' ("shot.tar.png" -> "png", "shot.png." -> "png", "shot" -> "shot", "dir.old/shot" ->
/// "old/shot"); empty for an empty name or one made only of dots.
inline std::string ImageExtension(const std::string& fileName);

/// Interface of the image writers: created for a file name and an image size, fed height rows from the
/// top down, finished by `finish` or by the destructor.
/// Threads: one writer is used by one thread at a time.
class ImageWriter {
 public:
  /// Finishes the file if `finish` was not called (its result is then lost: call `finish` to know it).
  virtual ~ImageWriter() = default;
  /// Writes one row of width x 3 bytes; returns the number of rows written so far.
  virtual unsigned writeRow(const unsigned char* row) = 0;
  /// Writes `count` rows lying one after the other, 3 x width bytes apart; returns the row count.
  virtual unsigned writeRows(const unsigned char* rows, unsigned count) = 0;
  /// Completes the file and puts it in place. True on success; false after any failure (reported once
  /// as a warning), in which case no file is left under the name and an older file is untouched.
  /// Later calls return the same result.
  virtual bool finish() = 0;
  /// Whether something failed so far.
  bool failed() const { return _failed; }

  /// A new writer for the file's extension, compared without regard to case: "jpeg" or "jpg" JPEG, "png"
  /// PNG, "bmp" BMP, "pbm" a three-channel PBM writer (which fails at once: PBM is single-channel);
  /// anything else, or no extension, gives null. The caller deletes the writer.
  /// Defined in Image.h, which includes every writer: include that header to choose a writer by name.
  static inline ImageWriter* Get(const char* fileName, int width, int height);

 protected:
  /// Marks the writer failed and reports the message as a warning naming `place` (the writer's function
  /// that found the failure). Only the first failure is reported: false (and nothing reported) when the
  /// writer had failed before, so that the caller releases its file and library state once.
  bool _markFailed(const ReportPlace& place, const std::string& message) {
    if (_failed) return false;
    _failed = true;
    Warn(place.file, place.line, place.function, message);
    return true;
  }

  bool _failed = false;
};

namespace _image {
/// " (<strerror of number>)", or nothing for 0: the reason appended to the writers' warnings.
inline std::string reason(int number) {
  return number ? std::string(" (") + std::strerror(number) + ")" : std::string();
}
}  // namespace _image

// ---------------------------------------------------------------------------------------------------------

inline std::string ImageExtension(const std::string& fileName) {
  const std::size_t end = fileName.find_last_not_of('.');
  if (end == std::string::npos) return std::string();
  const std::size_t dot = fileName.find_last_of('.', end);
  return dot == std::string::npos ? fileName.substr(0, end + 1) : fileName.substr(dot + 1, end - dot);
}

}  // namespace Korrin
