// Page files written whole or not at all.
#include "module/twain/transfers/twain_page_file_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "module/twain/transfers/twain_page_files.h"
#include "module/twain/transfers/twain_page_name_record.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

// The call is held atomically so a test can swap it while pages are written; Write loads it once,
// so every chunk of one Write goes through the same call.
std::atomic<PageFileWriteCall> page_file_write{&::WriteFile};

// The most one WriteFile call is asked to write.
constexpr std::size_t kMaxWriteBytes = 1u << 30;

}  // namespace

PageFileWriteCall SetPageFileWriteCall(PageFileWriteCall call) {
  // nullptr puts back the system call, so the stored call is never null.
  return page_file_write.exchange(call != nullptr ? call : &::WriteFile);
}

PageFileWriter::~PageFileWriter() { Discard(); }

bool PageFileWriter::Open(const std::string& path) {
  // A page still open from an earlier Open is closed and removed before path_ is replaced.
  Discard();
  path_ = path;
  error_ = ERROR_SUCCESS;
  file_ = CreateFileW(WidenUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    error_ = GetLastError();
    return false;
  }
  return true;
}

bool PageFileWriter::Write(const void* bytes, std::size_t count) {
  if (file_ == INVALID_HANDLE_VALUE) return false;
  const auto* at = static_cast<const unsigned char*>(bytes);
  const PageFileWriteCall write = page_file_write.load();
  while (count > 0) {
    // Chunks of at most 1 GiB fit a DWORD: a 3 GiB write takes three calls.
    const auto chunk = static_cast<DWORD>(std::min(count, kMaxWriteBytes));
    DWORD written = 0;
    // The last error is cleared so a call that returns success but writes nothing can be given
    // ERROR_WRITE_FAULT below.
    SetLastError(ERROR_SUCCESS);
    if (!write(file_, at, chunk, &written, nullptr)) return Fail();
    // A write that took nothing and reported no error cannot go on.
    if (written == 0) {
      if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_WRITE_FAULT);
      return Fail();
    }
    at += written;
    count -= written;
  }
  return true;
}

bool PageFileWriter::Finish() {
  if (file_ == INVALID_HANDLE_VALUE) return false;
  const HANDLE file = file_;
  // The handle is cleared before closing, so a failed close is not followed by a second close from
  // Discard or the destructor.
  file_ = INVALID_HANDLE_VALUE;
  if (CloseHandle(file)) return true;
  error_ = GetLastError();
  RemovePage();
  return false;
}

void PageFileWriter::Discard() {
  if (file_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  RemovePage();
}

void PageFileWriter::RemovePage() {
  // The name is freed in the record before the file is deleted.
  MarkPageNameFreed(path_);
  DeleteFileW(WidenUtf8(path_).c_str());
}

bool PageFileWriter::Fail() {
  error_ = GetLastError();
  Discard();
  return false;
}

std::string PageFileWriter::DescribeError(std::string_view message) const {
  errno = 0;
  // DescribeFileError reads errno and the last error when it is called, so both are set here;
  // path_ is passed twice, so no io_path part appears.
  SetLastError(error_);
  return DescribeFileError(message, path_, path_);
}

}  // namespace editor::module::twain
