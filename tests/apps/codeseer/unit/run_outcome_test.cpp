/*
 * Checks RunGuarded, which runs a step and hands it an int the step may set as the exit code to
 * report if it throws. A normal return passes through with no diagnostics. A thrown std::exception
 * gives EmptyResultJson, that exit code and "codeseer failed: " plus its message. Anything else
 * thrown gives "unknown error".
 */
#include "run_outcome.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "exit_codes.h"
#include "result_json.h"

namespace codeseer {
namespace {

TEST(CodeseerRunGuarded, PassesTheStepsOutcomeThrough) {
  std::ostringstream diagnostics;
  const RunOutcome outcome = RunGuarded([](int&) { return RunOutcome{kExitFound, "{\"x\":1}"}; }, diagnostics);
  EXPECT_EQ(outcome.exit_code, kExitFound);
  EXPECT_EQ(outcome.json, "{\"x\":1}");
  EXPECT_EQ(diagnostics.str(), "");
}

TEST(CodeseerRunGuarded, AThrowingStepStillEndsWithTheEmptyResultAndItsExitCode) {
  std::ostringstream diagnostics;
  const RunOutcome outcome = RunGuarded(
      [](int& exit_code_if_thrown) -> RunOutcome {
        // Set before the throw, so RunGuarded reports this code instead of the fallback.
        exit_code_if_thrown = kExitUndecodableImage;
        throw std::runtime_error("decoder broke");
      },
      diagnostics);
  EXPECT_EQ(outcome.exit_code, kExitUndecodableImage);
  EXPECT_EQ(outcome.json, EmptyResultJson());
  EXPECT_EQ(diagnostics.str(), "codeseer failed: decoder broke\n");
}

TEST(CodeseerRunGuarded, AnyOtherExceptionToo) {
  std::ostringstream diagnostics;
  // The step never sets the code, so kExitNoneFound is what RunGuarded reports when no code was
  // set.
  const RunOutcome outcome = RunGuarded([](int&) -> RunOutcome { throw 42; }, diagnostics);
  EXPECT_EQ(outcome.exit_code, kExitNoneFound);
  EXPECT_EQ(outcome.json, EmptyResultJson());
  EXPECT_EQ(diagnostics.str(), "codeseer failed: unknown error\n");
}

}  // namespace
}  // namespace codeseer
