/*
 * Checks a colour factory that accepts six PLY property names when reading but writes three, all
 * mapped onto three double channels. The tests go from the property descriptors, to the flags
 * saying which names a file had, to the factory's place inside a composite vertex, and then to a
 * binary and text round trip through a temporary file. The last test covers the calls that end the
 * process. Each test builds its own factories, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Korrin/RGBColorFactory.h"

namespace {

using VertexFactory::RGBColorFactory;
using Color = RGBColorFactory<double>;
using Composite = VertexFactory::Factory<double, VertexFactory::PositionFactory<double, 3>,
                                         VertexFactory::NormalFactory<double, 3>, Color>;

TEST(RGBColorFactory, DescribesLongAndShortNamesInTheSameChannels) {
  const Color factory(VertexFactory::UCHAR);
  EXPECT_EQ(factory.plyReadNum(), 6u);
  EXPECT_EQ(factory.plyWriteNum(), 3u);
  // Counts the channels in memory, three doubles of 8 bytes, and not the one-byte type chosen for
  // the file.
  EXPECT_EQ(factory.bufferSize(), 24u);
  EXPECT_TRUE(factory.isStaticallyAllocated());
  const char* names[] = {"red", "green", "blue", "r", "g", "b"};
  for (unsigned i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    for (const Korrin::PlyProperty& p : {factory.plyReadProperty(i), factory.plyStaticReadProperty(i)}) {
      EXPECT_EQ(p.name, names[i]);
      EXPECT_EQ(p.external_type, Korrin::PLY_UCHAR);
      EXPECT_EQ(p.internal_type, Korrin::PLY_DOUBLE);
      // The short names wrap onto the same channels: index 4 is "g", and 8 * (4 % 3) = 8 is also
      // the offset of "green".
      EXPECT_EQ(p.offset, int(8 * (i % 3)));
      EXPECT_EQ(p.is_list, 0);
      EXPECT_EQ(p.count_external + p.count_internal + p.count_offset, 0);
    }
  }
  for (unsigned i = 0; i < 3; ++i)
    for (const Korrin::PlyProperty& p : {factory.plyWriteProperty(i), factory.plyStaticWriteProperty(i)}) {
      EXPECT_EQ(p.name, names[i]);
      EXPECT_EQ(p.offset, int(8 * i));
    }
  EXPECT_EQ(Color(VertexFactory::FLOAT).plyWriteProperty(0).external_type, Korrin::PLY_FLOAT);
  EXPECT_EQ(Color(VertexFactory::CHAR).plyWriteProperty(0).external_type, Korrin::PLY_CHAR);
  EXPECT_TRUE(factory == Color(VertexFactory::UCHAR));
  // Equality takes in the type on disk, even though both factories hold the same doubles in
  // memory.
  EXPECT_FALSE(factory == Color(VertexFactory::FLOAT));
}

TEST(RGBColorFactory, ReadIsValidWhenEveryChannelHasOneOfItsNames) {
  const Color factory;
  struct Case {
    // Ordered like the read properties, so flags[c] and flags[c + 3] are the two names of channel
    // c, and one of the pair is enough.
    bool flags[6];
    bool valid;
  } cases[] = {
      {{true, true, true, false, false, false}, true},    // red green blue
      {{false, false, false, true, true, true}, true},    // r g b
      {{true, false, true, false, true, false}, true},    // red g blue
      {{true, true, true, true, true, true}, true},       // both spellings
      {{true, true, false, false, false, false}, false},  // no blue
      {{false, false, false, true, false, true}, false},  // no green
      {{false, false, false, false, false, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(factory.plyValidReadProperties(c.flags), c.valid);
}

// Inside the filter's composite (position, normal, colour) the colour's read properties are 6 to 11 and
// its write properties 6 to 8, placed at the colour's place in the vertex record.
TEST(RGBColorFactory, ComposesAfterPositionAndNormal) {
  const Composite factory(VertexFactory::PositionFactory<double, 3>(), VertexFactory::NormalFactory<double, 3>(),
                          Color(VertexFactory::UCHAR));
  EXPECT_EQ(factory.plyReadNum(), 12u);
  EXPECT_EQ(factory.plyWriteNum(), 9u);
  Composite::VertexType v{};
  // Measured on a live object, because static descriptors must match the real layout of the
  // composite type.
  const int colorOffset = int(reinterpret_cast<const char*>(&v.get<2>()) - reinterpret_cast<const char*>(&v));
  EXPECT_EQ(factory.plyStaticReadProperty(6).name, "red");
  EXPECT_EQ(factory.plyStaticReadProperty(6).offset, colorOffset);
  EXPECT_EQ(factory.plyStaticReadProperty(10).name, "g");
  EXPECT_EQ(factory.plyStaticReadProperty(10).offset, colorOffset + 8);
  EXPECT_EQ(factory.plyStaticWriteProperty(8).name, "blue");
  EXPECT_EQ(factory.plyStaticWriteProperty(8).offset, colorOffset + 16);
  // The non-static descriptor addresses a packed buffer: six doubles of position and normal take
  // 48 bytes, and index 11 is "b", 16 bytes into the colour.
  EXPECT_EQ(factory.plyReadProperty(11).offset, 48 + 16);

  bool flags[12] = {true, true, true, true, true, true, false, false, false, true, true, true};
  EXPECT_TRUE(factory.plyValidReadProperties(flags));
  // With "blue" already false, clearing "b" leaves the third channel without a name.
  flags[11] = false;
  EXPECT_FALSE(factory.plyValidReadProperties(flags));
}

TEST(RGBColorFactory, StreamsChannelValuesUnscaled) {
  const Color factory(VertexFactory::UCHAR);
  FILE* fp = std::tmpfile();
  // Stops the test here, since every later step needs an open file.
  ASSERT_NE(fp, nullptr);
  const Color::VertexType in(200., 17.9, 0.);
  factory.writeBinary(fp, in);
  factory.writeASCII(fp, in);
  std::fputs(" 3.5 4", fp);  // one value short
  // Besides returning to the start, this is the repositioning that C requires between writing and
  // reading one stream.
  std::rewind(fp);
  Color::VertexType out;
  // Reads must follow the order of the writes, as nothing in the file marks where the binary
  // record ends and the text begins.
  ASSERT_TRUE(factory.readBinary(fp, out));
  EXPECT_EQ(out, Color::VertexType(200., 17., 0.));  // unsigned char truncates
  ASSERT_TRUE(factory.readASCII(fp, out));
  EXPECT_EQ(out, Color::VertexType(200., 17., 0.));
  // Only 3.5 and 4 are left, so the third channel meets the end of the file.
  EXPECT_FALSE(factory.readASCII(fp, out));
  std::fclose(fp);
  EXPECT_EQ(factory(), Color::VertexType());
}

TEST(RGBColorFactoryDeathTest, IndexPastTheEndIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Color factory;
  EXPECT_EXIT(factory.plyReadProperty(6), ::testing::ExitedWithCode(1),
              "\\[ERROR\\][^\n]*\n.*\n.*read property out of bounds");
  EXPECT_EXIT(factory.plyStaticReadProperty(6), ::testing::ExitedWithCode(1), "read property out of bounds");
  EXPECT_EXIT(factory.plyWriteProperty(3), ::testing::ExitedWithCode(1), "write property out of bounds");
  EXPECT_EXIT(factory.plyStaticWriteProperty(3), ::testing::ExitedWithCode(1), "write property out of bounds");
  // The index is tested before the type: an invalid type with a bad index reports the index.
  const Color bad(static_cast<VertexFactory::TypeOnDisk>(9));
  EXPECT_EXIT(bad.plyWriteProperty(3), ::testing::ExitedWithCode(1), "write property out of bounds");
  // Index 0 is in range, so the call gets as far as the type. Constructing the factory with that
  // type must not exit, as it happens outside the death assertion.
  EXPECT_EXIT(bad.plyWriteProperty(0), ::testing::ExitedWithCode(1), "Unrecognized type: 9");
}

}  // namespace
