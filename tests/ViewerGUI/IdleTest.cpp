// The viewers in a real window use the processor only while something moves: an untouched viewer sleeps
// in GLUT's loop (under 5% of a core over 5 s), an animation or an iteration started by a key runs at
// full speed, and stopping it lets the viewer sleep again.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "GuiHarness/GuiSession.h"

namespace {

using KorrinGui::GuiSession;

struct IdleCase {
  const char* name;
  std::string exe;
  std::vector<std::string> arguments;
  std::string title;      // the window's title as a search pattern
  std::string startKeys;  // keys that start the work ("" for a viewer that has none)
  std::string stopKeys;   // keys that stop it
};
void PrintTo(const IdleCase& c, std::ostream* out) { *out << c.name; }

// CPU seconds per wall second over `seconds` seconds.
double Load(GuiSession& session, double seconds) {
  const double before = session.cpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double after = session.cpuSeconds();
  return before < 0 || after < 0 ? -1 : (after - before) / seconds;
}

class ViewerLoad : public ::testing::TestWithParam<IdleCase> {};

TEST_P(ViewerLoad, IdleSleepsAndWorkRunsAtFullSpeed) {
  const IdleCase& c = GetParam();
  if (c.exe.empty()) GTEST_SKIP() << c.name << " is not built";
  GuiSession session;
  std::vector<std::string> argv = {c.exe};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  ASSERT_TRUE(session.start(argv) && session.waitForWindow(c.title));
  ASSERT_TRUE(session.screenshot("first.png"));  // the first frame is drawn
  EXPECT_LT(Load(session, 5), 0.05) << "untouched";
  if (!c.startKeys.empty()) {
    ASSERT_TRUE(session.key(c.startKeys));
    EXPECT_GT(Load(session, 1), 0.25) << "working";
    ASSERT_TRUE(session.key(c.stopKeys));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the step under way ends
    EXPECT_LT(Load(session, 2), 0.05) << "stopped";
  }
  EXPECT_EQ(session.quit(), 0);
  EXPECT_EQ(session.err().find("[ERROR]"), std::string::npos) << session.err();
}

const std::string Data = KORRIN_SOURCE_DIR "/data/";

INSTANTIATE_TEST_SUITE_P(
    Viewers, ViewerLoad,
    ::testing::Values(IdleCase{"Framework", KORRIN_TEST_VIEWER, {"--mode", "3"}, "Korrin test viewer", "", ""},
                      IdleCase{"Vorlesk",
                               VORLESK_EXE,
                               {"--in", Data + "quadGrid8.ply", "--mg", "--noHelp"},
                               "Vorlesk: Degree=2, multigrid \\(V2\\.7\\)\\]",
                               "v 0 Return space",
                               "space"},
                      IdleCase{"Quarrow",
                               QUARROW_EXE,
                               {"--in", Data + "hexGrid4.ovm", "--degree", "1", "--lock", "--noHelp"},
                               "Deformable Polyhedral Mesh Viewer: Degree=1, direct \\(V2\\.7\\)\\]",
                               "space",
                               "space"},
                      IdleCase{"Brannic",
                               BRANNIC_EXE,
                               {"--in", Data + "quadGrid8.ply", "--lock", "--noHelp"},
                               "Deformable Polygon Mesh Viewer: Degree=2, direct \\(V2\\.7\\)\\]",
                               "space",
                               "space"}),
    [](const ::testing::TestParamInfo<IdleCase>& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
