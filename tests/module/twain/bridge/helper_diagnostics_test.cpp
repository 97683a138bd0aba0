// Whether a diagnostics text shows a child helper that has ended.
#include "module/twain/bridge/scanmule_pipe_client.h"

#include <string>

#include <gtest/gtest.h>

namespace editor::module::twain {
namespace {

// As the cases show, exit_code=0x103 reads as not exited only where the token ends there, at a
// comma, a semicolon or the end of the text. A longer token such as 0x1030 or 0x103a, or any other
// value down to 0x0, reads as exited. An unknown code, an unknown pid or no pid at all does not.
TEST(HelperDiagnosticsTest, TheExitCodeIsComparedAsAWholeToken) {
  struct Case {
    const char* text;
    bool exited;
  };
  const Case cases[] = {
      {"helper_pid=12, exit_code=0x103", false},
      {"helper_pid=12, exit_code=0x103, win32_error=258", false},
      {"connect failed: helper_pid=12, exit_code=0x103; more", false},
      {"helper_pid=12, exit_code=0x1030", true},
      {"helper_pid=12, exit_code=0x103a, win32_error=109", true},
      {"helper_pid=12, exit_code=0x10", true},
      {"helper_pid=12, exit_code=0x9, win32_error=109", true},
      {"helper_pid=12, exit_code=0x0", true},
      {"helper_pid=12, exit_code=unknown", false},
      {"helper_pid=unknown", false},
      {"TWAIN helper not found for x86: ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiagnosticsShowHelperExited(c.text), c.exited) << c.text;
  }
}

// A client that has started no child reports only an unknown pid, and keeps the architecture and
// profile id it was built with.
TEST(HelperDiagnosticsTest, AClientWithoutAChildHasNoProcessId) {
  ScanmulePipeClient client("x64", "private-2.5.1");
  EXPECT_EQ(client.ProcessDiagnostics(), "helper_pid=unknown");
  EXPECT_EQ(client.arch(), "x64");
  EXPECT_EQ(client.dsm_profile_id(), "private-2.5.1");
}

}  // namespace
}  // namespace editor::module::twain
