// Whether this process is itself a TWAIN helper started by a host: a setting
// of the process, which the worker's host loop and the bridge both consult.
// Read from the environment at every call, on any thread.
#pragma once

namespace editor::module::twain {

// True exactly when VEXO_SCANMULE_MODE is "1"; read at every call.
bool IsHelperMode();

// Whether this process is a helper that another helper started for its
// bridge (the helper program writes VEXO_SCANMULE_BRIDGE_CHILD from its
// "--bridge-child" option): only then are its scan requests its parent's,
// and only then does it append page file names to the record a scan
// request names. Read at every call.
bool IsBridgeChild();

}  // namespace editor::module::twain
