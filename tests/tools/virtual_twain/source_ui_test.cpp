// What a source shows with its UI: its own top-level windows, owned and
// unowned, some outliving the disable, a disabled parent while they are up,
// and the messages it posts.

#include <windows.h>

#include <gtest/gtest.h>

#include "dsm_harness.h"

namespace virtual_twain_test {
namespace {

using namespace editor::module::twain;
using nlohmann::json;

TEST(VirtualTwainUi, ShowsItsWindowsAndPostsTheScriptedMessages) {
  DsmHarness dsm(json::parse(R"({"sources": [{"product_name": "Alpha",
    "ui": {"windows": [{"title": "Alpha Settings"}, {"title": "Alpha Preview", "owned": false},
                       {"title": "Alpha Status", "owned": false, "outlives_disable": true}]},
    "events": [],
    "ui_events": [{"message": "MSG_DEVICEEVENT"}, {"message": "MSG_XFERREADY", "delay_ms": 50}]}]})"));
  ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
  TW_IDENTITY source{};
  ASSERT_EQ(dsm.OpenSource("Alpha", &source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.Enable(&source, true), TWRC_SUCCESS);

  HWND settings = FindWindowW(nullptr, L"Alpha Settings");
  HWND preview = FindWindowW(nullptr, L"Alpha Preview");
  HWND status = FindWindowW(nullptr, L"Alpha Status");
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(preview, nullptr);
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(IsWindowVisible(settings));
  EXPECT_EQ(GetWindow(settings, GW_OWNER), dsm.window);
  EXPECT_EQ(GetWindow(preview, GW_OWNER), nullptr);
  EXPECT_FALSE(IsWindowEnabled(dsm.window)) << "a modal UI disables its parent";

  EXPECT_EQ(dsm.WaitForEvent(&source), MSG_DEVICEEVENT);
  EXPECT_EQ(dsm.WaitForEvent(&source), MSG_XFERREADY);
  EXPECT_EQ(dsm.Calls("DAT_EVENT").back()["state"], 6);

  // Closing a window of the source is a request to close the source.
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  PostMessageW(settings, WM_CLOSE, 0, 0);
  EXPECT_EQ(dsm.WaitForEvent(&source), MSG_CLOSEDSREQ);

  TW_USERINTERFACE ui{};
  ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_FALSE(IsWindow(settings));
  EXPECT_FALSE(IsWindow(preview));
  EXPECT_TRUE(IsWindowEnabled(dsm.window));
  // A leftover window of the source stays until the source is closed.
  EXPECT_TRUE(IsWindow(status));
  ASSERT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
  EXPECT_FALSE(IsWindow(status));
}

TEST(VirtualTwainUi, MessagesPostedBeforeADisableAreNotDeliveredLater) {
  DsmHarness dsm(json::parse(R"({"sources": [{"product_name": "Alpha"}]})"));
  ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
  TW_IDENTITY source{};
  ASSERT_EQ(dsm.OpenSource("Alpha", &source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.Enable(&source), TWRC_SUCCESS);
  TW_USERINTERFACE ui{};
  ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  ASSERT_EQ(dsm.Enable(&source), TWRC_SUCCESS);
  // The first enable's message is consumed as MSG_NULL; the second one's counts.
  EXPECT_EQ(dsm.WaitForEvent(&source), MSG_XFERREADY);
  EXPECT_EQ(dsm.WaitForEvent(&source, 300), MSG_NULL);
}

}  // namespace
}  // namespace virtual_twain_test
