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

}  // namespace editor::module::twain
