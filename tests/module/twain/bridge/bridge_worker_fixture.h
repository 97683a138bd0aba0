// The fixture of the worker's bridge tests: an embedded worker whose x86
// helper is the fake child, and the replies the fake's scripts are made of.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_helper_folder.h"
#include "module/twain/bridge/scanmule_pipe_client.h"
#include "module/twain/host/twain_worker.h"
#include "worker_on_host.h"

namespace editor::module::twain::testing {

using nlohmann::json;
using namespace std::chrono_literals;

inline const std::string kBridgeId = "twain-bridge:x86:twain:Acme-F1:4";

inline json Reply(const json& data, int code = 0, const std::string& message = "ok") {
  return {{"reply", {{"code", code}, {"data", data}, {"message", message}}}};
}

inline json Source(const std::string& id, const std::string& product = "F1") {
  return {{"source_id", id},
          {"source_name", product},
          {"manufacturer", "Acme"},
          {"product_family", "Flatbed"},
          {"product_name", product}};
}

inline json Listing(const std::vector<json>& sources) {
  return Reply({{"sources", sources}});
}

#if !defined(__i386__)  // only a 64-bit host lists through the x86 helper
inline TwainSourceInfo DirectSource(const std::string& id, const std::string& product) {
  TwainSourceInfo source;
  source.source_id = id;
  source.manufacturer = "Acme";
  source.product_family = "Flatbed";
  source.product_name = product;
  return source;
}
#endif

// An embedded worker (helper mode off) whose x86 helper is the fake, with
// its recovery file and trace in folders of the test's own.
class BridgeWorkerTest : public ::testing::Test {
 protected:
  BridgeWorkerTest() {
    worker_ = TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());
  }
  ~BridgeWorkerTest() override { worker_->Stop(); }

  // Runs the operation on the worker's host thread and returns its value.
  template <typename R>
  R OnHost(std::function<R()> operation) {
    return testing::OnHostThread<R>(*worker_, std::move(operation));
  }

  struct Listed {
    std::vector<std::string> ids;
    std::string diagnostics;
    bool failed = false;
  };
  Listed AppendBridgeSources(std::vector<TwainSourceInfo> direct = {}) {
    return OnHost<Listed>([this, direct]() mutable {
      Listed listed;
      listed.diagnostics = worker_->AppendBridgeSources(&direct, false, &listed.failed);
      for (const auto& source : direct) listed.ids.push_back(source.source_id);
      return listed;
    });
  }

  TwainOpenResult Open(const std::string& id = kBridgeId) {
    TwainOpenRequest request;
    request.source_id = id;
    return OnHost<TwainOpenResult>([this, request] { return worker_->OpenSource(request); });
  }

  // A script is read when a child starts: a new script needs a new child.
  void SetScriptForNextChild(const json& script) {
    OnHost<bool>([this] {
      worker_->HelperForArch("x86")->Terminate();
      return true;
    });
    fake_.SetScript(script);
  }

  // Waits for the children to get somewhere (at most a minute: children
  // start slowly under emulation).
  void WaitUntil(const std::function<bool()>& reached) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!reached() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(reached());
  }

  std::string X86ClientProfile() {
    return OnHost<std::string>([this] { return worker_->HelperForArch("x86")->dsm_profile_id(); });
  }

  std::vector<std::string> StartedProfiles() const {
    std::vector<std::string> profiles;
    for (const json& start : fake_.Records("start")) profiles.push_back(start.value("dsm_profile", ""));
    return profiles;
  }

  std::vector<json> RequestsOf(const std::string& method) const {
    std::vector<json> requests;
    for (const json& request : fake_.Requests()) {
      if (request.value("method", "") == method) requests.push_back(request);
    }
    return requests;
  }

  std::filesystem::path RecoveryFile() const {
    return recovery_folder_.path() / "x86-dsm-recovery.json";
  }

  // The fallback lines of the trace, in order.
  std::vector<std::string> FallbackTrace() const {
    std::istringstream trace(ReadFileText(trace_folder_.path() / ("scanmule_trace_" +
                                                              std::to_string(GetCurrentProcessId()) +
                                                              ".log")));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(trace, line)) {
      const auto at = line.find("twain.helper.fallback ");
      if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
  }

  ScopedEnvironmentVariable helper_mode_{L"VEXO_SCANMULE_MODE", std::nullopt};
  ScopedTempFolder recovery_folder_;
  ScopedRecoveryFolder recovery_override_{recovery_folder_.utf8()};
  ScopedTempFolder trace_folder_;
  ScopedEnvironmentVariable trace_variable_{L"VEXO_SCANMULE_DUMP_DIR",
                                            trace_folder_.path().wstring()};
  FakeHelperFolder fake_{"x86"};
  std::shared_ptr<TwainWorker> worker_;
};


}  // namespace editor::module::twain::testing
