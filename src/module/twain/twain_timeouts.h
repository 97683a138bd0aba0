// Time limits of the TWAIN module, in one place. Their defaults are the
// values the module ships with; only tests running in-process shorten them
// (there is deliberately no environment variable or command-line option).
#pragma once

#include <chrono>

namespace editor::module::twain {

struct TwainTimeouts {
  // How long a provider operation waits for its task on the host thread.
  std::chrono::milliseconds host_handoff_wait{30000};
};

// The settings in force; a copy, safe to take from any thread.
TwainTimeouts CurrentTwainTimeouts();

// Replaces the settings for the rest of the process. For in-process tests.
void SetTwainTimeouts(const TwainTimeouts& timeouts);

}  // namespace editor::module::twain
