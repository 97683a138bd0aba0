/*
 * Locates, reads and writes the small JSON file that names the DSM profile for the 32-bit helper.
 * The folder comes from a mutex-guarded override when one is set, else from the common application
 * data folder. The file path, the reader and the writer all derive from that folder. Reading falls
 * back to the private profile on any failure, and writing replaces the file whole.
 */
#include "module/twain/dsm/twain_dsm_recovery.h"

#include <windows.h>

#include <shlobj.h>

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "module/twain/dsm/twain_dsm_profiles.h"
#include "module/twain/twain_file_replace.h"
#include "module/twain/twain_json.h"
#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

// Function-local statics are built on first use, so no static initialization order matters.
std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& DirectoryOverride() {
  static std::string folder;
  return folder;
}

}  // namespace

std::string SetX86DsmRecoveryDirectoryOverride(const std::string& folder) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  // Swapping under the lock returns the old folder and installs the new one in one step.
  return std::exchange(DirectoryOverride(), folder);
}

std::string X86DsmRecoveryDirectory() {
  {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    // The override is copied out while the lock is held; the shell lookup below runs without it.
    if (!DirectoryOverride().empty()) return DirectoryOverride();
  }
  wchar_t folder[MAX_PATH] = {};
  // A failed or empty lookup gives an empty folder. With it, the path is empty, the reader gives
  // the private profile and the writer returns false.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)) ||
      folder[0] == L'\0') {
    return std::string();
  }
  return JoinPath(JoinPath(JoinPath(WideToUtf8(folder), "VEXO"), "Lumetra"), "twain");
}

std::string X86DsmRecoveryFilePath() {
  const std::string directory = X86DsmRecoveryDirectory();
  if (directory.empty()) return std::string();
  return JoinPath(directory, "x86-dsm-recovery.json");
}

std::string X86DsmProfileFromRecoveryText(const std::string& text) {
  nlohmann::json content;
  // Only an exact match of the compat name counts. Invalid JSON, a non-object, a missing key or
  // any other profile all read as private.
  if (TryParseJson(text, &content, nullptr) && content.is_object() &&
      ReadJsonString(content, "dsm_profile", "") == kCompatDsmProfile) {
    return kCompatDsmProfile;
  }
  return kPrivateDsmProfile;
}

std::string ReadX86DsmRecoveryProfile() {
  const std::string path = X86DsmRecoveryFilePath();
  std::string text;
  if (path.empty() || !ReadWholeFile(path, &text)) return kPrivateDsmProfile;
  return X86DsmProfileFromRecoveryText(text);
}

bool WriteX86DsmRecoveryFile(const std::string& profile) {
  const std::string directory = X86DsmRecoveryDirectory();
  if (directory.empty() || !EnsureDirectories(directory)) return false;
  // Any profile string is stored unchecked; the reader maps every unknown one back to private.
  return ReplaceFileContent(WidenUtf8(X86DsmRecoveryFilePath()),
                            DumpJson(nlohmann::json{{"dsm_profile", profile}}));
}

}  // namespace editor::module::twain
