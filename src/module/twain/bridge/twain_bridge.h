// What the rest of the TWAIN code uses of the bridge: the signal that ends
// helper calls, the routine of the bridge poll thread and the reading of
// bridge ids. Outside bridge/ no other header of the bridge is included;
// the bridge's members of TwainWorker are declared in host/twain_worker.h.
//
// Threads: the signal may be raised and reset on any thread and the ids read
// on any thread; the bridge's members of TwainWorker run on the host thread
// but the poll thread's loop (see host/twain_worker.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace editor::module::twain {

class TwainWorker;

// A signal that ends helper calls waiting on it: the cancel of one call, or
// the stop of the worker that makes the calls. Raising it wakes every wait
// that includes it at once; it stays raised until reset.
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

// The poll thread's routine: serves the worker's status polls of bridged
// scans until the worker stops.
void RunBridgePollingThread(TwainWorker* worker);

// The architectures whose helpers a listing consults: none in helper mode;
// otherwise "x64" first when asked for, then "x86" unless this process is
// itself 32-bit (it reaches the 32-bit DSM and its sources directly).
std::vector<std::string> ListBridgeArchitectures(bool include_x64);

// True for a well-formed bridge id ("twain-bridge:" + architecture + ":" +
// the helper's own source id: a non-empty architecture before the first ':'
// after the prefix, a non-empty inner id after it); the parts are written to
// the outputs that are given. False leaves them untouched.
bool ParseBridgeId(std::string_view id, std::string* arch, std::string* inner_id);

}  // namespace editor::module::twain
