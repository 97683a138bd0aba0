// What the helper does before it serves the pipe: read its options and
// write the process environment that the TWAIN code reads.
#pragma once

#include <string>
#include <string_view>

namespace editor::apps::scanmule {

// The value that follows the first exact occurrence of `option` among
// argv[1] .. argv[argc - 2]; empty when the option is absent or stands
// last. Arguments are not consumed: a value may look like an option.
std::string FindOptionValue(int argc, const char* const* argv, std::string_view option);

// Whether `option` is among argv[1] .. argv[argc - 1].
bool HasOption(int argc, const char* const* argv, std::string_view option);

// Writes BRISA_LOG_LEVEL, VEXO_SCANMULE_MODE and VEXO_SCANMULE_MAIN_THREAD,
// and copies an accepted "--host-arch" ("x86", "x64") and "--dsm-profile"
// ("private-2.5.1", "compat-2.3.0") into VEXO_SCANMULE_HOST_ARCH and
// VEXO_TWAIN_DSM_PROFILE; other values are ignored. VEXO_SCANMULE_BRIDGE_CHILD
// is "1" with "--bridge-child" (the option a helper starts its bridge's
// children with) and absent without it, whatever the environment held.
void WriteHelperEnvironment(int argc, const char* const* argv);

// Whether the variable exists in the process environment, even empty.
bool EnvironmentVariableExists(const wchar_t* name);

}  // namespace editor::apps::scanmule
