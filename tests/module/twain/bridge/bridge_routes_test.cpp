// The move of a direct session to the child helper of its own architecture
// after a native transfer failed here (the low-address-space route): made
// only for a hidden native scan that failed before its first page, for a
// session with a learned child route, and tried at most once per session.
// No DSM is loaded here, so every move that is tried fails at the close of
// the source; what matters is whether it is tried.
#include <string>

#include <gtest/gtest.h>

#include "bridged_scan_fixture.h"
#include "worker_on_host.h"

namespace editor::module::twain::testing {
namespace {

struct Attempt {
  bool moved = false;
  std::string detail;
};

TEST(LowVaRouteTest, AFailedNativeTransferMovesTheSessionOnlyOnceAndBeforeAnyPage) {
  if (kOwnArch != "x64") GTEST_SKIP() << "only the 64-bit program has the low-VA route";
  const std::string tried =
      "current task failed; adaptive low-VA helper switch failed: TWAIN direct source close "
      "failed before helper low-VA native transfer: DSM not loaded";
  struct Case {
    const char* name;
    bool show_ui;
    std::string mechanism;
    int pages;
    bool learned_route;
    std::string first_detail;
  };
  const Case cases[] = {
      {"hidden native scan, no page yet", false, "native", 0, true, tried},
      {"after a page", false, "native", 1, true, ""},
      {"with the source's UI", true, "native", 0, true, ""},
      {"memory transfer", false, "memory", 0, true, ""},
      {"no learned route", false, "native", 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRig rig;
    TwainWorker& worker = *rig.worker();
    TwainSourceSession session;
    session.session_id = "twain-session-1";
    session.source_id = "twain:Fake:1";
    if (c.learned_route) {
      session.learned_route_arch = "x64";
      session.learned_route_source_id = "twain:Fake:1";
    }
    TwainScanRequest request;
    request.session_id = session.session_id;
    request.show_ui = c.show_ui;
    request.transfer_mechanism = c.mechanism;
    TwainScanTaskSnapshot task;
    task.task_id = "twain-scan-1";
    task.session_id = session.session_id;
    task.status = "running";
    task.page_count = c.pages;
    const auto attempt = [&] {
      return OnHostThread<Attempt>(worker, [&] {
        Attempt made;
        worker.UpdateTask(task, 0);
        made.moved =
            worker.TryAdaptDirectNativeTransferToLowVaHelper(&session, request, task.task_id,
                                                             &made.detail);
        return made;
      });
    };
    const Attempt first = attempt();
    EXPECT_FALSE(first.moved);
    EXPECT_EQ(first.detail, c.first_detail);
    EXPECT_EQ(session.low_va_route_tried, !c.first_detail.empty());
    EXPECT_FALSE(session.bridged);
    // A second failure of the same session tries nothing.
    const Attempt second = attempt();
    EXPECT_FALSE(second.moved);
    EXPECT_EQ(second.detail, "");
  }
}

}  // namespace
}  // namespace editor::module::twain::testing
