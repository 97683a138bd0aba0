// Where a child helper's executable lies and what its pipe is called.
#include <mutex>
#include <string>

#include "module/twain/bridge/helper_process_seams.h"
#include "module/twain/bridge/scanmule_pipe_client.h"
#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

std::mutex folder_override_mutex;
std::wstring folder_override;

std::wstring HelperFolder() {
  {
    std::lock_guard<std::mutex> lock(folder_override_mutex);
    if (!folder_override.empty()) {
      return folder_override;
    }
  }
  return ExecutableDirectory();
}

// Architecture names can come from bridge ids in requests: only ASCII
// letters, digits and '_' may reach a file name.
bool IsPlainArchName(const std::string& arch) {
  if (arch.empty()) {
    return false;
  }
  for (const char c : arch) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '_';
    if (!plain) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::wstring SetHelperFolderOverride(const std::wstring& folder) {
  std::lock_guard<std::mutex> lock(folder_override_mutex);
  std::wstring previous = folder_override;
  folder_override = folder;
  return previous;
}

std::wstring HelperExecutablePath(const std::string& arch) {
  const std::wstring folder = HelperFolder();
  if (folder.empty() || !IsPlainArchName(arch)) {
    return std::wstring();
  }
  return folder + L"\\scanmule_" + WidenUtf8(arch) + L".exe";
}

std::wstring MakeHelperPipeName(const std::string& arch) {
  return WidenUtf8("\\\\.\\pipe\\vexo_twain_" + std::to_string(GetCurrentProcessId()) + "_" +
                   std::to_string(GetTickCount64()) + "_" + Slugify(arch));
}

}  // namespace editor::module::twain
