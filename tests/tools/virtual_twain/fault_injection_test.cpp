// Fault injection: scripted answers per source and occurrence, damaged
// transfer results, hangs released by the test, and process exits.

#include <windows.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dsm_harness.h"
#include "test_host/unique_token.h"

namespace virtual_twain_test {
namespace {

using namespace editor::module::twain;
using nlohmann::json;

// Alpha has a single page description repeated 3 times, enough for three native transfers; Beta
// has no pages.
json TwoSourcesWithFaults(json faults) {
  return {{"sources",
           {{{"product_name", "Alpha"}, {"pages", {{{"width", 8}, {"height", 4}, {"repeat", 3}}}}},
            {{"product_name", "Beta"}}}},
          {"faults", faults}};
}

// A failing ASSERT returns only from this helper, so the calling test keeps running unless it
// checks for the failure itself.
void EnableAlpha(DsmHarness& dsm, TW_IDENTITY* source) {
  ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
  ASSERT_EQ(dsm.OpenSource("Alpha", source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
  ASSERT_EQ(dsm.WaitForEvent(source), MSG_XFERREADY);
}

TW_UINT16 NativeTransfer(DsmHarness& dsm, TW_IDENTITY* source, TW_HANDLE* image) {
  *image = nullptr;
  // The DSM stores the image handle through this pointer; the caller owns the handle and frees it.
  return dsm.Call(source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, image);
}

TW_UINT16 EndTransfer(DsmHarness& dsm, TW_IDENTITY* source) {
  TW_PENDINGXFERS pending{};
  // The Count that comes back is ignored here; callers only check the return code.
  return dsm.Call(source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
}

// Only Alpha is ever opened, so Beta's fault never fires. Alpha's fault matches the second
// MSG_GET, so the transfers return XFERDONE, FAILURE, XFERDONE in that order.
TEST(VirtualTwainFaults, AnsweredPerSourceAndOccurrence) {
  DsmHarness dsm(TwoSourcesWithFaults(json::parse(R"([
    {"source": "Beta", "dat": "DAT_IMAGENATIVEXFER", "rc": "TWRC_FAILURE"},
    {"source": "Alpha", "dat": "DAT_IMAGENATIVEXFER", "msg": "MSG_GET", "occurrence": 2,
     "rc": "TWRC_FAILURE", "cc": "TWCC_PAPERJAM"}])")));
  TW_IDENTITY source{};
  EnableAlpha(dsm, &source);
  TW_HANDLE image = nullptr;
  ASSERT_EQ(NativeTransfer(dsm, &source, &image), TWRC_XFERDONE);
  GlobalFree(image);
  ASSERT_EQ(EndTransfer(dsm, &source), TWRC_SUCCESS);
  EXPECT_EQ(NativeTransfer(dsm, &source, &image), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(&source), TWCC_PAPERJAM);
  ASSERT_EQ(NativeTransfer(dsm, &source, &image), TWRC_XFERDONE) << "only the second one fails";
  GlobalFree(image);
  const auto transfers = dsm.Calls("DAT_IMAGENATIVEXFER");
  // The journal marks only the faulted call: entry 0 has no "fault" key, and entry 1 carries the
  // flag and the injected condition code.
  EXPECT_FALSE(transfers.at(0).contains("fault"));
  EXPECT_EQ(transfers.at(1)["fault"], true);
  EXPECT_EQ(transfers.at(1)["cc"], "TWCC_PAPERJAM");
}

TEST(VirtualTwainFaults, AnInjectedCancelLeavesTheSourceInStateSeven) {
  DsmHarness dsm(TwoSourcesWithFaults(
      json::parse(R"([{"dat": "DAT_IMAGENATIVEXFER", "occurrence": 1, "rc": "TWRC_CANCEL"}])")));
  TW_IDENTITY source{};
  EnableAlpha(dsm, &source);
  TW_HANDLE image = nullptr;
  EXPECT_EQ(NativeTransfer(dsm, &source, &image), TWRC_CANCEL);
  // The cancelled transfer is recorded in state 7, which is why MSG_ENDXFER is still accepted
  // afterwards.
  EXPECT_EQ(dsm.Calls("DAT_IMAGENATIVEXFER").at(0)["state"], 7);
  EXPECT_EQ(EndTransfer(dsm, &source), TWRC_SUCCESS);
}

TEST(VirtualTwainFaults, DamagedNativeHandles) {
  DsmHarness dsm(TwoSourcesWithFaults(json::parse(R"([
    {"dat": "DAT_IMAGENATIVEXFER", "occurrence": 1, "null_handle": true},
    {"dat": "DAT_IMAGENATIVEXFER", "occurrence": 2, "unlockable_handle": true}])")));
  TW_IDENTITY source{};
  EnableAlpha(dsm, &source);
  // The handle is preset to a non-null value, so the later check proves the DSM wrote null rather
  // than leaving the variable untouched.
  TW_HANDLE image = reinterpret_cast<TW_HANDLE>(1);
  EXPECT_EQ(NativeTransfer(dsm, &source, &image), TWRC_XFERDONE);
  EXPECT_EQ(image, nullptr);
  ASSERT_EQ(EndTransfer(dsm, &source), TWRC_SUCCESS);
  EXPECT_EQ(NativeTransfer(dsm, &source, &image), TWRC_XFERDONE);
  ASSERT_NE(image, nullptr);
  // The second transfer's handle is non-null but cannot be locked; it is freed here before
  // MSG_ENDXFER.
  EXPECT_EQ(GlobalLock(image), nullptr);
  GlobalFree(image);
  ASSERT_EQ(EndTransfer(dsm, &source), TWRC_SUCCESS);
  // handles_out of 0 on the last DAT_PENDINGXFERS line shows that no native handle is counted as
  // outstanding after the test freed it.
  EXPECT_EQ(dsm.Calls("DAT_PENDINGXFERS").back()["handles_out"], 0) << "the unlockable handle was freed";
}

TEST(VirtualTwainFaults, FileTransferWithoutTheFile) {
  json scenario = TwoSourcesWithFaults(json::parse(R"([{"dat": "DAT_IMAGEFILEXFER", "skip_file_write": true}])"));
  // Switches Alpha's current ICAP_XFERMECH to file transfer, so DAT_IMAGEFILEXFER is the valid
  // transfer in state 6.
  scenario["sources"][0]["capabilities"] = json::parse(R"([{"cap": "ICAP_XFERMECH", "current": "TWSX_FILE"}])");
  DsmHarness dsm(scenario);
  TW_IDENTITY source{};
  EnableAlpha(dsm, &source);
  TW_SETUPFILEXFER setup{};
  const std::wstring path = dsm.TempPath(L"never.bmp");
  // The path is narrowed with the ANSI code page into the fixed-size FileName; a count of -1 also
  // copies the terminator.
  WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, setup.FileName, sizeof(setup.FileName), nullptr, nullptr);
  setup.Format = TWFF_BMP;
  ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
  EXPECT_EQ(dsm.Call(&source, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
  // The transfer reports XFERDONE even though no file was written at the given path.
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(VirtualTwainFaults, StatusAndEntryPointCanFailToo) {
  DsmHarness dsm(TwoSourcesWithFaults(json::parse(R"([
    {"source": "", "dat": "DAT_STATUS", "occurrence": 1, "rc": "TWRC_FAILURE"},
    {"dat": "DAT_ENTRYPOINT", "occurrence": 1, "rc": "TWRC_FAILURE", "cc": "TWCC_LOWMEMORY"},
    {"dat": "DAT_ENTRYPOINT", "occurrence": 2, "null_callback": "DSM_MemLock"},
    {"source": "Beta", "dat": "DAT_IDENTITY", "msg": "MSG_OPENDS", "rc": "TWRC_FAILURE", "cc": "TWCC_MAXCONNECTIONS"}])")));
  ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
  TW_STATUS status{};
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_FAILURE);
  TW_ENTRYPOINT entry{};
  entry.Size = sizeof(entry);
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry), TWRC_FAILURE);
  // The DAT_STATUS inside Condition is the second one and succeeds, so it reports the
  // TWCC_LOWMEMORY left by the failed entry-point call.
  EXPECT_EQ(dsm.Condition(nullptr), TWCC_LOWMEMORY);
  // The second MSG_GET succeeds but returns a table whose DSM_MemLock slot is null while the other
  // callbacks are set.
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry), TWRC_SUCCESS);
  EXPECT_NE(entry.DSM_MemAllocate, nullptr);
  EXPECT_EQ(entry.DSM_MemLock, nullptr);
  // A source that refuses to open reports why, to DAT_STATUS with its identity.
  TW_IDENTITY beta{};
  EXPECT_EQ(dsm.OpenSource("Beta", &beta), TWRC_FAILURE);
  // The failed open leaves beta without a usable identity, so the Id is set by hand to let
  // DAT_STATUS address Beta as its destination.
  beta.Id = 2;
  EXPECT_EQ(dsm.Condition(&beta), TWCC_MAXCONNECTIONS);
}

TEST(VirtualTwainFaults, AHangLastsUntilTheTestReleasesIt) {
  // A unique name keeps concurrent test runs from signalling each other's event.
  const std::string release_name = "Local\\vdsm_test_release_" + editor::tools::test_host::UniqueToken();
  DsmHarness dsm(TwoSourcesWithFaults(
      json::array({{{"dat", "DAT_USERINTERFACE"}, {"msg", "MSG_ENABLEDS"}, {"hang_event", release_name}}})));
  // Manual-reset and initially unsignalled, so the hang lasts until the thread sets the event and
  // stays released afterwards.
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, release_name.c_str());
  ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
  TW_IDENTITY source{};
  ASSERT_EQ(dsm.OpenSource("Alpha", &source), TWRC_SUCCESS);
  bool seen = false;
  // Polls the journal up to 500 times, 10 ms apart, which is about 5 s. It then sets the event
  // whether or not the hang was seen, so Enable cannot block forever.
  std::thread releaser([&dsm, &seen, release] {
    // The journal shows the hang before the call blocks.
    for (int i = 0; i < 500 && !seen; ++i) {
      for (const auto& line : dsm.Journal()) seen = seen || (line["kind"] == "fault" && line["action"] == "hang");
      Sleep(10);
    }
    SetEvent(release);
  });
  // This call blocks on the test thread until the releaser signals the event.
  EXPECT_EQ(dsm.Enable(&source), TWRC_SUCCESS);
  releaser.join();
  EXPECT_TRUE(seen);
  CloseHandle(release);
  // The released enable is still recorded in state 5.
  EXPECT_EQ(dsm.Calls("DAT_USERINTERFACE").at(0)["state"], 5);
}

TEST(VirtualTwainFaultsDeathTest, ExitsWithTheScriptedCode) {
  // EXPECT_EXIT runs the block in a child process, so the scripted process exit ends only that
  // child.
  EXPECT_EXIT(
      {
        DsmHarness dsm(TwoSourcesWithFaults(json::parse(R"([{"dat": "DAT_IDENTITY", "msg": "MSG_OPENDS", "exit_code": 7}])")));
        dsm.OpenDsm();
        TW_IDENTITY source{};
        dsm.OpenSource("Alpha", &source);
      },
      ::testing::ExitedWithCode(7), "");
}

// Also accepts 5, for runs under Wine, besides the full access-violation code.
TEST(VirtualTwainFaultsDeathTest, CrashesWithAnAccessViolation) {
  EXPECT_EXIT(
      {
        DsmHarness dsm(TwoSourcesWithFaults(json::parse(R"([{"dat": "DAT_PARENT", "msg": "MSG_OPENDSM", "crash": true}])")));
        dsm.OpenDsm();
      },
      // Wine keeps the low byte of the exception code 0xC0000005.
      [](int code) { return code == 5 || static_cast<unsigned>(code) == 0xC0000005u; }, "");
}

}  // namespace
}  // namespace virtual_twain_test
