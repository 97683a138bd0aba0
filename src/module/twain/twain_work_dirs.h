#pragma once
// The per-user work folder of the TWAIN code (logs, profile store, task
// page folders) and the environment reader it rests on.

#include <string>
#include <string_view>

namespace editor::module::twain {

// The variable's value in UTF-8, read through the wide environment;
// empty when it is missing, empty or not convertible.
std::string GetEnvUtf8(std::string_view name);

// The work folder, resolved once per process (thread-safe).
const std::string& GetTwainWorkDirectory();

// The work folder by the rules: VEXO_TWAIN_WORK_DIR, VEXO_SDK_RUNTIME_DIR,
// BRISA_WORK_DIR (first non-empty, taken as it stands), else
// DefaultTwainWorkDirectory(). Creates nothing.
std::string ResolveTwainWorkDirectory();

// LOCALAPPDATA, else USERPROFILE\AppData\Local, else the current folder,
// each followed by the runtime subfolders.
std::string DefaultTwainWorkDirectory();

// base joined with ".vexo", "VEXOLumetraIntlInfo" and "twain-runtime".
std::string AppendTwainRuntimeSubdir(std::string_view base);

// The current folder in UTF-8, or "." when it cannot be read.
std::string CurrentDirectoryOrDot();

// The work folder joined with "tasks", "twain", `a` and `b`.
std::string TwainTaskDirectory(std::string_view a, std::string_view b);

}  // namespace editor::module::twain
