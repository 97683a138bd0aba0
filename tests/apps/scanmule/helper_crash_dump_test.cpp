/*
 * Tests WriteCrashDump, the helper's exception filter, which is steered by the environment
 * variable VEXO_SCANMULE_DUMP_DIR. When the variable is unset or empty, it writes nothing. When it
 * names a folder, with or without a trailing backslash, it writes a non-empty dump named after the
 * process id. In every case it returns EXCEPTION_CONTINUE_SEARCH. SystemWritesMinidumps probes
 * dbghelp first, so the write test is skipped where no dump of a running process can be made. Both
 * tests change the process's current directory or environment.
 */
#include "apps/scanmule/helper_crash_dump.h"

#include <windows.h>

#include <dbghelp.h>

#include <string>

#include <gtest/gtest.h>

#include "test_host/program_folder.h"

namespace editor::apps::scanmule {
namespace {

using tools::test_host::TempFolder;

// Whether this system's dbghelp writes a minidump of the running process at
// all. Wine's fails with error 87 ("failed to initialize process") when its
// server cannot read this process's memory, as from another user namespace.
bool SystemWritesMinidumps() {
  TempFolder folder;
  const HANDLE file = CreateFileW((folder.path() / L"probe.dmp").c_str(), GENERIC_WRITE, 0,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BOOL written = FALSE;
  // dbghelp is loaded and resolved at run time. A missing DLL or export leaves written FALSE, so
  // the probe reports no support instead of failing.
  if (const HMODULE dbghelp = LoadLibraryW(L"Dbghelp.dll")) {
    using WriteDump = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                    PMINIDUMP_EXCEPTION_INFORMATION,
                                    PMINIDUMP_USER_STREAM_INFORMATION,
                                    PMINIDUMP_CALLBACK_INFORMATION);
    const auto write_dump = reinterpret_cast<WriteDump>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    if (write_dump != nullptr) {
      // A plain MiniDumpNormal dump without exception information only tests whether the system
      // can dump the running process at all.
      written = write_dump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                           nullptr, nullptr, nullptr);
    }
    FreeLibrary(dbghelp);
  }
  CloseHandle(file);
  return written != FALSE;
}

// The file name the test expects WriteCrashDump to use, built from this process's id, for example
// scanmule_1234.dmp.
std::wstring DumpName() {
  return L"scanmule_" + std::to_wstring(GetCurrentProcessId()) + L".dmp";
}

TEST(HelperCrashDumpTest, WritesNothingWithoutADumpFolder) {
  TempFolder folder;
  // The empty temp folder becomes the current directory, so a dump written to a relative path
  // would appear there and fail the emptiness check.
  SetCurrentDirectoryW(folder.path().c_str());
  // Passing nullptr deletes the variable and L"" sets it to empty; both must count as having no
  // dump folder.
  for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L""}) {
    SetEnvironmentVariableW(L"VEXO_SCANMULE_DUMP_DIR", value);
    EXPECT_EQ(WriteCrashDump(nullptr), EXCEPTION_CONTINUE_SEARCH);
  }
  // Moves out of the folder before the check, so the folder is no longer the working directory
  // when TempFolder cleans it up.
  SetCurrentDirectoryW(std::filesystem::temp_directory_path().c_str());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(HelperCrashDumpTest, WritesTheDumpIntoTheFolderWithOrWithoutTrailingSeparator) {
  if (!SystemWritesMinidumps()) {
    GTEST_SKIP() << "this system's dbghelp writes no minidump of a running process";
  }
  // An exception as the filter would see it, raised nowhere.
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = 0xE0000001;
  CONTEXT context = {};
  // Fills the context with this thread's registers, so the filter is handed a real context.
  RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers = {&record, &context};

  TempFolder folder;
  const std::filesystem::path unicode = folder.path() / L"dumps \u00E9";
  std::filesystem::create_directories(unicode);
  // The second value adds a trailing backslash; both must produce the same file directly inside
  // the folder.
  for (const std::wstring& value : {unicode.wstring(), unicode.wstring() + L"\\"}) {
    SCOPED_TRACE(std::filesystem::path(value).u8string());
    // Removes the first round's dump, so the size check in the second round sees a newly written
    // file.
    std::filesystem::remove(unicode / DumpName());
    SetEnvironmentVariableW(L"VEXO_SCANMULE_DUMP_DIR", value.c_str());
    EXPECT_EQ(WriteCrashDump(&pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_GT(std::filesystem::file_size(unicode / DumpName()), 0u);
  }
  // Deleting the variable keeps later code in this test process from writing dumps.
  SetEnvironmentVariableW(L"VEXO_SCANMULE_DUMP_DIR", nullptr);
}

}  // namespace
}  // namespace editor::apps::scanmule
