#include "module/twain/transfers/twain_page_name_record.h"

#include <windows.h>

#include <cerrno>

#include "module/twain/transfers/twain_page_files.h"
#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"
#include "module/twain/twain_work_dirs.h"

namespace editor::module::twain {

std::string CreatePageNameRecord(std::string_view pages_dir) {
  const std::string record = JoinPath(ParentPath(pages_dir), "page-names.txt");
  return CreateNewFile(record) == NewPathEntry::kCreated ? record : std::string();
}

bool ClearPageNameRecord(const std::string& record) {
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
  const std::string line = page_path + "\n";
  errno = 0;
  const HANDLE file = CreateFileW(WidenUtf8(record).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  const bool appended =
      file != INVALID_HANDLE_VALUE &&
      WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
      written == line.size();
  if (!appended) *error = DescribeFileError("record TWAIN page name failed", record, record);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return appended;
}

std::vector<std::string> ReadPageNames(const std::string& record) {
  std::vector<std::string> names;
  std::string content;
  if (record.empty() || !ReadWholeFile(record, &content)) return names;
  std::size_t start = 0;
  for (std::size_t end = content.find('\n'); end != std::string::npos;
       start = end + 1, end = content.find('\n', start)) {
    names.push_back(content.substr(start, end - start));
  }
  return names;
}

}  // namespace editor::module::twain
