#pragma once
// RGB JPEG files through libjpeg at quality 95.

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <string>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/ImageWriter.h"
#include "Korrin/OutputFile.h"

namespace Korrin {

/// Writes an RGB JPEG with libjpeg's default settings and quality 95. libjpeg's error manager is the
/// standard one with its exit replaced: an error returns to the writer (one warning report, no file)
/// instead of ending the process; libjpeg's messages are reported as warnings.
class JPEGWriter : public ImageWriter {
 public:
  JPEGWriter(const char* fileName, int width, int height);
  ~JPEGWriter() override;
  unsigned writeRow(const unsigned char* row) override;
  unsigned writeRows(const unsigned char* rows, unsigned count) override;
  bool finish() override;

 private:
  struct _ErrorManager {
    jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to the whole
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
  };
  static void _onError(j_common_ptr info);
  static void _onMessage(j_common_ptr info);
  // Failures name `place`, the writer's function that found them.
  void _fail(const ReportPlace& place, const std::string& message);
  // The only places, besides the constructor, that call libjpeg's writing functions: frames without
  // objects that need destructing, so that the error jump skips nothing. A failure names `place`.
  bool _writeScanlines(const ReportPlace& place, JSAMPROW* rows, unsigned count);
  bool _finishCompress(const ReportPlace& place);
  void _destroy() {
    if (_created) jpeg_destroy_compress(&compressInfo);
    _created = false;
  }

  OutputFile file;
  jpeg_compress_struct compressInfo;
  _ErrorManager errorManager;
  unsigned rowCount = 0;
  int _width, _height;
  bool _created = false, _started = false, _finished = false;
};

// ---------------------------------------------------------------------------------------------------------

inline void JPEGWriter::_onError(j_common_ptr info) {
  _ErrorManager* errors = reinterpret_cast<_ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

inline void JPEGWriter::_onMessage(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  KORRIN_WARN("libjpeg: ", message);
}

inline void JPEGWriter::_fail(const ReportPlace& place, const std::string& message) {
  if (!_markFailed(place, message)) return;
  _destroy();
  file.discard();
}

inline JPEGWriter::JPEGWriter(const char* fileName, int width, int height)
    : file(fileName ? fileName : ""), _width(width), _height(height) {
  errorManager.message[0] = 0;
  if (!file.isOpen()) {
    _fail(KORRIN_HERE, "Failed to open: " + file.path() + _image::reason(file.errorNumber()));
    return;
  }
  compressInfo.err = jpeg_std_error(&errorManager.manager);
  errorManager.manager.error_exit = &JPEGWriter::_onError;
  errorManager.manager.output_message = &JPEGWriter::_onMessage;
  if (setjmp(errorManager.jump)) {
    _fail(KORRIN_HERE, "Failed to write JPEG file: " + file.path() + " (" + errorManager.message + ")");
    return;
  }
  jpeg_create_compress(&compressInfo);
  _created = true;
  jpeg_stdio_dest(&compressInfo, file.file());
  compressInfo.image_width = static_cast<JDIMENSION>(width);
  compressInfo.image_height = static_cast<JDIMENSION>(height);
  compressInfo.input_components = 3;
  compressInfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&compressInfo);
  jpeg_set_quality(&compressInfo, 95, TRUE);
  jpeg_start_compress(&compressInfo, TRUE);
  _started = true;
}

inline bool JPEGWriter::_writeScanlines(const ReportPlace& place, JSAMPROW* rows, unsigned count) {
  if (setjmp(errorManager.jump)) {
    _fail(place, "Failed to write JPEG file: " + file.path() + " (" + errorManager.message + ")");
    return false;
  }
  jpeg_write_scanlines(&compressInfo, rows, count);
  return true;
}

inline bool JPEGWriter::_finishCompress(const ReportPlace& place) {
  if (setjmp(errorManager.jump)) {
    _fail(place, "Failed to write JPEG file: " + file.path() + " (" + errorManager.message + ")");
    return false;
  }
  jpeg_finish_compress(&compressInfo);
  return true;
}

inline JPEGWriter::~JPEGWriter() {
  finish();
  _destroy();
}

inline unsigned JPEGWriter::writeRow(const unsigned char* row) { return writeRows(row, 1); }

inline unsigned JPEGWriter::writeRows(const unsigned char* rows, unsigned count) {
  if (_failed || _finished || count == 0) return rowCount;
  if (rowCount + count > static_cast<unsigned>(_height)) {
    _fail(KORRIN_HERE, "Too many rows written to " + file.path());
    return rowCount;
  }
  std::vector<JSAMPROW> pointers(count);
  for (unsigned r = 0; r < count; ++r)
    pointers[r] = const_cast<JSAMPROW>(rows + 3 * static_cast<std::size_t>(_width) * r);
  JSAMPROW* first = pointers.data();
  if (!_writeScanlines(KORRIN_HERE, first, count)) return rowCount;
  rowCount += count;
  return rowCount;
}

inline bool JPEGWriter::finish() {
  if (_finished) return !_failed;
  _finished = true;
  if (_failed) return false;
  if (rowCount != static_cast<unsigned>(_height)) {
    _fail(KORRIN_HERE, "Image incomplete: " + std::to_string(rowCount) + " of " + std::to_string(_height) +
                           " rows written to " + file.path());
    return false;
  }
  if (!_finishCompress(KORRIN_HERE)) return false;
  _destroy();
  if (!file.commit()) {
    _failed = true;
    KORRIN_WARN(file.error());
    return false;
  }
  return true;
}

}  // namespace Korrin
