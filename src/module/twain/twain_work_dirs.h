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

// The pages folder of a task whose request names none, a folder of the
// task's own: TwainTaskDirectory(task id, "pages"), or, when the folder
// tasks\twain\<task id> is already there (left by an earlier run, or made
// by another helper sharing the work folder: every process numbers its
// tasks from 1), the same with "<task id>-2", "-3" and so on. The task's
// folder is created here, exclusively, so no two tasks ever get the same
// one; "pages" inside it is left to the scan. When a folder cannot be
// made, that candidate comes back, and the scan fails creating it.
std::string ClaimTwainTaskPagesDirectory(std::string_view task_id);

// Removes a folder that ClaimTwainTaskPagesDirectory gave, with its task
// folder, as long as both are empty (a scan that never started).
void ReleaseTwainTaskPagesDirectory(std::string_view pages_dir);

}  // namespace editor::module::twain
