/*
 * Finds the per-user work folder of the TWAIN code and hands out task folders beneath it.
 * Environment values and the current folder are read through the wide API and converted to UTF-8
 * strictly, so a value with an unpaired surrogate counts as unset. GetTwainWorkDirectory resolves
 * the folder once, and every task path is built on that value. ClaimTwainTaskPagesDirectory
 * creates a task folder exclusively, numbering the name on a collision, and
 * ReleaseTwainTaskPagesDirectory removes it again while it is still empty.
 */
#include "module/twain/twain_work_dirs.h"

#include <windows.h>

#include <direct.h>

#include <cstdint>
#include <limits>

#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

// UTF-16 to UTF-8 that refuses unpaired surrogates instead of replacing
// them: a value that cannot be carried faithfully counts as absent.
bool WideToUtf8Strict(const std::wstring& wide, std::string* utf8) {
  // The length is passed explicitly rather than as -1, so no terminating NUL is written. An empty
  // input makes the sizing call return 0, so it is refused like invalid text.
  const int length = static_cast<int>(wide.size());
  // With a null buffer the call only returns the byte count. WC_ERR_INVALID_CHARS makes it return
  // 0 instead of substituting a replacement character.
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length,
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return false;
  }
  std::string result(static_cast<std::size_t>(size), '\0');
  // A second count that differs from the first one is treated as a failure, and *utf8 is left
  // untouched.
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, result.data(),
                          size, nullptr, nullptr) != size) {
    return false;
  }
  *utf8 = std::move(result);
  return true;
}

}  // namespace

std::string GetEnvUtf8(std::string_view name) {
  // Each char is widened unchanged, so only ASCII names come through intact; every name passed in
  // this file is ASCII.
  const std::wstring wide_name(name.begin(), name.end());
  // The value may change between the sizing and the reading call; retry
  // with the newly announced size until it fits.
  std::wstring value(64, L'\0');
  for (;;) {
    // When the value fits, the call returns its length without the NUL; otherwise it returns the
    // size needed including the NUL. For a 100-character value the first call returns 101 against
    // the 64-slot buffer, and the retry with 101 slots returns 100, which fits.
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                 static_cast<DWORD>(value.size()));
    // 0 means the variable is missing or has an empty value, and both give an empty result.
    if (length == 0) {
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.assign(length, L'\0');
  }
  std::string utf8;
  if (!WideToUtf8Strict(value, &utf8)) {
    return std::string();
  }
  return utf8;
}

const std::string& GetTwainWorkDirectory() {
  // A function-local static is initialised once even under concurrent first calls, so environment
  // changes made later in the process are not seen.
  static const std::string work_directory = ResolveTwainWorkDirectory();
  return work_directory;
}

std::string ResolveTwainWorkDirectory() {
  // The first non-empty value wins. It is not checked for existence or made absolute.
  for (const char* name : {"VEXO_TWAIN_WORK_DIR", "VEXO_SDK_RUNTIME_DIR", "BRISA_WORK_DIR"}) {
    std::string value = GetEnvUtf8(name);
    if (!value.empty()) {
      return value;
    }
  }
  return DefaultTwainWorkDirectory();
}

std::string DefaultTwainWorkDirectory() {
  const std::string local_app_data = GetEnvUtf8("LOCALAPPDATA");
  if (!local_app_data.empty()) {
    return AppendTwainRuntimeSubdir(local_app_data);
  }
  const std::string user_profile = GetEnvUtf8("USERPROFILE");
  if (!user_profile.empty()) {
    return AppendTwainRuntimeSubdir(JoinPath(JoinPath(user_profile, "AppData"), "Local"));
  }
  return AppendTwainRuntimeSubdir(CurrentDirectoryOrDot());
}

std::string AppendTwainRuntimeSubdir(std::string_view base) {
  return JoinPath(JoinPath(JoinPath(base, ".vexo"), "VEXOLumetraIntlInfo"), "twain-runtime");
}

std::string CurrentDirectoryOrDot() {
  // Read in UTF-16 so that a folder name outside the ANSI code page
  // survives; the module's paths are UTF-8.
  wchar_t buffer[MAX_PATH];
  std::string utf8;
  // _wgetcwd returns null when the current folder does not fit in MAX_PATH characters, and "." is
  // used then.
  if (_wgetcwd(buffer, MAX_PATH) == nullptr || !WideToUtf8Strict(buffer, &utf8)) {
    return ".";
  }
  return utf8;
}

std::string TwainTaskDirectory(std::string_view a, std::string_view b) {
  // `a` and `b` are joined as given, so a task id that contains separators reaches deeper folders.
  return JoinPath(JoinPath(JoinPath(JoinPath(GetTwainWorkDirectory(), "tasks"), "twain"), a), b);
}

std::string ClaimTwainTaskPagesDirectory(std::string_view task_id) {
  const std::string first = TwainTaskDirectory(task_id, "pages");
  // This makes sure tasks\twain exists. If it cannot be made, the plain candidate is returned and
  // creating it later fails.
  if (!EnsureDirectories(ParentPath(ParentPath(first)))) return first;
  // Attempt 1 uses the bare id, and later attempts add a number. For task "7" the candidates are
  // tasks\twain\7\pages, then tasks\twain\7-2\pages, then 7-3, and so on.
  for (std::int32_t attempt = 1; attempt < std::numeric_limits<std::int32_t>::max(); ++attempt) {
    const std::string pages =
        attempt == 1 ? first
                     : TwainTaskDirectory(std::string(task_id) + "-" + std::to_string(attempt),
                                          "pages");
    // The task folder, not "pages", is created exclusively. kTaken moves on to the next number,
    // and kFailed hands back the candidate.
    switch (CreateNewFolder(ParentPath(pages))) {
      case NewPathEntry::kCreated:
        return pages;
      case NewPathEntry::kTaken:
        continue;
      case NewPathEntry::kFailed:
        return pages;
    }
  }
  // This is reached only when every numbered candidate was taken.
  return first;
}

void ReleaseTwainTaskPagesDirectory(std::string_view pages_dir) {
  // Folders are removed only while empty.
  RemoveDirectoryW(WidenUtf8(pages_dir).c_str());
  RemoveDirectoryW(WidenUtf8(ParentPath(pages_dir)).c_str());
}

}  // namespace editor::module::twain
