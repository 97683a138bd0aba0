// Names that no other run, process or thread picks at the same time.
#pragma once

#include <string>

namespace editor::tools::test_host {

// Process id, tick count, a per-process counter and 64 random bits. Wine
// reuses small process ids run after run, so the pid alone is not enough.
std::string UniqueToken();

}  // namespace editor::tools::test_host
