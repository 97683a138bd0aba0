#include "module/twain/bridge/helper_call_signal.h"

namespace editor::module::twain {

HelperCallSignal::HelperCallSignal() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

HelperCallSignal::~HelperCallSignal() {
  if (event_ != nullptr) CloseHandle(event_);
}

void HelperCallSignal::Raise() const {
  if (event_ != nullptr) SetEvent(event_);
}

void HelperCallSignal::Reset() const {
  if (event_ != nullptr) ResetEvent(event_);
}

bool HelperCallSignal::IsRaised() const {
  return event_ != nullptr && WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
}

}  // namespace editor::module::twain
