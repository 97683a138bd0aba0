/*
 * Both tests read the environment again at every call; the bridge-child test also requires helper
 * mode.
 */
#include "module/twain/host/twain_helper_mode.h"

#include "module/twain/twain_work_dirs.h"

namespace editor::module::twain {

bool IsHelperMode() { return GetEnvUtf8("VEXO_SCANMULE_MODE") == "1"; }

bool IsBridgeChild() { return IsHelperMode() && GetEnvUtf8("VEXO_SCANMULE_BRIDGE_CHILD") == "1"; }

}  // namespace editor::module::twain
