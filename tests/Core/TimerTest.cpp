/*
 * Captures standard output and matches it against regular expressions, because the elapsed times
 * vary from run to run. A verbose timer prints its line when its scope ends, so an inner timer's
 * line comes before the outer one's.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "Korrin/Timer.h"

namespace {

TEST(Time, HasMillisecondResolution) {
  const double t = Korrin::Time();
  EXPECT_GT(t, 1.5e9);  // seconds since the epoch
  // Near 1.5e12 a double has a spacing of about 0.0002, so 0.01 forgives rounding but rejects
  // times that carry a clear fraction of a millisecond.
  const double milliseconds = t * 1000.0;
  EXPECT_LT(std::abs(milliseconds - std::round(milliseconds)), 0.01);
}

TEST(ScopedTimer, NestedVerboseTimersIndentTwoSpacesPerOpenTimer) {
  testing::internal::CaptureStdout();
  {
    Korrin::ScopedTimer outer("Running Time [Carvish (V2.7)]", true);
    {
      Korrin::ScopedTimer middle("Got prolongation/restriction", true);
      {
        // Stays open while inner prints; inner still gets four spaces, so a quiet timer does not
        // count towards the depth.
        Korrin::ScopedTimer quiet("not printed", false);
        Korrin::ScopedTimer inner("Got simplicial mesh", true);
      }
    }
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string seconds = "[0-9]+(\\.[0-9]+)?(e[-+][0-9]+)?\\(s\\)\n";
  EXPECT_TRUE(std::regex_match(
      out, std::regex("    Got simplicial mesh: " + seconds + "  Got prolongation/restriction: " + seconds +
                      "Running Time \\[Carvish \\(V2\\.7\\)\\]: " + seconds)))
      << out;
}

TEST(ScopedTimer, QuietTimerPrintsNothingAndLeavesIndentationAlone) {
  testing::internal::CaptureStdout();
  {
    Korrin::ScopedTimer quiet("quiet", false);
    Korrin::ScopedTimer loud("loud", true);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(out, std::regex("loud: [0-9.e+-]+\\(s\\)\n"))) << out;
}

TEST(ScopedTimer, PrintsInDefaultFormatWhateverTheStreamFlags) {
  std::cout.setf(std::ios::fixed);
  std::cout.precision(2);
  testing::internal::CaptureStdout();
  { Korrin::ScopedTimer timer("step", true); }
  const std::string out = testing::internal::GetCapturedStdout();
  // Restores the stream's defaults before the check, since std::cout is shared by the whole
  // process.
  std::cout.unsetf(std::ios::fixed);
  std::cout.precision(6);
  // An elapsed time of a few milliseconds or less: "0" or "0.001" style, never "0.00".
  EXPECT_TRUE(std::regex_match(out, std::regex("step: (0|0\\.0[0-9]*[1-9]|[1-9][0-9.e+-]*)\\(s\\)\n"))) << out;
}

}  // namespace
