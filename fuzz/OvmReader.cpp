// libFuzzer target for the OVM reader: any input must be read or rejected with a message, never crash,
// read or write out of bounds, hang or allocate without bound. Accepted inputs are then turned into a
// polyhedral mesh whose cells are refined and numbered, as the programs do.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Korrin/PolyhedronMesh.h"
#include "Korrin/SimplexRefinableBasis.h"

namespace {
using Mesh = Meshes::PolyhedronMesh<unsigned int>;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<Mesh::Polyhedron> polyhedra;
  std::vector<std::vector<unsigned int>> faces;
  std::vector<Korrin::Point<double, 3>> vertices;
  try {
    Mesh::ReadOVM(stream, polyhedra, faces, vertices);
  } catch (const Korrin::InputError&) {
    return 0;
  }

  const Mesh mesh(polyhedra, faces);
  // Only the indices of the refinement are exercised: centres are not computed, so degenerate cells
  // (which end the programs with a report) do not end the fuzzer.
  const std::function<Korrin::Point<double, 3>(unsigned int)> zero = [](unsigned int) {
    return Korrin::Point<double, 3>();
  };
  // A polyhedron may list one face many times, so bound the work by the number of tetrahedra.
  size_t tetrahedra = 0;
  for (unsigned int p = 0; p < mesh.polyhedra.size(); ++p) {
    for (const Mesh::OrientedFace& f : mesh.polyhedra[p]) tetrahedra += mesh.faces[f.first].size();
    if (tetrahedra > 20000) break;
    const Meshes::SimplexRefinablePolyhedron cell = mesh.simplexRefinablePolyhedron(p, zero);
    const Korrin::SimplexRefinableElements<3, 1> elements(cell);
    for (unsigned int k = 0; k < elements.size(); ++k)
      if (elements.nodes.fromMultiIndex(elements.nodes.indexToMultiIndex[k]) != k) __builtin_trap();
  }
  return 0;
}
