// The OVM reader and the polyhedral mesh built from what it reads.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CellFixtures.h"
#include "Korrin/PolyhedronMesh.h"  // first: the header compiles alone

namespace {

using namespace CellFixtures;
using Korrin::SimplexIndex;

// Receives the three outputs of Mesh::ReadOVM. A polyhedron is a list of pairs: a face index and a
// flag that is true when the face is used in its stored direction, false when reversed.
struct OvmContents {
  Polyhedra polyhedra;
  Faces faces;
  std::vector<Point3> vertices;
};

// For well-formed files only: on an input error the overload that takes a path reports and ends
// the process with status 1. Tests of bad input use readStream, or call this inside EXPECT_EXIT.
OvmContents readFile(const std::string& path) {
  OvmContents c;
  Mesh::ReadOVM(path, c.polyhedra, c.faces, c.vertices);
  return c;
}

using Oriented = std::vector<std::pair<unsigned int, bool>>;

TEST(OvmReader, ReadsTheTetrahedron) {
  const OvmContents c = readFile(dataPath("tetrahedron.ovm"));
  ASSERT_EQ(c.vertices.size(), 4u);
  EXPECT_EQ(c.vertices[3], Point3(0., 0., 1.));
  // Each face is a loop of vertex numbers, already resolved from the half-edges in the file.
  EXPECT_EQ(c.faces, (Faces{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}));
  EXPECT_EQ(c.polyhedra, (Polyhedra{Oriented{{0, true}, {1, true}, {2, true}, {3, true}}}));
}

TEST(OvmReader, ReadsTheCube) {
  const OvmContents c = readFile(dataPath("cube.ovm"));
  EXPECT_EQ(c.vertices, cubeVertices());
  EXPECT_EQ(c.faces, cubeFaces());
  ASSERT_EQ(c.polyhedra.size(), 1u);
  EXPECT_EQ(c.polyhedra[0].size(), 6u);

  const Mesh mesh(c.polyhedra, c.faces);
  // Every vertex is used here, so compact and input numbers agree.
  EXPECT_EQ(mesh.vertices, (std::vector<unsigned int>{0, 1, 2, 3, 4, 5, 6, 7}));
  const Meshes::SimplexRefinablePolyhedron cell =
      mesh.simplexRefinablePolyhedron(0, mesh.fullVertexPositionFunction(positionsOf<3>(c.vertices), true));
  EXPECT_EQ(cell.size(), 24u);
  // Face 0 starts with corners 0 and 2; its centre is 8 + 0 and the cell centre is 8 + 6 + 0 = 14.
  EXPECT_EQ(cell[0], (SimplexIndex<3>{{0, 2, 8, 14}}));
}

TEST(OvmReader, TwoCubesShareOneFaceWithOppositeOrientations) {
  const OvmContents c = readFile(dataPath("two-cubes.ovm"));
  // The cubes share four vertices and one face: 8 + 8 - 4 = 12 vertices and 6 + 6 - 1 = 11 faces.
  ASSERT_EQ(c.vertices.size(), 12u);
  ASSERT_EQ(c.faces.size(), 11u);
  EXPECT_EQ(c.faces[5], (std::vector<unsigned int>{1, 3, 7, 5}));
  EXPECT_EQ(c.faces[6], (std::vector<unsigned int>{1, 3, 9, 8}));
  ASSERT_EQ(c.polyhedra.size(), 2u);
  EXPECT_EQ(c.polyhedra[0][5], std::make_pair(5u, true));
  // Both cells refer to the same face 5 and differ only in the flag. The face is stored once, so
  // its centre exists once too.
  EXPECT_EQ(c.polyhedra[1][0], std::make_pair(5u, false));

  const Mesh mesh(c.polyhedra, c.faces);
  // A false flag reverses the whole loop: 1, 3, 7, 5 becomes 5, 7, 3, 1. It starts at the old last
  // corner, not at the old first one.
  EXPECT_EQ(mesh.polyhedronFaces(1)[0], (std::vector<unsigned int>{5, 7, 3, 1}));
  EXPECT_EQ(mesh.polyhedronFaces(0)[5], (std::vector<unsigned int>{1, 3, 7, 5}));

  // The shared face has one centre index, nV + 5, in both cells; the cell centres follow the faces.
  const Positions3 positions = mesh.fullVertexPositionFunction(positionsOf<3>(c.vertices), true);
  const Meshes::SimplexRefinablePolyhedron first = mesh.simplexRefinablePolyhedron(0, positions);
  const Meshes::SimplexRefinablePolyhedron second = mesh.simplexRefinablePolyhedron(1, positions);
  EXPECT_EQ(first.face(5).centerIndex(), 12u + 5);
  EXPECT_EQ(second.face(0).centerIndex(), 12u + 5);
  EXPECT_EQ(first.centerIndex(), 12u + 11 + 0);
  EXPECT_EQ(second.centerIndex(), 12u + 11 + 1);
  // The reversed face gives its triangles with their first two corners swapped.
  EXPECT_EQ(second.face(0)[0], (SimplexIndex<2>{{5, 7, 17}}));
  // Equal triangle numbers do not mean the same triangle on both sides. The stored face has the
  // edges (1,3), (3,7), (7,5), (5,1), so triangle 0 of the reversed face, (5, 7), is triangle 2 of
  // the stored one turned round.
  EXPECT_EQ(first.face(5)[0], (SimplexIndex<2>{{1, 3, 17}}));
  // Cell centres follow 12 vertices and 11 faces: 12 + 11 = 23 for the first cell, 24 for the
  // second.
  const Point3 c0 = positions(23), c1 = positions(24);
  EXPECT_NEAR(Korrin::Length(c0 - Point3(0.5, 0.5, 0.5)), 0., 1e-14);
  EXPECT_NEAR(Korrin::Length(c1 - Point3(1.5, 0.5, 0.5)), 0., 1e-14);
}

TEST(OvmReader, AnUnusedVertexIsDroppedFromTheCompactNumbering) {
  const OvmContents c = readFile(dataPath("unused-vertex.ovm"));
  ASSERT_EQ(c.vertices.size(), 5u);
  // The reader keeps the numbers of the file; vertex 2 occurs in no face. Renumbering is left to
  // the mesh.
  EXPECT_EQ(c.faces, (Faces{{0, 3, 1}, {0, 1, 4}, {1, 3, 4}, {0, 4, 3}}));

  const Mesh mesh(c.polyhedra, c.faces);
  EXPECT_EQ(mesh.vertices, (std::vector<unsigned int>{0, 1, 3, 4}));
  // Input vertices 0, 1, 3, 4 become 0, 1, 2, 3, so the loop (0, 3, 1) is kept as (0, 2, 1).
  EXPECT_EQ(mesh.faces, (Faces{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}));
  // face() translates back to input numbers, unlike the faces member, which holds compact ones.
  // Mixing the two would go unnoticed on a mesh that uses all its vertices.
  EXPECT_EQ(mesh.face(0), (std::vector<unsigned int>{0, 3, 1}));

  // The position function given here takes input numbers; the one returned takes compact ones,
  // followed by the face and cell centres.
  const Positions3 positions = mesh.fullVertexPositionFunction(positionsOf<3>(c.vertices), false);
  EXPECT_EQ(positions(2), c.vertices[3]);  // compact vertex 2 is input vertex 3
  const Meshes::SimplexRefinablePolyhedron cell = mesh.simplexRefinablePolyhedron(0, positions);
  EXPECT_EQ(cell[0], (SimplexIndex<3>{{0, 2, 4, 8}}));  // corners compact, centres 4 + f and 4 + 4 + 0
  // Boundary centre of the triangle (0,0,0), (0,1,0), (1,0,0): its perimeter-weighted edge midpoints.
  const double s = std::sqrt(2.);
  const Point3 expected = (Point3(0., 0.5, 0.) + Point3(0.5, 0.5, 0.) * s + Point3(0.5, 0., 0.)) / (2 + s);
  EXPECT_NEAR(Korrin::Length(positions(4) - expected), 0., 1e-15);
  for (unsigned i = 0; i < cell.size(); ++i)
    for (unsigned k = 0; k < 4; ++k) EXPECT_LT(cell[i][k], 9u);
}

// The compact numbering is the rank of each used vertex, whether the numbers are dense (numbered through a
// table over their range) or spread far wider than their count (sorted and searched).
TEST(PolyhedronMesh, CompactNumbersAreTheRanksOfTheUsedVerticesDenseOrSpread) {
  // The used numbers are 0, 1, 3 and 4 times the spread. With 1 they nearly fill their range; with
  // 100000 four numbers cover a range of 400001. The multiple 2 is left out, so even the dense
  // case has a gap.
  for (const unsigned spread : {1u, 7u, 100000u}) {
    const Faces given = {{0, 3 * spread, spread},
                         {0, spread, 4 * spread},
                         {spread, 3 * spread, 4 * spread},
                         {0, 4 * spread, 3 * spread}};
    const Mesh mesh(Polyhedra{{{0, true}, {1, true}, {2, true}, {3, true}}}, given);
    SCOPED_TRACE(spread);
    EXPECT_EQ(mesh.vertices, (std::vector<unsigned int>{0, spread, 3 * spread, 4 * spread}));
    // The expected faces do not depend on the spread, because scaling the numbers keeps their
    // order and so their ranks.
    EXPECT_EQ(mesh.faces, (Faces{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}));
  }
}

// The reader's core on a stream: the message of the input error it throws, empty when the text reads.
std::string readStream(std::istream& stream, OvmContents& c) {
  // Only InputError is turned into text; another exception would escape and fail the test. The
  // message has no file name, which the overload for paths adds to its report.
  try {
    Mesh::ReadOVM(stream, c.polyhedra, c.faces, c.vertices);
  } catch (const Korrin::InputError& e) {
    return e.message();
  }
  return "";
}

TEST(OvmReader, DecodesHalfEdgesAndHalfFaces) {
  // Edges 0 = (0,1), 1 = (1,2), 2 = (2,0): half-edge 2e starts at the first vertex of edge e, 2e+1 at
  // its second. Half-face 2f is face f as stored, 2f+1 reversed.
  std::istringstream stream(
      "OVM ASCII\nVertices 3\n0 0 0\n1 0 0\n0 1 0\nEdges 3\n0 1\n1 2\n2 0\n"
      "Faces 2\n3 0 2 4\n3 5 3 1\nPolyhedra 1\n2 0 3\n");
  OvmContents c;
  ASSERT_EQ(readStream(stream, c), "");
  // The second face lists half-edges 5, 3, 1. They start at the second vertices of edges 2, 1 and
  // 0, which are 0, 2 and 1.
  EXPECT_EQ(c.faces, (Faces{{0, 1, 2}, {0, 2, 1}}));
  // Half-face 0 is face 0 as stored; half-face 3 = 2 * 1 + 1 is face 1 reversed.
  EXPECT_EQ(c.polyhedra, (Polyhedra{Oriented{{0, true}, {1, false}}}));
  const Mesh mesh(c.polyhedra, c.faces);
  // Face 1 is stored as 0, 2, 1, so its reversed loop reads 1, 2, 0.
  EXPECT_EQ(mesh.polyhedronFaces(0), (Faces{{0, 1, 2}, {1, 2, 0}}));
}

TEST(OvmReader, ReadsFromANonSeekableStream) {
  // A stream that cannot tell its size is read without the size bound on counts.
  struct ForwardOnly : std::stringbuf {
    using std::stringbuf::stringbuf;
    // tellg and seekg with an offset end up here, and -1 is the standard's sign of failure, so the
    // reader cannot find out how many bytes are left.
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
  };
  std::ifstream file(dataPath("cube.ovm"));
  std::stringstream text;
  text << file.rdbuf();
  // Holds its own copy of the text and must outlive the stream, which only keeps a pointer to it.
  ForwardOnly buffer(text.str());
  std::istream stream(&buffer);
  OvmContents c;
  ASSERT_EQ(readStream(stream, c), "");
  EXPECT_EQ(c.faces, cubeFaces());
}

TEST(OvmReader, HugeCountsOnANonSeekableStreamAllocateNothingAhead) {
  // Without the size bound a corrupt count must not be turned into a reservation: the reader fails on
  // the first missing item instead of asking for tens of gigabytes.
  struct ForwardOnly : std::stringbuf {
    using std::stringbuf::stringbuf;
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
  };
  // Each text holds one complete item, so the reader gets through item 0 and stops in item 1. On a
  // seekable stream the first text is refused at the count already, with the number of bytes that
  // follow.
  const std::pair<std::string, std::string> cases[] = {
      {"OVM ASCII\nVertices\n2000000000\n0 0 0\n", "The file is truncated: it ends in vertex 1"},
      {"OVM ASCII\nVertices\n1\n0 0 0\nEdges\n2000000000\n0 0\n", "The file is truncated: it ends in edge 1"},
  };
  for (const auto& [text, message] : cases) {
    ForwardOnly buffer(text);
    std::istream stream(&buffer);
    OvmContents c;
    EXPECT_EQ(readStream(stream, c), message);
    // One vertex was read at most, so a large capacity could only come from reserving by the
    // announced count.
    EXPECT_LT(c.vertices.capacity(), 1000u);
  }
}

TEST(PolyhedronMesh, SelfMoveAssignmentKeepsTheMesh) {
  Mesh mesh = meshOf(cube());
  // The reference makes the next line a self-move that compilers do not recognise and warn about.
  Mesh& alias = mesh;
  mesh = std::move(alias);
  // An assignment that releases its own contents before taking over the source's would leave
  // nothing here.
  EXPECT_EQ(mesh.faces.size(), 6u);
  EXPECT_EQ(mesh.vertices.size(), 8u);
  Mesh other;
  // A guard against self-assignment must still let an ordinary move carry the contents over.
  other = std::move(mesh);
  EXPECT_EQ(other.polyhedra.size(), 1u);
}

// The reader takes its numbers from the stream's buffer itself: value and stream state as `>>` leaves them,
// for every kind of token (signs, bounds, overflow, junk after digits, the stream ending inside a number).
template <class T>
void expectIntegerAsTheStreamReadsIt(const std::string& text) {
  // Two streams over the same text advance in step, so a difference in how much one read consumes
  // also shows in the next read.
  std::istringstream ours(text), theirs(text);
  T a = 0, b = 0;
  for (int read = 0; read < 3; ++read) {
    const bool ok = Meshes::_ovm::readInteger(ours, a);
    theirs >> b;
    SCOPED_TRACE("\"" + text + "\", number " + std::to_string(read));
    ASSERT_EQ(ok, !theirs.fail());
    // The end flag depends on what follows the digits: reading 56 at the end of "12 34 56" sets
    // it, reading 5 from "5\n" does not, because the newline stops the number first.
    EXPECT_EQ(ours.eof(), theirs.eof());
    // A failed stream stays failed, and the value it leaves is not compared.
    if (!ok) break;
    EXPECT_EQ(a, b);
  }
}

TEST(OvmReaderNumbers, IntegersAndTokensReadAsTheStreamReadsThem) {
  const std::vector<std::string> texts = {"12 34 56",
                                          " \t\n 7\r\v\f8 9 ",
                                          "-5 +6 -0",
                                          "",
                                          "   ",
                                          "-",
                                          "+ 3",
                                          "- 3",
                                          "12abc",
                                          "abc",
                                          "0012 -007",
                                          "3.5 2",
                                          "2147483647 -2147483648",
                                          "2147483648",
                                          "-2147483649",
                                          "9223372036854775807 -9223372036854775808",
                                          "9223372036854775808",
                                          "-9223372036854775809",
                                          "99999999999999999999999 1",
                                          "1 2",
                                          "5\n",
                                          "\xe2\x80\x83 4"};
  for (const std::string& text : texts) {
    expectIntegerAsTheStreamReadsIt<int>(text);
    // The same texts hit different limits in the two types: 2147483648 overflows int but fits long
    // long, while 9223372036854775808 overflows both.
    expectIntegerAsTheStreamReadsIt<long long>(text);
  }
  for (const char* text : {"a bc\td", "  x", "", " \n", "last"}) {
    std::istringstream ours(text), theirs(text);
    std::string a, b;
    // The longest text has three tokens, so the fourth read covers the failure after the last one.
    for (int read = 0; read < 4; ++read) {
      const bool ok = Meshes::_ovm::readToken(ours, a);
      theirs >> b;
      ASSERT_EQ(ok, !theirs.fail()) << text;
      EXPECT_EQ(ours.eof(), theirs.eof()) << text;
      if (!ok) break;
      EXPECT_EQ(a, b);
    }
  }
}

// ----- Malformed files -----

struct BadFile {
  // Becomes part of the test's name, so it must be unique in the list and made of characters that
  // gtest accepts there.
  const char* name;
  // The whole input, from the magic word on.
  std::string text;
  std::string message;  // the last line of the report
};

// One triangle: three vertices and three edges, with half-edges 0 to 5, where 0 2 4 runs round it.
// The last edge line, "2 0\n", is four characters long; the cases on edge vertices cut exactly
// these off and append their own line, so a change here must keep that length.
const std::string kHeader = "OVM ASCII\nVertices\n3\n0 0 0\n1 0 0\n0 1 0\nEdges\n3\n0 1\n1 2\n2 0\n";

// The byte counts in the messages start right after the number: behind 2000000000 follow a newline
// and "0 0 0\n", together 7 bytes; behind 1000000 a newline and "3 0 2 4\n", together 9. Truncated
// lists end in blanks, so bytes still follow and the report names the missing item, not the count.
std::vector<BadFile> badFiles() {
  // The connection cases follow from kHeader. In 0 4 2, half-edge 0 runs from 0 to 1, but 4 starts
  // at vertex 2. In 0 2 the loop runs 0, 1, 2 and never returns to 0. Faces of size 0 are read
  // without complaint; only a polyhedron that uses one is rejected, and the first such polyhedron
  // is the one reported.
  return {
      {"Empty", "", "The file is empty"},
      {"OnlyWhiteSpace", " \n\t\n", "The file is empty"},
      {"LowerCaseMagic", "ovm ASCII\n", "Failed to parse 'OVM'"},
      {"NotAscii", "OVM BINARY\n", "Failed to parse 'ASCII'"},
      {"NoVertices", "OVM ASCII\nVerts 3\n", "Failed to parse 'Vertices'"},
      {"NoVertexCount", "OVM ASCII\nVertices\n", "The file is truncated: it ends in vertex count"},
      {"VertexCountNotANumber", "OVM ASCII\nVertices\nthree\n", "Failed to parse vertex count"},
      {"NegativeVertexCount", "OVM ASCII\nVertices\n-3\n", "Bad vertex count: -3"},
      {"HugeVertexCount", "OVM ASCII\nVertices\n2000000000\n0 0 0\n",
       "The file is truncated: it announces 2000000000 vertices but only 7 bytes follow"},
      // A count that ends the file bounds its items by the nothing that follows, not by a stream position.
      {"VertexCountEndsTheFile", "OVM ASCII\nVertices\n222222222",
       "The file is truncated: it announces 222222222 vertices but only 0 bytes follow"},
      {"FaceCountEndsTheFile", kHeader + "Faces\n99999999",
       "The file is truncated: it announces 99999999 faces but only 0 bytes follow"},
      {"VertexCountOverflowsInt", "OVM ASCII\nVertices\n99999999999\n", "Failed to parse vertex count"},
      {"TruncatedVertexList", "OVM ASCII\nVertices\n2\n0 0 0\n1 0     \n",
       "The file is truncated: it ends in vertex 1"},
      {"VertexCoordinateNotANumber", "OVM ASCII\nVertices\n1\n0 zero 0\nEdges 0\n", "Failed to parse vertex 0"},
      {"NanCoordinate", "OVM ASCII\nVertices\n2\n0 0 0\n1 nan 0\nEdges 0\n",
       "Vertex 1 has a non-finite coordinate: nan"},
      {"InfCoordinate", "OVM ASCII\nVertices\n1\n-inf 0 0\nEdges 0\n", "Vertex 0 has a non-finite coordinate: -inf"},
      {"CoordinateBeyondDouble", "OVM ASCII\nVertices\n1\n0 0 1e999\nEdges 0\n",
       "Vertex 0 has a non-finite coordinate: 1e999"},
      {"NoEdges", "OVM ASCII\nVertices\n1\n0 0 0\nFaces 0\n", "Could not find 'Edges'"},
      {"NegativeEdgeCount", "OVM ASCII\nVertices\n1\n0 0 0\nEdges\n-1\n", "Bad edge count: -1"},
      {"TruncatedEdgeList", "OVM ASCII\nVertices\n2\n0 0 0\n1 1 1\nEdges\n2\n0 1\n1     \n",
       "The file is truncated: it ends in edge 1"},
      {"EdgeVertexOutOfRange", kHeader.substr(0, kHeader.size() - 4) + "2 3\nFaces 0\nPolyhedra 0\n",
       "Bad vertex index in edge 2: 3 (vertex count 3)"},
      {"NegativeEdgeVertex", kHeader.substr(0, kHeader.size() - 4) + "-1 0\nFaces 0\nPolyhedra 0\n",
       "Bad vertex index in edge 2: -1 (vertex count 3)"},
      {"NoFaces", kHeader + "Polyhedra 0\n", "Could not find 'Faces'"},
      {"NegativeFaceCount", kHeader + "Faces\n-2\n", "Bad face count: -2"},
      {"HugeFaceCount", kHeader + "Faces\n1000000\n3 0 2 4\n",
       "The file is truncated: it announces 1000000 faces but only 9 bytes follow"},
      {"NegativeFaceSize", kHeader + "Faces\n1\n-3 0 2 4\n", "Bad size of face 0: -3"},
      {"HugeFaceSize", kHeader + "Faces\n1\n100000 0 2 4\n", "The file is truncated: face 0 announces 100000 corners"},
      {"TruncatedFace", kHeader + "Faces\n1\n3 0 2          \n",
       "The file is truncated: it ends in half-edge 2 of face 0"},
      {"HalfEdgeNotANumber", kHeader + "Faces\n1\n3 0 x 4\n", "Failed to parse half-edge 1 of face 0"},
      {"HalfEdgeOutOfRange", kHeader + "Faces\n1\n3 0 2 6\nPolyhedra 0\n",
       "Bad half-edge index in face 0: 6 (edge count 3)"},
      {"NegativeHalfEdge", kHeader + "Faces\n1\n3 0 -2 4\nPolyhedra 0\n",
       "Bad half-edge index in face 0: -2 (edge count 3)"},
      {"NoPolyhedra", kHeader + "Faces\n1\n3 0 2 4\n", "Could not find 'Polyhedra'"},
      {"NegativePolyhedronCount", kHeader + "Faces\n1\n3 0 2 4\nPolyhedra\n-1\n", "Bad polyhedron count: -1"},
      {"NegativePolyhedronSize", kHeader + "Faces\n1\n3 0 2 4\nPolyhedra\n1\n-1 0\n", "Bad size of polyhedron 0: -1"},
      {"TruncatedPolyhedron", kHeader + "Faces\n1\n3 0 2 4\nPolyhedra\n1\n2 0      \n",
       "The file is truncated: it ends in half-face 1 of polyhedron 0"},
      {"HalfFaceOutOfRange", kHeader + "Faces\n1\n3 0 2 4\nPolyhedra\n1\n2 0 2\n",
       "Bad half-face index in polyhedron 0: 2 (face count 1)"},
      {"HalfFaceFractional", kHeader + "Faces\n1\n3 0 2 4\nPolyhedra\n1\n2 0.5 1\n",
       "Failed to parse half-face 1 of polyhedron 0"},
      // Each half-edge of a face must start where the one before ends, the first where the last ends.
      {"HalfEdgesDoNotConnect", kHeader + "Faces\n1\n3 0 4 2\nPolyhedra 0\n",
       "Half-edges of face 0 do not connect: 0 ends at vertex 1, 4 starts at vertex 2"},
      {"HalfEdgesDoNotClose", kHeader + "Faces\n1\n2 0 2\nPolyhedra 0\n",
       "Half-edges of face 0 do not connect: 2 ends at vertex 2, the first starts at vertex 0"},
      // A cell without corners would silently vanish from the mesh.
      {"PolyhedronWithoutFaces", kHeader + "Faces\n1\n3 0 2 4\nPolyhedra\n1\n0\n", "Polyhedron 0 has no faces"},
      {"PolyhedronOfEmptyFaces", kHeader + "Faces\n2\n0\n0\nPolyhedra\n2\n2 0 2\n1 3\n",
       "Polyhedron 0 has a face without corners"},
  };
}

class OvmReaderRejects : public ::testing::TestWithParam<BadFile> {};

TEST_P(OvmReaderRejects, StreamWithItsMessage) {
  std::istringstream stream(GetParam().text);
  OvmContents c;
  ::testing::internal::CaptureStdout();
  // The exception is caught inside readStream, so the capture is always ended by the next line.
  // gtest allows only one capture of standard output at a time, and one left open would break
  // later tests.
  const std::string error = readStream(stream, c);
  ::testing::internal::GetCapturedStdout();
  // Compares the whole message, so numbers and item names are checked along with the wording.
  EXPECT_EQ(error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(MalformedFiles, OvmReaderRejects, ::testing::ValuesIn(badFiles()),
                         [](const ::testing::TestParamInfo<BadFile>& testInfo) { return testInfo.param.name; });

// The text as a regular expression that matches it literally.
std::string literal(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    // Puts a backslash before each character with a meaning in a regular expression: "(edge count
    // 3)" becomes "\(edge count 3\)". Unescaped, the parentheses would form a group and not match
    // themselves.
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// gtest runs suites whose names end in DeathTest before the others, so the suffix is more than a
// label.
class OvmReaderDeathTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(OvmReaderDeathTest, FileEndsWithStatusOneAndItsReport) {
  // In this style the child process starts the test program anew and runs this test from its
  // beginning, rather than continuing from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this line as well and may get another path, so the pattern below fixes only the
  // ending .ovm.
  const std::string path = writeTemp(GetParam().text);
  // Matched against standard error. The report has one line naming the class, an indented one
  // naming the function, and the message indented by eight blanks with the file in parentheses
  // after it.
  EXPECT_EXIT(readFile(path), ::testing::ExitedWithCode(1),
              "\\[ERROR\\] .*PolyhedronMesh.*\n +.*ReadOVM.*\n {8}" + literal(GetParam().message) +
                  " \\(file [^\n]*\\.ovm\\)\n");
}

// The same list as for the streams: both overloads must give the same message, one by throwing and
// the other by ending the process.
INSTANTIATE_TEST_SUITE_P(MalformedFiles, OvmReaderDeathTest, ::testing::ValuesIn(badFiles()),
                         [](const ::testing::TestParamInfo<BadFile>& testInfo) { return testInfo.param.name; });

// Standard output belongs to the programs' results: a missing keyword is said in the report alone.
TEST(OvmReaderMessages, MissingKeywordWritesNothingOnStandardOutput) {
  // The first text fails at the very first keyword. The second passes every section with a count
  // of zero and fails only at the missing Polyhedra.
  for (const char* text : {"ovm ASCII\n", "OVM ASCII\nVertices 0\nEdges 0\nFaces 0\n"}) {
    SCOPED_TRACE(text);
    std::istringstream stream(text);
    OvmContents c;
    ::testing::internal::CaptureStdout();
    // EXPECT, not ASSERT: a return at this point would leave the capture open.
    EXPECT_NE(readStream(stream, c), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}

TEST(OvmReaderFileDeathTest, DirectoryIsNamedAsADirectory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A file stream can open a directory on some platforms and fail only when reading, so a
  // directory needs its own check to get this report instead of one about an empty file.
  const std::string dir = Fixtures::ProgramFolder();
  EXPECT_EXIT(
      readFile(dir), ::testing::ExitedWithCode(1),
      "\\[ERROR\\].*\n.*ReadOVM\n {8}Could not open file for reading: " + literal(dir) + " \\(a directory\\)\n");
}

TEST(OvmReaderFileDeathTest, UnreadableFileEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The path is already part of the message, so no "(file ...)" follows it here. The pattern
  // demands the line break directly after the path, which also excludes the remark about a
  // directory.
  EXPECT_EXIT(readFile("/nonexistent/mesh.ovm"), ::testing::ExitedWithCode(1),
              "\\[ERROR\\].*\n.*\n {8}Could not open file for reading: /nonexistent/mesh.ovm\n");
}

}  // namespace
