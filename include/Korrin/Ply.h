#pragma once
// Polygon meshes in PLY files: an element "vertex" whose properties a vertex factory describes and an
// element "face" whose list property "vertex_indices" holds each polygon's vertex indices.
//
//   PLY::ReadPolygons    reads vertices (through a factory) and polygons (input vertex indices)
//   PLY::WritePolygons   writes them, elements "vertex" then "face"
//   PLY::WriteTriangles  writes a triangle list as three-vertex polygons
//
// Index is the polygons' index type: int, unsigned int, long long or unsigned long long (the face list
// entries are declared in the file with that type: "int", "uint", "longlong", "ulonglong").
//
// Threads: each call has its own PlyFile; different files may be read or written concurrently.

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/PlyFile.h"
#include "Korrin/PlyVertexData.h"

namespace PLY {

/// The record one face item is read into or written from. A reader that uses `PlyFile::get_element`
/// receives `vertices` allocated with malloc and frees it; ReadPolygons has the indices placed in the
/// polygon's vector directly.
template <class Index>
struct PlyFace {
  static_assert(std::is_same_v<Index, int> || std::is_same_v<Index, unsigned int> || std::is_same_v<Index, long long> ||
                    std::is_same_v<Index, unsigned long long>,
                "face indices are int, unsigned int, long long or unsigned long long");
  /// PLY type code of Index: int 3, unsigned int 7, long long 4, unsigned long long 8.
  static constexpr int IndexType = std::is_same_v<Index, int>            ? Korrin::PLY_INT
                                   : std::is_same_v<Index, unsigned int> ? Korrin::PLY_UINT
                                   : std::is_same_v<Index, long long>    ? Korrin::PLY_LONGLONG
                                                                         : Korrin::PLY_ULONGLONG;

  int nr_vertices = 0;
  Index* vertices = nullptr;

  /// "vertex_indices": a list with count type "int" in the file and in memory (at `nr_vertices`) and
  /// entries of Index's type in the file and in memory (array pointer at `vertices`).
  static Korrin::PlyProperty Property() {
    return Korrin::PlyProperty("vertex_indices", IndexType, IndexType, static_cast<int>(offsetof(PlyFace, vertices)), 1,
                               Korrin::PLY_INT, Korrin::PLY_INT, static_cast<int>(offsetof(PlyFace, nr_vertices)));
  }
};

/// Reads a polygon mesh.
///   fileName   ".ply" appended unless it ends in exactly that
///   factory    describes the "vertex" properties; vertices get the factory's default (zeros) for
///              properties missing from the file, and file properties it does not name are skipped
///   vertices   out: one record per "vertex" item (cleared first)
///   polygons   out: one list of input vertex indices per "face" item, in file order (cleared first)
///   readFlags  null, or plyReadNum() flags: flag i is set when the file has the factory's read property i
///   fileType   out: PLY_ASCII, PLY_BINARY_BE or PLY_BINARY_LE
/// Other elements are read and dropped. Values are converted from the file's types (a "float" fills a
/// double exactly; "uchar" counts and "int" entries are usual for faces).
/// Cost: linear in the file size; one pass, no seeking.
/// Fails: throws Korrin::Exception "could not create read ply file: " and the name, then the reason in
/// parentheses ("the file is empty", "not a PLY header: ...", a bad header line), when the file is not a
/// PLY file; "could not get element description for: " and the element's name for an element with items
/// but no properties; "no list property vertex_indices in element: face" for a face element with items
/// whose "vertex_indices" is missing or not a list; "Vertex <i> has a non-finite <property>: <value>" for
/// a floating value of the factory's properties that is NaN or infinite. A file that cannot be opened is
/// a fatal report; malformed items are the fatal reports of the place in PlyFile that found them.
template <class Factory, class Index>
void ReadPolygons(const std::string& fileName, const Factory& factory,
                  std::vector<typename Factory::VertexType>& vertices, std::vector<std::vector<Index>>& polygons,
                  bool* readFlags, int& fileType);

/// The same reader without the fatal report: malformed items throw the `Korrin::InputError` of the place
/// that found them (nothing the reader holds leaks); the lists then hold what was read before.
template <class Factory, class Index>
void ReadPolygonsOrThrow(const std::string& fileName, const Factory& factory,
                         std::vector<typename Factory::VertexType>& vertices, std::vector<std::vector<Index>>& polygons,
                         bool* readFlags, int& fileType);

/// As above; returns the file type.
template <class Factory, class Index>
int ReadPolygons(const std::string& fileName, const Factory& factory,
                 std::vector<typename Factory::VertexType>& vertices, std::vector<std::vector<Index>>& polygons,
                 bool* readFlags = nullptr) {
  int fileType = 0;
  ReadPolygons(fileName, factory, vertices, polygons, readFlags, fileType);
  return fileType;
}

/// Writes a polygon mesh: "vertex" with the factory's write properties (in the factory's order, with
/// their on-disk types), then "face" with "vertex_indices" as "property list int <Index type>".
///   fileType   PLY_ASCII, PLY_BINARY_BE, PLY_BINARY_LE or PLY_BINARY_NATIVE (binary little endian)
/// Floating values in ASCII files are written exactly (the shortest form that reads back to them).
/// Fails: fatal reports of PlyFile when the file cannot be created or written.
template <class Factory, class Index>
void WritePolygons(const std::string& fileName, const Factory& factory,
                   const std::vector<typename Factory::VertexType>& vertices,
                   const std::vector<std::vector<Index>>& polygons, int fileType = Korrin::PLY_BINARY_NATIVE);

/// Writes triangles (SimplexIndex<2>, or anything with operator[] for 0, 1, 2) as three-vertex polygons
/// with int indices, in the native binary format.
template <class Factory, class Triangle>
void WriteTriangles(const std::string& fileName, const Factory& factory,
                    const std::vector<typename Factory::VertexType>& vertices, const std::vector<Triangle>& triangles) {
  std::vector<std::vector<int>> polygons(triangles.size(), std::vector<int>(3));
  for (size_t i = 0; i < triangles.size(); ++i)
    for (unsigned k = 0; k < 3; ++k) polygons[i][k] = static_cast<int>(triangles[i][k]);
  WritePolygons(fileName, factory, vertices, polygons);
}

// ---------------------------------------------------------------------------------------------------------

template <class Factory, class Index>
void ReadPolygons(const std::string& fileName, const Factory& factory,
                  std::vector<typename Factory::VertexType>& vertices, std::vector<std::vector<Index>>& polygons,
                  bool* readFlags, int& fileType) {
  try {
    ReadPolygonsOrThrow(fileName, factory, vertices, polygons, readFlags, fileType);
  } catch (const Korrin::InputError& e) {
    Korrin::ErrorOut(e);
  }
}

template <class Factory, class Index>
void ReadPolygonsOrThrow(const std::string& fileName, const Factory& factory,
                         std::vector<typename Factory::VertexType>& vertices, std::vector<std::vector<Index>>& polygons,
                         bool* readFlags, int& fileType) {
  std::vector<std::string> elementNames;
  float version;
  std::string why;
  std::unique_ptr<Korrin::PlyFile> ply(Korrin::PlyFile::Read(fileName, elementNames, fileType, version, &why));
  if (!ply) KORRIN_THROW("could not create read ply file: ", fileName, " (", why, ")");
  vertices.clear();
  polygons.clear();

  for (const std::string& name : elementNames) {
    size_t count = 0;
    const auto description = ply->get_element_description(name, count);
    if (count == 0) continue;
    if (description.empty()) KORRIN_THROW("could not get element description for: ", name);

    if (name == "vertex") {
      const bool isStatic = factory.isStaticallyAllocated();
      std::vector<Korrin::PlyProperty> found;
      for (unsigned i = 0; i < factory.plyReadNum(); ++i) {
        const Korrin::PlyProperty prop = isStatic ? factory.plyStaticReadProperty(i) : factory.plyReadProperty(i);
        const bool has = ply->get_property(name, prop) != 0;
        if (has) found.push_back(prop);
        if (readFlags) readFlags[i] = has;
      }
      ply->which_elem = ply->find_element(name);
      vertices.resize(count, factory());
      // A position, normal or colour that is not a finite number would spread through every result.
      std::vector<char> buffer(isStatic ? 0 : factory.bufferSize());
      for (size_t i = 0; i < count; ++i) {
        char* record = isStatic ? reinterpret_cast<char*>(&vertices[i]) : buffer.data();
        ply->get_element(record);
        for (const Korrin::PlyProperty& prop : found) {
          const Korrin::PlyValue value = Korrin::get_stored_item(record + prop.offset, prop.internal_type);
          if (value.kind == Korrin::PlyValue::Floating && !std::isfinite(value.d))
            KORRIN_THROW("Vertex ", i, " has a non-finite ", prop.name, ": ", value.d, " (file ", fileName, ")");
        }
        if (!isStatic) factory.fromBuffer(buffer.data(), vertices[i]);
      }
    } else if (name == "face") {
      int index;
      const Korrin::PlyProperty* declared = ply->find_element(name)->find_property("vertex_indices", index);
      if (!declared || !declared->is_list) KORRIN_THROW("no list property vertex_indices in element: ", name);
      ply->get_property(name, PlyFace<Index>::Property());
      polygons.resize(count);
      // Each polygon's indices go straight into its vector; the count lands in the face record.
      PlyFace<Index> face;
      for (size_t j = 0; j < count; ++j) ply->_get_element(&face, index, polygons[j]);
    } else {
      ply->get_other_element(name, count);
    }
  }
}

template <class Factory, class Index>
void WritePolygons(const std::string& fileName, const Factory& factory,
                   const std::vector<typename Factory::VertexType>& vertices,
                   const std::vector<std::vector<Index>>& polygons, int fileType) {
  float version;
  std::unique_ptr<Korrin::PlyFile> ply(Korrin::PlyFile::Write(fileName, {"vertex", "face"}, fileType, version));
  if (!ply) KORRIN_THROW("could not create write ply file: ", fileName);
  const bool isStatic = factory.isStaticallyAllocated();
  ply->element_count("vertex", vertices.size());
  for (unsigned i = 0; i < factory.plyWriteNum(); ++i)
    ply->describe_property("vertex", isStatic ? factory.plyStaticWriteProperty(i) : factory.plyWriteProperty(i));
  ply->element_count("face", polygons.size());
  ply->describe_property("face", PlyFace<Index>::Property());
  ply->header_complete();

  ply->put_element_setup("vertex");
  if (isStatic) {
    for (const auto& v : vertices) ply->put_element(&v);
  } else {
    std::vector<char> buffer(factory.bufferSize());
    for (const auto& v : vertices) {
      factory.toBuffer(v, buffer.data());
      ply->put_element(buffer.data());
    }
  }
  ply->put_element_setup("face");
  PlyFace<Index> face;
  for (const std::vector<Index>& polygon : polygons) {
    if (polygon.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
      KORRIN_ERROR_OUT("Polygon with too many vertices: ", polygon.size());
    // The writer only reads the entries, so they are taken from the polygon in place.
    face.nr_vertices = static_cast<int>(polygon.size());
    face.vertices = const_cast<Index*>(polygon.data());
    ply->put_element(&face);
  }
  ply.reset();  // closes the file; a write error is reported here
}

}  // namespace PLY
