/*
 * Round-trips small meshes through the PLY writer and reader, and feeds the reader hand-written
 * files to pin down what it accepts, skips and refuses. RandomVertices and SomePolygons supply a
 * matching pair of inputs, which go out to a temporary path and come back into fresh or
 * deliberately dirty vectors that SameBits or plain equality then compares. Failures take two
 * forms: a Korrin::Exception, whose text Thrown turns into a string that can be checked, and an
 * exit with code 1, which has to run in a death test's child process. Message checks compare fixed
 * beginnings and endings, because temporary paths vary.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Korrin/Ply.h"
#include "Korrin/RGBColorFactory.h"
#include "Korrin/SimplexRefinableCell.h"
#include "PlyTestFiles.h"

namespace {

using Korrin::PLY_ASCII;
using Korrin::PLY_BINARY_BE;
using Korrin::PLY_BINARY_LE;
using PositionNormal =
    VertexFactory::Factory<double, VertexFactory::PositionFactory<double, 3>, VertexFactory::NormalFactory<double, 3>>;
using Vertex = PositionNormal::VertexType;

// Draws from a generator seeded by the caller, so a failing comparison can be repeated with the
// same values. Positions lie within 1000 of zero, while normals are scaled down to at most 1e-6 in
// size, so a round trip has to keep both large and tiny magnitudes.
std::vector<Vertex> RandomVertices(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  std::vector<Vertex> vertices(n);
  for (Vertex& v : vertices)
    for (unsigned d = 0; d < 3; ++d) {
      v.get<0>()[d] = u(rng);
      v.get<1>()[d] = u(rng) * 1e-9;
    }
  return vertices;
}

// Indices run up to 6, so these polygons need at least seven vertices beside them. The list holds
// seven polygons, with sizes 3, 3, 3, 7, 4, 0 and 3; the short ones after the 7-gon would show any
// indices left over from it.
template <class Index>
std::vector<std::vector<Index>> SomePolygons() {
  // Triangles, then a 7-gon (the writer's face buffer must grow), a quad and an empty polygon.
  return {{0, 1, 2}, {2, 1, 3}, {0, 2, 3}, {0, 1, 2, 3, 4, 5, 6}, {6, 5, 4, 3}, {}, {4, 5, 6}};
}

// Compares bytes rather than values, so 0.0 and -0.0 differ and a last-digit rounding error is
// caught. Position and normal are compared separately, which leaves any padding between them out
// of the result. It relies on the three coordinates lying next to each other from element 0.
bool SameBits(const Vertex& a, const Vertex& b) {
  return std::memcmp(&a.get<0>()[0], &b.get<0>()[0], 3 * sizeof(double)) == 0 &&
         std::memcmp(&a.get<1>()[0], &b.get<1>()[0], 3 * sizeof(double)) == 0;
}

// Returns the exception's text, or an empty string when f returns normally, so a comparison with
// "" asserts that nothing was thrown. Exceptions of other types pass through and fail the calling
// test.
std::string Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const Korrin::Exception& e) {
    return e.what();
  }
  return "";
}

template <class Index>
class PlyMeshRoundTrip : public ::testing::Test {};
using IndexTypes = ::testing::Types<int, unsigned int, long long, unsigned long long>;
// Signed and unsigned indices of two widths each run the whole test, since the index type decides
// both the type name in the header and the size of each index on disk.
TYPED_TEST_SUITE(PlyMeshRoundTrip, IndexTypes);

TYPED_TEST(PlyMeshRoundTrip, GivesBackTheSameVerticesBitForBitAndTheSamePolygons) {
  using Index = TypeParam;
  // The type name is looked up from the same code that PlyFace gives for Index, so the expected
  // header below follows the type parameter instead of being spelled out four times.
  const char* indexName = Korrin::PlyTypeName[PLY::PlyFace<Index>::IndexType];
  const std::vector<Vertex> vertices = RandomVertices(7, 11);
  const std::vector<std::vector<Index>> polygons = SomePolygons<Index>();
  for (int fileType : {PLY_ASCII, PLY_BINARY_BE, PLY_BINARY_LE}) {
    SCOPED_TRACE(fileType);
    const std::string path = PlyTest::TempPath();
    // The path has no extension here and the file is then read at path + ".ply", so the writer
    // adds the ending. Other tests pass a name that already ends in .ply and find the file under
    // exactly that name.
    PLY::WritePolygons(path, PositionNormal(), vertices, polygons, fileType);
    const std::string text = Fixtures::readFile(path + ".ply");
    // The header must list the properties in the order the composite factory holds them, position
    // before normal. The face count is 7 because the empty polygon is an item too.
    EXPECT_NE(text.find("element vertex 7\nproperty double x\nproperty double y\nproperty double z\n"
                        "property double nx\nproperty double ny\nproperty double nz\nelement face 7\n"
                        "property list int " +
                        std::string(indexName) + " vertex_indices\nend_header\n"),
              std::string::npos);

    std::vector<Vertex> readVertices(3);  // not empty: cleared by the reader
    // Nine entries are more than the seven polygons in the file, so the comparison below also
    // fails if the reader leaves surplus ones behind.
    std::vector<std::vector<Index>> readPolygons(9);
    // One flag for each of x, y, z, nx, ny and nz. They start false, so a true value at the end
    // shows that the reader found that property.
    bool flags[6] = {};
    int readType = 0;
    PLY::ReadPolygons(path, PositionNormal(), readVertices, readPolygons, flags, readType);
    EXPECT_EQ(readType, fileType);
    ASSERT_EQ(readVertices.size(), vertices.size());
    // The bit comparison holds for ASCII as well, so the text must carry enough digits to restore
    // a double exactly; 17 significant digits are enough for that.
    for (size_t i = 0; i < vertices.size(); ++i) EXPECT_TRUE(SameBits(readVertices[i], vertices[i])) << i;
    EXPECT_EQ(readPolygons, polygons);
    for (bool f : flags) EXPECT_TRUE(f);
  }
}

TEST(PlyMesh, PackedBufferFactoriesReadAndWriteThroughTheirBuffers) {
  // A position component that is not statically allocated sends the composite through toBuffer and
  // fromBuffer and the packed-buffer descriptors.
  struct Packed : VertexFactory::PositionFactory<double, 3> {
    bool isStaticallyAllocated() const override { return false; }
  };
  using PackedFactory = VertexFactory::Factory<double, Packed, VertexFactory::NormalFactory<double, 3>>;
  const PackedFactory factory;
  // Guards the purpose of the test: if the composite still counted as statically allocated, the
  // round trip could pass without going through the buffers.
  ASSERT_FALSE(factory.isStaticallyAllocated());
  std::vector<PackedFactory::VertexType> vertices(4);
  for (int i = 0; i < 4; ++i)
    for (unsigned d = 0; d < 3; ++d) {
      // Values encode the vertex and the component, so a swapped or shifted field shows up. For i
      // = 2 and d = 1 the position is 2.1 and the normal component is -2.01.
      vertices[i].get<0>()[d] = i + 0.1 * d;
      vertices[i].get<1>()[d] = -i - 0.01 * d;
    }
  const std::string path = PlyTest::TempPath();
  // Big-endian output makes a little-endian machine swap the bytes of each double, so the buffer
  // path is tested together with the swap.
  PLY::WritePolygons(path, factory, vertices, std::vector<std::vector<int>>{{0, 1, 2, 3}}, PLY_BINARY_BE);
  std::vector<PackedFactory::VertexType> read;
  std::vector<std::vector<int>> polygons;
  PLY::ReadPolygons(path, factory, read, polygons);
  ASSERT_EQ(read.size(), 4u);
  for (int i = 0; i < 4; ++i)
    for (unsigned d = 0; d < 3; ++d) {
      EXPECT_EQ(read[i].get<0>()[d], vertices[i].get<0>()[d]);
      EXPECT_EQ(read[i].get<1>()[d], vertices[i].get<1>()[d]);
    }
  // And the static reader of the plain factory reads the same file the same way.
  std::vector<Vertex> plain;
  // The vector polygons still holds the result of the first read, so this call also reads into a
  // container already in use.
  PLY::ReadPolygons(path, PositionNormal(), plain, polygons);
  // The z component of the normal is the last field of the record, so a wrong offset or size for
  // an earlier field would spoil it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(plain[i].get<1>()[2], vertices[i].get<1>()[2]);
}

const std::string Header = "ply\nformat ascii 1.0\n";

// The property nx sits between x and y, so the row "1.5 9 2.5" must give x = 1.5 and y = 2.5 with
// the 9 consumed but not stored. No z is declared, so that coordinate has to come out as 0.
TEST(PlyMesh, PropertiesTheFactoryDoesNotNameAreSkippedAndMissingOnesStayZero) {
  const std::string path =
      PlyTest::TempPly(Header +
                       "element vertex 2\nproperty float x\nproperty double nx\nproperty float y\nend_header\n"
                       "1.5 9 2.5\n-1 9 -2\nelement face 0\n");
  std::vector<Korrin::Point<double, 3>> positions;
  std::vector<std::vector<unsigned>> polygons;
  // Neither the flags nor fileType are initialised, so the reader has to set each of them,
  // including the false for the missing z.
  bool flags[3];
  int fileType;
  PLY::ReadPolygons(path, VertexFactory::PositionFactory<double, 3>(), positions, polygons, flags, fileType);
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0][0], 1.5);
  EXPECT_EQ(positions[0][1], 2.5);
  EXPECT_EQ(positions[0][2], 0.0);
  EXPECT_EQ(positions[1][1], -2.0);
  EXPECT_TRUE(flags[0]);
  EXPECT_TRUE(flags[1]);
  EXPECT_FALSE(flags[2]);
  EXPECT_TRUE(polygons.empty());
  EXPECT_EQ(fileType, PLY_ASCII);

  // A planar factory takes "x" and "y" only.
  std::vector<Korrin::Point<double, 2>> planar;
  PLY::ReadPolygons(path, VertexFactory::PositionFactory<double, 2>(), planar, polygons);
  ASSERT_EQ(planar.size(), 2u);
  EXPECT_EQ(planar[1][0], -1.0);
}

// The second file differs in its count and index types and puts a scalar on either side of the
// list. Its row "7 3 0 1 2 0.5" is flag 7, count 3, indices 0 1 2 and quality 0.5, so the reader
// must step over both scalars to stay aligned with the next row.
TEST(PlyMesh, FaceListsOfAnyDeclaredTypesGiveTheSamePolygons) {
  const std::string vertices = "element vertex 4\nproperty float x\n";
  const std::string items = "0\n1\n2\n3\n";
  const std::string a = PlyTest::TempPly(Header + vertices +
                                         "element face 2\nproperty list uchar int vertex_indices\n"
                                         "end_header\n" +
                                         items + "3 0 1 2\n4 3 2 1 0\n");
  const std::string b = PlyTest::TempPly(Header + vertices +
                                         "element face 2\nproperty uchar flag\nproperty list int uint vertex_indices\n"
                                         "property float quality\nend_header\n" +
                                         items + "7 3 0 1 2 0.5\n1 4 3 2 1 0 0.25\n");
  std::vector<Korrin::Point<double, 3>> positions;
  std::vector<std::vector<int>> pa, pb;
  PLY::ReadPolygons(a, VertexFactory::PositionFactory<double, 3>(), positions, pa);
  PLY::ReadPolygons(b, VertexFactory::PositionFactory<double, 3>(), positions, pb);
  EXPECT_EQ(pa, (std::vector<std::vector<int>>{{0, 1, 2}, {3, 2, 1, 0}}));
  // Since pa has just been checked against literal values, equality with it checks the second file
  // against them too.
  EXPECT_EQ(pb, pa);
}

// Items of unknown elements must still be parsed to find where the next element begins. The edge
// rows "5 2 7 8" and "6 0" are a scalar followed by a list of two and by an empty list. The face
// element declares no properties, which is accepted because it has no items; an element with items
// but no properties is refused in the next test.
TEST(PlyMesh, OtherElementsAreReadAndDroppedAndEmptyFacesNeedNoProperties) {
  const std::string path = PlyTest::TempPly(Header +
                                            "element vertex 3\nproperty float x\nelement edge 2\nproperty int a\n"
                                            "property list uchar int b\nelement face 0\nelement tail 1\n"
                                            "property double t\nend_header\n0\n1\n2\n5 2 7 8\n6 0\n3.5\n");
  std::vector<Korrin::Point<double, 3>> positions;
  std::vector<std::vector<int>> polygons;
  PLY::ReadPolygons(path, VertexFactory::PositionFactory<double, 3>(), positions, polygons);
  EXPECT_EQ(positions.size(), 3u);
  EXPECT_EQ(positions[2][0], 2.0);
  EXPECT_TRUE(polygons.empty());
}

TEST(PlyMesh, RejectedFilesThrowWithTheirReasons) {
  // The message is the expected end of the exception text. The last two cases fail alike: a
  // property called vertex_indices is not enough, it must also be a list.
  struct Case {
    std::string name, text, message;
  } cases[] = {
      {"NotPly", "not a ply file\n", "could not create read ply file: "},  // the reasons: PlyMeshRejectsHeader
      {"ItemsWithoutProperties", Header + "element edge 5\nend_header\n",
       "could not get element description for: edge"},
      {"FaceWithoutIndices", Header + "element face 1\nproperty int foo\nend_header\n1\n",
       "no list property vertex_indices in element: face"},
      {"ScalarIndices", Header + "element face 1\nproperty int vertex_indices\nend_header\n1\n",
       "no list property vertex_indices in element: face"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PlyTest::TempPly(c.text);
    std::vector<Korrin::Point<double, 3>> positions;
    std::vector<std::vector<int>> polygons;
    const std::string what =
        Thrown([&] { PLY::ReadPolygons(path, VertexFactory::PositionFactory<double, 3>(), positions, polygons); });
    // Calling rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(what.rfind("[EXCEPTION] ", 0), 0u) << what;
    // For NotPly the message ends with the path, which exists only once the temporary file has
    // been made, so that part is added here rather than in the table.
    const std::string expected =
        c.message +
        (c.name == "NotPly" ? path + " (line 1: not a PLY header: the first line is 'not a ply file')" : "");
    // Compares the tail of the text only. The min keeps the start position from wrapping below
    // zero when the text is shorter than expected: with nothing thrown, what is empty, substr(0)
    // gives "" and the check fails normally instead of throwing out_of_range.
    EXPECT_EQ(what.substr(what.size() - std::min(what.size(), expected.size())), expected);
  }
}

// A file that is not a PLY mesh is refused with the file's name and what is wrong with it.
struct RejectedHeader {
  // Also becomes the suffix of the generated test's name, so it must be unique and made of
  // characters GoogleTest allows there, with no spaces or punctuation.
  const char* name;
  // A std::string rather than a C string, because the contents may include a zero byte.
  std::string bytes;
  std::string reason;
};

class PlyMeshRejectsHeader : public ::testing::TestWithParam<RejectedHeader> {};

TEST_P(PlyMeshRejectsHeader, NamesTheFileAndWhatIsWrong) {
  const std::string path = PlyTest::TempPly(GetParam().bytes);
  std::vector<Korrin::Point<double, 3>> positions;
  std::vector<std::vector<int>> polygons;
  const std::string what =
      Thrown([&] { PLY::ReadPolygons(path, VertexFactory::PositionFactory<double, 3>(), positions, polygons); });
  ASSERT_EQ(what.rfind("[EXCEPTION] ", 0), 0u) << what;
  // Takes the last line of the text; without a newline, npos + 1 wraps to 0 and the whole text is
  // compared. The twelve spaces match the width of "[EXCEPTION] ", so continuation lines stand
  // under the first one.
  EXPECT_EQ(what.substr(what.rfind('\n') + 1),
            std::string(12, ' ') + "could not create read ply file: " + path + " (" + GetParam().reason + ")");
}

// Shared by the two cases with a bad format line; each adds its line number in front and the
// quoted line behind.
const char* const BadFormat = "bad format line (format ascii|binary_little_endian|binary_big_endian 1.0): ";

INSTANTIATE_TEST_SUITE_P(
    Files, PlyMeshRejectsHeader,
    ::testing::Values(RejectedHeader{"Empty", "", "the file is empty"},
                      RejectedHeader{"BlankFirstLine", "\nply\n", "line 1: not a PLY header: the first line is ''"},
                      RejectedHeader{"OffFile", "OFF\n3 1 0\n", "line 1: not a PLY header: the first line is 'OFF'"},
                      RejectedHeader{"Binary",
                                     std::string("\x7f"
                                                 "ELF\x02\x01\0\n",
                                                 8),
                                     "line 1: not a PLY header: the first line is '?ELF?\?\?'"},
                      RejectedHeader{"LongFirstLine", std::string(50, 'a') + "\n",
                                     "line 1: not a PLY header: the first line is '" + std::string(40, 'a') + "...'"},
                      RejectedHeader{"UnknownFormat", "ply\nformat text 1.0\nend_header\n",
                                     std::string("line 2: ") + BadFormat + "'format text 1.0'"},
                      RejectedHeader{"FormatWithFourWords", "ply\r\nformat ascii 1.0 x\r\n",
                                     std::string("line 2: ") + BadFormat + "'format ascii 1.0 x '"},
                      RejectedHeader{"NoFormat", "ply\nelement vertex 0\nend_header\n", "no format line in the header"},
                      RejectedHeader{"ElementWithoutCount", "ply\nformat ascii 1.0\nelement vertex\n",
                                     "line 3: bad element line (element <name> <count>): 'element vertex'"},
                      RejectedHeader{"ElementCountNotANumber", "ply\nformat ascii 1.0\nelement vertex three\n",
                                     "line 3: bad element line (element <name> <count>): 'element vertex three'"},
                      RejectedHeader{"PropertyBeforeElement", "ply\nformat ascii 1.0\nproperty float x\n",
                                     "line 3: property before any element: 'property float x'"},
                      RejectedHeader{
                          "ShortPropertyLine", "ply\nformat ascii 1.0\nelement vertex 1\nproperty list int x\n",
                          "line 4: bad property line (property <type> <name> or property list <type> <type> <name>): "
                          "'property list int x'"}),
    [](const ::testing::TestParamInfo<RejectedHeader>& testInfo) { return std::string(testInfo.param.name); });

// A directory, and a binary file that ends inside an item, end the program with what is wrong: the
// directory named as such, the truncated file with the element and the item it ends in.
TEST(PlyMeshDeathTest, DirectoryAndTruncatedFileSayWhatIsWrong) {
  // In this style the child process starts the test program again and runs this test from its
  // beginning up to the EXPECT_EXIT statement, so the setup is executed in the child as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = PlyTest::TempPath() + ".ply";
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  const std::string truncated = PlyTest::TempPath() + ".ply";
  // Seven points match the highest index, 6, in SomePolygons.
  PLY::WritePolygons(truncated, VertexFactory::PositionFactory<double, 3>(), std::vector<Korrin::Point<double, 3>>(7),
                     SomePolygons<int>(), PLY_BINARY_LE);
  // Faces come last and their indices are four-byte ints, so removing two bytes ends the file
  // halfway through the last index of the polygon {4, 5, 6}.
  std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) - 2);
  const auto read = [](const std::string& path) {
    std::vector<Korrin::Point<double, 3>> positions;
    std::vector<std::vector<int>> polygons;
    PLY::ReadPolygons(path, VertexFactory::PositionFactory<double, 3>(), positions, polygons);
  };
  // The expected output is a regular expression, hence the escaped dots and parentheses; the
  // temporary path and the item numbers are matched by pattern, not by value.
  EXPECT_EXIT(read(dir), ::testing::ExitedWithCode(1), "Failed to open file for reading: .*\\.ply \\(a directory\\)\n");
  EXPECT_EXIT(read(truncated), ::testing::ExitedWithCode(1),
              "fread\\(\\) failed -- aborting\\. \\(file .*\\.ply, element 'face', item [0-9]+ of [0-9]+: the file "
              "is truncated\\)\n");
  std::filesystem::remove(dir);
  std::filesystem::remove(truncated);
}

// A NaN or infinite position, normal or colour is refused with the vertex and the property named, in
// ASCII and binary files alike; finite extremes and values of properties the factory skips are taken.
TEST(PlyMesh, NonFiniteVertexValuesThrowNamingTheVertex) {
  using Records = std::vector<Vertex>;
  const PositionNormal factory;
  struct Case {
    const char* name;
    unsigned vertex, component;  // component 0-2 position, 3-5 normal
    double value;
    const char* message;
  } cases[] = {{"NanPosition", 1, 0, NAN, "Vertex 1 has a non-finite x: nan"},
               {"InfPosition", 2, 2, INFINITY, "Vertex 2 has a non-finite z: inf"},
               {"NegInfNormal", 0, 4, -INFINITY, "Vertex 0 has a non-finite ny: -inf"},
               {"NanNormal", 2, 5, NAN, "Vertex 2 has a non-finite nz: nan"}};
  for (const Case& c : cases)
    for (int format : {PLY_ASCII, PLY_BINARY_LE, PLY_BINARY_BE}) {
      SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(format));
      Records vertices = RandomVertices(3, 7);
      // Components 3 to 5 are shifted down by 3 to index the normal, so component 4 is the
      // normal's element 1, which the message calls ny.
      if (c.component < 3)
        vertices[c.vertex].get<0>()[c.component] = c.value;
      else
        vertices[c.vertex].get<1>()[c.component - 3] = c.value;
      const std::string path = PlyTest::TempPath() + ".ply";
      // This call stands outside Thrown because writing must succeed: double properties can hold
      // NaN and infinities in all three formats, and it is the reader that refuses them.
      PLY::WritePolygons(path, factory, vertices, std::vector<std::vector<int>>{{0, 1, 2}}, format);
      Records read;
      std::vector<std::vector<int>> polygons;
      const std::string what = Thrown([&] { PLY::ReadPolygons(path, factory, read, polygons); });
      EXPECT_EQ(what.rfind("[EXCEPTION] ", 0), 0u) << what;
      const std::string expected = std::string(c.message) + " (file " + path + ")";
      EXPECT_EQ(what.substr(what.size() - std::min(what.size(), expected.size())), expected) << what;
    }
  // Finite extremes pass; a NaN in a property the factory does not read is skipped with it.
  const std::string path = PlyTest::TempPly(Header +
                                            "element vertex 2\nproperty double x\nproperty double y\nproperty "
                                            "double quality\nend_header\n1e308 -1e-320 nan\n-1e308 5 inf\n");
  std::vector<Korrin::Point<double, 3>> positions;
  std::vector<std::vector<int>> polygons;
  // The value 1e308 is close to the largest double and -1e-320 is subnormal, below about 2.2e-308
  // in size, yet both are finite and must be taken. The nan and inf belong to quality, which the
  // position factory does not read.
  EXPECT_EQ(Thrown([&] { PLY::ReadPolygons(path, VertexFactory::PositionFactory<double, 3>(), positions, polygons); }),
            "");
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0][0], 1e308);
}

// A mesh is written to a temporary beside the target, which takes the target's place only after the
// last write: a value that cannot be written, or an exception while writing, leaves the old file as it
// was and no temporary behind; a complete write replaces it.
TEST(PlyMeshDeathTest, WritingKeepsTheOldFileUntilTheWriteIsComplete) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Colored =
      VertexFactory::Factory<double, VertexFactory::PositionFactory<double, 3>, VertexFactory::RGBColorFactory<double>>;
  // Colours are doubles in memory but uchar on disk, which gives the writer a conversion that can
  // fail.
  const Colored factory(VertexFactory::PositionFactory<double, 3>(),
                        VertexFactory::RGBColorFactory<double>(VertexFactory::UCHAR));
  // A folder of its own lets the test list everything in it, so a leftover temporary file cannot
  // hide among other files.
  const std::string folder = PlyTest::TempPath("folder");
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/mesh.ply";
  ASSERT_TRUE(Fixtures::writeFile(path, "the old file\n"));
  std::vector<Colored::VertexType> vertices(3);
  for (unsigned i = 0; i < 3; ++i) vertices[i].get<0>()[i] = 1;
  // NaN has no uchar counterpart, so writing this last vertex has to fail, whatever the file
  // format.
  vertices[2].get<1>()[0] = NAN;
  const std::vector<std::vector<int>> polygons = {{0, 1, 2}};
  // Lists bare file names. They are sorted because directory_iterator visits entries in no
  // particular order.
  const auto contents = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (int format : {PLY_ASCII, PLY_BINARY_LE}) {
    SCOPED_TRACE(format);
    // The write happens in the child process, but both processes see the same folder, so the
    // checks that follow in the parent look at what the child left on disk when it exited.
    EXPECT_EXIT(PLY::WritePolygons(path, factory, vertices, polygons, format), ::testing::ExitedWithCode(1),
                "Value nan does not fit type 'uchar'");
    EXPECT_EQ(Fixtures::readFile(path), "the old file\n");
    EXPECT_EQ(contents(), std::vector<std::string>{"mesh.ply"});
  }
  EXPECT_NE(Thrown([&] {
              float version;
              // The unique_ptr destroys the PlyFile while the exception unwinds, before Thrown
              // catches it. By the time the folder is checked, the unfinished file must therefore
              // be gone without any explicit call to discard it.
              std::unique_ptr<Korrin::PlyFile> ply(Korrin::PlyFile::Write(path, {"vertex"}, PLY_ASCII, version));
              ply->element_count("vertex", 0);
              ply->header_complete();
              KORRIN_THROW("stopped while writing");
            }),
            "");
  EXPECT_EQ(Fixtures::readFile(path), "the old file\n");
  EXPECT_EQ(contents(), std::vector<std::string>{"mesh.ply"});
  // 7 fits in a uchar, so the same mesh that failed twice can now be written in full. The single
  // name left in the folder shows that the temporary became the target rather than staying beside
  // it.
  vertices[2].get<1>()[0] = 7;
  PLY::WritePolygons(path, factory, vertices, polygons, PLY_ASCII);
  EXPECT_EQ(Fixtures::readFile(path).rfind("ply\nformat ascii 1.0\n", 0), 0u);
  EXPECT_EQ(contents(), std::vector<std::string>{"mesh.ply"});
}

TEST(PlyMesh, TrianglesAreWrittenAsNativeBinaryIntPolygons) {
  std::vector<Korrin::SimplexIndex<2>> triangles(2);
  // The two triangles share the edge between vertices 1 and 2 and run along it in opposite
  // directions, so swapped or reordered corners would show in the comparison below.
  triangles[0][0] = 0, triangles[0][1] = 1, triangles[0][2] = 2;
  triangles[1][0] = 2, triangles[1][1] = 1, triangles[1][2] = 3;
  const std::vector<Vertex> vertices = RandomVertices(4, 3);
  const std::string path = PlyTest::TempPath();
  // No file type is passed, so this also checks the default, which the header below shows to be
  // binary.
  PLY::WriteTriangles(path, PositionNormal(), vertices, triangles);
  const std::string text = Fixtures::readFile(path + ".ply");
  EXPECT_EQ(text.rfind("ply\nformat binary_little_endian 1.0\n", 0), 0u);
  EXPECT_NE(text.find("property list int int vertex_indices\n"), std::string::npos);
  std::vector<Vertex> read;
  // The indices are written as int and read as unsigned, so the reader converts from the type in
  // the file to the type the caller asks for.
  std::vector<std::vector<unsigned>> polygons;
  EXPECT_EQ(PLY::ReadPolygons(path, PositionNormal(), read, polygons), PLY_BINARY_LE);
  EXPECT_EQ(polygons, (std::vector<std::vector<unsigned>>{{0, 1, 2}, {2, 1, 3}}));
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(SameBits(read[i], vertices[i]));
}

TEST(PlyMesh, FloatOnDiskReadsBackTheSameInAsciiAndBinary) {
  const VertexFactory::PositionFactory<double, 3> asFloat(VertexFactory::FLOAT);
  // Values chosen to strain the conversion to float: 0.1 and 1/3 are inexact, 1e-40 is subnormal
  // as a float, 3e38 is near the largest float of about 3.4e38, and 123456.789 becomes
  // 123456.7890625.
  std::vector<Korrin::Point<double, 3>> positions = {{0.1, 1.0 / 3.0, 1e-40}, {123456.789, -2.0, 3e38}};
  std::vector<std::vector<int>> polygons;
  std::vector<Korrin::Point<double, 3>> fromAscii, fromBinary;
  // The two calls must give different names, or the binary file would replace the ASCII one before
  // either is read.
  const std::string a = PlyTest::TempPath(), b = PlyTest::TempPath();
  PLY::WritePolygons(a, asFloat, positions, polygons, PLY_ASCII);
  PLY::WritePolygons(b, asFloat, positions, polygons, PLY_BINARY_LE);
  EXPECT_NE(Fixtures::readFile(a + ".ply").find("property float x\n"), std::string::npos);
  PLY::ReadPolygons(a, asFloat, fromAscii, polygons);
  PLY::ReadPolygons(b, asFloat, fromBinary, polygons);
  for (size_t i = 0; i < 2; ++i)
    for (unsigned d = 0; d < 3; ++d) {
      // Precision is lost once, on the way to disk, so the expected value is the original rounded
      // to float and widened again. The ASCII result must match it exactly, which requires enough
      // digits in the text to identify each float.
      EXPECT_EQ(fromBinary[i][d], static_cast<double>(static_cast<float>(positions[i][d])));
      EXPECT_EQ(fromAscii[i][d], fromBinary[i][d]);
    }
}

}  // namespace
