// Bridged sessions of an embedded worker served by the real helper
// programs: this architecture's own beside the virtual DSM, or the 32-bit one
// with its DSM in "x86".
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_helper_folder.h"
#include "module/twain/host/twain_worker.h"
#include "test_host/process_end.h"
#include "test_host/real_x86_helper.h"

namespace editor::module::twain::testing {

// A program folder with the real helper of `arch` beside its DSM and the
// virtual DSM's scenario, and an embedded worker (helper mode off) whose
// child helpers are started from there.
class RealChildRig {
 public:
  RealChildRig(const std::string& arch, const nlohmann::json& scenario) : arch_(arch) {
    if (arch == "x86") {
      tools::test_host::PlaceRealX86Helper(folder_.path());
    } else {
      tools::test_host::CopyIntoFolder(tools::test_host::BuiltFilePath(SCANMULE_EXE_PATH),
                                       folder_.path(), "scanmule_" + arch + ".exe");
      for (const auto& entry :
           std::filesystem::directory_iterator(tools::test_host::BuiltFilePath(VIRTUAL_TWAIN_DIR) / "good")) {
        tools::test_host::CopyIntoFolder(entry.path(), folder_.path());
      }
    }
    SetScenario(scenario);
    worker_ = TwainWorker::Create(store_);
  }
  // What the DSM of a child started from now on offers.
  void SetScenario(const nlohmann::json& scenario) {
    std::ofstream(scenario_, std::ios::binary | std::ios::trunc) << scenario.dump();
  }
  ~RealChildRig() { worker_->Stop(); }

  TwainOpenResult Open(const std::string& inner_id) {
    TwainOpenRequest open;
    open.source_id = "twain-bridge:" + arch_ + ":" + inner_id;
    return worker_->Invoke<TwainOpenResult>([&] { return worker_->OpenSource(open); });
  }
  // A scan with the source's own UI, which runs in the child in either tree,
  // into a folder of the rig's own.
  TwainScanResult ScanWithUi(const std::string& session_id, HWND ui_parent = nullptr) {
    TwainScanRequest request;
    request.session_id = session_id;
    request.show_ui = true;
    request.ui_parent_handle = ui_parent;
    request.output_dir = PagesFolder().u8string();
    return worker_->Invoke<TwainScanResult>([&] { return worker_->StartScan(request); });
  }
  TwainScanResult Cancel(const std::string& task_id) {
    return worker_->Invoke<TwainScanResult>([&] { return worker_->CancelScan(task_id); });
  }
  TwainCloseResult Close(const std::string& session_id) {
    return worker_->Invoke<TwainCloseResult>([&] { return worker_->CloseSource(session_id); });
  }
  // The process that called the DSM last: a child (0 before any call).
  DWORD LastCaller() const {
    const std::vector<nlohmann::json> calls = Journal();
    return calls.empty() ? 0 : calls.back().value("pid", 0u);
  }
  // Ends the last caller as a crash would, and waits until it has ended;
  // its pid.
  DWORD KillLastCaller() const {
    const DWORD pid = LastCaller();
    EXPECT_TRUE(tools::test_host::EndProcessNow(pid)) << "process " << pid;
    return pid;
  }
  TwainGetCapabilitiesResult ReadCapabilities(const std::string& session_id) {
    return worker_->Invoke<TwainGetCapabilitiesResult>(
        [&] { return worker_->GetCapabilities({session_id}); });
  }
  // The task once it has ended (or as it is after a generous wait).
  TwainScanTaskSnapshot WaitForEnd(const std::string& task_id) {
    TwainScanTaskSnapshot task;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      task = store_->GetTask(task_id).task;
    } while (!IsTerminalTaskStatus(task) && std::chrono::steady_clock::now() < deadline);
    return task;
  }
  // The lines of the journal of one kind ("call", "fault", ...; "" for all),
  // in order.
  std::vector<nlohmann::json> Journal(const std::string& kind = "call") const {
    std::vector<nlohmann::json> entries;
    std::ifstream lines(journal_, std::ios::binary);
    std::string line;
    while (std::getline(lines, line)) {
      const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_object() && (kind.empty() || entry.value("kind", "") == kind)) {
        entries.push_back(entry);
      }
    }
    return entries;
  }
  TwainWorker& worker() { return *worker_; }
  // The folder the rig's scans name.
  std::filesystem::path PagesFolder() const { return folder_.path() / "pages"; }

 private:
  std::string arch_;
  ScopedTempFolder folder_;
  std::filesystem::path scenario_ = folder_.path() / "scenario.nlohmann::json";
  std::filesystem::path journal_ = folder_.path() / "journal.nlohmann::jsonl";
  // Children inherit these.
  ScopedEnvironmentVariable helper_mode_{L"VEXO_SCANMULE_MODE", std::nullopt};
  ScopedEnvironmentVariable scenario_variable_{L"VIRTUAL_TWAIN_SCENARIO",
                                               scenario_.wstring()};
  ScopedEnvironmentVariable journal_variable_{L"VIRTUAL_TWAIN_JOURNAL",
                                              journal_.wstring()};
  ScopedEnvironmentVariable work_{L"VEXO_TWAIN_WORK_DIR", (folder_.path() / "work").wstring()};
  ScopedHelperFolder helpers_{folder_.path()};
  std::shared_ptr<TwainTaskSnapshotStore> store_ = std::make_shared<TwainTaskSnapshotStore>();
  std::shared_ptr<TwainWorker> worker_;
};

}  // namespace editor::module::twain::testing
