// Whether this process is itself a TWAIN helper started by a host.
#pragma once

namespace editor::module::twain {

// True exactly when VEXO_SCANMULE_MODE is "1"; read at every call.
bool IsHelperMode();

}  // namespace editor::module::twain
