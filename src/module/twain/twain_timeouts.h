// Time limits of the TWAIN module, in one place. Their defaults are the
// values the module ships with; only tests running in-process shorten them
// (there is deliberately no environment variable or command-line option).
#pragma once

#include <chrono>
#include <optional>

namespace editor::module::twain {

// How the limits fit together. A provider operation waits host_handoff_wait
// for its task on the host thread. Every child helper call that the task
// makes (starting a child, writing the request, reading the reply, and the
// second attempt of an x86 DSM fallback) also ends by the operation's
// deadline: host_handoff_wait after the operation was handed over, less
// helper_handoff_reserve. The reserve covers stopping a child after a failed
// call (helper_gentle_stop_wait and helper_terminate_wait at most) and the
// answer's way back, so a bridged operation always answers with the bridge's
// own failure, naming the child's pid and exit code, before the hand-off
// gives up: with the shipped limits, by 25 s against 30 s. Within that
// budget each call keeps its own limit (helper_open_call, helper_call).
// Calls outside a hand-off (the status polls of bridged scans) have only
// their own limit.
struct TwainTimeouts {
  // How long a provider operation waits for its task on the host thread.
  std::chrono::milliseconds host_handoff_wait{30000};
  // What the child helper calls of one operation leave of that wait.
  std::chrono::milliseconds helper_handoff_reserve{5000};

  // Child helpers: how long a started child may take to connect to its
  // pipe, and how long a stop waits for it to end (gently, then after
  // terminating it).
  std::chrono::milliseconds helper_connect_wait{5000};
  std::chrono::milliseconds helper_gentle_stop_wait{2000};
  std::chrono::milliseconds helper_terminate_wait{1000};

  // Requests to child helpers, from the start of the write to the reply:
  // "twain.open", every other forwarded method, and the status polls of
  // bridged scans.
  std::chrono::milliseconds helper_open_call{10000};
  std::chrono::milliseconds helper_call{30000};
  std::chrono::milliseconds helper_poll_call{3000};

  // Bridged scans: the pause between two status polls of a task, and how
  // long a no-UI transfer may show no page before the child counts as
  // stalled (longer for the devices that need it).
  std::chrono::milliseconds bridge_poll_interval{800};
  std::chrono::milliseconds bridge_transfer_watchdog{12000};
  std::chrono::milliseconds bridge_long_transfer_watchdog{30000};

  // The end of the host loop: how long the cancel of a bridged scan, and
  // the close of a bridged session, may wait for the child.
  std::chrono::milliseconds bridge_shutdown_call{10000};
};

// The settings in force; a copy, safe to take from any thread.
TwainTimeouts CurrentTwainTimeouts();

// Replaces the settings for the rest of the process. For in-process tests.
void SetTwainTimeouts(const TwainTimeouts& timeouts);

// The deadline of the provider operation that the calling thread runs, if
// any: child helper calls made for it end by then.
std::optional<std::chrono::steady_clock::time_point> CurrentOperationDeadline();

// Sets the calling thread's operation deadline for its lifetime.
class ScopedOperationDeadline {
 public:
  explicit ScopedOperationDeadline(std::chrono::steady_clock::time_point deadline);
  ~ScopedOperationDeadline();
  ScopedOperationDeadline(const ScopedOperationDeadline&) = delete;
  ScopedOperationDeadline& operator=(const ScopedOperationDeadline&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> previous_;
};

}  // namespace editor::module::twain
