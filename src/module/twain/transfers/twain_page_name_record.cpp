/*
 * Tracks, for each page file this process claimed, the record it went into and the byte offset of
 * its line's state character. AppendPageName fills that map only after the whole line is written,
 * and the two marking functions consume it. MarkPageName takes the entry out under the mutex
 * before writing, so a page is marked at most once and the file I/O runs unlocked. ReadPageNames
 * parses the record text alone and does not use the map, so it works in a process that never
 * appended.
 */
#include "module/twain/transfers/twain_page_name_record.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "module/twain/transfers/twain_page_files.h"
#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"
#include "module/twain/twain_work_dirs.h"

namespace editor::module::twain {
namespace {

constexpr char kClaimed = '+';
constexpr char kFinished = '=';
constexpr char kFreed = '-';

// Where this process recorded each page file that it may still mark.
struct RecordedLine {
  std::string record;
  // Taken from the record's size just before the append: a record already 40 bytes long gives
  // offset 40, the first byte of the new line.
  std::uint64_t offset = 0;  // of the line's state character
};

// Guards the map below, which is a function-local static built on first use.
std::mutex lines_mutex;
std::map<std::string, RecordedLine>& RecordedLines() {
  static std::map<std::string, RecordedLine> lines;
  return lines;
}

// Overwrites the state character of the page's line, once.
void MarkPageName(const std::string& page_path, char state) {
  // Moving the entry out and erasing it under the lock means a second mark for the same path finds
  // nothing and returns.
  RecordedLine line;
  {
    std::lock_guard<std::mutex> lock(lines_mutex);
    const auto found = RecordedLines().find(page_path);
    if (found == RecordedLines().end()) return;
    line = std::move(found->second);
    RecordedLines().erase(found);
  }
  const HANDLE file =
      CreateFileW(WidenUtf8(line.record).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // OPEN_EXISTING: when the record is gone or cannot be opened, the mark is dropped, and the entry
  // is already erased, so it is never retried.
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(line.offset);
  DWORD written = 0;
  if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
    // One byte overwrites the state character in place, so the file never grows.
    WriteFile(file, &state, 1, &written, nullptr);
  }
  CloseHandle(file);
}

}  // namespace

std::string CreatePageNameRecord(std::string_view pages_dir) {
  const std::string record = JoinPath(ParentPath(pages_dir), "page-names.txt");
  // Only a newly created file counts: a record already standing (kTaken) or a failure both give
  // empty text.
  return CreateNewFile(record) == NewPathEntry::kCreated ? record : std::string();
}

bool ClearPageNameRecord(const std::string& record) {
  // TRUNCATE_EXISTING never creates the record; a missing record gives false.
  const HANDLE file = CreateFileW(WidenUtf8(record).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

void ReleasePageNameRecord(const std::string& record) {
  if (record.empty()) return;
  DeleteFileW(WidenUtf8(record).c_str());
  ReleaseTwainTaskPagesDirectory(JoinPath(ParentPath(record), "pages"));
}

bool AppendPageName(const std::string& record, const std::string& page_path,
                    std::string* error) {
  // For "a.bmp" the line is "+a.bmp\n", 7 bytes.
  const std::string line = kClaimed + page_path + "\n";
  errno = 0;
  const HANDLE file =
      CreateFileW(WidenUtf8(record).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Only this process appends to the record: its line starts at the end.
  LARGE_INTEGER end{};
  DWORD written = 0;
  const bool appended =
      file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &end) &&
      WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
      written == line.size();
  if (!appended) *error = DescribeFileError("record TWAIN page name failed", record, record);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  // Remembered only after a whole-line write, so marks for a failed append do nothing.
  if (appended) {
    std::lock_guard<std::mutex> lock(lines_mutex);
    // operator[] replaces any earlier entry for the same path.
    RecordedLines()[page_path] = {record, static_cast<std::uint64_t>(end.QuadPart)};
  }
  return appended;
}

void MarkPageNameFinished(const std::string& page_path) { MarkPageName(page_path, kFinished); }

void MarkPageNameFreed(const std::string& page_path) { MarkPageName(page_path, kFreed); }

std::vector<RecordedPage> ReadPageNames(const std::string& record) {
  std::vector<RecordedPage> pages;
  std::string content;
  if (record.empty() || !ReadWholeFile(record, &content)) return pages;
  std::size_t start = 0;
  // Only text ending in a line feed forms a line: "+a\n=b\n-c\n+d" gives a unfinished and b
  // finished, skips the freed c and drops the cut-off d.
  for (std::size_t end = content.find('\n'); end != std::string::npos;
       start = end + 1, end = content.find('\n', start)) {
    if (end == start) continue;
    const char state = content[start];
    if (state != kClaimed && state != kFinished) continue;
    pages.push_back({content.substr(start + 1, end - start - 1), state == kFinished});
  }
  return pages;
}

}  // namespace editor::module::twain
