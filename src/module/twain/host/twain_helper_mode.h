// Whether this process is itself a TWAIN helper started by a host: a setting
// of the process, which the worker's host loop and the bridge both consult.
// Read from the environment at every call, on any thread.
#pragma once

namespace editor::module::twain {

// True exactly when VEXO_SCANMULE_MODE is "1"; read at every call.
bool IsHelperMode();

}  // namespace editor::module::twain
