#pragma once
// The geodesic viewer's test meshes written as PLY, and reading back its sampling-mesh output.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/MeshFiles.h"
#include "Fixtures/SurfaceMeshes.h"
#include "Korrin/Geometry.h"
#include "Korrin/Ply.h"
#include "Korrin/PlyVertexData.h"

namespace VorleskFixtures {

using Fixtures::Point3;

/// Writes Fixtures::plyText of the mesh.
inline void WritePly(const std::string& path, const Fixtures::SurfaceMesh& m) {
  Fixtures::writeFile(path, Fixtures::plyText(m));
}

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
