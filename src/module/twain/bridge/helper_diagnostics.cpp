// The diagnostics text of a child helper and the test whether it shows a
// child that has ended.
#include <cstdio>
#include <string>

#include "module/twain/bridge/scanmule_pipe_client.h"

namespace editor::module::twain {
namespace {

constexpr char kExitCodeToken[] = "exit_code=0x";
constexpr std::size_t kExitCodeTokenLength = sizeof(kExitCodeToken) - 1;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string ScanmulePipeClient::ProcessDiagnostics() const {
  if (process_ == nullptr) {
    return "helper_pid=unknown";
  }
  std::string text = "helper_pid=" + std::to_string(process_id_) + ", exit_code=";
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process_, &exit_code)) {
    return text + "unknown";
  }
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%lx", static_cast<unsigned long>(exit_code));
  return text + "0x" + hex;
}

// An exit code is read as a whole run of hex digits, so that 0x1030 is an
// ended child and only 0x103 itself (STILL_ACTIVE) a running one.
bool DiagnosticsShowHelperExited(const std::string& diagnostics) {
  bool has_exit_code = false;
  for (std::size_t at = diagnostics.find(kExitCodeToken); at != std::string::npos;
       at = diagnostics.find(kExitCodeToken, at + 1)) {
    has_exit_code = true;
    const std::size_t digits = at + kExitCodeTokenLength;
    std::size_t end = digits;
    while (end < diagnostics.size() && IsHexDigit(diagnostics[end])) {
      ++end;
    }
    if (diagnostics.compare(digits, end - digits, "103") == 0) {
      return false;
    }
  }
  return has_exit_code;
}

}  // namespace editor::module::twain
