#pragma once
// One page file being written: created (or truncated) through its UTF-16
// path, written piece by piece, then either finished whole or removed. The
// Windows error of the call that failed is kept, so the error text names the
// cause (a full disk gives win32_error=112), and a page that could not be
// written whole is never left behind (a page whose name is in the task's
// page-name record has it freed there first).

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace editor::module::twain {

class PageFileWriter {
 public:
  PageFileWriter() = default;
  PageFileWriter(const PageFileWriter&) = delete;
  PageFileWriter& operator=(const PageFileWriter&) = delete;
  // A file that was opened but not finished is removed.
  ~PageFileWriter();

  // Creates the file, or truncates the one that is there.
  bool Open(const std::string& path);
  // Writes all `count` bytes; false from the first failed write on.
  bool Write(const void* bytes, std::size_t count);
  // Closes the file, keeping it; a failed close removes it.
  bool Finish();
  // Closes the file (when open) and removes it.
  void Discard();

  // The Windows error of the call that failed (0 before any failure).
  DWORD error() const { return error_; }
  // DescribeFileError of `message` for this page, with errno 0 and the
  // failed call's Windows error.
  std::string DescribeError(std::string_view message) const;

 private:
  bool Fail();
  // Removes the page file, its name freed in the page-name record first.
  void RemovePage();

  std::string path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  DWORD error_ = ERROR_SUCCESS;
};

// What tests may replace: the WriteFile call of every page file, to make a
// write fail as on a full disk. The product never replaces it. Returns the
// previous call; nullptr restores the system's.
using PageFileWriteCall = decltype(&::WriteFile);
PageFileWriteCall SetPageFileWriteCall(PageFileWriteCall call);

}  // namespace editor::module::twain
