// Time limits of the TWAIN module, in one place. Their defaults are the
// values the module ships with; only tests running in-process shorten them
// (there is deliberately no environment variable or command-line option).
#pragma once

#include <chrono>

namespace editor::module::twain {

struct TwainTimeouts {
  // How long a provider operation waits for its task on the host thread.
  std::chrono::milliseconds host_handoff_wait{30000};

  // Child helpers: how long a started child may take to connect to its
  // pipe, and how long a stop waits for it to end (gently, then after
  // terminating it).
  std::chrono::milliseconds helper_connect_wait{5000};
  std::chrono::milliseconds helper_gentle_stop_wait{2000};
  std::chrono::milliseconds helper_terminate_wait{1000};

  // Replies of child helpers: "twain.open", every other forwarded method,
  // and the status polls of bridged scans.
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

}  // namespace editor::module::twain
