/*
 * Writes a minidump when the process crashes. The filter builds the path from an environment
 * variable into static storage, opens the file, loads Dbghelp.dll at crash time and calls
 * MiniDumpWriteDump through a looked-up pointer. Every path, whether it succeeds or fails, returns
 * EXCEPTION_CONTINUE_SEARCH so later handling still runs.
 */
#include "apps/scanmule/helper_crash_dump.h"

#include <dbghelp.h>

#include <cwchar>

namespace editor::apps::scanmule {
namespace {

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

// The dump path, built in a fixed buffer: a crashing process may no longer
// be able to allocate. False when the folder is unset, empty or too long.
bool BuildDumpPath(wchar_t* path, DWORD capacity) {
  // Read in UTF-16 so that any folder name works.
  const DWORD length = GetEnvironmentVariableW(L"VEXO_SCANMULE_DUMP_DIR", path, capacity);
  // GetEnvironmentVariableW returns 0 when the variable is unset or empty. When the buffer is too
  // small it returns the size needed including the terminator, hence the >= capacity test.
  if (length == 0 || length >= capacity) {
    return false;
  }
  wchar_t name[64];
  std::swprintf(name, 64, L"scanmule_%lu.dmp", static_cast<unsigned long>(GetCurrentProcessId()));
  const bool has_separator = path[length - 1] == L'\\' || path[length - 1] == L'/';
  // Example: folder "D:\dumps" (8 units), one added "\", "scanmule_1234.dmp" (17) and the
  // terminator need 27 units.
  const std::size_t needed = length + (has_separator ? 0 : 1) + std::wcslen(name) + 1;
  if (needed > capacity) {
    return false;
  }
  if (!has_separator) {
    std::wcscat(path, L"\\");
  }
  std::wcscat(path, name);
  return true;
}

}  // namespace

LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* exception_pointers) {
  // Static storage keeps this 64 KiB buffer off a stack that may be short of space during a crash.
  static wchar_t path[32768];
  if (!BuildDumpPath(path, sizeof(path) / sizeof(path[0]))) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const HMODULE dbghelp = LoadLibraryW(L"Dbghelp.dll");
  if (dbghelp != nullptr) {
    const auto write_dump = reinterpret_cast<MiniDumpWriteDumpFunction>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    if (write_dump != nullptr) {
      MINIDUMP_EXCEPTION_INFORMATION exception_information = {};
      exception_information.ThreadId = GetCurrentThreadId();
      exception_information.ExceptionPointers = exception_pointers;
      // FALSE because the exception pointers lie in this process's own memory.
      exception_information.ClientPointers = FALSE;
      write_dump(GetCurrentProcess(), GetCurrentProcessId(), file,
                 static_cast<MINIDUMP_TYPE>(MiniDumpWithIndirectlyReferencedMemory |
                                            MiniDumpWithThreadInfo),
                 &exception_information, nullptr, nullptr);
    }
    FreeLibrary(dbghelp);
  }
  CloseHandle(file);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace editor::apps::scanmule
