// Ending a test's child process the way a crash would.
#pragma once

#include <windows.h>

namespace editor::tools::test_host {

// Ends the process at once with `exit_code` and waits (up to 60 s) until
// it has ended; false when it could not be opened, ended or waited for.
bool EndProcessNow(DWORD pid, UINT exit_code = 9);

}  // namespace editor::tools::test_host
