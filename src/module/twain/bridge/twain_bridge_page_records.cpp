// The page-name records of bridged scans (see
// transfers/twain_page_name_record.h): what a failed task lists of the pages
// its child made after it last reported, what becomes of the pages that a
// child which is gone never finished, and when a record is released.
//
// Only pages the child claimed and never marked are removed: a finished
// page is the task's, and a name the child freed may be another helper's
// file by now. A record is released only once its child is done with it
// (the child reported the task's end) or gone, so no later task can take
// its place while the child may still append to it.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "module/twain/bridge/scanmule_pipe_client.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/transfers/twain_page_completeness.h"
#include "module/twain/transfers/twain_page_name_record.h"
#include "module/twain/transfers/twain_reserved_page_file.h"
#include "module/twain/twain_logging.h"

namespace editor::module::twain {

void TwainWorker::ListPagesLeftBehind(TwainScanTaskSnapshot* task,
                                      const TwainBridgeScanTask& record) {
  const std::vector<RecordedPage> pages = ReadPageNames(record.request.page_names_file);
  for (auto page = pages.begin() + std::min<std::size_t>(std::max(task->page_count, 0),
                                                         pages.size());
       page != pages.end() && (page->finished || IsPageFileWhole(page->path)); ++page) {
    AddPageAsset(task, page->path, task->page_count + 1);
  }
}

void TwainWorker::RemoveUnfinishedPages(const TwainBridgeScanTask& record) {
  for (const RecordedPage& page : ReadPageNames(record.request.page_names_file)) {
    if (page.finished || IsPageFileWhole(page.path)) continue;
    // Discarded as the child discards a page its source did not finish.
    const std::string removal = ReservedPageFile(page.path).Discard();
    if (removal.empty()) continue;  // empty, or gone already
    TWAIN_LOG_WARN("[twain] bridged scan page its helper did not finish source_session={}: {}",
                   record.session_id, removal);
    WriteTwainTrace("bridge_unfinished_page source_session=" + record.session_id + ": " +
                    removal);
  }
}

void TwainWorker::ReleaseBridgePageRecord(TwainBridgeScanTask& record) {
  ReleasePageNameRecord(record.page_name_record);
  record.page_name_record.clear();
  record.request.page_names_file.clear();
}

void TwainWorker::SettlePagesOfEndedChild(TwainBridgeScanTask& record,
                                          TwainScanTaskSnapshot* task) {
  if (task != nullptr) ListPagesLeftBehind(task, record);
  RemoveUnfinishedPages(record);
  ReleaseBridgePageRecord(record);
}

void TwainWorker::ReleasePageRecordsOfEndedChildren() {
  for (auto entry = bridge_scans.begin(); entry != bridge_scans.end();) {
    TwainBridgeScanTask& record = entry->second;
    if (record.finished && !record.page_name_record.empty() && record.client &&
        record.client->ChildHasEnded(record.helper_child)) {
      SettlePagesOfEndedChild(record, nullptr);
    }
    // A record whose task was pruned stayed only for its page-name record.
    if (record.finished && record.page_name_record.empty() && tasks.count(entry->first) == 0) {
      entry = bridge_scans.erase(entry);
    } else {
      ++entry;
    }
  }
}

void TwainWorker::ReleaseHelperChildren() {
  // The last owner of a client ends its child; records kept for a child
  // that may have run until now are settled once it is gone.
  std::vector<std::pair<TwainBridgeScanTask*, std::weak_ptr<ScanmulePipeClient>>> kept;
  for (auto& entry : bridge_scans) {
    TwainBridgeScanTask& record = entry.second;
    if (!record.page_name_record.empty()) kept.emplace_back(&record, record.client);
    record.client.reset();
  }
  helper_clients.clear();
  for (auto& [record, client] : kept) {
    const std::shared_ptr<ScanmulePipeClient> still = client.lock();
    if (!still || still->ChildHasEnded(record->helper_child)) {
      SettlePagesOfEndedChild(*record, nullptr);
    }
  }
}

}  // namespace editor::module::twain
