/*
 * Tests how vertex factories describe vertex data to PLY code and move it through streams. A
 * composite factory joins the properties of its position, normal and texture parts, and the tests
 * check two sets of offsets: one into a packed buffer, one into the vertex record in memory.
 * Further tests cover the on-disk type, which changes the stored form but not the double held in
 * memory, and text and binary round trips. Bad indices and types must end the process with exit
 * code 1. The tests share no state; each builds its own factories and closes the temporary streams
 * it opens.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Korrin/PlyVertexData.h"

namespace {

using namespace VertexFactory;
using Position = PositionFactory<double, 3>;
using Normal = NormalFactory<double, 3>;
using Texture = TextureFactory<double, 1>;
using PositionNormalTexture = Factory<double, Position, Normal, Texture>;

// The parts add 3 + 3 + 1 = 7 properties of 8 bytes, so the packed buffer takes 56 bytes and
// property i starts at byte 8 * i.
TEST(VertexFactory, CompositePropertiesFollowTheComponentsInOrder) {
  const PositionNormalTexture factory;
  ASSERT_EQ(factory.plyReadNum(), 7u);
  ASSERT_EQ(factory.plyWriteNum(), 7u);
  EXPECT_EQ(factory.bufferSize(), 56u);
  EXPECT_TRUE(factory.isStaticallyAllocated());
  const char* names[] = {"x", "y", "z", "nx", "ny", "nz", "u"};
  for (unsigned i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    for (const Korrin::PlyProperty& p : {factory.plyReadProperty(i), factory.plyWriteProperty(i)}) {
      EXPECT_EQ(p.name, names[i]);
      EXPECT_EQ(p.offset, static_cast<int>(8 * i));
      EXPECT_EQ(p.external_type, Korrin::PLY_DOUBLE);
      EXPECT_EQ(p.internal_type, Korrin::PLY_DOUBLE);
      EXPECT_EQ(p.is_list, 0);
    }
  }
  // Index 4 lies past the three position values, so it is the normal's own index 1, at byte 3 * 8
  // + 1 * 8 = 32.
  const Factory<double, Position, Normal> positionNormal;
  EXPECT_EQ(positionNormal.plyReadProperty(4).name, "ny");
  EXPECT_EQ(positionNormal.plyReadProperty(4).offset, 32);
}

// Unlike the packed offsets, these depend on how the compiler lays out the record, so the test
// reads through them instead of expecting fixed numbers.
TEST(VertexFactory, StaticDescriptorsPointAtTheValuesInTheRecord) {
  const PositionNormalTexture factory;
  PositionNormalTexture::VertexType v = factory();
  for (unsigned d = 0; d < 3; ++d) {
    v.get<0>()[d] = 1 + d;
    v.get<1>()[d] = 11 + d;
  }
  v.get<2>()[0] = 21;
  const double expected[] = {1, 2, 3, 11, 12, 13, 21};
  for (unsigned i = 0; i < 7; ++i) {
    for (const Korrin::PlyProperty& p : {factory.plyStaticReadProperty(i), factory.plyStaticWriteProperty(i)}) {
      double value;
      // Copying the bytes avoids forming a double pointer from a raw offset. All seven values
      // differ, so a swapped offset shows up.
      std::memcpy(&value, reinterpret_cast<const char*>(&v) + p.offset, sizeof(double));
      EXPECT_EQ(value, expected[i]) << p.name;
    }
  }
  // The packed buffer holds the same values in property order.
  char buffer[56];
  factory.toBuffer(v, buffer);
  for (unsigned i = 0; i < 7; ++i) {
    double value;
    std::memcpy(&value, buffer + factory.plyReadProperty(i).offset, sizeof(double));
    EXPECT_EQ(value, expected[i]);
  }
  PositionNormalTexture::VertexType w = factory();
  factory.fromBuffer(buffer, w);
  // The normal's last value, 11 + 2 = 13, travels through bytes 40 to 47 of the buffer.
  EXPECT_EQ(w.get<1>()[2], 13);
  EXPECT_EQ(w.get<2>()[0], 21);
}

TEST(VertexFactory, OnDiskTypeDecidesTheExternalTypeOnly) {
  const Korrin::PlyProperty asDouble = Position(DOUBLE).plyReadProperty(0);
  EXPECT_EQ(asDouble.name, "x");
  EXPECT_EQ(asDouble.external_type, Korrin::PLY_DOUBLE);
  EXPECT_EQ(asDouble.internal_type, Korrin::PLY_DOUBLE);
  EXPECT_EQ(asDouble.offset, 0);
  const struct {
    TypeOnDisk type;
    int code;
  } cases[] = {{CHAR, Korrin::PLY_CHAR},
               {UCHAR, Korrin::PLY_UCHAR},
               {INT, Korrin::PLY_INT},
               {FLOAT, Korrin::PLY_FLOAT},
               {DOUBLE, Korrin::PLY_DOUBLE}};
  // UINT is absent from the table because it has no PLY code; the death test below checks that it
  // is refused.
  for (const auto& c : cases) {
    EXPECT_EQ(ToPlyType(c.type), c.code);
    EXPECT_EQ(Normal(c.type).plyWriteProperty(2).external_type, c.code);
    EXPECT_EQ(Normal(c.type).plyWriteProperty(2).internal_type, Korrin::PLY_DOUBLE);
  }
  const TextureFactory<double, 2> texture;
  EXPECT_EQ(texture.plyStaticReadProperty(1).name, "v");
}

// The flags follow the property order of the composite, x y z nx ny nz, and one missing value is
// enough to reject the file.
TEST(VertexFactory, ValidReadNeedsEveryCoordinateOfEveryComponent) {
  const Factory<double, Position, Normal> factory;
  bool flags[6] = {true, true, true, true, true, true};
  EXPECT_TRUE(factory.plyValidReadProperties(flags));
  flags[5] = false;  // no "nz"
  EXPECT_FALSE(factory.plyValidReadProperties(flags));
  // The position looks at the first three flags only, so the missing "nz" does not matter to it.
  EXPECT_TRUE(Position().plyValidReadProperties(flags));
  // A single component counts from its own first flag, hence the shift by 3: it sees true, true,
  // false.
  EXPECT_FALSE(Normal().plyValidReadProperties(flags + 3));
}

// Equality goes by the on-disk type, and a composite is equal only if its parts are: a and b
// differ in the normal's type alone.
TEST(VertexFactory, FactoriesAreEqualWhenTheyDescribeTheSameDiskData) {
  EXPECT_TRUE(Position(FLOAT) == Position(FLOAT));
  EXPECT_FALSE(Position(FLOAT) == Position(DOUBLE));
  const Factory<double, Position, Normal> a{Position(DOUBLE), Normal(DOUBLE)}, b{Position(DOUBLE), Normal(FLOAT)};
  EXPECT_TRUE(a == a);
  EXPECT_FALSE(a == b);
}

// A temporary stream holding `text`, rewound.
FILE* Stream(const std::string& text) {
  // The caller must close the stream, which also deletes the file. The rewind is also what permits
  // reading after writing on the same stream.
  FILE* fp = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), fp);
  std::rewind(fp);
  return fp;
}

TEST(VertexFactory, ReadAsciiNeedsAllValuesOfTheComponent) {
  Korrin::Point<double, 3> p;
  FILE* two = Stream("1.5 2.5\n");
  EXPECT_FALSE(Position().readASCII(two, p));
  std::fclose(two);
  // Blanks and line breaks both separate values, and the last one needs no newline after it.
  FILE* three = Stream(" 1.5\n2.5 -3");
  EXPECT_TRUE(Position().readASCII(three, p));
  EXPECT_EQ(p[0], 1.5);
  EXPECT_EQ(p[2], -3.0);
  std::fclose(three);
}

// Integer types drop the fraction and then wrap: -7.75 becomes -7, which is 256 - 7 = 249 as UCHAR
// and 2^32 - 7 = 4294967289 as UINT.
TEST(VertexFactory, StreamsReadBackWhatTheyWrote) {
  const double values[] = {0.1, -7.75, 200.0};
  const struct {
    TypeOnDisk type;
    double expected[3];
  } cases[] = {{CHAR, {0.1, -7.75, 200.0}},  // binary: raw doubles; ASCII: signed 8 bits
               {UCHAR, {0, 249, 200}},         {INT, {0, -7, 200}},
               {UINT, {0, 4294967289.0, 200}}, {FLOAT, {static_cast<float>(0.1), -7.75, 200.0}},
               {DOUBLE, {0.1, -7.75, 200.0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    FILE* fp = std::tmpfile();
    VertexIO<double>::WriteBinary(fp, c.type, 3, values);
    std::rewind(fp);
    double read[3];
    ASSERT_TRUE(VertexIO<double>::ReadBinary(fp, c.type, 3, read));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read[i], c.expected[i]) << i;
    // The overload without a count reads one value; it must fail here, which also shows that
    // writer and reader used the same number of bytes.
    EXPECT_FALSE(VertexIO<double>::ReadBinary(fp, c.type, read[0]));  // nothing left
    std::fclose(fp);
  }
  // ASCII: every value after one blank, floating values exactly.
  FILE* fp = std::tmpfile();
  VertexIO<double>::WriteASCII(fp, DOUBLE, 3, values);
  // Only the first value is written. The digits expected below are those of 0.1 rounded to float
  // and printed as a double.
  VertexIO<double>::WriteASCII(fp, FLOAT, 1, values);
  VertexIO<double>::WriteASCII(fp, CHAR, 3, values);
  VertexIO<double>::WriteASCII(fp, UINT, 2, values);
  std::rewind(fp);
  // The zero fill and the byte held back from fread keep the text terminated for the string
  // comparison. In it, 200 written as CHAR appears as 200 - 256 = -56.
  char text[200] = {};
  ASSERT_GT(std::fread(text, 1, sizeof(text) - 1, fp), 0u);
  EXPECT_STREQ(text, " 0.1 -7.75 200 0.10000000149011612 0 -7 -56 0 4294967289");
  std::fclose(fp);
}

TEST(VertexFactoryDeathTest, IndicesPastTheComponentsAndUnmappableTypesAreReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Factory<double, Position, Normal> factory;
  // Position and normal have six properties, 0 to 5, so 6 is the first index past the end.
  EXPECT_EXIT(factory.plyReadProperty(6), ::testing::ExitedWithCode(1), "read property out of bounds");
  EXPECT_EXIT(factory.plyStaticWriteProperty(6), ::testing::ExitedWithCode(1), "write property out of bounds");
  EXPECT_EXIT(Normal().plyStaticReadProperty(3), ::testing::ExitedWithCode(1), "read property out of bounds");
  // Building the factory with UINT is accepted; the failure comes when a property is asked for.
  EXPECT_EXIT(Position(UINT).plyReadProperty(0), ::testing::ExitedWithCode(1), "Unrecognized type\n");
  EXPECT_EXIT(Position(static_cast<TypeOnDisk>(9)).plyReadProperty(0), ::testing::ExitedWithCode(1),
              "Unrecognized type: 9");
  FILE* fp = std::tmpfile();
  const double value = 1;
  double read;
  // This runs in the test process itself, so an exit here would end the whole program.
  VertexIO<double>::WriteBinary(fp, static_cast<TypeOnDisk>(9), 0, &value);  // a count of 0 never fails
  EXPECT_EXIT(VertexIO<double>::WriteASCII(fp, static_cast<TypeOnDisk>(9), 1, &value), ::testing::ExitedWithCode(1),
              "Unrecongized type: 9");
  EXPECT_EXIT(VertexIO<double>::ReadBinary(fp, static_cast<TypeOnDisk>(-1), 1, &read), ::testing::ExitedWithCode(1),
              "Unrecognized type: -1");
  std::fclose(fp);
}

}  // namespace
