// The program kit: degree dispatch, the guarded run and its running-time line, the polygon-index check.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Korrin/ProgramKit.h"

namespace {

TEST(ProgramKit, DispatchDegreeReachesEachInstance) {
  for (int degree : {1, 2, 3})
    EXPECT_EQ(Korrin::DispatchDegree(degree, [](auto d) { return static_cast<int>(decltype(d)::value); }), degree);
  EXPECT_DEATH(Korrin::DispatchDegree(4, [](auto) {}), "Unsupported element degree: 4");
  EXPECT_TRUE(Korrin::IsElementDegree(1) && Korrin::IsElementDegree(3));
  EXPECT_FALSE(Korrin::IsElementDegree(0) || Korrin::IsElementDegree(4));
}

// The status of the run and whether the running-time line is printed (only after a successful run).
TEST(ProgramKit, GuardedRunPrintsTheRunningTimeOnlyAfterSuccess) {
  struct Case {
    const char* name;
    int (*body)();
    int status;
    bool timeLine;
  };
  const Case cases[] = {
      {"Success", [] { return 0; }, 0, true},
      {"FailureStatus", [] { return 1; }, 1, false},
      {"Exception", []() -> int { KORRIN_THROW("broken input"); }, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = Korrin::GuardedRun("Tool", 2.5, true, c.body);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out.rfind("Running Time [Tool (V2.5)]: ", 0) == 0, c.timeLine) << out;
    EXPECT_EQ(err.find("broken input") != std::string::npos, std::string(c.name) == "Exception") << err;
  }
  // A void body is a success; without verbose nothing is printed.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Korrin::GuardedRun("Tool", 2.5, false, [] {}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ProgramKit, FindBadPolygonIndexNamesTheFirstIndexOutOfRange) {
  const std::vector<std::vector<unsigned>> polygons = {{0, 1, 2}, {2, 1, 3}, {3, 4, 0}};
  EXPECT_FALSE(Korrin::FindBadPolygonIndex(polygons, 5));
  const auto bad = Korrin::FindBadPolygonIndex(polygons, 4);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->polygon, 2u);
  EXPECT_EQ(bad->index, 4u);
  EXPECT_FALSE(Korrin::FindBadPolygonIndex(std::vector<std::vector<unsigned>>{}, 0));
}

}  // namespace
