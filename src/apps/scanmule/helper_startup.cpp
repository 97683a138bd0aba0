#include "apps/scanmule/helper_startup.h"

#include <windows.h>

#include <cstdlib>

namespace editor::apps::scanmule {
namespace {

// Sets the variable in both the C runtime's copy of the environment and
// the process's own block, so that every reader (and every child) sees it.
void SetEnvironment(const wchar_t* name, const wchar_t* value) {
  _wputenv_s(name, value);
}

}  // namespace

std::string FindOptionValue(int argc, const char* const* argv, std::string_view option) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (option == argv[i]) {
      return argv[i + 1];
    }
  }
  return std::string();
}

bool HasOption(int argc, const char* const* argv, std::string_view option) {
  for (int i = 1; i < argc; ++i) {
    if (option == argv[i]) return true;
  }
  return false;
}

void WriteHelperEnvironment(int argc, const char* const* argv) {
  SetEnvironment(L"BRISA_LOG_LEVEL", L"off");
  SetEnvironment(L"VEXO_SCANMULE_MODE", L"1");
  SetEnvironment(L"VEXO_SCANMULE_MAIN_THREAD", L"1");
  // Only the option counts: a host's environment never makes this process
  // its bridge's child.
  SetEnvironment(L"VEXO_SCANMULE_BRIDGE_CHILD",
                 HasOption(argc, argv, "--bridge-child") ? L"1" : L"");

  const std::string host_arch = FindOptionValue(argc, argv, "--host-arch");
  if (host_arch == "x86") {
    SetEnvironment(L"VEXO_SCANMULE_HOST_ARCH", L"x86");
  } else if (host_arch == "x64") {
    SetEnvironment(L"VEXO_SCANMULE_HOST_ARCH", L"x64");
  }

  const std::string dsm_profile = FindOptionValue(argc, argv, "--dsm-profile");
  if (dsm_profile == "private-2.5.1") {
    SetEnvironment(L"VEXO_TWAIN_DSM_PROFILE", L"private-2.5.1");
  } else if (dsm_profile == "compat-2.3.0") {
    SetEnvironment(L"VEXO_TWAIN_DSM_PROFILE", L"compat-2.3.0");
  }
}

bool EnvironmentVariableExists(const wchar_t* name) {
  SetLastError(ERROR_SUCCESS);
  wchar_t probe[1];
  const DWORD length = GetEnvironmentVariableW(name, probe, 1);
  return length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace editor::apps::scanmule
