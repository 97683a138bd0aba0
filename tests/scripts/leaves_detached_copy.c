/* A Windows program that starts a detached copy of itself, which stays for
   ten minutes, and exits at once: what a run must end for itself. */
#include <windows.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && wcscmp(argv[1], L"--stay") == 0) {
    Sleep(600000);
    return 0;
  }
  wchar_t self[MAX_PATH];
  wchar_t command_line[MAX_PATH + 16];
  if (GetModuleFileNameW(NULL, self, MAX_PATH) == 0) return 2;
  swprintf(command_line, MAX_PATH + 16, L"\"%ls\" --stay", self);
  STARTUPINFOW startup = {sizeof(startup)};
  PROCESS_INFORMATION process;
  if (!CreateProcessW(self, command_line, NULL, NULL, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, NULL, NULL, &startup, &process)) {
    return 3;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
