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

// ---- Vendor UI windows -------------------------------------------------------------

// Without the vendor UI tracking nothing is raised, so there is nothing to
// restore either.
void TwainWorker::RaiseTrackedProcessVendorUiWindow() {}

void TwainWorker::RaiseHelperUiHostForVendorUi(HWND /*window*/, TwainActiveScan* /*scan*/) {}

void TwainWorker::RestoreVendorUiZOrder(TwainActiveScan* /*scan*/) {}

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

void TwainWorker::ScheduleBridgePolls() {}

// With no bridged scans nothing is ever queued: the poll thread only waits
// for Stop.
void TwainWorker::BridgePollingMain() {
  std::unique_lock<std::mutex> lock(poll_mutex);
  poll_cv.wait(lock, [this] { return poll_stop; });
}

}  // namespace editor::module::twain
