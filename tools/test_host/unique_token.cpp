/*
 * Builds a name from the process id, the millisecond tick count, a process-wide atomic counter and
 * two random_device draws combined into one 64-bit number, joined by underscores.
 */
#include "test_host/unique_token.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <random>

namespace editor::tools::test_host {

std::string UniqueToken() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  return std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount64()) + "_" +
         std::to_string(counter.fetch_add(1)) + "_" + std::to_string(bits);
}

}  // namespace editor::tools::test_host
