// The transfer of the pending images on MSG_XFERREADY: the choice of the
// mechanism and the steps all three share (start, page path, end of page).
#include <windows.h>

#include <cstdint>
#include <limits>

#include "module/twain/host/twain_worker.h"
#include "module/twain/transfers/twain_page_files.h"
#include "module/twain/transfers/twain_page_name_record.h"
#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

// The page file's length in bytes; 0 when it cannot be had.
std::uint64_t PageFileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WidenUtf8(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return 0;
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

bool TwainWorker::TransferReady(TwainSourceSession& session, const TwainActiveScan& scan,
                                const std::string& task_id) {
  if (tasks.find(task_id) == tasks.end()) return true;
  if (!session.bridged) session.transfer_pending = true;
  // The working request is copied: host work that runs between images may
  // erase the active-scan record it belongs to.
  const TwainScanRequest request = scan.request;
  const std::string mechanism = NormalizeTransferMechanism(request.transfer_mechanism);
  if (mechanism == "file") return TransferReadyFile(session, request, task_id);
  if (mechanism == "memory") return TransferReadyMemory(session, request, task_id);
  return TransferReadyNative(session, request, task_id);
}

void TwainWorker::AddPageAsset(TwainScanTaskSnapshot* snapshot, const std::string& page_path,
                               std::int32_t page_number) {
  if (snapshot == nullptr) return;
  const std::string extension = LowerCaseExtension(page_path);
  TwainTaskAsset asset;
  asset.asset_id = "asset-twain-page-" + FormatPageNumber(page_number);
  asset.kind = "twain_scan_page";
  asset.path = page_path;
  asset.content_type = ImageMimeType(extension);
  asset.size = PageFileSize(page_path);

  snapshot->output_paths.push_back(page_path);
  snapshot->assets.push_back(std::move(asset));
  snapshot->last_page_path = page_path;
  snapshot->output_format = NormalizeImageFormat(extension);
  if (snapshot->output_path.empty() && ToLowerAscii(snapshot->output_type) == "images") {
    snapshot->output_path = page_path;
  }
  snapshot->page_count = page_number;
  snapshot->current_page = page_number;
  snapshot->progress = page_number >= 5 ? 95 : 50 + 10 * page_number;
  snapshot->message = "TWAIN page transferred";
  snapshot->updated_at = UnixSecondsNow();
}

bool TwainWorker::BeginTransferLoop(TwainSourceSession& session, const std::string& task_id,
                                    const char* message) {
  const std::string session_id = session.session_id;
  TwainScanTaskSnapshot snapshot = tasks[task_id];
  snapshot.phase = "transferring";
  snapshot.progress = 50;
  snapshot.message = message;
  UpdateTask(snapshot, 0);
  DrainHostTasks();
  return TransferStillCurrent(session_id, session, task_id);
}

bool TwainWorker::TransferStillCurrent(const std::string& session_id,
                                       const TwainSourceSession& session,
                                       const std::string& task_id) const {
  const auto task = tasks.find(task_id);
  if (task == tasks.end() || IsTerminalTaskStatus(task->second)) return false;
  const auto found = sessions.find(session_id);
  return found != sessions.end() && &found->second == &session;
}

bool TwainWorker::PrepareNextPage(const TwainScanRequest& request, const std::string& task_id,
                                  std::string* path, std::int32_t* page_number,
                                  std::string* error) {
  const TwainScanTaskSnapshot& snapshot = tasks[task_id];
  *page_number = snapshot.page_count + 1;
  if (page_file_task_id != task_id) {
    page_file_task_id = task_id;
    next_page_file_number = *page_number;
  }
  const std::string folder = ParentPath(PageOutputPath(snapshot, request, next_page_file_number));
  if (!EnsureDirectories(folder)) {
    *error = DescribeFileError("create TWAIN output directory failed", folder, folder);
    return false;
  }
  // A file already there (an earlier scan's, another program's) is never
  // written over: the page takes the next number whose file it can create.
  for (; next_page_file_number < std::numeric_limits<std::int32_t>::max();
       ++next_page_file_number) {
    *path = PageOutputPath(snapshot, request, next_page_file_number);
    const NewPathEntry created = CreateNewFile(*path);
    if (created == NewPathEntry::kTaken) continue;
    if (created == NewPathEntry::kFailed) {
      *error = DescribeFileError("create TWAIN page file failed", *path, *path);
      return false;
    }
    ++next_page_file_number;
    // The helper that owns a bridged task learns the name before the page
    // is written: whatever becomes of this process, it lists only its files.
    if (!request.page_names_file.empty() &&
        !AppendPageName(request.page_names_file, *path, error)) {
      RemoveEmptyFile(*path);
      return false;
    }
    return true;
  }
  *error = "no free TWAIN page file name is left: " + *path;
  return false;
}

TwainWorker::TransferStep TwainWorker::FinishPage(TwainSourceSession& session,
                                                  const std::string& task_id,
                                                  const std::string& path,
                                                  std::int32_t page_number) {
  TwainScanTaskSnapshot snapshot = tasks[task_id];
  AddPageAsset(&snapshot, path, page_number);
  UpdateTask(snapshot, 0);
  if (session.bridged || !session.transfer_pending) return TransferStep::kLoopEnded;

  // A failed MSG_ENDXFER ends the loop with the transfer still pending; the
  // session's clean-up sends it again.
  TW_PENDINGXFERS pending{};
  if (DsmEntry(&session.identity, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) !=
      TWRC_SUCCESS) {
    return TransferStep::kLoopEnded;
  }
  if (pending.Count == 0) {
    session.transfer_pending = false;
    return TransferStep::kLoopEnded;
  }
  const std::string session_id = session.session_id;
  DrainHostTasks();
  return TransferStillCurrent(session_id, session, task_id) ? TransferStep::kNextImage
                                                            : TransferStep::kInterrupted;
}

bool TwainWorker::EndTransferLoop(TransferStep step, const std::string& task_id,
                                  bool any_page) {
  return step == TransferStep::kLoopEnded ? FinishTransferTask(task_id, any_page) : true;
}

}  // namespace editor::module::twain
