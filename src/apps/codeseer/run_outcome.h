// What one run ends with, and the guard that keeps that true when a step
// throws.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace codeseer {

struct RunOutcome {
  int exit_code = 0;
  std::string json;  // the one object for standard output
};

// The steps of a run, told where to record the exit code that fits a
// failure of the step they are in.
using RunSteps = std::function<RunOutcome(int& exit_code_if_thrown)>;

// Runs the steps. When one throws, the run still ends with the empty result
// and the exit code last recorded, and "codeseer failed: " with the
// exception's text goes to diagnostics.
RunOutcome RunGuarded(const RunSteps& steps, std::ostream& diagnostics);

}  // namespace codeseer
