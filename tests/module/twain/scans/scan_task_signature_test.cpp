// The change signature decides which task updates are published: every
// visible field counts, the folder, export type and times do not.
#include <gtest/gtest.h>

#include "module/twain/host/twain_worker.h"

namespace editor::module::twain {
namespace {

// Sets status, phase, counts, paths and one asset, and leaves the folder, export type, times and
// cancel flag at their defaults, so the first test can spell the whole signature out.
TwainScanTaskSnapshot SampleTask() {
  TwainScanTaskSnapshot task;
  task.task_id = "twain-scan-3";
  task.connection_id = "c";
  task.session_id = "twain-session-1";
  task.status = "running";
  task.phase = "transferring";
  task.progress = 70;
  task.page_count = 2;
  task.current_page = 2;
  task.output_format = "bmp";
  task.last_page_path = "D:\\out\\twain-page-002.bmp";
  task.message = "TWAIN page transferred";
  task.output_paths = {"D:\\out\\twain-page-001.bmp", "D:\\out\\twain-page-002.bmp"};
  task.assets = {{"page-1", "image", "D:\\out\\twain-page-001.bmp", "image/bmp", 4096}};
  task.ui_required = true;
  return task;
}

TEST(ScanTaskSignature, JoinsTheVisibleFieldsInOrder) {
  // The code leads, then the fields joined by bars. Fields left at their defaults show as empty
  // slots or as the fixed texts in between. Each output path and each asset then follows as its
  // own path= or asset= entry, with the asset's five values joined by commas.
  EXPECT_EQ(ScanTaskSignature(SampleTask(), -5),
            "-5|twain-scan-3|c|twain-session-1|running|transferring|70|2|2|images|bmp||"
            "D:\\out\\twain-page-002.bmp|TWAIN page transferred||0|1|native"
            "|path=D:\\out\\twain-page-001.bmp|path=D:\\out\\twain-page-002.bmp"
            "|asset=page-1,image,D:\\out\\twain-page-001.bmp,image/bmp,4096");
}

TEST(ScanTaskSignature, IgnoresFolderExportTypeAndTimesButNotTheCode) {
  const TwainScanTaskSnapshot task = SampleTask();
  TwainScanTaskSnapshot unseen = task;
  unseen.output_dir = "E:\\elsewhere";
  unseen.export_type = "single-page";
  unseen.started_at = "1700000000";
  unseen.updated_at = "1700000009";
  EXPECT_EQ(ScanTaskSignature(unseen, 0), ScanTaskSignature(task, 0));
  // The same task under another code must give a different signature, which is what lets a code
  // change alone publish an event.
  EXPECT_NE(ScanTaskSignature(task, 1714), ScanTaskSignature(task, 0));
  TwainScanTaskSnapshot cancelled = task;
  cancelled.cancel_requested = true;
  EXPECT_NE(ScanTaskSignature(cancelled, 0), ScanTaskSignature(task, 0));
}

}  // namespace
}  // namespace editor::module::twain
