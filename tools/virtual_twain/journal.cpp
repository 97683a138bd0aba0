#include "journal.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "text_util.h"

namespace virtual_twain {
namespace {

// Several processes (the helper and its children) may append to one journal:
// a named mutex keeps their lines whole and in order.
HANDLE JournalMutex() {
  static HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\VirtualTwainJournalLock");
  return mutex;
}

void AppendLine(const std::wstring& path, const std::string& line) {
  HANDLE mutex = JournalMutex();
  if (mutex != nullptr) WaitForSingleObject(mutex, INFINITE);  // an abandoned mutex is still ours
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  }
  if (mutex != nullptr) ReleaseMutex(mutex);
}

}  // namespace

void WriteJournal(const JournalLine& fields) {
  const std::wstring path = ReadEnvironment(L"VIRTUAL_TWAIN_JOURNAL");
  if (path.empty()) return;
  static std::atomic<unsigned long long> sequence{0};
  JournalLine line;
  line["seq"] = ++sequence;
  line["pid"] = GetCurrentProcessId();
  line["arch"] = sizeof(void*) == 4 ? "x86" : "x64";
  line["tid"] = GetCurrentThreadId();
  for (const auto& item : fields.items()) line[item.key()] = item.value();
  // Identity texts may hold bytes of any code page: never let them throw.
  AppendLine(path, line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

}  // namespace virtual_twain
