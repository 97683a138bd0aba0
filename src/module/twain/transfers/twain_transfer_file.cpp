// File transfers: the source writes each page itself, to the ANSI path and
// in the TWAIN file format set before each page.
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "module/twain/capabilities/twain_capability_catalog.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/transfers/twain_page_files.h"
#include "module/twain/transfers/twain_reserved_page_file.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

constexpr std::int32_t kTransferFailedCode = 1714;
constexpr std::int32_t kFileErrorCode = 1902;

// What the file system shows of a page file: whether it exists as a file,
// its size and when it was last written.
struct PageFileStamp {
  bool exists = false;
  std::uint64_t size = 0;
  FILETIME written{};
};

PageFileStamp ReadPageFileStamp(const std::string& path) {
  PageFileStamp stamp;
  SetLastError(ERROR_SUCCESS);
  errno = 0;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(WidenUtf8(path).c_str(), GetFileExInfoStandard, &data) &&
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    stamp.exists = true;
    stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.written = data.ftLastWriteTime;
  }
  return stamp;
}

// True when the source wrote the page: the file exists now and did not
// before, or was written again (the empty file made for the page is not the
// page; the clock may not have moved on since it was made, its size has).
bool SourceWrotePage(const PageFileStamp& before, const PageFileStamp& after) {
  if (!after.exists) return false;
  return !before.exists || before.size != after.size ||
         CompareFileTime(&before.written, &after.written) != 0;
}

}  // namespace

bool TwainWorker::TransferReadyFile(TwainSourceSession& session, const TwainScanRequest& request,
                                    const std::string& task_id) {
  if (!BeginTransferLoop(session, task_id, "transferring TWAIN file image")) return true;

  bool any_page = false;
  for (;;) {
    std::string path;
    std::int32_t page_number = 0;
    std::string error;
    if (!PrepareNextPage(request, task_id, &path, &page_number, &error)) {
      FailScanTask(task_id, kFileErrorCode, error);
      return true;
    }
    // The source writes into the reserved file: a page it did not finish
    // leaves nothing under the task's name, whatever it wrote.
    ReservedPageFile reserved(path);
    const auto with_removal = [&reserved](std::string text) {
      const std::string removal = reserved.Discard();
      return removal.empty() ? text : text + "; " + removal;
    };
    const auto fail = [&](std::int32_t code, const std::string& text) {
      FailScanTask(task_id, code, with_removal(text));
      return true;
    };
    // The source writes wherever the ANSI name points: a name the code page
    // can only approximate could name another file or another folder.
    std::string ansi_path;
    if (!Utf8ToCodePageExactly(path, GetACP(), &ansi_path)) {
      return fail(kTransferFailedCode,
                  "TWAIN output path cannot be represented in the ANSI code page: " + path);
    }
    TW_SETUPFILEXFER setup{};
    if (ansi_path.size() >= sizeof(setup.FileName)) {
      return fail(kTransferFailedCode, "TWAIN output path is too long");
    }
    std::memcpy(setup.FileName, ansi_path.data(), ansi_path.size());
    const std::optional<TwainNamedValueTable> formats = CapabilityValueNames(ICAP_IMAGEFILEFORMAT);
    std::uint16_t format = 0;
    if (!formats || !FindNamedTwainValue(*formats, ResolveOutputImageFormat(request), &format)) {
      return fail(kTransferFailedCode, "unsupported TWAIN file transfer format");
    }
    setup.Format = format;
    setup.VRefNum = 0;
    if (DsmEntry(&session.identity, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup) !=
        TWRC_SUCCESS) {
      return fail(kTransferFailedCode,
                  "setup TWAIN file transfer failed: " + DescribeTwainStatus(&session.identity));
    }

    const PageFileStamp before = ReadPageFileStamp(path);
    const TW_UINT16 rc = DsmEntry(&session.identity, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
    if (rc == TWRC_CANCEL) return FinishTransferTask(task_id, any_page, reserved.Discard());
    if (rc != TWRC_XFERDONE) {
      return fail(kTransferFailedCode,
                  "TWAIN file transfer failed: " + DescribeTwainStatus(&session.identity));
    }
    // A source that reports the page done without writing it (or wrote it
    // under another name) must not produce a page that does not exist.
    if (!SourceWrotePage(before, ReadPageFileStamp(path))) {
      return fail(kTransferFailedCode,
                  DescribeFileError("TWAIN file transfer wrote no page file", path, path));
    }
    any_page = true;
    reserved.Release();

    const TransferStep step = FinishPage(session, task_id, path, page_number);
    if (step != TransferStep::kNextImage) return EndTransferLoop(step, task_id, any_page);
  }
}

}  // namespace editor::module::twain
