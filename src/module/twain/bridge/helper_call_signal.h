// A signal that ends helper calls waiting on it: the cancel of one call, or
// the stop of the worker that makes the calls. Raising it wakes every wait
// that includes it at once; it stays raised until reset.
#pragma once

#include <windows.h>

namespace editor::module::twain {

class HelperCallSignal {
 public:
  HelperCallSignal();
  ~HelperCallSignal();

  HelperCallSignal(const HelperCallSignal&) = delete;
  HelperCallSignal& operator=(const HelperCallSignal&) = delete;

  void Raise() const;
  void Reset() const;
  bool IsRaised() const;
  // The event to wait on; null only when it could not be created, in which
  // case the signal can never be raised.
  HANDLE handle() const { return event_; }

 private:
  HANDLE event_;
};

}  // namespace editor::module::twain
