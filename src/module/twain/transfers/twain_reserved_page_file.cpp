/*
 * Each method marks the page-name record before it touches the file, then empties path_, so the
 * destructor's Remove does nothing after Release, Discard or an earlier Remove.
 */
#include "module/twain/transfers/twain_reserved_page_file.h"

#include <windows.h>

#include <cstdint>

#include "module/twain/transfers/twain_page_files.h"
#include "module/twain/transfers/twain_page_name_record.h"
#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {

void ReservedPageFile::Remove() {
  if (!path_.empty()) {
    MarkPageNameFreed(path_);
    RemoveEmptyFile(path_);
  }
  path_.clear();
}

void ReservedPageFile::Release() {
  MarkPageNameFinished(path_);
  path_.clear();
}

std::string ReservedPageFile::Discard() {
  const std::string path = std::move(path_);
  path_.clear();
  if (path.empty()) return std::string();
  MarkPageNameFreed(path);
  const std::wstring wide = WidenUtf8(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // When the attributes cannot be read (the file is gone), nothing is deleted and empty text is
  // returned.
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return std::string();
  const std::uint64_t size =
      (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (!DeleteFileW(wide.c_str())) {
    return DescribeFileError("the unfinished page file could not be removed", path, path);
  }
  // An empty file goes without a report; 1024 bytes yields a message ending "size=1024".
  if (size == 0) return std::string();
  return "the unfinished page file was removed: path=" + path + ", size=" + std::to_string(size);
}

}  // namespace editor::module::twain
