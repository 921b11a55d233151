#pragma once
// 8-bit RGB PNG files through libpng, image data stored without zlib compression (level 0).

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "Korrin/Exceptions.h"
#include "Korrin/ImageWriter.h"
#include "Korrin/OutputFile.h"

namespace Korrin {

/// Writes an 8-bit RGB, non-interlaced PNG with zlib compression level 0. libpng's errors are caught
/// (its setjmp handler): the writer fails without a file and reports one warning that carries libpng's
/// message, preceded by any warnings libpng gave before the error (on success those are dropped).
class PNGWriter : public ImageWriter {
 public:
  PNGWriter(const char* fileName, int width, int height);
  ~PNGWriter() override;
  unsigned writeRow(const unsigned char* row) override;
  unsigned writeRows(const unsigned char* rows, unsigned count) override;
  bool finish() override;

 private:
  static void _onError(png_structp png, png_const_charp message);
  static void _onWarning(png_structp png, png_const_charp message);
  // Failures name `place`, the writer's function that found them.
  void _fail(const ReportPlace& place, const std::string& message);
  void _destroy() {
    if (pngStruct) png_destroy_write_struct(&pngStruct, pngInfo ? &pngInfo : nullptr);
    pngStruct = nullptr;
    pngInfo = nullptr;
  }

  OutputFile file;
  png_structp pngStruct = nullptr;
  png_infop pngInfo = nullptr;
  unsigned rowCount = 0;
  int _width, _height;
  bool _finished = false;
  char _libraryMessage[256] = {};
  char _libraryWarnings[512] = {};
};

// ---------------------------------------------------------------------------------------------------------

inline void PNGWriter::_onError(png_structp png, png_const_charp message) {
  PNGWriter* writer = static_cast<PNGWriter*>(png_get_error_ptr(png));
  std::snprintf(writer->_libraryMessage, sizeof(writer->_libraryMessage), "%s", message ? message : "");
  png_longjmp(png, 1);
}

inline void PNGWriter::_onWarning(png_structp png, png_const_charp message) {
  PNGWriter* writer = static_cast<PNGWriter*>(png_get_error_ptr(png));
  const std::size_t used = std::strlen(writer->_libraryWarnings);
  std::snprintf(writer->_libraryWarnings + used, sizeof(writer->_libraryWarnings) - used, "%s; ",
                message ? message : "");
}

inline void PNGWriter::_fail(const ReportPlace& place, const std::string& message) {
  if (!_markFailed(place, message)) return;
  _destroy();
  file.discard();
}

// Every function that calls into libpng sets its own jump point first and creates no object with a
// destructor after it, so that libpng's longjmp on an error skips nothing that needs cleaning up.
inline PNGWriter::PNGWriter(const char* fileName, int width, int height)
    : file(fileName ? fileName : ""), _width(width), _height(height) {
  pngStruct = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &PNGWriter::_onError, &PNGWriter::_onWarning);
  if (!pngStruct) {
    _fail(KORRIN_HERE, "Failed to create png write struct");
    return;
  }
  pngInfo = png_create_info_struct(pngStruct);
  if (!pngInfo) {
    _fail(KORRIN_HERE, "Failed to create png info struct");
    return;
  }
  if (!file.isOpen()) {
    _fail(KORRIN_HERE, "Failed to open file for writing: " + file.path() + _image::reason(file.errorNumber()));
    return;
  }
  if (setjmp(png_jmpbuf(pngStruct))) {
    _fail(KORRIN_HERE, "Failed to write PNG file: " + file.path() + " (" + _libraryWarnings + _libraryMessage + ")");
    return;
  }
  png_init_io(pngStruct, file.file());
  png_set_compression_level(pngStruct, 0);
  png_set_IHDR(pngStruct, pngInfo, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(pngStruct, pngInfo);
}

inline PNGWriter::~PNGWriter() {
  finish();
  _destroy();
}

inline unsigned PNGWriter::writeRow(const unsigned char* row) {
  if (_failed || _finished) return rowCount;
  if (rowCount >= static_cast<unsigned>(_height)) {
    _fail(KORRIN_HERE, "Too many rows written to " + file.path());
    return rowCount;
  }
  if (setjmp(png_jmpbuf(pngStruct))) {
    _fail(KORRIN_HERE, "Failed to write PNG file: " + file.path() + " (" + _libraryWarnings + _libraryMessage + ")");
    return rowCount;
  }
  png_write_row(pngStruct, const_cast<png_bytep>(row));
  return ++rowCount;
}

inline unsigned PNGWriter::writeRows(const unsigned char* rows, unsigned count) {
  for (unsigned r = 0; r < count; ++r) writeRow(rows + 3 * static_cast<std::size_t>(_width) * r);
  return rowCount;
}

inline bool PNGWriter::finish() {
  if (_finished) return !_failed;
  _finished = true;
  if (_failed) return false;
  if (rowCount != static_cast<unsigned>(_height)) {
    _fail(KORRIN_HERE, "Image incomplete: " + std::to_string(rowCount) + " of " + std::to_string(_height) +
                           " rows written to " + file.path());
    return false;
  }
  if (setjmp(png_jmpbuf(pngStruct))) {
    _fail(KORRIN_HERE, "Failed to write PNG file: " + file.path() + " (" + _libraryWarnings + _libraryMessage + ")");
    return false;
  }
  png_write_end(pngStruct, nullptr);
  _destroy();
  if (!file.commit()) {
    _failed = true;
    KORRIN_WARN(file.error());
    return false;
  }
  return true;
}

}  // namespace Korrin
