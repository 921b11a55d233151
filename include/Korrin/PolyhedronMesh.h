#pragma once
// Polyhedral meshes: polyhedra as oriented faces over compactly numbered vertices, the OVM text reader,
// polygon and polyhedron centres, and the full-vertex numbering of the fan refinement.
//
// Full-vertex numbering of a mesh with nV (compact) vertices, nF faces and nP polyhedra:
//   0 .. nV-1                 the mesh's vertices (input vertices used by some face, in input order)
//   nV + f                    the centre of face f (shared by the two polyhedra on either side)
//   nV + nF + p               the centre of polyhedron p
// Vertices come before face centres and face centres before cell centres; the prolongation relies on it.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <istream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/InputFile.h"
#include "Korrin/SimplexRefinableCell.h"

namespace Meshes {

// ---------------------------------------------------------------------------------------------------------
// Centres

/// Outcome of a centre computation, for callers that report failures in their own words.
enum class CenterStatus {
  Success,
  NoCorners,  ///< a polygon without corners, or a polyhedron with a face without corners
  ZeroSize,   ///< a boundary centre of a polygon of zero perimeter or a polyhedron of zero area
};

/// Perimeter-weighted mean of the edge midpoints of a polygon (corners in cyclic order).
///   positions  vertex index -> Point<double,P> (P = 2 or 3)
/// Cost: n position calls. Threads: pure.
/// Fails: fatal report for a polygon without corners or of zero perimeter. The overload with a status
/// reports nothing: it sets the status and then returns the origin.
template <unsigned P>
Korrin::Point<double, P> BoundaryPolygonCenter(const std::vector<unsigned int>& corners,
                                               const std::function<Korrin::Point<double, P>(unsigned int)>& positions);
template <unsigned P>
Korrin::Point<double, P> BoundaryPolygonCenter(const std::vector<unsigned int>& corners,
                                               const std::function<Korrin::Point<double, P>(unsigned int)>& positions,
                                               CenterStatus& status);

/// The point x minimising the sum over edges i of |d_i|^2 times the squared distance from x to the line
/// through p(v_i) along d_i = p(v_(i+1)) - p(v_i): x = A^-1 b with A = sum |d|^2 I - d d^T.
/// A singular A (all edges parallel) gives the inverse's warning and the origin.
/// Cost: 2n position calls and one P x P inverse. Threads: pure.
/// Fails: fatal report for a polygon without corners (the status overload: status NoCorners, origin).
template <unsigned P>
Korrin::Point<double, P> LeastSquaresPolygonCenter(
    const std::vector<unsigned int>& corners, const std::function<Korrin::Point<double, P>(unsigned int)>& positions);
template <unsigned P>
Korrin::Point<double, P> LeastSquaresPolygonCenter(
    const std::vector<unsigned int>& corners, const std::function<Korrin::Point<double, P>(unsigned int)>& positions,
    CenterStatus& status);

/// Area-weighted mean of the centroids of the fan triangles (c_j, w_k, w_(k+1)) of every face j, c_j =
/// faceCenter(j) being the apex of face j's fan. The orientation of the faces does not matter.
/// Fails: fatal report for a face without corners or a zero total area (status overload: the status).
Korrin::Point<double, 3> BoundaryPolyhedronCenter(
    const std::vector<std::vector<unsigned int>>& faces,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& positions,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& faceCenter);
Korrin::Point<double, 3> BoundaryPolyhedronCenter(
    const std::vector<std::vector<unsigned int>>& faces,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& positions,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& faceCenter, CenterStatus& status);

/// The point x minimising the sum over the same fan triangles of (N . (x - c_j))^2, N = e1 x e2 the
/// triangle's (unnormalised) normal: x = A^-1 b with A = sum N N^T. A singular A gives the inverse's
/// warning and the origin.
/// Fails: fatal report for a face without corners (status overload: status NoCorners, origin).
Korrin::Point<double, 3> LeastSquaresPolyhedronCenter(
    const std::vector<std::vector<unsigned int>>& faces,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& positions,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& faceCenter);
Korrin::Point<double, 3> LeastSquaresPolyhedronCenter(
    const std::vector<std::vector<unsigned int>>& faces,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& positions,
    const std::function<Korrin::Point<double, 3>(unsigned int)>& faceCenter, CenterStatus& status);

// ---------------------------------------------------------------------------------------------------------
// The mesh

/// Polyhedra as lists of oriented faces over polygonal faces over compactly numbered vertices.
/// Only Index = unsigned int is used.
///   vertices   vertices[k]: the input index of compact vertex k (strictly increasing)
///   faces      faces[f]: the corners of face f as compact vertex indices, in the order read
///   polyhedra  polyhedra[p]: (face index, orientation) pairs; true means the face's stored corner order,
///              false the reverse order
/// A program builds one mesh, keeps it unchanged, and hands out cells and position functions that read
/// it by reference.
template <class Index>
class PolyhedronMesh {
 public:
  using OrientedFace = std::pair<Index, bool>;
  using Polyhedron = std::vector<OrientedFace>;

  std::vector<Index> vertices;
  std::vector<std::vector<Index>> faces;
  std::vector<Polyhedron> polyhedra;

  PolyhedronMesh() = default;
  PolyhedronMesh(const PolyhedronMesh&) = default;
  PolyhedronMesh(PolyhedronMesh&&) = default;
  PolyhedronMesh& operator=(const PolyhedronMesh&) = default;
  /// Moves the three lists; assigning a mesh to itself changes nothing.
  PolyhedronMesh& operator=(PolyhedronMesh&& mesh) {
    if (this != &mesh) {
      vertices = std::move(mesh.vertices);
      faces = std::move(mesh.faces);
      polyhedra = std::move(mesh.polyhedra);
    }
    return *this;
  }

  /// Numbers every input vertex that some face uses compactly, in increasing input order, rewrites the
  /// faces in compact indices (same lengths and order) and copies the polyhedra unchanged.
  ///   polyhedra  per polyhedron its (face index, orientation) pairs; face indices below faces.size()
  ///   faces      per face its corners as input vertex indices
  /// Cost: O(C log C) for C face corners in all.
  PolyhedronMesh(const std::vector<Polyhedron>& polyhedra, const std::vector<std::vector<Index>>& faces);

  /// The corners of face f as input vertex indices, in stored order.
  std::vector<Index> face(unsigned int f) const;

  /// For each (f, orientation) of polyhedron p in order, face(f), reversed when the orientation is false.
  std::vector<std::vector<Index>> polyhedronFaces(unsigned int p) const;

  /// The fan refinement of polyhedron p: its oriented faces in compact (= full-vertex) indices, face
  /// centre nV + f for face f, cell centre nV + nF + p.
  ///   positions  full-vertex index -> position, normally fullVertexPositionFunction(...)
  Meshes::SimplexRefinablePolyhedron simplexRefinablePolyhedron(
      unsigned int p, const std::function<Korrin::Point<double, 3>(unsigned int)>& positions) const;

  /// The position of every full vertex: compact vertex i at vertexPositions(vertices[i]); face centres
  /// and polyhedron centres computed on every call (nothing is cached), the least-squares centres when
  /// leastSquares is set and the boundary centres otherwise. Inside a polyhedron centre the fan apexes are
  /// always the boundary centres of its faces.
  ///   vertexPositions  input vertex index -> position; copied into the result
  /// The result refers to this mesh, which must outlive it and stay unchanged. Safe to call
  /// concurrently.
  /// Fails: fatal report "Bad index: " followed by the index minus nV minus nF past the last polyhedron
  /// centre; fatal report naming the face or polyhedron for a cell without corners, a face of zero
  /// perimeter or a polyhedron of zero area.
  std::function<Korrin::Point<double, 3>(unsigned int)> fullVertexPositionFunction(
      const std::function<Korrin::Point<double, 3>(unsigned int)>& vertexPositions, bool leastSquares) const;

  /// Reads an OVM text file ("OVM ASCII", then the "Vertices", "Edges", "Faces" and "Polyhedra"
  /// sections) into the lists, which are passed empty:
  ///   polyhedra  per polyhedron its half-faces decoded to (face index h >> 1, orientation h even)
  ///   faces      per face the start vertices of its half-edges (h even: edge h >> 1 from a to b, odd:
  ///              from b to a), as input vertex indices
  ///   vertices   the positions, in file order
  /// Every count, index and number is checked: a negative count, a count larger than the rest of the
  /// file could hold, an edge endpoint at or past the vertex count, a half-edge naming no edge, a
  /// half-face naming no face, or a token that is not a number is reported, and nothing is allocated
  /// from a count before it is checked.
  /// Fails: fatal report (status 1) naming the file on an unreadable file or a directory, an empty file,
  /// a missing keyword or invalid content. Nothing is written to standard output.
  static void ReadOVM(const std::string& fileName, std::vector<Polyhedron>& polyhedra,
                      std::vector<std::vector<Index>>& faces, std::vector<Korrin::Point<double, 3>>& vertices);

  /// The reader's core, on a stream: invalid content throws the `Korrin::InputError` of the place that
  /// found it (the file-name form above makes it the fatal report); the lists then hold what was read
  /// before. Besides the counts and indices, every face must be a closed loop (each half-edge starts
  /// where the one before ends) and every polyhedron must have a face with corners.
  static void ReadOVM(std::istream& stream, std::vector<Polyhedron>& polyhedra, std::vector<std::vector<Index>>& faces,
                      std::vector<Korrin::Point<double, 3>>& vertices);

  /// Reads one token and compares it with the keyword (whole token, exact); false on a mismatch, also at
  /// the end of the stream.
  static bool _ReadOVMToken(std::istream& stream, const std::string& keyword);

 private:
  // Steps of the stream reader, one per section; each throws the `Korrin::InputError` of the fault it finds.
  struct _OVMInput;
  struct _OVMCount {
    int count;       // the announced count
    long long left;  // bytes after it (-1: not known), which bound every item's size
  };
  /// One number; at the end of the stream "The file is truncated: it ends in <what>", else "Failed to
  /// parse <what>".
  template <class T, class... What>
  static T _ReadOVMNumber(_OVMInput& input, const What&... what);
  /// A section's count: not negative, and no more items of tokensPerItem numbers than the rest can hold.
  static _OVMCount _ReadOVMCount(_OVMInput& input, const char* item, const char* items, long long tokensPerItem);
  /// The vertices, appended; returns their count.
  static int _ReadOVMVertices(_OVMInput& input, std::vector<Korrin::Point<double, 3>>& vertices);
  /// The edges, each end below nV.
  static std::vector<std::pair<Index, Index>> _ReadOVMEdges(_OVMInput& input, int nV);
  /// The faces as the start vertices of their half-edges, each face a closed loop.
  static void _ReadOVMFaces(_OVMInput& input, const std::vector<std::pair<Index, Index>>& edges,
                            std::vector<std::vector<Index>>& faces);
  /// The polyhedra as (face, orientation) lists, each with a face that has corners.
  static void _ReadOVMPolyhedra(_OVMInput& input, const std::vector<std::vector<Index>>& faces,
                                std::vector<Polyhedron>& polyhedra);

  Korrin::Point<double, 3> _faceCenter(unsigned int f,
                                       const std::function<Korrin::Point<double, 3>(unsigned int)>& vertexPositions,
                                       bool leastSquares) const;
  Korrin::Point<double, 3> _polyhedronCenter(
      unsigned int p, const std::function<Korrin::Point<double, 3>(unsigned int)>& vertexPositions,
      bool leastSquares) const;
};

}  // namespace Meshes

#include "Korrin/PolyhedronMesh.inl"
