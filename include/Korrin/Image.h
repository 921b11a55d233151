#pragma once
// Row-by-row image writers, chosen by the file name's extension (the interface is ImageWriter.h).
//
//   Korrin::ImageWriter* writer = Korrin::ImageWriter::Get("shot.png", width, height);
//   if (writer) {
//     for (int i = 0; i < height; ++i) writer->writeRow(rgb + 3 * width * i);   // top row first
//     writer->finish();                                                        // or just delete it
//     delete writer;
//   }

#include <cctype>
#include <string>

#include "Korrin/BMP.h"
#include "Korrin/ImageWriter.h"
#include "Korrin/JPEG.h"
#include "Korrin/PBM.h"
#include "Korrin/PNG.h"

namespace Korrin {

inline ImageWriter* ImageWriter::Get(const char* fileName, int width, int height) {
  if (!fileName) return nullptr;
  std::string extension = ImageExtension(fileName);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "jpeg" || extension == "jpg") return new JPEGWriter(fileName, width, height);
  if (extension == "png") return new PNGWriter(fileName, width, height);
  if (extension == "bmp") return new BMPWriter(fileName, width, height);
  if (extension == "pbm") return new PBMWriter(fileName, width, height, 3);
  return nullptr;
}

}  // namespace Korrin
