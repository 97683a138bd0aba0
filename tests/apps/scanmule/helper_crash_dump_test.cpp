#include "apps/scanmule/helper_crash_dump.h"

#include <string>

#include <gtest/gtest.h>

#include "test_host/program_folder.h"

namespace editor::apps::scanmule {
namespace {

using tools::test_host::TempFolder;

#if defined(__x86_64__)
bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

std::wstring DumpName() {
  return L"scanmule_" + std::to_wstring(GetCurrentProcessId()) + L".dmp";
}

TEST(HelperCrashDumpTest, WritesNothingWithoutADumpFolder) {
  TempFolder folder;
  SetCurrentDirectoryW(folder.path().c_str());
  for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L""}) {
    SetEnvironmentVariableW(L"VEXO_SCANMULE_DUMP_DIR", value);
    EXPECT_EQ(WriteCrashDump(nullptr), EXCEPTION_CONTINUE_SEARCH);
  }
  SetCurrentDirectoryW(std::filesystem::temp_directory_path().c_str());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(HelperCrashDumpTest, WritesTheDumpIntoTheFolderWithOrWithoutTrailingSeparator) {
#if defined(__x86_64__)
  if (RunningUnderWine()) {
    GTEST_SKIP() << "Wine's 64-bit dbghelp faults while writing a dump with exception data";
  }
#endif
  // An exception as the filter would see it, raised nowhere.
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = 0xE0000001;
  CONTEXT context = {};
  RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers = {&record, &context};

  TempFolder folder;
  const std::filesystem::path unicode = folder.path() / L"dumps \u00E9";
  std::filesystem::create_directories(unicode);
  for (const std::wstring& value : {unicode.wstring(), unicode.wstring() + L"\\"}) {
    SCOPED_TRACE(std::filesystem::path(value).u8string());
    std::filesystem::remove(unicode / DumpName());
    SetEnvironmentVariableW(L"VEXO_SCANMULE_DUMP_DIR", value.c_str());
    EXPECT_EQ(WriteCrashDump(&pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_GT(std::filesystem::file_size(unicode / DumpName()), 0u);
  }
  SetEnvironmentVariableW(L"VEXO_SCANMULE_DUMP_DIR", nullptr);
}

}  // namespace
}  // namespace editor::apps::scanmule
