#pragma once
// PLY text of the geodesic viewer's test meshes, and reading back its sampling-mesh output.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Korrin/Geometry.h"
#include "Korrin/Ply.h"
#include "Korrin/PlyVertexData.h"
#include "Vorlesk/VorleskFixtures.h"

namespace VorleskFixtures {

/// ASCII PLY with double positions and int corner lists, exact (17 significant digits).
inline std::string PlyText(const Mesh& m) {
  std::ostringstream s;
  s.precision(17);
  s << "ply\nformat ascii 1.0\nelement vertex " << m.vertices.size()
    << "\nproperty double x\nproperty double y\nproperty double z\nelement face " << m.polygons.size()
    << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const Point3& p : m.vertices) s << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
  for (const auto& polygon : m.polygons) {
    s << polygon.size();
    for (unsigned v : polygon) s << ' ' << v;
    s << '\n';
  }
  return s.str();
}

inline void WritePly(const std::string& path, const Mesh& m) { Fixtures::writeFile(path, PlyText(m)); }

/// The viewer's 'o' output: sample positions, normals and (with a source) distances.
struct SampledMesh {
  std::vector<Point3> positions, normals;
  std::vector<double> values;
  std::vector<std::vector<int>> triangles;
  bool hasValues = false;
};

inline SampledMesh ReadSampledMesh(const std::string& path) {
  using Factory =
      VertexFactory::Factory<double, VertexFactory::PositionFactory<double, 3>, VertexFactory::NormalFactory<double, 3>,
                             VertexFactory::TextureFactory<double, 1>>;
  const Factory factory;
  std::vector<Factory::VertexType> vertices;
  SampledMesh out;
  bool flags[7] = {};
  PLY::ReadPolygons(path, factory, vertices, out.triangles, flags);
  out.hasValues = flags[6];
  for (const auto& v : vertices) {
    out.positions.push_back(v.template get<0>());
    out.normals.push_back(v.template get<1>());
    out.values.push_back(v.template get<2>()[0]);
  }
  return out;
}

}  // namespace VorleskFixtures
