/*
 * Terminates a process by id with only terminate and wait rights, waits for it to end and then
 * closes the handle.
 */
#include "test_host/process_end.h"

namespace editor::tools::test_host {

bool EndProcessNow(DWORD pid, UINT exit_code) {
  const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  const bool ended =
      TerminateProcess(process, exit_code) && WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace editor::tools::test_host
