/*
 * Builds cell hierarchies over mixed polygon grids and checks them from three sides. The typed
 * test sweeps degrees 1 to 3 and coarse dimensions 0 to 2 through the shared hierarchy checks. The
 * plain tests pin the order of the fine triangles with the node counts, and compare a
 * single-threaded build with a multi-threaded one.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include "Fixtures/EnergyWeights.h"
#include "Fixtures/PolygonGrids.h"
#include "Fixtures/Threads.h"
#include "Hierarchy/HierarchyChecks.h"
#include "Korrin/SimplexRefinableMesh.h"

namespace {

using Fixtures::ProgramWeights;
using Korrin::HierarchicalSimplexRefinableCellMesh;

template <class T>
class PolygonHierarchy : public ::testing::Test {};
// Wraps the number in a type, because a typed suite is instantiated over types, not values.
template <unsigned P>
struct Degree {
  static constexpr unsigned value = P;
};
using Degrees = ::testing::Types<Degree<1>, Degree<2>, Degree<3>>;
TYPED_TEST_SUITE(PolygonHierarchy, Degrees);

// A planar mesh of triangles, quadrilaterals and hexagons: invariants and affine reproduction at every
// coarseDim.
TYPED_TEST(PolygonHierarchy, PlanarPolygonsReproduceAffineFunctions) {
  constexpr unsigned D = TypeParam::value;
  const auto mesh = Fixtures::MixedPolygonGrid(4);
  const ProgramWeights weights;
  for (unsigned coarseDim = 0; coarseDim <= 2; ++coarseDim) {
    SCOPED_TRACE(coarseDim);
    const HierarchicalSimplexRefinableCellMesh<2, D> h(mesh->cells(), weights.w, coarseDim, false);
    HierarchyChecks::ExpectHierarchyInvariants(h, coarseDim);
    HierarchyChecks::ExpectAffineReproduction(h, mesh->positions, 1e-10);
  }
}

TEST(PolygonHierarchy, FineTrianglesFollowThePolygons) {
  const auto mesh = Fixtures::MixedPolygonGrid(3);
  const ProgramWeights weights;
  const HierarchicalSimplexRefinableCellMesh<2, 1> h(mesh->cells(), weights.w, 0, false);
  size_t s = 0;
  for (size_t p = 0; p < mesh->polygons.size(); ++p) {
    const std::vector<unsigned>& corners = mesh->polygons[p];
    // s runs on across polygons, so triangle order must follow polygon order, then edge order. A
    // quadrilateral p with corners a, b, c, d gives (a, b, m), (b, c, m), (c, d, m), (d, a, m)
    // with m = vertexCount() + p; the modulo closes the fan.
    for (size_t g = 0; g < corners.size(); ++g, ++s) {
      ASSERT_LT(s, h.simplices.size());
      EXPECT_EQ(h.simplices[s][0], corners[g]);
      EXPECT_EQ(h.simplices[s][1], corners[(g + 1) % corners.size()]);
      EXPECT_EQ(h.simplices[s][2], mesh->vertexCount() + p);
    }
  }
  // Catches surplus triangles, which the loop would never visit.
  EXPECT_EQ(s, h.simplices.size());
  // Degree 1 with coarseDim 0: the vertices are the coarse nodes, the polygon centres the rest.
  EXPECT_EQ(h.nodeNum(0), mesh->vertices.size());
  EXPECT_EQ(h.nodeNum(1), mesh->vertices.size() + mesh->polygons.size());
}

TEST(PolygonHierarchy, IsBitIdenticalForAnyThreadCount) {
  const auto mesh = Fixtures::MixedPolygonGrid(9);
  const ProgramWeights weights;
  // At least four threads, so the comparison stays multi-threaded on a machine with fewer
  // processors.
  const int many = std::max(4, omp_get_num_procs());
  for (unsigned coarseDim : {0u, 1u}) {
    SCOPED_TRACE(coarseDim);
    auto build = [&] { return HierarchicalSimplexRefinableCellMesh<2, 3>(mesh->cells(), weights.w, coarseDim, false); };
    const auto one = Fixtures::WithThreads(1, build);
    const auto all = Fixtures::WithThreads(many, build);
    HierarchyChecks::ExpectSameHierarchy(one, all);
  }
}

}  // namespace
