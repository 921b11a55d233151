/*
 * Tests reading and writing of PLY files through real temporary files, in ASCII and in both binary
 * byte orders. A writer declares element counts and properties, completes the header, selects an
 * element and then puts items, and destroying it closes the file. A reader parses the header
 * first, then gets told where in a caller's struct to store each property, and delivers one item
 * per call. Malformed headers make Read return null, whereas malformed items raise an InputError
 * that ReadEverything turns into a fatal report. The death tests check the text of those reports
 * and the exit status.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/Files.h"
#include "Korrin/PlyFile.h"
#include "PlyTestFiles.h"

using namespace Korrin;

namespace {

// ---------------------------------------------------------------------------------------------------------
// Write-read round trips of every property type in every format: values come back bit for bit.

// Raw sample values of a type: its extremes and values that lose precision when printed carelessly.
template <class T>
std::vector<std::string> Raw(std::initializer_list<T> values) {
  // Values are kept as byte strings because comparison of numbers would reject equal NaNs and
  // accept 0.0 for -0.0.
  std::vector<std::string> raw;
  for (T v : values) raw.emplace_back(reinterpret_cast<const char*>(&v), sizeof(T));
  return raw;
}

std::vector<std::string> SampleValues(int type) {
  using L = std::numeric_limits<double>;
  using F = std::numeric_limits<float>;
  // The two names of a type, such as PLY_CHAR and PLY_INT_8, share one sample set. The default
  // branch supplies the doubles.
  switch (type) {
    case PLY_CHAR:
    case PLY_INT_8:
      return Raw<std::int8_t>({-128, -1, 0, 1, 127});
    case PLY_SHORT:
    case PLY_INT_16:
      return Raw<std::int16_t>({-32768, -1, 0, 12345, 32767});
    case PLY_INT:
    case PLY_INT_32:
      return Raw<std::int32_t>({INT32_MIN, -1, 0, 123456789, INT32_MAX});
    case PLY_LONGLONG:
    case PLY_INT_64:
      // 1234567890123456789 and INT64_MAX lie beyond 2^53, so a conversion through double on the
      // way would change them.
      return Raw<std::int64_t>({INT64_MIN, -1, 0, 1234567890123456789LL, INT64_MAX});
    case PLY_UCHAR:
    case PLY_UINT_8:
      return Raw<std::uint8_t>({0, 1, 200, 255});
    case PLY_USHORT:
    case PLY_UINT_16:
      return Raw<std::uint16_t>({0, 1, 40000, 65535});
    case PLY_UINT:
    case PLY_UINT_32:
      return Raw<std::uint32_t>({0, 1, 3000000000u, UINT32_MAX});
    case PLY_ULONGLONG:
    case PLY_UINT_64:
      return Raw<std::uint64_t>({0, 1, 1ULL << 63, UINT64_MAX});
    case PLY_FLOAT:
    case PLY_FLOAT_32:
      // The infinities and NaN have to survive as words in ASCII files too, and the smallest
      // denormal is lost if too few digits are printed.
      return Raw<float>(
          {0.1f, -0.0f, 1.f / 3.f, F::min(), F::denorm_min(), F::max(), -1e-30f, F::infinity(), F::quiet_NaN()});
    default:
      return Raw<double>({0.1, -0.0, 1. / 3., 0.1234567, L::min(), L::denorm_min(), L::max(), -1e-300, -L::infinity(),
                          L::quiet_NaN()});
  }
}

// One item: a scalar "v" and a list "l" of the same type.
struct Item {
  // Eight bytes hold the widest property type. Narrower values fill the first bytes, and the
  // comparison later looks at exactly that many.
  unsigned char value[8];
  int count;
  void* list;
};

struct RoundTripCase {
  int fileType;
  int type;
};

// The result becomes part of a test name, so it is limited to letters and underscores.
std::string FileTypeName(int fileType) {
  return fileType == PLY_ASCII ? "ascii" : fileType == PLY_BINARY_BE ? "big_endian" : "little_endian";
}

class PlyRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PlyRoundTrip, EveryValueReadsBackBitForBitUnderItsDeclaredTypeName) {
  const int fileType = GetParam().fileType, type = GetParam().type;
  const size_t size = PlyTypeSize[type];
  const std::vector<std::string> samples = SampleValues(type);
  const PlyProperty scalar("v", type, type, offsetof(Item, value));
  // After the offset come the list flag, the type of the count in the file, its type in memory and
  // its offset. Here a one-byte count in the file becomes an int in Item.
  const PlyProperty list("l", type, type, offsetof(Item, list), 1, PLY_UCHAR, PLY_INT, offsetof(Item, count));

  const std::string path = PlyTest::TempPath() + ".ply";
  {
    // The writer lives in its own block, so the file is closed and its buffered text written out
    // before the checks read it.
    float version;
    std::unique_ptr<PlyFile> ply(PlyFile::Write(path, {"item"}, fileType, version));
    EXPECT_EQ(version, 1.0f);
    ply->element_count("item", samples.size());
    ply->describe_property("item", scalar);
    ply->describe_property("item", list);
    ply->header_complete();
    ply->put_element_setup("item");
    // The samples are laid end to end, and item i writes the first i of them as its list. Item 0
    // thus has an empty list although its pointer is not null.
    std::string all;
    for (const std::string& s : samples) all += s;
    for (size_t i = 0; i < samples.size(); ++i) {
      Item item{};
      std::memcpy(item.value, samples[i].data(), size);
      item.count = static_cast<int>(i);  // lists of 0, 1, 2, ... entries
      item.list = all.data();
      ply->put_element(&item);
    }
  }
  const std::string header = Fixtures::readFile(path);
  // The header must carry the name that belongs to the type code: PLY_UCHAR is written as uchar
  // and PLY_UINT_8 as uint8, although both store the same byte.
  EXPECT_NE(header.find(std::string("property ") + PlyTypeName[type] + " v\n"), std::string::npos);
  EXPECT_NE(header.find(std::string("property list uchar ") + PlyTypeName[type] + " l\n"), std::string::npos);

  std::vector<std::string> names;
  int readType;
  float version;
  std::unique_ptr<PlyFile> ply(PlyFile::Read(path, names, readType, version));
  ASSERT_NE(ply, nullptr);
  EXPECT_EQ(readType, fileType);
  ASSERT_EQ(names, std::vector<std::string>{"item"});
  size_t count = 0;
  const auto props = ply->get_element_description("item", count);
  ASSERT_EQ(count, samples.size());
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0]->external_type, type);
  EXPECT_EQ(props[1]->external_type, type);
  EXPECT_EQ(props[1]->count_external, PLY_UCHAR);
  // A return value of 1 means that the file has the property. The call also registers the offsets
  // that get_element fills in below.
  ASSERT_EQ(ply->get_property("item", scalar), 1);
  ASSERT_EQ(ply->get_property("item", list), 1);
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    Item item{};
    ply->get_element(&item);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.value), size), samples[i]);
    ASSERT_EQ(item.count, static_cast<int>(i));
    if (i == 0) {
      EXPECT_EQ(item.list, nullptr);
    }
    // Item i repeats the first i samples, so entry k of its list must equal sample k, read at byte
    // k * size.
    for (size_t k = 0; k < i; ++k)
      EXPECT_EQ(std::string(static_cast<const char*>(item.list) + k * size, size), samples[k]) << "entry " << k;
    // The reader allocates each list and the caller has to free it. Item 0 passes null, which free
    // accepts.
    std::free(item.list);
  }
}

std::vector<RoundTripCase> AllRoundTripCases() {
  std::vector<RoundTripCase> cases;
  for (int fileType : {PLY_ASCII, PLY_BINARY_BE, PLY_BINARY_LE})
    for (int type = PLY_START_TYPE + 1; type < PLY_END_TYPE; ++type) cases.push_back({fileType, type});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllTypes, PlyRoundTrip, ::testing::ValuesIn(AllRoundTripCases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& testInfo) {
                           return FileTypeName(testInfo.param.fileType) + "_" + PlyTypeName[testInfo.param.type];
                         });

// Writes one element "e" of one item holding a double, a short and an int, in the given format.
std::string WriteMixed(int fileType) {
  // The struct has padding after the short. Since the properties are described by offset, the
  // padding does not reach the file. The final unsigned char provides a value for which byte order
  // has no meaning.
  struct Mixed {
    double d;
    short s;
    int i;
    unsigned char c;
  } record{0.1, -2, 0x01020304, 7};
  const std::string path = PlyTest::TempPath() + ".ply";
  float version;
  std::unique_ptr<PlyFile> ply(PlyFile::Write(path, {"e"}, fileType, version));
  ply->element_count("e", 1);
  ply->describe_property("e", PlyProperty("d", PLY_DOUBLE, PLY_DOUBLE, offsetof(Mixed, d)));
  ply->describe_property("e", PlyProperty("s", PLY_SHORT, PLY_SHORT, offsetof(Mixed, s)));
  ply->describe_property("e", PlyProperty("i", PLY_INT, PLY_INT, offsetof(Mixed, i)));
  ply->describe_property("e", PlyProperty("c", PLY_UCHAR, PLY_UCHAR, offsetof(Mixed, c)));
  ply->header_complete();
  ply->put_element_setup("e");
  ply->put_element(&record);
  // Closing the file first makes sure that readFile sees its whole content.
  ply.reset();
  return Fixtures::readFile(path);
}

TEST(PlyFile, BigEndianReversesEveryValueOfTwoOrMoreBytesButNoSingleByte) {
  const std::string little = WriteMixed(PLY_BINARY_LE), big = WriteMixed(PLY_BINARY_BE);
  const std::string native = WriteMixed(PLY_BINARY_NATIVE);
  EXPECT_NE(native.find("format binary_little_endian 1.0\n"), std::string::npos);
  // The text "end_header" and its newline take 11 bytes, so this is the binary body alone.
  const std::string bodyL = little.substr(little.find("end_header\n") + 11);
  const std::string bodyB = big.substr(big.find("end_header\n") + 11);
  // The fields are written without gaps: 8 + 2 + 4 + 1 = 15 bytes.
  ASSERT_EQ(bodyL.size(), 8u + 2 + 4 + 1);
  ASSERT_EQ(bodyB.size(), bodyL.size());
  size_t at = 0;
  for (size_t width : {8, 2, 4, 1}) {
    // The reverse iterators walk one field from its last byte to its first. For the short, at = 8
    // and width = 2, they start 5 from the end at byte 9, take byte 8 and stop, which must give
    // the little-endian order.
    EXPECT_EQ(std::string(bodyB.rbegin() + (bodyB.size() - at - width), bodyB.rbegin() + (bodyB.size() - at)),
              bodyL.substr(at, width))
        << "field of " << width << " bytes";
    at += width;
  }
  // This equality, like the format line checked above, holds on a little-endian host.
  EXPECT_EQ(native, little);
}

// ---------------------------------------------------------------------------------------------------------
// Headers.

TEST(PlyFile, NamesGetTheSuffixUnlessTheyEndInExactlyDotPly) {
  struct Case {
    std::string given, opened;
  };
  const std::string dir = PlyTest::TempPath("dir");
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  // The suffix test needs the dot and lower-case letters: "ply" has no dot and "c.PLY" has
  // capitals, so both get another ".ply". In "d.plyx" the suffix is not at the end.
  for (const Case& c : {Case{"a", "a.ply"}, Case{"b.ply", "b.ply"}, Case{"c.PLY", "c.PLY.ply"}, Case{"ply", "ply.ply"},
                        Case{"d.plyx", "d.plyx.ply"}}) {
    SCOPED_TRACE(c.given);
    float version;
    // Opening is enough to create the file, so the writer is deleted at once without completing a
    // header.
    delete PlyFile::Write(dir + "/" + c.given, {"vertex"}, PLY_ASCII, version);
    FILE* fp = std::fopen((dir + "/" + c.opened).c_str(), "rb");
    EXPECT_NE(fp, nullptr);
    if (fp) std::fclose(fp);
  }
}

// Returns null when the header is rejected, so callers check the pointer before they use it. The
// element names are copied out only if a place for them is given.
std::unique_ptr<PlyFile> ReadHeader(const std::string& text, std::vector<std::string>* names = nullptr) {
  std::vector<std::string> elementNames;
  int fileType;
  float version;
  std::unique_ptr<PlyFile> ply(PlyFile::Read(PlyTest::TempPly(text), elementNames, fileType, version));
  if (names) *names = elementNames;
  return ply;
}

TEST(PlyFile, HeaderKeepsCommentsObjInfoAndTypeNamesAndWritesThemBack) {
  // The lines mix endings with and without a carriage return, use a tab after obj_info and include
  // an unknown keyword, which the reader has to skip.
  const std::string text =
      "ply\r\n"
      "format binary_little_endian 1.0\r\n"
      "comment  two blanks\n"
      "comment\n"
      "comment with cr\r\n"
      "obj_info\tmade by hand\n"
      "element vertex 0\n"
      "property uint8 red\n"
      "property Float x\n"
      "element face 0\n"
      "property list uint8 int32 vertex_indices\n"
      "unknown keyword line\n"
      "end_header\n";
  std::vector<std::string> names;
  std::unique_ptr<PlyFile> ply = ReadHeader(text, &names);
  ASSERT_NE(ply, nullptr);
  EXPECT_EQ(ply->file_type, PLY_BINARY_LE);
  EXPECT_EQ(ply->version, 1.0f);
  EXPECT_EQ(names, (std::vector<std::string>{"vertex", "face"}));
  // Blanks before the text are dropped, a bare "comment" gives an empty string, and a carriage
  // return at the end of the line turns into a blank.
  EXPECT_EQ(ply->comments, (std::vector<std::string>{"two blanks", "", "with cr "}));
  EXPECT_EQ(ply->obj_info, (std::vector<std::string>{"made by hand"}));
  const PlyElement& vertex = ply->elements[0];
  ASSERT_EQ(vertex.props.size(), 2u);
  EXPECT_EQ(vertex.props[0].prop.external_type, PLY_UINT_8);
  EXPECT_EQ(vertex.props[1].prop.external_type, PLY_INVALID);  // letter case matters; still accepted
  const PlyProperty& list = ply->elements[1].props[0].prop;
  EXPECT_EQ(list.is_list, 1);
  EXPECT_EQ(list.count_external, PLY_UINT_8);
  EXPECT_EQ(list.external_type, PLY_INT_32);

  // Written back: same comments, obj_info, counts and type names; elements with count 0 keep their lines.
  const std::string path = PlyTest::TempPath() + ".ply";
  float version;
  // No element_count call follows, so both elements keep the count 0 that the expected text shows.
  std::unique_ptr<PlyFile> out(PlyFile::Write(path, {"vertex", "face"}, PLY_ASCII, version));
  out->comments = ply->comments;
  out->obj_info = ply->obj_info;
  out->describe_property("vertex", PlyProperty("red", PLY_UINT_8, PLY_UINT_8, 0));
  // A property taken from the file just read can be handed to the writer as it is, and its count
  // and entry type names come out unchanged.
  out->describe_property("face", list);
  out->header_complete();
  out.reset();
  EXPECT_EQ(Fixtures::readFile(path),
            "ply\nformat ascii 1.0\ncomment two blanks\ncomment \ncomment with cr \nobj_info made by hand\n"
            "element vertex 0\nproperty uint8 red\nelement face 0\nproperty list uint8 int32 vertex_indices\n"
            "end_header\n");
}

// The empty line takes the place of end_header. The very next line must then be read as the first
// item, not lost as part of the header.
TEST(PlyFile, HeaderEndingInABlankLineIsAcceptedAndItemsFollowIt) {
  std::unique_ptr<PlyFile> ply = ReadHeader("ply\nformat ascii 1.0\nelement e 1\nproperty int a\n\n42\n");
  ASSERT_NE(ply, nullptr);
  int a = 0;
  ply->get_property("e", PlyProperty("a", PLY_INT, PLY_INT, 0));
  ply->get_element(&a);
  EXPECT_EQ(a, 42);
}

TEST(PlyFile, HeaderLongerThanAnyFixedBufferIsReadWhole) {
  // The comment is 10000 letters followed by an x, and finding the x at the end shows that the
  // tail was not cut off.
  const std::string comment(10000, 'c');
  std::unique_ptr<PlyFile> ply =
      ReadHeader("ply\nformat ascii 1.0\ncomment " + comment + "x\nelement e 0\nend_header\n");
  ASSERT_NE(ply, nullptr);
  ASSERT_EQ(ply->comments.size(), 1u);
  EXPECT_EQ(ply->comments[0], comment + "x");
}

struct RejectedHeader {
  const char* name;
  const char* text;
};

class PlyRejectedHeader : public ::testing::TestWithParam<RejectedHeader> {};

TEST_P(PlyRejectedHeader, ReadReturnsNull) { EXPECT_EQ(ReadHeader(GetParam().text), nullptr); }

// The count rows require digits and nothing else, so "abc", "-5" and "12abc" all fail.
// 18446744073709551616 is 2^64, one more than an unsigned 64-bit count can hold. Other rows give
// format, element or property lines too few or too many words, or put a property before any
// element.
INSTANTIATE_TEST_SUITE_P(
    Malformed, PlyRejectedHeader,
    ::testing::Values(
        RejectedHeader{"Empty", ""}, RejectedHeader{"NotPly", "plyx\nformat ascii 1.0\nend_header\n"},
        RejectedHeader{"BlankFirstLine", "\nply\nformat ascii 1.0\nend_header\n"},
        RejectedHeader{"NoFormat", "ply\nelement vertex 0\nend_header\n"},
        RejectedHeader{"FormatFourWords", "ply\nformat ascii 1.0 x\nend_header\n"},
        RejectedHeader{"FormatTwoWords", "ply\nformat ascii\nend_header\n"},
        RejectedHeader{"FormatUnknown", "ply\nformat binary 1.0\nend_header\n"},
        RejectedHeader{"ElementTwoWords", "ply\nformat ascii 1.0\nelement vertex\nend_header\n"},
        RejectedHeader{"ElementCountNoDigits", "ply\nformat ascii 1.0\nelement vertex abc\nend_header\n"},
        RejectedHeader{"ElementCountNegative", "ply\nformat ascii 1.0\nelement vertex -5\nend_header\n"},
        RejectedHeader{"ElementCountTrailing", "ply\nformat ascii 1.0\nelement vertex 12abc\nend_header\n"},
        RejectedHeader{"ElementCountBeyond64Bits",
                       "ply\nformat ascii 1.0\nelement vertex 18446744073709551616\nend_header\n"},
        RejectedHeader{"PropertyTwoWords", "ply\nformat ascii 1.0\nelement v 1\nproperty float\nend_header\n"},
        RejectedHeader{"ListFourWords", "ply\nformat ascii 1.0\nelement v 1\nproperty list uchar int\nend_header\n"},
        RejectedHeader{"PropertyBeforeElement", "ply\nformat ascii 1.0\nproperty float x\nend_header\n"}),
    [](const ::testing::TestParamInfo<RejectedHeader>& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------------------------------------
// Items.

TEST(PlyFile, AsciiItemsIgnoreSurplusWordsAndEmptyListsHoldNull) {
  // The first item has the list count 0, so the next word, -7, already belongs to b and the two
  // words after it are surplus. The second is split by a tab and ends in a blank and a carriage
  // return, and its count of 2 takes 5 and 6, which leaves 8 for b.
  std::unique_ptr<PlyFile> ply = ReadHeader(
      "ply\nformat ascii 1.0\nelement e 2\nproperty uint a\nproperty list uchar int l\nproperty short b\n"
      "end_header\n3000000000 0 -7 surplus words\n4294967295\t2 5 6 8 \r\n");
  ASSERT_NE(ply, nullptr);
  struct R {
    unsigned a;
    int count;
    int* list;
    double b;  // a "short" read into a double
  };
  ply->get_property("e", PlyProperty("a", PLY_UINT, PLY_UINT, offsetof(R, a)));
  // The request names an int count although the file declares uchar. The declaration in the header
  // governs how a word is checked, and the request decides how the value is stored.
  ply->get_property("e",
                    PlyProperty("l", PLY_INT, PLY_INT, offsetof(R, list), 1, PLY_INT, PLY_INT, offsetof(R, count)));
  ply->get_property("e", PlyProperty("b", PLY_SHORT, PLY_DOUBLE, offsetof(R, b)));
  R r{};
  ply->get_element(&r);
  EXPECT_EQ(r.a, 3000000000u);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.list, nullptr);
  EXPECT_EQ(r.b, -7.0);
  ply->get_element(&r);
  EXPECT_EQ(r.a, 4294967295u);
  ASSERT_EQ(r.count, 2);
  EXPECT_EQ(r.list[0], 5);
  EXPECT_EQ(r.list[1], 6);
  EXPECT_EQ(r.b, 8.0);
  // Only the second item has an allocated list. The first one was null when it was checked above.
  std::free(r.list);
}

// Single-precision words are read up to the last value that rounds to the largest float (and infinity,
// written as such); beyond it they do not fit the type (see the malformed-item table).
TEST(PlyFile, AsciiFloatWordsReadUpToTheLargestFloat) {
  // The first two words lie just under the midpoint between FLT_MAX and 2^128, so they round back
  // to the largest float. The slightly larger 3.4028235677973366e38 in the table of malformed
  // items is rejected.
  std::unique_ptr<PlyFile> ply = ReadHeader(
      "ply\nformat ascii 1.0\nelement e 1\nproperty float a\nproperty float32 b\nproperty float c\n"
      "end_header\n3.4028235677973362e38 -3.4028235677973362e38 -inf\n");
  ASSERT_NE(ply, nullptr);
  float r[3];
  ply->get_property("e", PlyProperty("a", PLY_FLOAT, PLY_FLOAT, 0));
  ply->get_property("e", PlyProperty("b", PLY_FLOAT_32, PLY_FLOAT, 4));
  ply->get_property("e", PlyProperty("c", PLY_FLOAT, PLY_FLOAT, 8));
  ply->get_element(r);
  EXPECT_EQ(r[0], FLT_MAX);
  EXPECT_EQ(r[1], -FLT_MAX);
  EXPECT_EQ(r[2], -std::numeric_limits<float>::infinity());
}

// Some exporters write integer properties as decimals: the integer part is the value.
TEST(PlyFile, AsciiIntegerWordsWithAFractionReadAsTheirIntegerPart) {
  // The fraction is cut towards zero, so -7.9 gives -7 and -0.5 gives 0. A point without digits
  // after it, as in "12.", is accepted as well.
  std::unique_ptr<PlyFile> ply = ReadHeader(
      "ply\nformat ascii 1.0\nelement e 1\nproperty uchar a\nproperty int b\nproperty ushort c\n"
      "property char d\nend_header\n60.0 -7.9 12. -0.5\n");
  ASSERT_NE(ply, nullptr);
  int r[4];
  ply->get_property("e", PlyProperty("a", PLY_UCHAR, PLY_INT, 0));
  ply->get_property("e", PlyProperty("b", PLY_INT, PLY_INT, 4));
  ply->get_property("e", PlyProperty("c", PLY_USHORT, PLY_INT, 8));
  ply->get_property("e", PlyProperty("d", PLY_CHAR, PLY_INT, 12));
  ply->get_element(r);
  EXPECT_EQ(r[0], 60);
  EXPECT_EQ(r[1], -7);
  EXPECT_EQ(r[2], 12);
  EXPECT_EQ(r[3], 0);
}

TEST(PlyFile, AsciiLineOfAnyLengthIsReadWhole) {
  // The count and the numbers 0 to 2999, with a blank before each number, make a line of 13894
  // characters. The count is declared as ushort because 3000 does not fit a uchar.
  std::string line = "3000";
  for (int k = 0; k < 3000; ++k) line += " " + std::to_string(k);
  std::unique_ptr<PlyFile> ply =
      ReadHeader("ply\nformat ascii 1.0\nelement e 1\nproperty list ushort int l\nend_header\n" + line + "\n");
  ASSERT_NE(ply, nullptr);
  struct R {
    int count;
    int* list;
  } r{};
  ply->get_property("e",
                    PlyProperty("l", PLY_INT, PLY_INT, offsetof(R, list), 1, PLY_INT, PLY_INT, offsetof(R, count)));
  ply->get_element(&r);
  ASSERT_EQ(r.count, 3000);
  for (int k = 0; k < 3000; ++k) ASSERT_EQ(r.list[k], k);
  std::free(r.list);
}

// The values go from float file to double array to float file. Widening is exact and narrowing a
// widened float gives the same float, so the second file must equal the first.
TEST(PlyFile, FloatReadIntoDoubleAndWrittenBackAsFloatKeepsItsBits) {
  for (int fileType : {PLY_ASCII, PLY_BINARY_LE}) {
    SCOPED_TRACE(fileType);
    // 16777217 is 2^24 + 1 and is not a float, so the literal already holds 16777216.
    const float values[] = {0.1f, 1.f / 3.f, 16777217.f, -2.5e-38f};
    const std::string path = PlyTest::TempPath() + ".ply";
    {
      float version;
      std::unique_ptr<PlyFile> ply(PlyFile::Write(path, {"e"}, fileType, version));
      ply->element_count("e", 4);
      ply->describe_property("e", PlyProperty("f", PLY_FLOAT, PLY_FLOAT, 0));
      ply->header_complete();
      ply->put_element_setup("e");
      for (const float& f : values) ply->put_element(&f);
    }
    std::vector<double> read(4);
    {
      std::vector<std::string> names;
      int t;
      float v;
      std::unique_ptr<PlyFile> ply(PlyFile::Read(path, names, t, v));
      ply->get_property("e", PlyProperty("f", PLY_FLOAT, PLY_DOUBLE, 0));
      for (double& d : read) ply->get_element(&d);
    }
    // The expected value is the widened float, not the decimal in the source: 0.1f differs from
    // the double 0.1.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read[i], static_cast<double>(values[i]));
    const std::string again = PlyTest::TempPath() + ".ply";
    {
      float version;
      std::unique_ptr<PlyFile> ply(PlyFile::Write(again, {"e"}, fileType, version));
      ply->element_count("e", 4);
      // The file type is float while the memory type is double. An ASCII writer that printed the
      // double would write more digits, since 0.1f widened is about 0.10000000149, and the files
      // would differ.
      ply->describe_property("e", PlyProperty("f", PLY_FLOAT, PLY_DOUBLE, 0));
      ply->header_complete();
      ply->put_element_setup("e");
      for (const double& d : read) ply->put_element(&d);
    }
    // Whole files are compared, so the headers must match too.
    EXPECT_EQ(Fixtures::readFile(again), Fixtures::readFile(path));
  }
}

TEST(PlyFile, AsciiDoublesAreWrittenInTheShortestFormThatReadsBack) {
  const double values[] = {0.1234567, 1e-7, 123456789.125, 1.0 / 3.0};
  const std::string path = PlyTest::TempPath() + ".ply";
  {
    float version;
    std::unique_ptr<PlyFile> ply(PlyFile::Write(path, {"e"}, PLY_ASCII, version));
    ply->element_count("e", 1);
    // The array is described as one item with four double properties named a to d, 8 bytes apart.
    for (int i = 0; i < 4; ++i)
      ply->describe_property("e", PlyProperty(std::string(1, char('a' + i)), PLY_DOUBLE, PLY_DOUBLE, 8 * i));
    ply->header_complete();
    ply->put_element_setup("e");
    ply->put_element(values);
  }
  const std::string text = Fixtures::readFile(path);
  // Each word has the fewest digits that give back the same double, such as 16 digits for a third,
  // and is followed by a blank, also at the end of the line.
  EXPECT_EQ(text.substr(text.find("end_header\n") + 11), "0.1234567 1e-07 123456789.125 0.3333333333333333 \n");
}

TEST(PlyFile, OtherPropertiesArePackedLargestFirstAndReadWholesale) {
  std::unique_ptr<PlyFile> ply = ReadHeader(
      "ply\nformat ascii 1.0\nelement edge 2\nproperty list uchar int l\nproperty double d\nproperty short s\n"
      "end_header\n2 4 5 0.25 -3\n0 1e300 7\n");
  ASSERT_NE(ply, nullptr);
  PlyOtherProp layout;
  ASSERT_TRUE(ply->set_other_properties("edge", layout));
  ASSERT_EQ(layout.props.size(), 3u);
  // The list pointer and the double take 8 bytes each, at 0 and 8, and the short takes 2 at 16.
  // The list count keeps its one-byte file type and goes last at 18, so an item has 19 bytes with
  // no padding at the end.
  EXPECT_EQ(layout.props[0].offset, 0);
  EXPECT_EQ(layout.props[1].offset, 8);
  EXPECT_EQ(layout.props[2].offset, 16);
  EXPECT_EQ(layout.props[0].count_offset, 18);
  EXPECT_EQ(layout.size, 19);
  EXPECT_EQ(ply->elements[0].other_size, 19);

  // The returned vector belongs to the file object and must not be freed or used after it is gone.
  std::vector<PlyOtherElement>* others = ply->get_other_element("edge", 2);
  ASSERT_NE(others, nullptr);
  ASSERT_EQ(others->size(), 1u);
  const PlyOtherElement& edge = others->front();
  EXPECT_EQ(edge.name, "edge");
  ASSERT_EQ(edge.items.size(), 2u);
  const char* first = static_cast<const char*>(edge.items[0]);
  int entries[2];
  // The block begins with the list pointer, not with the entries, so the pointer is read first and
  // the two ints are copied from where it leads.
  std::memcpy(entries, *reinterpret_cast<int* const*>(first), sizeof(entries));
  EXPECT_EQ(entries[0], 4);
  EXPECT_EQ(entries[1], 5);
  double d;
  std::memcpy(&d, first + 8, 8);
  EXPECT_EQ(d, 0.25);
  short s;
  std::memcpy(&s, first + 16, 2);
  EXPECT_EQ(s, -3);
  EXPECT_EQ(static_cast<unsigned char>(first[18]), 2);
  const char* second = static_cast<const char*>(edge.items[1]);
  // An empty list leaves a null pointer in the block, and the double after it must still be found
  // at offset 8.
  EXPECT_EQ(*reinterpret_cast<int* const*>(second), nullptr);
  std::memcpy(&d, second + 8, 8);
  EXPECT_EQ(d, 1e300);
  // The blocks and their entry arrays are freed with the file object (checked by the leak sanitizer).
}

TEST(PlyFile, FilesAreReadIndependentlyOfEachOther) {
  // Two files read item by item in turn, then many files on threads at once: every file object has its
  // own line buffers.
  auto makeFile = [](int offset) {
    // Line i holds i + offset, a list count of 1 and the negated sum, so a value from another line
    // or another file does not match.
    std::string text = "ply\nformat ascii 1.0\nelement e 200\nproperty int a\nproperty list uchar int l\nend_header\n";
    for (int i = 0; i < 200; ++i) text += std::to_string(i + offset) + " 1 " + std::to_string(-i - offset) + "\n";
    return PlyTest::TempPly(text);
  };
  struct R {
    int a;
    int count;
    int* list;
  };
  auto open = [](const std::string& path) {
    std::vector<std::string> names;
    int t;
    float v;
    std::unique_ptr<PlyFile> ply(PlyFile::Read(path, names, t, v));
    ply->get_property("e", PlyProperty("a", PLY_INT, PLY_INT, offsetof(R, a)));
    ply->get_property("e",
                      PlyProperty("l", PLY_INT, PLY_INT, offsetof(R, list), 1, PLY_INT, PLY_INT, offsetof(R, count)));
    return ply;
  };
  auto check = [](PlyFile& ply, int i, int offset) {
    R r{};
    ply.get_element(&r);
    // The list entry is looked at only after the count has proved to be 1, so a null list is not
    // dereferenced.
    const bool ok = r.a == i + offset && r.count == 1 && r.list[0] == -i - offset;
    std::free(r.list);
    return ok;
  };
  const std::string a = makeFile(0), b = makeFile(1000);
  std::unique_ptr<PlyFile> fa = open(a), fb = open(b);
  // The two readers take turns. If they shared a line buffer, each would overwrite the line the
  // other works on, and the offsets 0 and 1000 would reveal the mix-up.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(check(*fa, i, 0)) << i;
    ASSERT_TRUE(check(*fb, i, 1000)) << i;
  }
  std::vector<std::string> paths;
  for (int t = 0; t < 4; ++t) paths.push_back(makeFile(10000 * t));
  // A plain array gives each thread its own element to write. A vector of bool packs its values
  // into shared words, which would make the writes race.
  bool ok[4] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::unique_ptr<PlyFile> ply = open(paths[t]);
      bool all = true;
      // check stands before all in the condition, so the item is read even after an earlier
      // failure and the reader stays in step with i.
      for (int i = 0; i < 200; ++i) all = check(*ply, i, 10000 * t) && all;
      ok[t] = all;
    });
  // The results are read only after the threads have been joined, and the expectations run on the
  // main thread.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]) << t;
}

// ---------------------------------------------------------------------------------------------------------
// Malformed items: each a fatal report naming the fault, status 1, never a crash.

struct MalformedItems {
  // The text is a std::string because binary items can contain zero bytes, which would end a C
  // string early. The report is a regular expression, so special characters in it are escaped.
  const char* name;
  std::string text;
  const char* report;
};

// Reads every element: "v" scalars "x", "y" into doubles, "f" list "i" into ints, others wholesale.
void ReadEverythingOrThrow(const std::string& path) {
  std::vector<std::string> names;
  int t;
  float version;
  std::unique_ptr<PlyFile> ply(PlyFile::Read(path, names, t, version));
  std::remove(path.c_str());  // open already; a death test's child leaves nothing behind
  // A rejected header gives a null pointer and a normal return, so a table row with a broken
  // header would fail its test for lack of an exit.
  if (!ply) return;
  for (const std::string& name : names) {
    size_t count = 0;
    ply->get_element_description(name, count);
    if (name == "v") {
      // The results of these calls are ignored because some of the inputs declare x without y.
      ply->get_property(name, PlyProperty("x", PLY_DOUBLE, PLY_DOUBLE, 0));
      ply->get_property(name, PlyProperty("y", PLY_DOUBLE, PLY_DOUBLE, 8));
      double xy[2];
      for (size_t i = 0; i < count; ++i) ply->get_element(xy);
    } else if (name == "f") {
      // The struct has no name for offsetof, so the offsets below are written as numbers: the
      // count at 0 and, on a 64-bit platform, the aligned pointer at 8.
      struct {
        int count;
        int* list;
      } face{};
      ply->get_property(name, PlyProperty("i", PLY_INT, PLY_INT, 8, 1, PLY_INT, PLY_INT, 0));
      for (size_t i = 0; i < count; ++i) {
        ply->get_element(&face);
        // The list is freed before the next item, since get_element stores a new pointer over the
        // old one.
        std::free(face.list);
      }
    } else {
      ply->get_other_element(name, count);
    }
  }
}

// As the file-name entry point does: a malformed item is the fatal report of the place that found it.
void ReadEverything(const std::string& path) {
  // The reader throws instead of ending the process itself. ErrorOut prints the report and exits,
  // and this is what the death tests observe.
  try {
    ReadEverythingOrThrow(path);
  } catch (const Korrin::InputError& e) {
    Korrin::ErrorOut(e);
  }
}

// Builds binary item data from pairs of type and value, each converted by store_item and appended
// with just the bytes of its type. A double holds every int exactly, so 2147483647 passes through
// unchanged. Values of several bytes are meant for the little-endian headers.
std::string Binary(std::initializer_list<std::pair<int, double>> values) {
  std::string bytes;
  for (const auto& [type, value] : values) {
    unsigned char raw[8];
    PlyValue v;
    v.kind = PlyValue::Floating;
    v.d = value;
    store_item(raw, type, v);
    bytes.append(reinterpret_cast<const char*>(raw), PlyTypeSize[type]);
  }
  return bytes;
}

const std::string AsciiVF =
    "ply\nformat ascii 1.0\nelement v 2\nproperty float x\nproperty float y\n"
    "element f 1\nproperty list uchar int i\nend_header\n";
// The list count is a four-byte int here, unlike the uchar in the ASCII header, so rows can give a
// negative or a very large one.
const std::string BinaryVF =
    "ply\nformat binary_little_endian 1.0\nelement v 1\nproperty float x\nproperty float y\n"
    "element f 1\nproperty list int int i\nend_header\n";

class PlyMalformedItemsDeathTest : public ::testing::TestWithParam<MalformedItems> {};

TEST_P(PlyMalformedItemsDeathTest, EndsWithAReportAndStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = PlyTest::TempPly(GetParam().text);
  // The pattern is anchored at the start: an error line, one indented line, and then the expected
  // report on the third line, also indented.
  EXPECT_EXIT(ReadEverything(path), ::testing::ExitedWithCode(1),
              std::string("^\\[ERROR\\] [^\n]*\n +[^\n]*\n +") + GetParam().report);
}

// The boundary rows sit just past a limit: 256 for a uchar, -1 for a uint. In
// BinaryCountBeyondFile an item of two floats needs 8 bytes and 4 are left, so the count is
// refused before reading. BinaryListTruncated promises 3 entries and has 2. In BinaryListCountHuge
// one entry follows the largest int count, and the row expects the same read failure. The NaN row
// passes an explicit length of 4 because its bytes include zeros.
INSTANTIATE_TEST_SUITE_P(
    Table, PlyMalformedItemsDeathTest,
    ::testing::Values(
        MalformedItems{"ShortLine", AsciiVF + "1\n2 3\n3 0 1 1\n", "Unexpected end of file"},
        MalformedItems{"BlankLineBetweenItems", AsciiVF + "1 2\n\n3 4\n3 0 1 1\n", "Unexpected end of file"},
        MalformedItems{"MissingLastLine", AsciiVF + "1 2\n3 4\n", "Element 'f' declares 1 items"},
        MalformedItems{"ListLongerThanItsLine", AsciiVF + "1 2\n3 4\n5 0 1\n", "Unexpected end of file"},
        MalformedItems{"ListCountHuge", AsciiVF + "1 2\n3 4\n255 0 1\n", "Unexpected end of file"},
        MalformedItems{"NegativeListCount",
                       "ply\nformat ascii 1.0\nelement f 1\nproperty list char int i\nend_header\n-1 0\n",
                       "Bad list count for 'i': -1"},
        MalformedItems{"NotANumber", AsciiVF + "abc 2\n3 4\n3 0 1 1\n", "Bad value for type 'float': abc"},
        MalformedItems{"TrailingGarbage", AsciiVF + "1.5x 2\n3 4\n3 0 1 1\n", "Bad value for type 'float': 1.5x"},
        MalformedItems{"IntBeyondRange", AsciiVF + "1 2\n3 4\n3 0 1 99999999999\n",
                       "Bad value for type 'int': 99999999999"},
        MalformedItems{"UcharBeyondRange", AsciiVF + "1 2\n3 4\n256 0 1 1\n", "Bad value for type 'uchar': 256"},
        MalformedItems{"UcharFractionBeyondRange", AsciiVF + "1 2\n3 4\n256.0 0 1 1\n",
                       "Bad value for type 'uchar': 256.0"},
        MalformedItems{"IntFractionWithGarbage", AsciiVF + "1 2\n3 4\n3 0 1.5x 1\n", "Bad value for type 'int': 1.5x"},
        MalformedItems{"IntFractionWithExponent", AsciiVF + "1 2\n3 4\n3 0 1.5e3 1\n",
                       "Bad value for type 'int': 1.5e3"},
        MalformedItems{"NegativeUint", "ply\nformat ascii 1.0\nelement e 1\nproperty uint a\nend_header\n-1\n",
                       "Bad value for type 'uint': -1"},
        MalformedItems{"DoubleBeyondRange",
                       "ply\nformat ascii 1.0\nelement v 1\nproperty double x\nend_header\n1e400\n",
                       "Bad value for type 'double': 1e400"},
        // 2^128 - 2^103 is the first value that rounds to infinity in single precision.
        MalformedItems{"FloatBeyondRange",
                       "ply\nformat ascii 1.0\nelement v 1\nproperty float x\nend_header\n3.4028235677973366e38\n",
                       "Bad value for type 'float': 3.4028235677973366e38"},
        MalformedItems{"Float32BeyondRange",
                       "ply\nformat ascii 1.0\nelement v 1\nproperty float32 x\nend_header\n-1e39\n",
                       "Bad value for type 'float32': -1e39"},
        MalformedItems{"UnrecognisedTypeAscii", "ply\nformat ascii 1.0\nelement e 1\nproperty real a\nend_header\n1\n",
                       "Bad type: 0"},
        MalformedItems{"ListRequestedAsScalar",
                       "ply\nformat ascii 1.0\nelement v 1\nproperty list uchar float x\nend_header\n1 2\n",
                       "Bad type: 0"},
        MalformedItems{"IndexDoesNotFitInt",
                       "ply\nformat ascii 1.0\nelement f 1\nproperty list uchar double i\nend_header\n1 1e20\n",
                       "Value 1e\\+20 does not fit type 'int'"},
        MalformedItems{"AsciiCountBeyondFile",
                       "ply\nformat ascii 1.0\nelement v 1000000\nproperty float x\nend_header\n1\n2\n",
                       "Element 'v' declares 1000000 items, more than the rest of the file can hold"},
        MalformedItems{"BinaryCountBeyondFile", BinaryVF + Binary({{PLY_FLOAT, 1}}),
                       "Element 'v' declares 1 items, more than the rest of the file can hold"},
        MalformedItems{"BinaryCountHuge",
                       "ply\nformat binary_little_endian 1.0\nelement v 18446744073709551615\nproperty float x\n"
                       "end_header\n" +
                           Binary({{PLY_FLOAT, 1}}),
                       "Element 'v' declares 18446744073709551615 items, more than the rest of the file can hold"},
        MalformedItems{"BinaryListTruncated",
                       BinaryVF + Binary({{PLY_FLOAT, 1}, {PLY_FLOAT, 2}, {PLY_INT, 3}, {PLY_INT, 0}, {PLY_INT, 1}}),
                       "fread\\(\\) failed -- aborting\\."},
        MalformedItems{"BinaryListCountHuge",
                       BinaryVF + Binary({{PLY_FLOAT, 1}, {PLY_FLOAT, 2}, {PLY_INT, 2147483647.0}, {PLY_INT, 0}}),
                       "fread\\(\\) failed -- aborting\\."},
        MalformedItems{"BinaryNegativeListCount",
                       BinaryVF + Binary({{PLY_FLOAT, 1}, {PLY_FLOAT, 2}, {PLY_INT, -5}, {PLY_INT, 0}}),
                       "Bad list count for 'i': -5"},
        MalformedItems{"BinaryUnrecognisedType",
                       "ply\nformat binary_little_endian 1.0\nelement e 1\nproperty real a\nend_header\nxxxx",
                       "fread\\(\\) failed -- aborting\\."},
        MalformedItems{"BinaryNanIndex",
                       "ply\nformat binary_big_endian 1.0\nelement f 1\nproperty list uchar float i\nend_header\n" +
                           Binary({{PLY_UCHAR, 1}}) + std::string("\x7f\xc0\x00\x00", 4),
                       "Value nan does not fit type 'int'"}),
    [](const ::testing::TestParamInfo<MalformedItems>& testInfo) { return std::string(testInfo.param.name); });

// Reports of malformed items say where: the file, in an ASCII file the line (header lines count), and the
// element and item (counted from 0); a binary file that ends too early says it is truncated.
// (The inputs are written before the death tests start, so their children leave nothing behind; only the
// name's ending is compared.)
TEST(PlyFileDeathTest, MalformedItemsNameTheFileAndTheAsciiLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string shortFile = PlyTest::TempPly(AsciiVF + "1 2\n\n3 4\n3 0 1 1\n");
  const std::string badValue = PlyTest::TempPly(AsciiVF + "1 x\n3 4\n3 0 1 1\n");
  // The vertex item is complete, so the failure belongs to element f. Without text lines the
  // report gives no line number and adds that the file is truncated.
  const std::string badIndex =
      PlyTest::TempPly(BinaryVF + Binary({{PLY_FLOAT, 1}, {PLY_FLOAT, 2}, {PLY_INT, 2147483647.0}, {PLY_INT, 0}}));
  EXPECT_EXIT(ReadEverything(shortFile), ::testing::ExitedWithCode(1),
              "Unexpected end of file \\(file [^,]*-mesh-[0-9]+\\.ply, line 10, element 'v', item 1 of 2\\)\n");
  EXPECT_EXIT(ReadEverything(badValue), ::testing::ExitedWithCode(1),
              "Bad value for type 'float': x \\(file [^,]*-mesh-[0-9]+\\.ply, line 9, element 'v', item 0 of 2\\)\n");
  EXPECT_EXIT(ReadEverything(badIndex), ::testing::ExitedWithCode(1),
              "fread\\(\\) failed -- aborting\\. \\(file [^,]*-mesh-[0-9]+\\.ply, element 'f', item 0 of 1: the file "
              "is truncated\\)\n");
}

TEST(PlyFileDeathTest, WriteErrorsAreReportedWhenTheFileIsClosed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Writes to /dev/full fail for lack of space, but a text this short stays in the stream buffer
  // until the file is closed. The failure therefore appears inside delete. If it went unreported,
  // the process would go on to exit with status 0 and the test would fail.
  EXPECT_EXIT(
      {
        FILE* full = std::fopen("/dev/full", "wb");
        if (!full) std::_Exit(1);  // nothing to test without /dev/full; the message check then fails
        PlyFile* ply = PlyFile::_Write(full, {"e"}, PLY_ASCII);
        ply->element_count("e", 1);
        ply->describe_property("e", PlyProperty("a", PLY_INT, PLY_INT, 0));
        ply->header_complete();
        ply->put_element_setup("e");
        const int a = 1;
        ply->put_element(&a);
        delete ply;
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "Failed to write file: ");
}

TEST(PlyFileDeathTest, UndeclaredElementsAreReportedWhenWriting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = PlyTest::TempPath() + ".ply";
  // Each call opens a new writer and removes its name at once. The stream stays usable on POSIX
  // systems, and no file is left when the process exits in the middle of a call.
  auto file = [&] {
    float version;
    std::unique_ptr<PlyFile> ply(PlyFile::Write(path, {"vertex"}, PLY_ASCII, version));
    std::remove(path.c_str());
    return ply;
  };
  // The writer was opened with "vertex" alone. Naming another element is fatal both when its count
  // is set and when its items are about to be written.
  EXPECT_EXIT(file()->element_count("face", 1), ::testing::ExitedWithCode(1), "Can't find element 'face'");
  EXPECT_EXIT(file()->put_element_setup("face"), ::testing::ExitedWithCode(1), "Can't find element 'face'");
  EXPECT_EXIT(
      {
        auto ply = file();
        ply->describe_property("vertex", PlyProperty("x", 21, PLY_INT, 0));
        ply->header_complete();
      },
      ::testing::ExitedWithCode(1), "Bad data code: 21");
  // A file that cannot be opened ends the process, unlike a bad header, for which Read returns
  // null. The name is given without a suffix, and the report shows it with the added ".ply".
  EXPECT_EXIT(
      {
        std::vector<std::string> names;
        int fileType;
        float version;
        PlyFile::Read(PlyTest::TempPath("missing"), names, fileType, version);
      },
      ::testing::ExitedWithCode(1), "Failed to open file for reading: .*missing.*\\.ply");
}

}  // namespace
