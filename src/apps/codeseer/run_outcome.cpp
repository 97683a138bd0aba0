/*
 * Runs the steps of one run under a catch-all guard. The steps update exit_code_if_thrown by
 * reference as they progress, starting from kExitNoneFound. A throw therefore ends with the last
 * recorded code and the empty JSON.
 */
#include "run_outcome.h"

#include <exception>

#include "exit_codes.h"
#include "result_json.h"

namespace codeseer {

RunOutcome RunGuarded(const RunSteps& steps, std::ostream& diagnostics) {
  int exit_code_if_thrown = kExitNoneFound;
  try {
    return steps(exit_code_if_thrown);
  } catch (const std::exception& error) {
    diagnostics << "codeseer failed: " << error.what() << std::endl;
  } catch (...) {
    diagnostics << "codeseer failed: unknown error" << std::endl;
  }
  return {exit_code_if_thrown, EmptyResultJson()};
}

}  // namespace codeseer
