#include "module/twain/twain_timeouts.h"

#include <mutex>

namespace editor::module::twain {
namespace {

std::mutex& TimeoutsMutex() {
  static std::mutex mutex;
  return mutex;
}

TwainTimeouts& TimeoutsInForce() {
  static TwainTimeouts timeouts;
  return timeouts;
}

}  // namespace

TwainTimeouts CurrentTwainTimeouts() {
  std::lock_guard<std::mutex> lock(TimeoutsMutex());
  return TimeoutsInForce();
}

void SetTwainTimeouts(const TwainTimeouts& timeouts) {
  std::lock_guard<std::mutex> lock(TimeoutsMutex());
  TimeoutsInForce() = timeouts;
}

}  // namespace editor::module::twain
