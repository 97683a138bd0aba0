// Native transfers: the source hands over each image as a device-independent
// bitmap in global memory, written out as a BMP page. Every handle received
// is unlocked and freed here, whatever becomes of the page.
#include <chrono>

#include "module/twain/host/twain_worker.h"
#include "module/twain/transfers/twain_bmp_writers.h"
#include "module/twain/transfers/twain_reserved_page_file.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

constexpr std::int32_t kTransferFailedCode = 1714;
constexpr std::int32_t kFileErrorCode = 1902;

}  // namespace

bool TwainWorker::TransferReadyNative(TwainSourceSession& session, const TwainScanRequest& request,
                                      const std::string& task_id) {
  // False means the task is gone or terminal, or the session was replaced while host work ran; the
  // call still counts as handled.
  if (!BeginTransferLoop(session, task_id, "transferring TWAIN native image")) return true;
  bool any_page = false;
  for (;;) {
    const auto start = std::chrono::steady_clock::now();
    TW_HANDLE handle = nullptr;
    WriteTwainTrace("worker.native_transfer.begin source=" + session.source_id + " task=" + task_id);
    const TW_UINT16 rc =
        DsmEntry(&session.identity, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
    WriteTwainTrace("worker.native_transfer.end source=" + session.source_id + " task=" + task_id +
                    " rc=" + std::to_string(rc) +
                    " elapsed_ms=" + std::to_string(ElapsedMilliseconds(start)));

    // A cancel ends the task with the pages already finished; any_page tells FinishTransferTask
    // whether there were any.
    if (rc == TWRC_CANCEL) return FinishTransferTask(task_id, any_page);
    if (rc != TWRC_XFERDONE) {
      FailScanTask(task_id, kTransferFailedCode,
                   "TWAIN native transfer failed: " + DescribeTwainStatus(&session.identity));
      return true;
    }
    if (handle == nullptr) {
      TWAIN_LOG_WARN("[twain] native transfer returned empty DIB handle source={} task={}",
                     session.source_id, task_id);
      return FailTransfer(&session, task_id, kTransferFailedCode,
                          "TWAIN_SOURCE_COMMUNICATION_FAILURE: empty DIB handle");
    }

    // Set once an image has arrived; a later cancel or loop end then reports that pages came.
    any_page = true;
    std::string path;
    std::int32_t page_number = 0;
    std::string error;
    if (!PrepareNextPage(request, task_id, &path, &page_number, &error)) {
      // The handle is freed here because no reservation guards it yet; PrepareNextPage leaves no
      // page file behind when it fails.
      FreeTransferMemory(handle);
      return FailTransfer(&session, task_id, kFileErrorCode, error);
    }
    ReservedPageFile reserved(path);
    const void* dib = LockTransferMemory(handle, &error);
    if (dib == nullptr) {
      // Free the handle, then drop the still-empty reserved file, before reporting the lock
      // failure.
      FreeTransferMemory(handle);
      reserved.Remove();
      return FailNativeTransfer(&session, request, task_id, kTransferFailedCode, error);
    }
    // GlobalSize gives the allocation's size, which WriteDibAsBmp receives as the bound on what it
    // may read.
    const bool written = WriteDibAsBmp(dib, GlobalSize(handle), path, &error);
    // Unlocked and freed before the result is checked, so the handle is released whether or not
    // the write succeeded.
    UnlockTransferMemory(handle);
    FreeTransferMemory(handle);
    if (!written) {
      reserved.Remove();
      return FailTransfer(&session, task_id, kTransferFailedCode, error);
    }
    // Marks the page finished in the record before FinishPage adds it to the task.
    reserved.Release();

    const TransferStep step = FinishPage(session, task_id, path, page_number);
    // kNextImage loops for the next pending image; any other step ends the loop through
    // EndTransferLoop.
    if (step != TransferStep::kNextImage) return EndTransferLoop(step, task_id, any_page);
  }
}

}  // namespace editor::module::twain
