// Bodies of PolyhedronMesh.h; included at its end.

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale>
#include <type_traits>

namespace Meshes {

// ---------------------------------------------------------------------------------------------------------
// Centres

template <unsigned P>
Korrin::Point<double, P> BoundaryPolygonCenter(const std::vector<unsigned int>& corners,
                                               const std::function<Korrin::Point<double, P>(unsigned int)>& positions,
                                               CenterStatus& status) {
  using Point = Korrin::Point<double, P>;
  const size_t n = corners.size();
  if (n == 0) {
    status = CenterStatus::NoCorners;
    return Point();
  }
  const Point first = positions(corners[0]);
  Point prev = first, sum;
  double length = 0;
  for (size_t i = 1; i <= n; ++i) {
    const Point cur = i < n ? positions(corners[i]) : first;
    const double l = Point::Length(cur - prev);
    sum += (prev + cur) * l / 2.;
    length += l;
    prev = cur;
  }
  // Dividing by a zero perimeter would give a centre that is not finite.
  if (length == 0) {
    status = CenterStatus::ZeroSize;
    return Point();
  }
  status = CenterStatus::Success;
  return sum * (1. / length);
}

template <unsigned P>
Korrin::Point<double, P> BoundaryPolygonCenter(const std::vector<unsigned int>& corners,
                                               const std::function<Korrin::Point<double, P>(unsigned int)>& positions) {
  CenterStatus status;
  const Korrin::Point<double, P> center = BoundaryPolygonCenter(corners, positions, status);
  if (status == CenterStatus::NoCorners) KORRIN_ERROR_OUT("Polygon without corners");
  if (status == CenterStatus::ZeroSize) KORRIN_ERROR_OUT("Polygon of zero perimeter");
  return center;
}

template <unsigned P>
Korrin::Point<double, P> LeastSquaresPolygonCenter(
    const std::vector<unsigned int>& corners, const std::function<Korrin::Point<double, P>(unsigned int)>& positions,
    CenterStatus& status) {
  using Point = Korrin::Point<double, P>;
  const size_t n = corners.size();
  if (n == 0) {
    status = CenterStatus::NoCorners;
    return Point();
  }
  std::vector<Point> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = positions(corners[i]);
  Korrin::SquareMatrix<double, P> A;
  Point b;
  for (size_t i = 0; i < n; ++i) {
    const Point d = p[(i + 1) % n] - p[i];
    const double dd = Point::SquareNorm(d);
    Korrin::SquareMatrix<double, P> Ai;
    for (unsigned c = 0; c < P; ++c)
      for (unsigned r = 0; r < P; ++r) Ai(c, r) = (c == r ? dd : 0.) - d[r] * d[c];
    A += Ai;
    b += Ai * p[i];
  }
  status = CenterStatus::Success;
  return A.inverse() * b;
}

template <unsigned P>
Korrin::Point<double, P> LeastSquaresPolygonCenter(
    const std::vector<unsigned int>& corners, const std::function<Korrin::Point<double, P>(unsigned int)>& positions) {
  CenterStatus status;
  const Korrin::Point<double, P> center = LeastSquaresPolygonCenter(corners, positions, status);
  if (status == CenterStatus::NoCorners) KORRIN_ERROR_OUT("Polygon without corners");
  return center;
}

namespace _centers {
// Walks the fan triangles (c_j, w_k, w_(k+1 mod m)) of every face, calling triangle(c, e1, e2, p1, p2) with
// e1 = p1 - c and e2 = p2 - c. Returns false, without a call, if some face has no corners.
template <class Triangle>
bool forEachFanTriangle(const std::vector<std::vector<unsigned int>>& faces,
                        const std::function<Korrin::Point<double, 3>(unsigned int)>& positions,
                        const std::function<Korrin::Point<double, 3>(unsigned int)>& faceCenter, Triangle&& triangle) {
  using Point = Korrin::Point<double, 3>;
  for (const std::vector<unsigned int>& face : faces)
    if (face.empty()) return false;
  std::vector<Point> p;
  for (size_t j = 0; j < faces.size(); ++j) {
    const std::vector<unsigned int>& face = faces[j];
    const size_t m = face.size();
    p.resize(m);
    for (size_t k = 0; k < m; ++k) p[k] = positions(face[k]);
    const Point c = faceCenter(static_cast<unsigned int>(j));
    Point e1 = p[0] - c;
    for (size_t k = 1; k <= m; ++k) {
      const Point e2 = p[k % m] - c;
      triangle(c, e1, e2, p[k - 1], p[k % m]);
      e1 = e2;
    }
  }
  return true;
}
}  // namespace _centers

inline Korrin::Point<double, 3> BoundaryPolyhedronCenter(
    const std::vector<std::vector<unsigned int>>& faces,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& positions,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& faceCenter, CenterStatus& status) {
  using Point = Korrin::Point<double, 3>;
  Point sum;
  double weight = 0;
  const bool ok = _centers::forEachFanTriangle(
      faces, positions, faceCenter,
      [&](const Point& c, const Point& e1, const Point& e2, const Point& p1, const Point& p2) {
        const double d = Point::Dot(e1, e2);
        // |e1 x e2|; rounding can make the difference slightly negative for a flat fan triangle, whose
        // weight is zero, not NaN.
        const double w = std::sqrt(std::max(0., Point::SquareNorm(e1) * Point::SquareNorm(e2) - d * d));
        sum += (c + p1 + p2) * w * (1. / 3);
        weight += w;
      });
  if (!ok) {
    status = CenterStatus::NoCorners;
    return Point();
  }
  // Dividing by a zero area would give a centre that is not finite.
  if (weight == 0) {
    status = CenterStatus::ZeroSize;
    return Point();
  }
  status = CenterStatus::Success;
  return sum * (1. / weight);
}

inline Korrin::Point<double, 3> BoundaryPolyhedronCenter(
    const std::vector<std::vector<unsigned int>>& faces,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& positions,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& faceCenter) {
  CenterStatus status;
  const Korrin::Point<double, 3> center = BoundaryPolyhedronCenter(faces, positions, faceCenter, status);
  if (status == CenterStatus::NoCorners) KORRIN_ERROR_OUT("Polyhedron with a face without corners");
  if (status == CenterStatus::ZeroSize) KORRIN_ERROR_OUT("Polyhedron of zero area");
  return center;
}

inline Korrin::Point<double, 3> LeastSquaresPolyhedronCenter(
    const std::vector<std::vector<unsigned int>>& faces,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& positions,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& faceCenter, CenterStatus& status) {
  using Point = Korrin::Point<double, 3>;
  Korrin::SquareMatrix<double, 3> A;
  Point b;
  const bool ok = _centers::forEachFanTriangle(
      faces, positions, faceCenter, [&](const Point& c, const Point& e1, const Point& e2, const Point&, const Point&) {
        // M = N N^T for N = e1 x e2, written in the edge vectors.
        const double n1 = Point::SquareNorm(e1), n2 = Point::SquareNorm(e2), d = Point::Dot(e1, e2);
        const double s = n1 * n2 - d * d;
        Korrin::SquareMatrix<double, 3> M;
        for (unsigned col = 0; col < 3; ++col)
          for (unsigned r = 0; r < 3; ++r)
            M(col, r) = (col == r ? s : 0.) - n2 * e1[r] * e1[col] - n1 * e2[r] * e2[col] +
                        d * (e1[r] * e2[col] + e2[r] * e1[col]);
        A += M;
        b += M * c;
      });
  if (!ok) {
    status = CenterStatus::NoCorners;
    return Point();
  }
  status = CenterStatus::Success;
  return A.inverse() * b;
}

inline Korrin::Point<double, 3> LeastSquaresPolyhedronCenter(
    const std::vector<std::vector<unsigned int>>& faces,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& positions,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& faceCenter) {
  CenterStatus status;
  const Korrin::Point<double, 3> center = LeastSquaresPolyhedronCenter(faces, positions, faceCenter, status);
  if (status == CenterStatus::NoCorners) KORRIN_ERROR_OUT("Polyhedron with a face without corners");
  return center;
}

// ---------------------------------------------------------------------------------------------------------
// The mesh

template <class Index>
PolyhedronMesh<Index>::PolyhedronMesh(const std::vector<Polyhedron>& polyhedra_,
                                      const std::vector<std::vector<Index>>& faces_)
    : polyhedra(polyhedra_) {
  size_t corners = 0;
  Index high = 0;
  for (const std::vector<Index>& f : faces_) {
    corners += f.size();
    for (Index v : f) high = std::max(high, v);
  }
  faces.resize(faces_.size());
  // A file's vertex numbers are dense: where they span at most a few times their count, the used ones are
  // marked in a table over the range and numbered in one pass; otherwise they are sorted and searched.
  // Either way the compact numbers are the ranks of the used vertices.
  if (corners > 0 && static_cast<size_t>(high) <= 4 * corners + 1024) {
    constexpr Index Unused = std::numeric_limits<Index>::max();
    std::vector<Index> number(static_cast<size_t>(high) + 1, Unused);
    for (const std::vector<Index>& f : faces_)
      for (Index v : f) number[v] = 0;
    for (size_t v = 0; v < number.size(); ++v)
      if (number[v] != Unused) {
        number[v] = static_cast<Index>(vertices.size());
        vertices.push_back(static_cast<Index>(v));
      }
    vertices.shrink_to_fit();
    for (size_t f = 0; f < faces_.size(); ++f) {
      faces[f].resize(faces_[f].size());
      for (size_t i = 0; i < faces_[f].size(); ++i) faces[f][i] = number[faces_[f][i]];
    }
    return;
  }
  vertices.reserve(corners);
  for (const std::vector<Index>& f : faces_) vertices.insert(vertices.end(), f.begin(), f.end());
  std::sort(vertices.begin(), vertices.end());
  vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
  vertices.shrink_to_fit();
  for (size_t f = 0; f < faces_.size(); ++f) {
    faces[f].resize(faces_[f].size());
    for (size_t i = 0; i < faces_[f].size(); ++i)
      faces[f][i] =
          static_cast<Index>(std::lower_bound(vertices.begin(), vertices.end(), faces_[f][i]) - vertices.begin());
  }
}

template <class Index>
std::vector<Index> PolyhedronMesh<Index>::face(unsigned int f) const {
  std::vector<Index> corners(faces[f].size());
  for (size_t i = 0; i < corners.size(); ++i) corners[i] = vertices[faces[f][i]];
  return corners;
}

template <class Index>
std::vector<std::vector<Index>> PolyhedronMesh<Index>::polyhedronFaces(unsigned int p) const {
  std::vector<std::vector<Index>> result;
  result.reserve(polyhedra[p].size());
  for (const OrientedFace& of : polyhedra[p]) {
    result.push_back(face(of.first));
    if (!of.second) std::reverse(result.back().begin(), result.back().end());
  }
  return result;
}

template <class Index>
Meshes::SimplexRefinablePolyhedron PolyhedronMesh<Index>::simplexRefinablePolyhedron(
    unsigned int p, const std::function<Korrin::Point<double, 3>(unsigned int)>& positions) const {
  assert(p < polyhedra.size());
  const unsigned int nV = static_cast<unsigned int>(vertices.size());
  const unsigned int nF = static_cast<unsigned int>(faces.size());
  const Polyhedron& polyhedron = polyhedra[p];
  std::vector<unsigned int> faceCenters(polyhedron.size());
  std::vector<std::vector<unsigned int>> faceVertices(polyhedron.size());
  for (size_t j = 0; j < polyhedron.size(); ++j) {
    const Index f = polyhedron[j].first;
    assert(f < faces.size());
    faceCenters[j] = nV + static_cast<unsigned int>(f);
    faceVertices[j].assign(faces[f].begin(), faces[f].end());
    if (!polyhedron[j].second) std::reverse(faceVertices[j].begin(), faceVertices[j].end());
  }
  return Meshes::SimplexRefinablePolyhedron(faceVertices, nV + nF + p, faceCenters, positions);
}

template <class Index>
Korrin::Point<double, 3> PolyhedronMesh<Index>::_faceCenter(
    unsigned int f, const std::function<Korrin::Point<double, 3>(unsigned int)>& vertexPositions,
    bool leastSquares) const {
  CenterStatus status;
  const std::vector<unsigned int> corners = face(f);
  const Korrin::Point<double, 3> center = leastSquares ? LeastSquaresPolygonCenter(corners, vertexPositions, status)
                                                       : BoundaryPolygonCenter(corners, vertexPositions, status);
  if (status == CenterStatus::NoCorners) KORRIN_ERROR_OUT("Face ", f, " has no corners");
  if (status == CenterStatus::ZeroSize) KORRIN_ERROR_OUT("Face ", f, " has zero perimeter");
  return center;
}

template <class Index>
Korrin::Point<double, 3> PolyhedronMesh<Index>::_polyhedronCenter(
    unsigned int p, const std::function<Korrin::Point<double, 3>(unsigned int)>& vertexPositions,
    bool leastSquares) const {
  const Polyhedron& polyhedron = polyhedra[p];
  // The fan apexes are the boundary centres of the faces, whichever centre the face vertices get.
  const std::function<Korrin::Point<double, 3>(unsigned int)> faceCenter = [&](unsigned int j) {
    const unsigned int f = static_cast<unsigned int>(polyhedron[j].first);
    CenterStatus status;
    const Korrin::Point<double, 3> center = BoundaryPolygonCenter(face(f), vertexPositions, status);
    if (status == CenterStatus::ZeroSize) KORRIN_ERROR_OUT("Face ", f, " of polyhedron ", p, " has zero perimeter");
    return center;
  };
  CenterStatus status;
  const std::vector<std::vector<unsigned int>> corners = polyhedronFaces(p);
  const Korrin::Point<double, 3> center =
      leastSquares ? LeastSquaresPolyhedronCenter(corners, vertexPositions, faceCenter, status)
                   : BoundaryPolyhedronCenter(corners, vertexPositions, faceCenter, status);
  if (status == CenterStatus::NoCorners) KORRIN_ERROR_OUT("Polyhedron ", p, " has a face without corners");
  if (status == CenterStatus::ZeroSize) KORRIN_ERROR_OUT("Polyhedron ", p, " has zero area");
  return center;
}

template <class Index>
std::function<Korrin::Point<double, 3>(unsigned int)> PolyhedronMesh<Index>::fullVertexPositionFunction(
    const std::function<Korrin::Point<double, 3>(unsigned int)>& vertexPositions, bool leastSquares) const {
  // The vertex function is copied, not referenced, so that a temporary passed here cannot dangle.
  return [this, vertexPositions, leastSquares](unsigned int i) -> Korrin::Point<double, 3> {
    const size_t nV = vertices.size(), nF = faces.size(), nP = polyhedra.size();
    if (i < nV) return vertexPositions(static_cast<unsigned int>(vertices[i]));
    const size_t f = i - nV;
    if (f < nF) return _faceCenter(static_cast<unsigned int>(f), vertexPositions, leastSquares);
    const size_t q = f - nF;
    if (q < nP) return _polyhedronCenter(static_cast<unsigned int>(q), vertexPositions, leastSquares);
    KORRIN_ERROR_OUT("Bad index: ", static_cast<unsigned int>(q));
  };
}

// ---------------------------------------------------------------------------------------------------------
// OVM reader

namespace _ovm {
// Bytes left in the stream from its current position, or -1 if the stream cannot tell.
inline long long remainingBytes(std::istream& stream, long long end) {
  if (end < 0) return -1;
  // A count that runs to the end of the stream leaves it at its end, where tellg tells nothing: none remain.
  if (stream.eof()) return 0;
  const std::streampos position = stream.tellg();
  if (position == std::streampos(-1)) return -1;
  return end - static_cast<long long>(position);
}

// Every number takes at least two bytes: one character and the white space that separates it from the
// token before. A count of items of `tokens` numbers each cannot exceed what the remaining bytes hold.
inline bool fits(long long count, long long tokens, long long remaining) {
  return remaining < 0 || count * tokens * 2 <= remaining;
}

// Why one coordinate could not be read: the token (when there is one) and what is wrong with it.
enum class Coordinate { Read, EndOfFile, NotANumber, NotFinite };

// The numbers are read from the stream's buffer a character at a time, as `>>` reads them in the classic
// locale, without its sentry and locale look-ups for every number (Carvish's 32³ grid, a million numbers,
// read in 0.13 s through `>>` and in 0.05 s so). The stream's state is set as `>>` would set it.
inline bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Skips white space; false (with eofbit and failbit set) when the stream ends first or was not good.
inline bool skipSpace(std::istream& stream, std::streambuf*& buffer, int& c) {
  buffer = stream.rdbuf();
  if (!stream.good() || !buffer) {
    stream.setstate(std::ios::failbit);
    return false;
  }
  using Traits = std::char_traits<char>;
  c = buffer->sgetc();
  while (c != Traits::eof() && isSpace(c)) c = buffer->snextc();
  if (c == Traits::eof()) {
    stream.setstate(std::ios::eofbit | std::ios::failbit);
    return false;
  }
  return true;
}

// A decimal integer of type T (optional sign, then digits) as `stream >> value` reads it: false, with
// failbit set, where no digit follows or the value does not fit T; eofbit is set where the stream ends.
template <class T>
bool readInteger(std::istream& stream, T& value) {
  static_assert(std::is_signed_v<T> && sizeof(T) <= sizeof(long long), "a signed integer type");
  using Traits = std::char_traits<char>;
  std::streambuf* buffer = nullptr;
  int c = 0;
  if (!skipSpace(stream, buffer, c)) return false;
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = buffer->snextc();
  // The magnitude's bound: T's maximum, or one more for a negative value.
  const unsigned long long limit = static_cast<unsigned long long>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
  unsigned long long magnitude = 0;
  bool digits = false, fits = true;
  for (; c != Traits::eof() && c >= '0' && c <= '9'; c = buffer->snextc()) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    digits = true;
    if (magnitude > (limit - digit) / 10)
      fits = false;
    else
      magnitude = magnitude * 10 + digit;
  }
  if (c == Traits::eof()) stream.setstate(std::ios::eofbit);
  if (!digits || !fits) {
    stream.setstate(std::ios::failbit);
    return false;
  }
  // -(m - 1) - 1 stays inside T for every magnitude up to the bound, the most negative value included.
  value = negative && magnitude > 0 ? static_cast<T>(-static_cast<long long>(magnitude - 1) - 1)
                                    : static_cast<T>(magnitude);
  return true;
}

// The next white-space delimited token, as `stream >> token` reads it.
inline bool readToken(std::istream& stream, std::string& token) {
  using Traits = std::char_traits<char>;
  std::streambuf* buffer = nullptr;
  int c = 0;
  token.clear();
  if (!skipSpace(stream, buffer, c)) return false;
  for (; c != Traits::eof() && !isSpace(c); c = buffer->snextc()) token.push_back(Traits::to_char_type(c));
  if (c == Traits::eof()) stream.setstate(std::ios::eofbit);
  return true;
}

// One coordinate: a whole token that is a finite decimal number.
inline Coordinate readCoordinate(std::istream& stream, double& value, std::string& token) {
  if (!readToken(stream, token)) return Coordinate::EndOfFile;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(token.c_str(), &end);
  if (end == token.c_str() || *end != '\0') return Coordinate::NotANumber;
  if (!std::isfinite(value) || (errno == ERANGE && std::fabs(value) > 1)) return Coordinate::NotFinite;
  return Coordinate::Read;
}
}  // namespace _ovm

template <class Index>
bool PolyhedronMesh<Index>::_ReadOVMToken(std::istream& stream, const std::string& keyword) {
  std::string token;
  stream >> token;
  return token == keyword;
}

// The stream and what bounds its counts: the end of a seekable stream (other streams are read without
// that bound, and nothing is then reserved ahead of what was actually read).
template <class Index>
struct PolyhedronMesh<Index>::_OVMInput {
  std::istream& stream;
  long long end = -1;

  explicit _OVMInput(std::istream& s) : stream(s) {
    const std::streampos start = stream.tellg();
    if (start == std::streampos(-1)) return;
    if (stream.seekg(0, std::ios::end)) {
      const std::streampos last = stream.tellg();
      if (last != std::streampos(-1)) end = static_cast<long long>(last);
    }
    stream.clear();
    stream.seekg(start);
  }
  long long remaining() { return _ovm::remainingBytes(stream, end); }
  // Nothing but white space is left.
  bool exhausted() {
    stream >> std::ws;
    const bool atEnd = stream.peek() == std::char_traits<char>::eof();
    stream.clear(stream.rdstate() & ~std::ios::failbit);
    return atEnd;
  }
};

template <class Index>
template <class T, class... What>
T PolyhedronMesh<Index>::_ReadOVMNumber(_OVMInput& input, const What&... what) {
  T value = 0;
  if (!_ovm::readInteger(input.stream, value))
    KORRIN_INPUT_ERROR((input.stream.eof() ? "The file is truncated: it ends in " : "Failed to parse "), what...);
  return value;
}

template <class Index>
typename PolyhedronMesh<Index>::_OVMCount PolyhedronMesh<Index>::_ReadOVMCount(_OVMInput& input, const char* item,
                                                                               const char* items,
                                                                               long long tokensPerItem) {
  const int count = _ReadOVMNumber<int>(input, item, " count");
  const long long left = input.remaining();
  if (count < 0) KORRIN_INPUT_ERROR("Bad ", item, " count: ", count);
  if (!_ovm::fits(count, tokensPerItem, left))
    KORRIN_INPUT_ERROR("The file is truncated: it announces ", count, " ", items, " but only ", left, " bytes follow");
  return {count, left};
}

template <class Index>
int PolyhedronMesh<Index>::_ReadOVMVertices(_OVMInput& input, std::vector<Korrin::Point<double, 3>>& vertices) {
  const int nV = _ReadOVMCount(input, "vertex", "vertices", 3).count;
  // Reserve only what the size bound has vouched for; a stream without it grows as it is read.
  if (input.end >= 0) vertices.reserve(vertices.size() + static_cast<size_t>(nV));
  std::string token;
  for (int v = 0; v < nV; ++v) {
    Korrin::Point<double, 3> p;
    for (int c = 0; c < 3; ++c) {
      switch (_ovm::readCoordinate(input.stream, p[c], token)) {
        case _ovm::Coordinate::Read:
          break;
        case _ovm::Coordinate::EndOfFile:
          KORRIN_INPUT_ERROR("The file is truncated: it ends in vertex ", v);
        case _ovm::Coordinate::NotANumber:
          KORRIN_INPUT_ERROR("Failed to parse vertex ", v);
        case _ovm::Coordinate::NotFinite:
          KORRIN_INPUT_ERROR("Vertex ", v, " has a non-finite coordinate: ", token);
      }
    }
    vertices.push_back(p);
  }
  return nV;
}

template <class Index>
std::vector<std::pair<Index, Index>> PolyhedronMesh<Index>::_ReadOVMEdges(_OVMInput& input, int nV) {
  const int nE = _ReadOVMCount(input, "edge", "edges", 2).count;
  std::vector<std::pair<Index, Index>> edges;
  if (input.end >= 0) edges.reserve(static_cast<size_t>(nE));
  for (int e = 0; e < nE; ++e) {
    const long long a = _ReadOVMNumber<long long>(input, "edge ", e);
    const long long b = _ReadOVMNumber<long long>(input, "edge ", e);
    if (a < 0 || a >= nV) KORRIN_INPUT_ERROR("Bad vertex index in edge ", e, ": ", a, " (vertex count ", nV, ")");
    if (b < 0 || b >= nV) KORRIN_INPUT_ERROR("Bad vertex index in edge ", e, ": ", b, " (vertex count ", nV, ")");
    edges.emplace_back(static_cast<Index>(a), static_cast<Index>(b));
  }
  return edges;
}

template <class Index>
void PolyhedronMesh<Index>::_ReadOVMFaces(_OVMInput& input, const std::vector<std::pair<Index, Index>>& edges,
                                          std::vector<std::vector<Index>>& faces) {
  const long long nE = static_cast<long long>(edges.size());
  const _OVMCount nF = _ReadOVMCount(input, "face", "faces", 1);
  for (int f = 0; f < nF.count; ++f) {
    const int n = _ReadOVMNumber<int>(input, "the size of face ", f);
    if (n < 0) KORRIN_INPUT_ERROR("Bad size of face ", f, ": ", n);
    if (!_ovm::fits(n, 1, nF.left)) KORRIN_INPUT_ERROR("The file is truncated: face ", f, " announces ", n, " corners");
    faces.emplace_back();
    std::vector<Index>& corners = faces.back();
    Index firstStart = 0, previousEnd = 0;
    long long previous = -1;
    for (int k = 0; k < n; ++k) {
      const long long h = _ReadOVMNumber<long long>(input, "half-edge ", k, " of face ", f);
      if (h < 0 || (h >> 1) >= nE)
        KORRIN_INPUT_ERROR("Bad half-edge index in face ", f, ": ", h, " (edge count ", nE, ")");
      const std::pair<Index, Index>& edge = edges[static_cast<size_t>(h >> 1)];
      const Index start = (h & 1) ? edge.second : edge.first, stop = (h & 1) ? edge.first : edge.second;
      // The half-edges of a face run around it: each one starts where the one before ends.
      if (k > 0 && start != previousEnd)
        KORRIN_INPUT_ERROR("Half-edges of face ", f, " do not connect: ", previous, " ends at vertex ", previousEnd,
                           ", ", h, " starts at vertex ", start);
      if (k == 0) firstStart = start;
      corners.push_back(start);
      previous = h;
      previousEnd = stop;
    }
    if (n > 1 && previousEnd != firstStart)
      KORRIN_INPUT_ERROR("Half-edges of face ", f, " do not connect: ", previous, " ends at vertex ", previousEnd,
                         ", the first starts at vertex ", firstStart);
  }
}

template <class Index>
void PolyhedronMesh<Index>::_ReadOVMPolyhedra(_OVMInput& input, const std::vector<std::vector<Index>>& faces,
                                              std::vector<Polyhedron>& polyhedra) {
  const long long nF = static_cast<long long>(faces.size());
  const _OVMCount nP = _ReadOVMCount(input, "polyhedron", "polyhedra", 1);
  for (int p = 0; p < nP.count; ++p) {
    const int m = _ReadOVMNumber<int>(input, "the size of polyhedron ", p);
    if (m < 0) KORRIN_INPUT_ERROR("Bad size of polyhedron ", p, ": ", m);
    if (!_ovm::fits(m, 1, nP.left))
      KORRIN_INPUT_ERROR("The file is truncated: polyhedron ", p, " announces ", m, " faces");
    polyhedra.emplace_back();
    Polyhedron& polyhedron = polyhedra.back();
    for (int k = 0; k < m; ++k) {
      const long long h = _ReadOVMNumber<long long>(input, "half-face ", k, " of polyhedron ", p);
      if (h < 0 || (h >> 1) >= nF)
        KORRIN_INPUT_ERROR("Bad half-face index in polyhedron ", p, ": ", h, " (face count ", nF, ")");
      polyhedron.emplace_back(static_cast<Index>(h >> 1), (h & 1) == 0);
    }
    // A cell without corners would have no fan and no centre: it would vanish from the mesh.
    if (m == 0) KORRIN_INPUT_ERROR("Polyhedron ", p, " has no faces");
    bool corners = false;
    for (const OrientedFace& face : polyhedron) corners = corners || !faces[static_cast<size_t>(face.first)].empty();
    if (!corners) KORRIN_INPUT_ERROR("Polyhedron ", p, " has a face without corners");
  }
}

template <class Index>
void PolyhedronMesh<Index>::ReadOVM(std::istream& stream, std::vector<Polyhedron>& polyhedra,
                                    std::vector<std::vector<Index>>& faces,
                                    std::vector<Korrin::Point<double, 3>>& vertices) {
  _OVMInput input(stream);
  // The section keywords and their reports are the format's own; an input with no token at all is
  // reported as empty instead.
  if (input.exhausted()) KORRIN_INPUT_ERROR("The file is empty");
  if (!_ReadOVMToken(stream, "OVM")) KORRIN_INPUT_ERROR("Failed to parse 'OVM'");
  if (!_ReadOVMToken(stream, "ASCII")) KORRIN_INPUT_ERROR("Failed to parse 'ASCII'");
  if (!_ReadOVMToken(stream, "Vertices")) KORRIN_INPUT_ERROR("Failed to parse 'Vertices'");
  const int nV = _ReadOVMVertices(input, vertices);
  if (!_ReadOVMToken(stream, "Edges")) KORRIN_INPUT_ERROR("Could not find 'Edges'");
  const std::vector<std::pair<Index, Index>> edges = _ReadOVMEdges(input, nV);
  if (!_ReadOVMToken(stream, "Faces")) KORRIN_INPUT_ERROR("Could not find 'Faces'");
  _ReadOVMFaces(input, edges, faces);
  if (!_ReadOVMToken(stream, "Polyhedra")) KORRIN_INPUT_ERROR("Could not find 'Polyhedra'");
  _ReadOVMPolyhedra(input, faces, polyhedra);
}

template <class Index>
void PolyhedronMesh<Index>::ReadOVM(const std::string& fileName, std::vector<Polyhedron>& polyhedra,
                                    std::vector<std::vector<Index>>& faces,
                                    std::vector<Korrin::Point<double, 3>>& vertices) {
  // A directory opens like a file on some systems and then reads as empty: say what it is.
  if (Korrin::IsDirectory(fileName)) KORRIN_ERROR_OUT("Could not open file for reading: ", fileName, " (a directory)");
  std::ifstream file(fileName);
  if (!file) KORRIN_ERROR_OUT("Could not open file for reading: ", fileName);
  file.imbue(std::locale::classic());
  try {
    ReadOVM(file, polyhedra, faces, vertices);
  } catch (Korrin::InputError& e) {
    e.addContext(" (file ", fileName, ")");
    Korrin::ErrorOut(e);
  }
}

}  // namespace Meshes
