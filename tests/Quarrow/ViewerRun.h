#pragma once
// Runs a viewer program without a display (everything before the window must work without one) and
// captures its status and output.

#include <string>
#include <vector>

#include "Fixtures/ProgramRun.h"
#include "Fixtures/TempFolder.h"

namespace ViewerRun {

/// The program with the arguments, without DISPLAY, with two threads and at most 60 seconds; its output
/// goes to files of `folder`.
inline Fixtures::RunResult RunViewer(const Fixtures::TempFolder& folder, const std::string& exe,
                                     const std::vector<std::string>& args) {
  Fixtures::RunOptions options;
  options.threads = 2;
  options.withoutDisplay = true;
  options.timeoutSeconds = 60;
  return Fixtures::run(folder, exe, args, options);
}

}  // namespace ViewerRun
