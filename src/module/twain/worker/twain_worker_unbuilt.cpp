// Worker operations whose subsystems are not in this build yet. Each answers
// honestly that the feature is unavailable (or, for the timer and poll hooks,
// does the nothing there is to do while no scan can exist). Each definition
// here is deleted when the real one lands.
#include "module/twain/worker/twain_worker.h"

#include "module/twain/bridge/twain_bridge_ids.h"
#include "module/twain/bridge/twain_helper_mode.h"
#include "module/twain/worker/twain_text.h"

namespace editor::module::twain {
namespace {

constexpr std::int32_t kUnavailableCode = 1710;

template <typename R>
R Unavailable(const char* feature) {
  return detail::FailedResult<R>(kUnavailableCode,
                                 std::string(feature) + " is not available in this build");
}

}  // namespace

// ---- Bridge ----------------------------------------------------------------------

// Bridged sessions cannot exist without OpenBridgeSource; these answer for
// the scan routes that would reach a helper.
void TwainWorker::StartBridgeScan(TwainScanResult* result, TwainSourceSession& /*session*/,
                                  const TwainScanRequest& /*request*/) {
  if (result != nullptr) *result = Unavailable<TwainScanResult>("TWAIN helper bridge");
}

void TwainWorker::CancelBridgeScan(TwainScanResult* result, const std::string& /*task_id*/,
                                   TwainBridgeScanTask& /*record*/) {
  if (result != nullptr) *result = Unavailable<TwainScanResult>("TWAIN helper bridge");
}

// No helper is consulted, so no source gets a same-architecture route.
bool TwainWorker::EnsureSameArchitectureBridgeFallback(const std::string& /*source_id*/) {
  return false;
}

bool TwainWorker::SwitchBridgeToDirectHiddenScan(TwainSourceSession* /*session*/,
                                                 std::int32_t* code, std::string* message) {
  const auto unavailable = Unavailable<TwainScanResult>("TWAIN helper bridge");
  if (code != nullptr) *code = unavailable.code;
  if (message != nullptr) *message = unavailable.message;
  return false;
}

bool TwainWorker::SwitchDirectSessionToHelperForVendorUi(TwainSourceSession* /*session*/,
                                                         std::int32_t* code,
                                                         std::string* message) {
  const auto unavailable = Unavailable<TwainScanResult>("TWAIN helper bridge");
  if (code != nullptr) *code = unavailable.code;
  if (message != nullptr) *message = unavailable.message;
  return false;
}

// No helper route exists to move the session to: nothing is done or said.
bool TwainWorker::TryAdaptDirectNativeTransferToLowVaHelper(TwainSourceSession* /*session*/,
                                                            const TwainScanRequest& /*request*/,
                                                            const std::string& /*task_id*/,
                                                            std::string* detail) {
  if (detail != nullptr) detail->clear();
  return false;
}

void TwainWorker::ScheduleBridgePolls() {}

// With no bridged scans nothing is ever queued: the poll thread only waits
// for Stop.
void TwainWorker::BridgePollingMain() {
  std::unique_lock<std::mutex> lock(poll_mutex);
  poll_cv.wait(lock, [this] { return poll_stop; });
}

// No bridged open can be in progress without the helper pipe client.
bool TwainWorker::CancelPendingOpen(const std::string& /*source_id*/) { return false; }

// Without the helper pipe client no helper can be consulted: every helper
// architecture a listing names is reported unavailable.
std::string TwainWorker::AppendBridgeSources(std::vector<TwainSourceInfo>* list,
                                             bool include_x64, bool* failed) {
  if (failed != nullptr) *failed = false;
  if (list == nullptr) return std::string();
  std::string diagnostics = std::string("helper_mode=") + (IsHelperMode() ? "1" : "0") +
                            ", runtime_arch=" + RuntimeArch();
  const std::vector<std::string> architectures = ListBridgeArchitectures(include_x64);
  if (architectures.empty()) return diagnostics + "; bridge_arches=none";
  for (const std::string& arch : architectures) {
    diagnostics += "; helper_" + arch + "_unavailable";
    if (failed != nullptr) *failed = true;
  }
  return diagnostics;
}

bool TwainWorker::IsHelperExecutableMissing(const std::string& /*arch*/) { return true; }

TwainOpenResult TwainWorker::OpenBridgeSource(const std::string& /*source_id*/,
                                              const std::string& /*arch*/,
                                              const std::string& /*helper_source_id*/,
                                              bool /*verify_online*/) {
  return Unavailable<TwainOpenResult>("TWAIN helper bridge");
}

// Bridged sessions cannot exist without OpenBridgeSource.
TwainCloseResult TwainWorker::CloseBridgeSession(TwainSourceSession& /*session*/) {
  return Unavailable<TwainCloseResult>("TWAIN helper bridge");
}

TwainGetCapabilitiesResult TwainWorker::GetBridgeCapabilities(TwainSourceSession& /*session*/) {
  return Unavailable<TwainGetCapabilitiesResult>("TWAIN helper bridge");
}

TwainSetCapabilitiesResult TwainWorker::SetBridgeCapabilities(
    TwainSourceSession& /*session*/, const TwainSetCapabilitiesRequest& /*request*/) {
  return Unavailable<TwainSetCapabilitiesResult>("TWAIN helper bridge");
}

TwainProfileResult TwainWorker::ForwardProfileToHelper(TwainSourceSession& /*session*/,
                                                       const std::string& /*method*/,
                                                       const TwainProfileRequest& /*request*/) {
  return Unavailable<TwainProfileResult>("TWAIN helper bridge");
}

TwainProfileListResult TwainWorker::ListHelperProfiles(TwainSourceSession& /*session*/,
                                                       const TwainProfileRequest& /*request*/) {
  return Unavailable<TwainProfileListResult>("TWAIN helper bridge");
}

}  // namespace editor::module::twain
