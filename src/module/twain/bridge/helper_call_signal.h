// A signal that ends helper calls waiting on it: the cancel of one call, or
// the stop of the worker that makes the calls. Raising it wakes every wait
// that includes it at once; it stays raised until reset.
#pragma once

#include <windows.h>

#include <atomic>

namespace editor::module::twain {

class HelperCallSignal {
 public:
  HelperCallSignal();
  ~HelperCallSignal();

  HelperCallSignal(const HelperCallSignal&) = delete;
  HelperCallSignal& operator=(const HelperCallSignal&) = delete;

  void Raise();
  void Reset();
  // Without a system call: callers look before every call they make.
  bool IsRaised() const { return raised_.load(); }
  // The event to wait on; null only when it could not be created, in which
  // case the signal can never be raised.
  HANDLE handle() const { return event_; }

 private:
  HANDLE event_;
  std::atomic<bool> raised_{false};
};

}  // namespace editor::module::twain
