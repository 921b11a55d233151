/*
 * Builds four solids, in 2D and 3D on hierarchical and plain meshes, and advances each by one
 * step, to catch failures in construction or stepping; the first must still have almost no elastic
 * energy afterwards.
 */
#include <gtest/gtest.h>

#include "Solid/SolidFixtures.h"

namespace {
using namespace SolidFixtures;

TEST(Smoke, Builds) {
  SolidCase<Korrin::HierarchicalSolidSimplexRefinableCellMesh<2, 2>> a(Strip(4, 2), 1, Point2(0, -1));
  SolidCase<Korrin::SolidSimplexRefinableCellMesh<2, 2>> b(Strip(4, 2), 1, Point2(0, -1));
  SolidCase<Korrin::HierarchicalSolidSimplexRefinableCellMesh<3, 1>> c(HierarchyFixtures::HexGrid(2, 1, 1), 1);
  SolidCase<Korrin::SolidSimplexRefinableCellMesh<3, 3>> d(HierarchyFixtures::HexGrid(1, 1, 1), 1);
  double times[2] = {0, 0};
  a.solid->advance(times);
  b.solid->advance(times);
  c.solid->advance(times);
  d.solid->advance(times);
  EXPECT_NEAR(a.solid->energy(), 0, 1e-3);
}
}  // namespace
