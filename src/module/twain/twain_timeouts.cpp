/*
 * Keeps the process-wide timeout settings behind a mutex and each thread's operation deadline in a
 * thread-local. ScopedOperationDeadline saves the thread's previous deadline and restores it on
 * destruction, so nested scopes unwind in order.
 */
#include "module/twain/twain_timeouts.h"

#include <mutex>

namespace editor::module::twain {
namespace {

// Function-local statics are built on first use, so they exist even when a static initializer in
// another file calls here.
std::mutex& TimeoutsMutex() {
  static std::mutex mutex;
  return mutex;
}

TwainTimeouts& TimeoutsInForce() {
  static TwainTimeouts timeouts;
  return timeouts;
}

// Held per thread: a deadline set on one thread is never seen by another.
thread_local std::optional<std::chrono::steady_clock::time_point> operation_deadline;

}  // namespace

TwainTimeouts CurrentTwainTimeouts() {
  std::lock_guard<std::mutex> lock(TimeoutsMutex());
  return TimeoutsInForce();
}

void SetTwainTimeouts(const TwainTimeouts& timeouts) {
  std::lock_guard<std::mutex> lock(TimeoutsMutex());
  TimeoutsInForce() = timeouts;
}

std::optional<std::chrono::steady_clock::time_point> CurrentOperationDeadline() {
  return operation_deadline;
}

ScopedOperationDeadline::ScopedOperationDeadline(std::chrono::steady_clock::time_point deadline)
    : previous_(operation_deadline) {
  operation_deadline = deadline;
}

ScopedOperationDeadline::~ScopedOperationDeadline() { operation_deadline = previous_; }

}  // namespace editor::module::twain
