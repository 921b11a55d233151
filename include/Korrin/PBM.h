#pragma once
// Single-channel bitmaps (PBM): one bit per pixel, set for a non-zero byte.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/ImageWriter.h"
#include "Korrin/OutputFile.h"

namespace Korrin {

/// Writes a PBM file from rows of one byte per pixel (a non-zero byte is a set pixel): packed ("P4",
/// bit 7 - i mod 8 of byte i / 8 for pixel i) by default, or plain ("P1", " 0"/" 1" per pixel, one line per
/// row). Only single-channel rows are supported: any other channel count fails at once with a warning
/// and writes no file, which is what a three-channel screenshot gets.
class PBMWriter : public ImageWriter {
 public:
  PBMWriter(const char* fileName, int width, int height, int channels, bool packed = true);
  ~PBMWriter() override { finish(); }
  unsigned writeRow(const unsigned char* row) override;
  unsigned writeRows(const unsigned char* rows, unsigned count) override;
  bool finish() override;

 private:
  // Failures name `place`, the writer's function that found them.
  void _fail(const ReportPlace& place, const std::string& message) {
    if (_markFailed(place, message)) file.discard();
  }

  std::vector<unsigned char> packedRow;
  OutputFile file;
  bool packed;
  unsigned width = 0;
  unsigned bytesPerRow = 0;
  unsigned rowCount = 0;
  unsigned _height = 0;
  bool _finished = false;
};

// ---------------------------------------------------------------------------------------------------------

inline PBMWriter::PBMWriter(const char* fileName, int width_, int height_, int channels, bool packed_)
    : file(fileName ? fileName : ""), packed(packed_) {
  // The channel count is checked before anything else, so a refused image leaves no file behind.
  if (channels != 1) {
    _fail(KORRIN_HERE, "Only single-channel output supported: " + std::to_string(channels));
    return;
  }
  if (!file.isOpen()) {
    _fail(KORRIN_HERE, "Failed to open file for writing: " + file.path() + _image::reason(file.errorNumber()));
    return;
  }
  if (width_ <= 0 || height_ <= 0) {
    _fail(KORRIN_HERE, "Bad image size for a bitmap: " + std::to_string(width_) + " x " + std::to_string(height_));
    return;
  }
  width = static_cast<unsigned>(width_);
  _height = static_cast<unsigned>(height_);
  bytesPerRow = (width + 7) / 8;
  packedRow.assign(bytesPerRow, 0);
  if (std::fprintf(file.file(), "%s\n%u %u\n", packed ? "P4" : "P1", width, _height) < 0)
    _fail(KORRIN_HERE, "Failed to write: " + file.path() + _image::reason(errno));
}

inline unsigned PBMWriter::writeRow(const unsigned char* row) {
  if (_failed || _finished) return rowCount;
  bool ok = true;
  if (packed) {
    std::fill(packedRow.begin(), packedRow.end(), 0);
    for (unsigned i = 0; i < width; ++i)
      if (row[i]) packedRow[i / 8] |= static_cast<unsigned char>(1u << (7 - i % 8));
    ok = std::fwrite(packedRow.data(), 1, bytesPerRow, file.file()) == bytesPerRow;
  } else {
    for (unsigned i = 0; i < width && ok; ++i) ok = std::fputs(row[i] ? " 1" : " 0", file.file()) >= 0;
    ok = ok && std::fputc('\n', file.file()) != EOF;
  }
  if (!ok) {
    _fail(KORRIN_HERE, "Failed to write: " + file.path() + _image::reason(errno));
    return rowCount;
  }
  return ++rowCount;
}

inline unsigned PBMWriter::writeRows(const unsigned char* rows, unsigned count) {
  for (unsigned r = 0; r < count; ++r) writeRow(rows + static_cast<std::size_t>(width) * r);
  return rowCount;
}

inline bool PBMWriter::finish() {
  if (_finished) return !_failed;
  _finished = true;
  if (_failed) return false;
  if (rowCount != _height) {
    _fail(KORRIN_HERE, "Image incomplete: " + std::to_string(rowCount) + " of " + std::to_string(_height) +
                           " rows written to " + file.path());
    return false;
  }
  if (!file.commit()) {
    _failed = true;
    KORRIN_WARN(file.error());
    return false;
  }
  return true;
}

}  // namespace Korrin
