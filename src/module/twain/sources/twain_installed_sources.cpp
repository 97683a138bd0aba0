/*
 * Lists the TWAIN data source files installed under the Windows folder and turns each into a
 * record that cannot be opened. FindInstalledDataSources walks the folder's twain_32 and TWAIN_64
 * subfolders through CollectDataSourceFiles, which recurses depth first and keeps names ending in
 * ".ds" in any case. Each path is then converted to UTF-8, kept once, and paired with the PE
 * machine read from the file. InstalledSourceInfo marks a file whose machine differs from this
 * build's as incompatible_arch.
 */
#include "module/twain/sources/twain_installed_sources.h"

#include <windows.h>

#include <cwchar>
#include <set>
#include <string_view>

#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

#if defined(_WIN64)
// The machine this process runs as; an installed file with any other nonzero machine is reported
// as incompatible.
constexpr std::uint16_t kRuntimeMachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr std::uint16_t kRuntimeMachine = IMAGE_FILE_MACHINE_I386;
#endif

bool IsDataSourceFileName(const wchar_t* name) {
  const std::wstring_view text(name);
  // At least three characters are needed to hold ".ds", so a name of exactly ".ds" is still
  // accepted.
  if (text.size() <= 2) return false;
  std::wstring tail(text.substr(text.size() - 3));
  for (wchar_t& c : tail) {
    // Only ASCII letters are lowered, so "SCAN.DS" ends in ".ds" and matches.
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return tail == L".ds";
}

bool IsDotEntry(const wchar_t* name) {
  return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

}  // namespace

TwainSourceInfo InstalledSourceInfo(const std::string& path, std::uint16_t machine) {
  TwainSourceInfo source;
  source.source_id = "twain-installed:" + Slugify(path);
  source.source_name = ContainingFolderName(path);
  // When the containing folder gives no name, the file stem is shown instead.
  if (source.source_name.empty()) source.source_name = FileStem(path);
  source.manufacturer = "Installed TWAIN DS";
  source.product_family = ArchFromMachine(machine) + " source / " + RuntimeArch() + " runtime";
  source.product_name = path;
  source.protocol_major = 0;
  source.protocol_minor = 0;
  source.status =
      machine != 0 && machine != kRuntimeMachine ? "incompatible_arch" : "installed_not_enumerated";
  source.openable = false;
  return source;
}

void CollectDataSourceFiles(const std::wstring& folder, std::vector<std::wstring>* paths) {
  if (folder.empty() || !paths) return;
  std::wstring prefix = folder;
  // A separator is added only when the folder lacks one, so a folder given with or without a
  // trailing slash yields the same paths.
  if (prefix.back() != L'\\' && prefix.back() != L'/') prefix.push_back(L'\\');

  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW((prefix + L"*").c_str(), &entry);
  // A missing or unreadable folder adds nothing and is not an error.
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (IsDotEntry(entry.cFileName)) continue;
    const std::wstring path = prefix + entry.cFileName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CollectDataSourceFiles(path, paths);
      }
    } else if (IsDataSourceFileName(entry.cFileName)) {
      paths->push_back(path);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

std::vector<TwainSourceInfo> FindInstalledDataSources() {
  std::vector<TwainSourceInfo> sources;
  wchar_t windows_folder[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(windows_folder, MAX_PATH);
  // Zero means the call failed and MAX_PATH or more means the buffer was too small; either way the
  // list is empty.
  if (length == 0 || length >= MAX_PATH) return sources;

  std::vector<std::wstring> paths;
  const std::wstring base(windows_folder, length);
  CollectDataSourceFiles(base + L"\\twain_32", &paths);
  CollectDataSourceFiles(base + L"\\TWAIN_64", &paths);

  std::set<std::string> seen;
  for (const std::wstring& wide_path : paths) {
    const std::string path = WideToUtf8(wide_path);
    // insert reports false for a path already seen, so each UTF-8 path gives a single record.
    if (!seen.insert(path).second) continue;
    sources.push_back(InstalledSourceInfo(path, ReadPeMachine(wide_path)));
  }
  return sources;
}

}  // namespace editor::module::twain
