/*
 * Writes small known images through the image writers, reads the files back as bytes and checks
 * them against each format's layout, then provokes failures and checks what is reported and what
 * stays on disk. `Get` picks a writer from the name's extension; rows go in from the top one down;
 * `finish` gives the verdict and puts the image in place under its name. The file tests work in a
 * temporary folder, where a forgotten temporary file shows up in the list of entries. `Pattern`
 * supplies most pixels, so the expected bytes can be computed from row and column.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures/TempFolder.h"
#include "Korrin/Image.h"
#include "Korrin/Visualization.h"

namespace {

// A file that cannot be opened gives an empty string, so the tests that index into the bytes check
// the size first.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Least significant byte first, as bitmaps store numbers: 36 00 00 00 (hex) gives 54. The cast
// keeps a byte of 0x80 or more from being sign-extended where char is signed, which would
// overwrite the bits above it.
std::uint32_t Little(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int b = count - 1; b >= 0; --b) value = value << 8 | static_cast<unsigned char>(bytes[at + b]);
  return value;
}
std::uint32_t Big(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int b = 0; b < 4; ++b) value = value << 8 | static_cast<unsigned char>(bytes[at + b]);
  return value;
}

// A test image whose every byte tells its row, column and channel apart: r = 10 y + x, g = 100 + x, b = 200 + y (mod
// 256).
std::vector<unsigned char> Pattern(int width, int height) {
  std::vector<unsigned char> rgb(3 * static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* p = rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x);
      p[0] = static_cast<unsigned char>(10 * y + x), p[1] = static_cast<unsigned char>(100 + x);
      p[2] = static_cast<unsigned char>(200 + y);
    }
  return rgb;
}

class ImageWriterTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return temp.file(name); }
  std::vector<std::string> entries() const { return temp.entries(); }
  // Writes the pattern through the writer for `name`; returns what `finish` said.
  bool write(const std::string& name, int width, int height) {
    std::unique_ptr<Korrin::ImageWriter> writer(Korrin::ImageWriter::Get(at(name).c_str(), width, height));
    if (!writer) return false;
    const std::vector<unsigned char> rgb = Pattern(width, height);
    for (int y = 0; y < height; ++y) writer->writeRow(rgb.data() + 3 * static_cast<std::size_t>(width) * y);
    return writer->finish();
  }
  const Fixtures::TempFolder temp;
};

TEST(ImageExtension, IsTheLastNonEmptyPieceBetweenDotsAndPicksTheWriterWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* extension;
    const char* writer;  // "" for none
  };
  // The name is cut at dots alone, so "dir.old/shot" yields "old/shot", and empty pieces are
  // skipped, so "shot.png." still yields "png". The extension keeps its case; just the choice of
  // writer ignores it.
  const Case cases[] = {
      {"shot.PNG", "PNG", "png"},
      {"shot.Jpg", "Jpg", "jpeg"},
      {"shot.JPEG", "JPEG", "jpeg"},
      {"shot.bmp", "bmp", "bmp"},
      {"shot.tar.png", "png", "png"},
      {"shot.png.", "png", "png"},
      {"shot.pbm", "pbm", "pbm"},
      {"shot.gif", "gif", ""},
      {"shot", "shot", ""},
      {"archive.png.txt", "txt", ""},
      {"dir.old/shot", "old/shot", ""},
      {"", "", ""},
      {"...", "", ""},
      {".png", "png", "png"},
  };
  const Fixtures::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Korrin::ImageExtension(c.name), c.extension);
    // Get is given a name inside the scratch folder only when it has a real file part.
    const std::string path = std::string(c.name).empty() || std::string(c.name) == "..." ? c.name : folder.file(c.name);
    testing::internal::CaptureStderr();
    std::unique_ptr<Korrin::ImageWriter> writer(Korrin::ImageWriter::Get(path.c_str(), 2, 2));
    const std::string kind = c.writer;
    EXPECT_EQ(writer != nullptr, !kind.empty());
    if (kind == "png") {
      EXPECT_NE(dynamic_cast<Korrin::PNGWriter*>(writer.get()), nullptr);
    }
    if (kind == "jpeg") {
      EXPECT_NE(dynamic_cast<Korrin::JPEGWriter*>(writer.get()), nullptr);
    }
    if (kind == "bmp") {
      EXPECT_NE(dynamic_cast<Korrin::BMPWriter*>(writer.get()), nullptr);
    }
    if (kind == "pbm") {
      EXPECT_NE(dynamic_cast<Korrin::PBMWriter*>(writer.get()), nullptr);
      // `Get` makes writers for three channels, which this format refuses: the object exists but
      // has failed from the start.
      EXPECT_TRUE(writer && writer->failed());
    } else if (writer) {
      const std::vector<unsigned char> rgb = Pattern(2, 2);
      writer->writeRows(rgb.data(), 2);
      EXPECT_TRUE(writer->finish());
      EXPECT_EQ(access(path.c_str(), F_OK), 0) << "the image is in place under its name";
      std::remove(path.c_str());
    }
    writer.reset();
    const std::string warnings = testing::internal::GetCapturedStderr();
    if (kind == "pbm")
      EXPECT_NE(warnings.find("Only single-channel output supported: 3"), std::string::npos) << warnings;
    else
      EXPECT_EQ(warnings, "");
  }
  EXPECT_EQ(folder.entries(), std::vector<std::string>{}) << "something was left in " << folder.path();
}

TEST_F(ImageWriterTest, BitmapRowsArePaddedBottomUpSignedAndBlueGreenRed) {
  for (int width : {1, 4, 5}) {
    SCOPED_TRACE(width);
    const int height = 3;
    const std::string name = "w" + std::to_string(width) + ".bmp";
    ASSERT_TRUE(write(name, width, height));
    const std::string bytes = ReadBytes(at(name));
    // Three bytes per pixel rounded up to a multiple of four: 3 gives 4, 12 stays 12, 15 gives 16.
    const int rowSize = width == 1 ? 4 : width == 4 ? 12 : 16;
    EXPECT_EQ(Korrin::BMPWriter::RowSize(width), rowSize);
    // 54 is the 14-byte file header plus the 40-byte info header; for width 5 the file has 54 + 3
    // x 16 = 102 bytes. This must hold before the bytes are indexed below.
    ASSERT_EQ(bytes.size(), 54u + height * rowSize);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(Little(bytes, 2, 4), 54u + height * rowSize);
    EXPECT_EQ(Little(bytes, 6, 4), 0u);
    EXPECT_EQ(Little(bytes, 10, 4), 54u);
    EXPECT_EQ(Little(bytes, 14, 4), 40u);
    EXPECT_EQ(static_cast<std::int32_t>(Little(bytes, 18, 4)), width);
    // The field is signed: a negative height marks a top-down bitmap, and -3 is stored as
    // 0xFFFFFFFD. A positive one would make readers show the image upside down.
    EXPECT_EQ(static_cast<std::int32_t>(Little(bytes, 22, 4)), -height) << "rows stored top row first";
    EXPECT_EQ(Little(bytes, 26, 2), 1u);
    EXPECT_EQ(Little(bytes, 28, 2), 24u);
    EXPECT_EQ(Little(bytes, 30, 4), 0u);
    EXPECT_EQ(Little(bytes, 34, 4), static_cast<std::uint32_t>(height * rowSize));
    EXPECT_EQ(Little(bytes, 38, 4), 2925u);
    EXPECT_EQ(Little(bytes, 42, 4), 2925u);
    EXPECT_EQ(Little(bytes, 46, 8), 0u);
    for (int y = 0; y < height; ++y) {
      const std::size_t row = 54 + static_cast<std::size_t>(y) * rowSize;
      for (int x = 0; x < width; ++x) {
        EXPECT_EQ(static_cast<unsigned char>(bytes[row + 3 * x + 0]), 200 + y) << "blue first";
        EXPECT_EQ(static_cast<unsigned char>(bytes[row + 3 * x + 1]), 100 + x);
        EXPECT_EQ(static_cast<unsigned char>(bytes[row + 3 * x + 2]), 10 * y + x);
      }
      for (int pad = 3 * width; pad < rowSize; ++pad) EXPECT_EQ(bytes[row + pad], 0) << "padding at " << pad;
    }
  }
}

TEST_F(ImageWriterTest, PngIsEightBitRgbStoredUncompressedAndReadsBack) {
  const int width = 256, height = 64;  // more than zlib's 32 KB window, which libpng shrinks for small images
  ASSERT_TRUE(write("shot.png", width, height));
  const std::string bytes = ReadBytes(at("shot.png"));
  // The 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13, checksum 4. The
  // offsets up to 28 read below lie within them.
  ASSERT_GT(bytes.size(), 8u + 25u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(Big(bytes, 16), static_cast<std::uint32_t>(width));
  EXPECT_EQ(Big(bytes, 20), static_cast<std::uint32_t>(height));
  EXPECT_EQ(bytes[24], 8) << "bit depth";
  EXPECT_EQ(bytes[25], 2) << "colour type RGB";
  EXPECT_EQ(bytes[26], 0) << "compression";
  EXPECT_EQ(bytes[27], 0) << "filter";
  EXPECT_EQ(bytes[28], 0) << "not interlaced";
  const std::size_t idat = bytes.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // The four letters of the chunk type precede the zlib header. 0x78 stands for deflate with a 32
  // KB window, which the image's 256 x 64 x 3 = 49152 bytes exceed.
  EXPECT_EQ(static_cast<unsigned char>(bytes[idat + 4]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(bytes[idat + 5]), 0x01) << "zlib stream at level 0";
  // Bits 1 and 2 hold the block type, 0 for stored; bit 0, the last-block flag, is masked out
  // because it may have either value.
  EXPECT_EQ(bytes[idat + 6] & 0x06, 0) << "the first deflate block is stored";

  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, at("shot.png").c_str()));
  // Set between the two calls: the first fills in the file's own format, and PNG_IMAGE_SIZE and
  // the second call go by what is set here.
  png.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(png));
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(pixels, Pattern(width, height));
}

TEST_F(ImageWriterTest, JpegUsesTheQuality95QuantisationTables) {
  ASSERT_TRUE(write("shot.jpg", 16, 16));
  const std::string bytes = ReadBytes(at("shot.jpg"));
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
  // Define-quantisation-table segments: FF DB, length, then per table a precision/id byte and 64 entries.
  std::vector<std::vector<int>> tables(2);
  // Walks the segments after the two-byte start marker. A segment's length counts its own two
  // bytes but not the marker's, hence the step of 2 + length.
  for (std::size_t at = 2; at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF;) {
    const int marker = static_cast<unsigned char>(bytes[at + 1]);
    const std::size_t length =
        static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]);
    if (marker == 0xDA) break;  // start of scan: the tables come before it
    if (marker == 0xDB)
      for (std::size_t t = at + 4; t + 65 <= at + 2 + length; t += 65) {
        const int id = bytes[t] & 0x0F;
        ASSERT_EQ(bytes[t] >> 4, 0) << "8-bit entries";
        ASSERT_LT(id, 2);
        for (int k = 0; k < 64; ++k) tables[id].push_back(static_cast<unsigned char>(bytes[t + 1 + k]));
      }
    at += 2 + length;
  }
  // Entries are appended, so a table defined twice would have 128 and fail here.
  ASSERT_EQ(tables[0].size(), 64u);
  ASSERT_EQ(tables[1].size(), 64u);
  // At quality 95 libjpeg scales its standard tables to 10 percent, rounded: luminance 16 gives
  // (160 + 50) / 100 = 2 and its largest entry 121 gives 12; chrominance 17 gives 2 and 99 gives
  // 10.
  EXPECT_EQ(tables[0][0], 2) << "luminance DC";
  EXPECT_EQ(*std::max_element(tables[0].begin(), tables[0].end()), 12);
  EXPECT_EQ(tables[1][0], 2) << "chrominance DC";
  EXPECT_EQ(*std::max_element(tables[1].begin(), tables[1].end()), 10);
}

TEST_F(ImageWriterTest, SingleChannelBitmapPacksEightPixelsPerByteOrWritesDigits) {
  {
    Korrin::PBMWriter writer(at("mask.pbm").c_str(), 10, 2, 1);
    // A nonzero byte of whatever value sets a bit, first pixel in the highest one. Row 0 has
    // pixels 0, 7 and 9 set: 10000001 is 0x81, and the last two pixels, 01, are padded to
    // 01000000, 0x40.
    const unsigned char rows[2][10] = {{1, 0, 0, 0, 0, 0, 0, 9, 0, 255}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    writer.writeRows(&rows[0][0], 2);
    ASSERT_TRUE(writer.finish());
  }
  // The length is given because the zero bytes would end a C string early: 8 characters of header
  // and two rows of 2 bytes.
  EXPECT_EQ(ReadBytes(at("mask.pbm")), std::string("P4\n10 2\n\x81\x40\x00\x00", 12));
  {
    Korrin::PBMWriter writer(at("plain.pbm").c_str(), 3, 2, 1, /*packed=*/false);
    const unsigned char rows[2][3] = {{0, 7, 0}, {1, 1, 0}};
    writer.writeRows(&rows[0][0], 2);
    ASSERT_TRUE(writer.finish());
  }
  EXPECT_EQ(ReadBytes(at("plain.pbm")), "P1\n3 2\n 0 1 0\n 1 1 0\n");
}

// Every failure warns once, writes no file and leaves an older file with the name untouched.
TEST_F(ImageWriterTest, FailuresWarnAndLeaveNoFileAndTheOldFileIntact) {
  struct Case {
    std::string name;
    int width, height, rows;
    const char* warning;
    const char* function;  // the report's function line: the writer's function that found the failure
  };
  const Case cases[] = {
      {"missing/shot.png", 4, 4, 4, "Failed to open file for writing: ", "Korrin::PNGWriter::PNGWriter"},
      {"missing/shot.jpg", 4, 4, 4, "Failed to open: ", "Korrin::JPEGWriter::JPEGWriter"},
      {"missing/shot.bmp", 4, 4, 4, "Failed to open: ", "Korrin::BMPWriter::BMPWriter"},
      // libpng refuses a zero width, libjpeg an empty image
      {"old.png", 0, 4, 4, "Failed to write PNG file: ", "Korrin::PNGWriter::PNGWriter"},
      {"old.jpg", 0, 4, 4, "Failed to write JPEG file: ", "Korrin::JPEGWriter::JPEGWriter"},
      {"old.bmp", 0, 4, 0, "Bad image size for a bitmap: 0 x 4", "Korrin::BMPWriter::BMPWriter"},
      {"old.png", 4, 4, 3, "Image incomplete: 3 of 4 rows", "Korrin::PNGWriter::finish"},
      {"old.jpg", 4, 4, 3, "Image incomplete: 3 of 4 rows", "Korrin::JPEGWriter::finish"},
      {"old.bmp", 4, 4, 3, "Image incomplete: 3 of 4 rows", "Korrin::BMPWriter::finish"},
      {"old.pbm", 4, 4, 4, "Only single-channel output supported: 3", "Korrin::PBMWriter::PBMWriter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.warning);
    const bool old = c.name.rfind("old.", 0) == 0;
    if (old) std::ofstream(at(c.name)) << "older file";
    testing::internal::CaptureStderr();
    bool finished;
    {
      std::unique_ptr<Korrin::ImageWriter> writer(Korrin::ImageWriter::Get(at(c.name).c_str(), c.width, c.height));
      ASSERT_NE(writer, nullptr);
      // At least one column, so that a zero width still gives the writer a valid row pointer.
      const std::vector<unsigned char> rgb = Pattern(std::max(c.width, 1), c.height);
      for (int y = 0; y < c.rows; ++y) writer->writeRow(rgb.data() + 3 * static_cast<std::size_t>(c.width) * y);
      finished = writer->finish();
      EXPECT_TRUE(writer->failed());
      // A second call must repeat the result without warning again, which the count of warnings
      // below would show.
      EXPECT_FALSE(writer->finish()) << "the result stays";
    }
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(finished);
    EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("\n          " + std::string(c.function) + "\n"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("[WARNING]"), warnings.rfind("[WARNING]")) << "one warning:\n" << warnings;
    if (old) {
      EXPECT_EQ(ReadBytes(at(c.name)), "older file");
    }
    EXPECT_EQ(entries().size(), old ? 1u : 0u) << "no temporary is left";
    // Empties the folder for the next case, whose count of entries starts from nothing.
    std::remove(at(c.name).c_str());
  }
}

// libpng and libjpeg report a failed write through their error handlers: the writer's handlers return
// to it instead of ending the process. The file-size limit is set in a child process.
TEST_F(ImageWriterTest, LibraryWriteErrorOnAFullDiskIsAWarning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* name : {"big.png", "big.jpg", "big.bmp"}) {
    SCOPED_TRACE(name);
    std::ofstream(at(name)) << "older file";
    // The child may write 2000 bytes per file, while 200 x 200 x 3 = 120000 bytes of noise stay
    // above that even as a JPEG. Passing the limit raises SIGXFSZ, which ends a process by
    // default, so exit code 0 also needs the child to outlive it. Code 2 means `finish` claimed
    // success. The writer is deleted before `_exit`, which runs no destructors of its own.
    EXPECT_EXIT(
        {
          rlimit limit;
          getrlimit(RLIMIT_FSIZE, &limit);
          limit.rlim_cur = 2000;
          setrlimit(RLIMIT_FSIZE, &limit);
          std::vector<unsigned char> noise(3 * 200 * 200);
          unsigned state = 1;
          for (unsigned char& b : noise) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
          Korrin::ImageWriter* writer = Korrin::ImageWriter::Get(at(name).c_str(), 200, 200);
          for (int y = 0; y < 200; ++y) writer->writeRow(noise.data() + 3 * 200 * y);
          const bool finished = writer->finish();
          delete writer;
          _exit(finished ? 2 : 0);
        },
        ::testing::ExitedWithCode(0), "\\[WARNING\\]");
    EXPECT_EQ(ReadBytes(at(name)), "older file");
    EXPECT_EQ(entries().size(), 1u);
    std::remove(at(name).c_str());
  }
}

TEST(ColorByte, QuantisesTimes256TruncatedAndClamped) {
  // 256 x value, cut down: 0.25 gives 64, and 254.9 / 256 gives 254, not 255. 1 gives 256 and is
  // clamped to 255. Negative and NaN inputs give 0; they need their own handling, since converting
  // a NaN or an out-of-range float to an integer is undefined in C++.
  const struct {
    float value;
    int byte;
  } cases[] = {{0.f, 0},
               {0.25f, 64},
               {0.5f, 128},
               {254.9f / 256.f, 254},
               {255.f / 256.f, 255},
               {1.f, 255},
               {-0.5f, 0},
               {1.5f, 255},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 255}};
  for (const auto& c : cases) EXPECT_EQ(Korrin::ColorByte(c.value), c.byte) << c.value;
}

}  // namespace
