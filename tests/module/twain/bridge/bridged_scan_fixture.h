// An embedded worker (helper mode off) whose bridged sessions are served by
// the fake child helper: replies scripted per method, shortened timings,
// the public snapshots and change events of its scans, and its trace file.
#pragma once

#include <windows.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_helper_folder.h"
#include "module/twain/host/twain_worker.h"

namespace editor::module::twain::testing {

using nlohmann::json;
using namespace std::chrono_literals;

// The architecture whose children serve every scan of a bridged session
// (a hidden scan of a child of this process's own architecture would be
// moved back into this process).
inline const std::string kOtherArch = kOwnArch == "x86" ? "x64" : "x86";

// Timings of the tests: polls 100 ms apart. The limits that a child's
// answer must meet stay long enough for a busy machine (status calls of
// 20 s, other calls of 10 s); the watchdogs keep their shipped limits. A
// test that wants a limit to expire shortens it itself, for a child that
// does not answer within it.
inline void ShortenBridgeTimings(TwainTimeouts* timeouts) {
  timeouts->bridge_poll_interval = 100ms;
  timeouts->helper_poll_call = 20000ms;
  timeouts->helper_call = 10000ms;
  timeouts->helper_open_call = 10000ms;
}

// A child task as the child helper writes it; `fields` replace the defaults.
inline json ChildTask(const std::string& status, const std::string& phase, int pages,
                      const json& fields = json::object()) {
  json task = {{"task_id", "ht-1"}, {"session_id", "hs-1"}, {"status", status},
               {"phase", phase},    {"page_count", pages},  {"progress", 50 + 10 * pages},
               {"message", phase}};
  task.update(fields);
  return task;
}

inline json Reply(const json& data, int code = 0, const std::string& message = "ok") {
  return {{"reply", {{"code", code}, {"message", message}, {"data", data}}}};
}

inline json OpenStep(const std::string& manufacturer = "Virtual Devices",
                     const std::string& product = "Fake Scanner") {
  return Reply({{"opened", true},
                {"session_id", "hs-1"},
                {"source", {{"manufacturer", manufacturer}, {"product_name", product}}}});
}

inline json ScanStep(const json& task = ChildTask("running", "waiting_transfer_ready", 0)) {
  return Reply({{"accepted", true}, {"task_id", task.value("task_id", "")}, {"task", task}});
}

inline json GetStep(const json& task) { return Reply({{"task", task}}); }

inline const std::filesystem::path& ProcessWorkFolder() {
  static const ScopedTempFolder folder;
  return folder.path();
}

// One worker with its folders; make one per test case.
class BridgeRig {
 public:
  // Stopped here, as its provider stops it, so that the worker never ends
  // on one of its own threads (a task still queued may hold it).
  ~BridgeRig() {
    if (worker_) worker_->Stop();
  }

  // Places the fake as the child of `arch` too (every rig has one for kOtherArch).
  void AddChildArch(const std::string& arch) { folder_.PlaceFake("scanmule_" + arch + ".exe"); }

  // The script for every child started from now on.
  void Script(const json& requests) { folder_.SetScript({{"requests", requests}}); }

  // Opens "twain-bridge:<arch>:twain:Fake:1"; the public session id.
  std::string Open(const std::string& arch = kOtherArch) {
    TwainOpenRequest request;
    request.source_id = "twain-bridge:" + arch + ":twain:Fake:1";
    const TwainOpenResult opened =
        worker_->Invoke<TwainOpenResult>([this, request] { return worker_->OpenSource(request); });
    EXPECT_EQ(opened.code, 0) << opened.message;
    return opened.session_id;
  }

  TwainScanResult Scan(TwainScanRequest request) {
    return worker_->Invoke<TwainScanResult>([this, request] { return worker_->StartScan(request); });
  }

  TwainScanResult Scan(const std::string& session_id, bool show_ui = false,
                       bool allow_vendor_ui_fallback = false) {
    TwainScanRequest request;
    request.session_id = session_id;
    request.show_ui = show_ui;
    request.allow_vendor_ui_fallback = allow_vendor_ui_fallback;
    return Scan(request);
  }

  TwainCloseResult Close(const std::string& session_id) {
    return worker_->Invoke<TwainCloseResult>(
        [this, session_id] { return worker_->CloseSource(session_id); });
  }

  bool HasSession(const std::string& session_id) {
    struct Found {
      std::int32_t code = 0;
      std::string message;
      bool found = false;
    };
    return worker_
        ->Invoke<Found>([this, session_id] {
          return Found{0, "", worker_->FindSession(session_id, nullptr, nullptr) != nullptr};
        })
        .found;
  }

  TwainScanResult Cancel(const std::string& task_id) {
    return worker_->Invoke<TwainScanResult>([this, task_id] { return worker_->CancelScan(task_id); });
  }

  TwainScanTaskSnapshot Task(const std::string& task_id) const {
    return store_->GetTask(task_id).task;
  }

  // Waits until `done` holds for the public task (at most 20 s); its last state.
  template <typename Done>
  TwainScanTaskSnapshot WaitForTask(const std::string& task_id, Done done) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    TwainScanTaskSnapshot task = Task(task_id);
    while (!done(task) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      task = Task(task_id);
    }
    return task;
  }

  // Waits until the task has ended, both in the store and in its last change
  // event (which is published after the store is written).
  TwainScanTaskSnapshot WaitForEnd(const std::string& task_id) const {
    return WaitForTask(task_id, [this, &task_id](const TwainScanTaskSnapshot& t) {
      const std::vector<TwainScanTaskEvent> events = Events(task_id);
      return IsTerminalTaskStatus(t) && !events.empty() && IsTerminalTaskStatus(events.back().task);
    });
  }

  // The requests of one method that the children received.
  std::vector<json> Requests(const std::string& method) const {
    std::vector<json> found;
    for (const json& request : folder_.Requests()) {
      if (request.value("method", "") == method) found.push_back(request);
    }
    return found;
  }

  // Waits until the children received `count` requests of the method.
  void WaitForRequests(const std::string& method, std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Requests(method).size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(Requests(method).size(), count) << method;
  }

  std::size_t ChildStarts() const { return folder_.Records("start").size(); }

  // This rig's trace lines.
  std::string Trace() const {
    return ReadFileText(trace_.path() /
                        ("scanmule_trace_" + std::to_string(GetCurrentProcessId()) + ".log"));
  }

  // The change events published for the task, in order.
  std::vector<TwainScanTaskEvent> Events(const std::string& task_id) const {
    std::lock_guard<std::mutex> lock(events_mutex_);
    std::vector<TwainScanTaskEvent> found;
    for (const TwainScanTaskEvent& event : events_) {
      if (event.task.task_id == task_id) found.push_back(event);
    }
    return found;
  }

  std::shared_ptr<TwainWorker>& worker() { return worker_; }
  TwainTaskSnapshotStore& store() { return *store_; }
  const FakeHelperFolder& folder() const { return folder_; }

 private:
  ScopedEnvironmentVariable helper_mode_{L"VEXO_SCANMULE_MODE", std::nullopt};
  // The work folder is chosen once per process; the trace folder is read
  // at every line.
  ScopedEnvironmentVariable work_dir_{L"VEXO_TWAIN_WORK_DIR", ProcessWorkFolder().wstring()};
  ScopedTempFolder trace_;
  ScopedEnvironmentVariable trace_dir_{L"VEXO_SCANMULE_DUMP_DIR", trace_.path().wstring()};
  ScopedTwainTimeouts timeouts_{ShortenBridgeTimings};
  FakeHelperFolder folder_{kOtherArch};
  std::shared_ptr<TwainTaskSnapshotStore> store_ = std::make_shared<TwainTaskSnapshotStore>();
  mutable std::mutex events_mutex_;
  std::vector<TwainScanTaskEvent> events_;
  // Last, so that it stops (and its children end) before the folders go.
  std::shared_ptr<TwainWorker> worker_ = [this] {
    auto worker = TwainWorker::Create(store_);
    worker->SetScanTaskEventHandler([this](const TwainScanTaskEvent& event) {
      std::lock_guard<std::mutex> lock(events_mutex_);
      events_.push_back(event);
    });
    return worker;
  }();
};

}  // namespace editor::module::twain::testing
