#pragma once
// 24-bit uncompressed BMP files, stored top row first (negative height).

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/ImageWriter.h"
#include "Korrin/OutputFile.h"

namespace Korrin {

/// Writes a BMP file: a 14-byte file header and a 40-byte information header (little-endian; width,
/// minus the height, 1 plane, 24 bits, no compression, 2925 pixels per metre), then the rows from the top
/// down, each width x (blue, green, red) bytes padded with zeros to `rowSize`, the next multiple of 4.
/// Fails (warning, no file) when the file cannot be opened, a write fails or the size does not fit the
/// format's 32-bit fields.
class BMPWriter : public ImageWriter {
 public:
  BMPWriter(const char* fileName, int width, int height);
  ~BMPWriter() override { finish(); }
  unsigned writeRow(const unsigned char* row) override;
  unsigned writeRows(const unsigned char* rows, unsigned count) override;
  bool finish() override;

  /// Bytes per stored row: 3 x width rounded up to a multiple of 4.
  static long RowSize(long width) { return (3 * width + 3) / 4 * 4; }

 private:
  // Failures name `place`, the writer's function that found them.
  void _fail(const ReportPlace& place, const char* message, int number);
  bool _write(const ReportPlace& place, const void* data, std::size_t size) {
    if (_failed) return false;
    if (std::fwrite(data, 1, size, _output.file()) == size) return true;
    _fail(place, "Failed to write: ", errno);
    return false;
  }

  std::vector<unsigned char> rowBuffer;
  OutputFile _output;
  int width;
  int rowSize;
  unsigned rowCount = 0;
  int _height;
  bool _finished = false;
};

// ---------------------------------------------------------------------------------------------------------

namespace _image {
inline void putLittleEndian(unsigned char* at, std::uint32_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) at[b] = static_cast<unsigned char>(value >> (8 * b));
}
}  // namespace _image

inline void BMPWriter::_fail(const ReportPlace& place, const char* message, int number) {
  if (_markFailed(place, message + _output.path() + _image::reason(number))) _output.discard();
}

inline BMPWriter::BMPWriter(const char* fileName, int width_, int height_)
    : _output(fileName ? fileName : ""), width(width_), rowSize(0), _height(height_) {
  if (!_output.isOpen()) {
    _fail(KORRIN_HERE, "Failed to open: ", _output.errorNumber());
    return;
  }
  const long long pixelBytes = static_cast<long long>(RowSize(width)) * _height;
  if (width <= 0 || _height <= 0 || pixelBytes + 54 > 0xffffffffLL) {
    _failed = true;
    KORRIN_WARN("Bad image size for a bitmap: ", width, " x ", _height);
    _output.discard();
    return;
  }
  rowSize = static_cast<int>(RowSize(width));
  try {
    rowBuffer.assign(static_cast<std::size_t>(rowSize), 0);
  } catch (const std::bad_alloc&) {
    _failed = true;
    KORRIN_WARN("Could not allocate memory for bitmap data");
    _output.discard();
    return;
  }
  unsigned char header[54] = {};
  header[0] = 'B';
  header[1] = 'M';
  _image::putLittleEndian(header + 2, static_cast<std::uint32_t>(54 + pixelBytes), 4);
  _image::putLittleEndian(header + 10, 54, 4);
  _image::putLittleEndian(header + 14, 40, 4);
  _image::putLittleEndian(header + 18, static_cast<std::uint32_t>(width), 4);
  _image::putLittleEndian(header + 22, static_cast<std::uint32_t>(-static_cast<std::int32_t>(_height)), 4);
  _image::putLittleEndian(header + 26, 1, 2);
  _image::putLittleEndian(header + 28, 24, 2);
  _image::putLittleEndian(header + 34, static_cast<std::uint32_t>(pixelBytes), 4);
  _image::putLittleEndian(header + 38, 2925, 4);
  _image::putLittleEndian(header + 42, 2925, 4);
  _write(KORRIN_HERE, header, sizeof(header));
}

inline unsigned BMPWriter::writeRow(const unsigned char* row) {
  if (_failed || _finished) return rowCount;
  for (int i = 0; i < width; ++i) {
    rowBuffer[3 * i + 0] = row[3 * i + 2];
    rowBuffer[3 * i + 1] = row[3 * i + 1];
    rowBuffer[3 * i + 2] = row[3 * i + 0];
  }
  // The padding bytes of the buffer stay zero.
  if (_write(KORRIN_HERE, rowBuffer.data(), rowBuffer.size())) ++rowCount;
  return rowCount;
}

inline unsigned BMPWriter::writeRows(const unsigned char* rows, unsigned count) {
  for (unsigned r = 0; r < count; ++r) writeRow(rows + 3 * static_cast<std::size_t>(width) * r);
  return rowCount;
}

inline bool BMPWriter::finish() {
  if (_finished) return !_failed;
  _finished = true;
  if (_failed) return false;
  if (rowCount != static_cast<unsigned>(_height)) {
    _failed = true;
    KORRIN_WARN("Image incomplete: ", rowCount, " of ", _height, " rows written to ", _output.path());
    _output.discard();
    return false;
  }
  if (!_output.commit()) {
    _failed = true;
    KORRIN_WARN(_output.error());
    return false;
  }
  return true;
}

}  // namespace Korrin
