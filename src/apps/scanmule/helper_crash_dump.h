// The helper's crash dump: a minidump of the process written from the
// unhandled-exception filter into VEXO_SCANMULE_DUMP_DIR.
#pragma once

#include <windows.h>

namespace editor::apps::scanmule {

// The process-wide unhandled-exception filter. Writes
// "scanmule_<pid>.dmp" into VEXO_SCANMULE_DUMP_DIR when that is set and
// not empty; always lets the system's ordinary crash handling follow.
LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* exception_pointers);

}  // namespace editor::apps::scanmule
