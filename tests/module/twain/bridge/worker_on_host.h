// Runs one operation of a test on a worker's host thread, where the
// worker's tables live, and hands back its value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "module/twain/host/twain_worker.h"

namespace editor::module::twain::testing {

template <typename T>
T OnHostThread(TwainWorker& worker, std::function<T()> operation) {
  // The hand-off answers with a code and a message of its own.
  struct Outcome {
    std::int32_t code = 0;
    std::string message;
    T value{};
  };
  const Outcome outcome =
      worker.Invoke<Outcome>([operation] { return Outcome{0, "", operation()}; });
  EXPECT_EQ(outcome.code, 0) << outcome.message;
  return outcome.value;
}

}  // namespace editor::module::twain::testing
