/*
 * Owns a manual-reset event, created unsignaled, and an atomic flag that mirrors it; Raise sets
 * the flag before the event and Reset clears the event before the flag.
 */
#include "module/twain/bridge/twain_bridge.h"

namespace editor::module::twain {

HelperCallSignal::HelperCallSignal() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

HelperCallSignal::~HelperCallSignal() {
  if (event_ != nullptr) CloseHandle(event_);
}

void HelperCallSignal::Raise() {
  if (event_ == nullptr) return;
  raised_.store(true);
  SetEvent(event_);
}

void HelperCallSignal::Reset() {
  if (event_ == nullptr) return;
  ResetEvent(event_);
  raised_.store(false);
}

}  // namespace editor::module::twain
