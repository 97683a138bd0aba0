// The page-name record of a bridged scan against the fake child helper,
// the test writing the lines the child would (see
// transfers/twain_page_name_record.h). Once the task's child is gone, the
// pages it finished are listed and those it claimed and never finished are
// removed, but never a name it freed (another helper may have it now) nor a
// file it did not record. A record stays while the child that may still
// write to it runs, and goes once that child is gone.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bmp_test_bytes.h"
#include "bridged_scan_fixture.h"

namespace editor::module::twain::testing {
namespace {

namespace fs = std::filesystem;

const char* const kPublicId = "twain-bridge-scan-1";

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The record that the helper named to the child in its scan request.
fs::path RecordOf(const BridgeRig& rig) {
  const std::vector<json> scans = rig.Requests("twain.scan");
  EXPECT_EQ(scans.size(), 1u);
  return fs::u8path(scans.empty() ? std::string() : scans[0]["params"].value("page_names_file", ""));
}

TwainScanRequest ScanInto(const std::string& session_id, const fs::path& folder) {
  TwainScanRequest request;
  request.session_id = session_id;
  request.output_dir = folder.u8string();
  return request;
}

// The child dies mid-scan. Of what it recorded: the finished page and the
// one it left whole are listed; the one it left cut and the empty one it
// had just claimed are removed; the name it freed, which another helper's
// unfinished page holds now, and a file it never recorded stay as they are.
TEST(BridgedScanPageRecordsTest, AChildThatIsGoneLeavesNoPageItClaimedAndNeverFinished) {
  BridgeRig rig;
  ScopedTempFolder folder;
  // The child waits for the source (no transfer watchdog runs meanwhile).
  rig.Script({{"twain.open", {OpenStep()}},
              {"twain.scan", {ScanStep()}},
              {"twain.scan_get", {GetStep(ChildTask("running", "waiting_transfer_ready", 0))}}});
  const std::string session = rig.Open();
  ASSERT_TRUE(rig.Scan(ScanInto(session, folder.path())).accepted);
  const fs::path record = RecordOf(rig);
  ASSERT_TRUE(fs::exists(record));

  const fs::path finished = folder.path() / "twain-page-001.bmp";
  const fs::path whole = folder.path() / "twain-page-002.bmp";
  const fs::path cut = folder.path() / "twain-page-003.bmp";
  const fs::path freed = folder.path() / "twain-page-004.bmp";
  const fs::path claimed = folder.path() / "twain-page-005.bmp";
  const fs::path unrecorded = folder.path() / "twain-page-006.bmp";
  WriteFile(finished, BmpBytes(900, 600));  // finished pages are the child's word
  WriteFile(whole, BmpBytes(700, 700));
  WriteFile(cut, BmpBytes(800, 300));
  WriteFile(freed, BmpBytes(800, 100));
  WriteFile(claimed, "");
  WriteFile(unrecorded, "");
  WriteFile(record, "=" + finished.u8string() + "\n+" + whole.u8string() + "\n+" +
                        cut.u8string() + "\n-" + freed.u8string() + "\n+" +
                        claimed.u8string() + "\n");

  ASSERT_TRUE(rig.folder().EndChild(0, 9));
  const TwainScanTaskSnapshot task = rig.WaitForEnd(kPublicId);
  EXPECT_EQ(task.status, "failed") << task.message;
  EXPECT_EQ(task.output_paths, (std::vector<std::string>{finished.u8string(), whole.u8string()}));
  EXPECT_EQ(task.page_count, 2);
  for (const fs::path& kept : {finished, whole, freed, unrecorded}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_FALSE(fs::exists(cut));
  EXPECT_FALSE(fs::exists(claimed));
  EXPECT_FALSE(fs::exists(record));
}

// The child answers that it cannot tell its task's status: the task fails,
// but the child still runs and may go on recording pages, so its record
// stays (no later task may take its name). Once the child is gone, the page
// it claimed and never finished is removed and the record released.
TEST(BridgedScanPageRecordsTest, ARecordStaysWhileItsChildRunsAndGoesOnceTheChildIsGone) {
  BridgeRig rig;
  ScopedTempFolder folder;
  rig.Script({{"twain.open", {OpenStep()}},
              {"twain.scan", {ScanStep()}},
              {"twain.scan_get", {Reply(json::object(), 1902, "TWAIN scan task not found")}}});
  const std::string session = rig.Open();
  ASSERT_TRUE(rig.Scan(ScanInto(session, folder.path())).accepted);
  const fs::path record = RecordOf(rig);

  const TwainScanTaskSnapshot task = rig.WaitForEnd(kPublicId);
  EXPECT_EQ(task.status, "failed");
  EXPECT_EQ(task.message, "TWAIN scan task not found");
  ASSERT_TRUE(fs::exists(record)) << "released while its child runs";

  // What the child goes on doing.
  const fs::path finished = folder.path() / "twain-page-001.bmp";
  const fs::path claimed = folder.path() / "twain-page-002.bmp";
  WriteFile(finished, BmpBytes(500, 500));
  WriteFile(claimed, "");
  WriteFile(record, "=" + finished.u8string() + "\n+" + claimed.u8string() + "\n");

  ASSERT_TRUE(rig.folder().EndChild(0, 9));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(fs::exists(record)) << "kept after its child had gone";
  EXPECT_FALSE(fs::exists(claimed));
  EXPECT_TRUE(fs::exists(finished));
  EXPECT_EQ(rig.Task(kPublicId).message, "TWAIN scan task not found");
}

// A helper that is itself a bridge's child is given a record by its parent;
// a bridged scan of its own never passes that record on to its child: a scan
// of images gets the helper's own record, one of another output type none,
// and the parent's record stays as it was.
TEST(BridgedScanPageRecordsTest, ABridgedScanNeverPassesOnTheRecordItWasGiven) {
  for (const char* output_type : {"images", "pdf"}) {
    SCOPED_TRACE(output_type);
    BridgeRig rig;
    ScopedEnvironmentVariable helper_mode(L"VEXO_SCANMULE_MODE", L"1");
    ScopedEnvironmentVariable bridge_child(L"VEXO_SCANMULE_BRIDGE_CHILD", L"1");
    ScopedTempFolder folder;
    rig.Script({{"twain.open", {OpenStep()}},
                {"twain.scan", {ScanStep()}},
                {"twain.scan_get", {GetStep(ChildTask("completed", "completed", 0))}}});
    const std::string session = rig.Open();
    const fs::path given = folder.path() / "page-names.txt";
    WriteFile(given, "=C:\\out\\twain-page-001.bmp\n");
    TwainScanRequest request = ScanInto(session, folder.path());
    request.output_type = output_type;
    request.page_names_file = given.u8string();
    ASSERT_TRUE(rig.Scan(request).accepted);
    EXPECT_EQ(rig.WaitForEnd(kPublicId).status, "completed");

    const fs::path sent = RecordOf(rig);
    if (std::string(output_type) == "images") {
      EXPECT_EQ(sent.filename(), "page-names.txt");
      EXPECT_NE(sent, given);
    } else {
      EXPECT_TRUE(sent.empty()) << sent;
    }
    EXPECT_EQ(ReadFileText(given), "=C:\\out\\twain-page-001.bmp\n");
  }
}

}  // namespace
}  // namespace editor::module::twain::testing
