// Listing sources and opening and closing sessions end to end: the helper
// started by the test host in a program folder with the virtual DSM, each
// test scripting the DSM's sources and faults, and the DSM's journal
// showing which calls the helper made.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper_e2e_support.h"

namespace editor::apps::scanmule::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tools::test_host::HelperSession;

const std::string kGbkName = "C4E3BAC3";                      // "你好" in GBK
const std::string kGbkNameUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";  // the same in UTF-8

// The verify_online flag defaults to false, so the device-online preflight runs only in tests that
// pass true. Without it, the same source opens with no capability reads.
json Open(HelperSession& session, const std::string& source_id, bool verify_online = false) {
  return Request(session, "twain.open",
                 {{"source_id", source_id}, {"verify_online", verify_online}});
}

// Close takes the session id that open returned, not a source id. An unknown or already-closed id
// still answers closed=true, and was_opened=false tells the caller that nothing was open.
json Close(HelperSession& session, const std::string& session_id) {
  return Request(session, "twain.close", {{"session_id", session_id}});
}

// Keeps the listing's order, so tests can compare the ids position by position with ElementsAre.
std::vector<std::string> SourceIds(const json& listing) {
  std::vector<std::string> ids;
  for (const json& source : listing["data"]["sources"]) ids.push_back(source["source_id"]);
  return ids;
}

// A one-value TWTY_BOOL entry for CAP_DEVICEONLINE. The preflight reads the value as its current
// reading.
json DeviceOnline(const json& value) {
  return {{"cap", "CAP_DEVICEONLINE"}, {"type", "TWTY_BOOL"}, {"current", value}};
}

// An array container of the capabilities a source advertises. The "not advertised" case shows that
// an offline value is ignored unless CAP_DEVICEONLINE appears here.
json SupportedCaps(const std::vector<std::string>& caps) {
  return {{"cap", "CAP_SUPPORTEDCAPS"}, {"container", "array"}, {"values", caps}};
}

// Covers the names the DSM reports: one filled to the field's end, one given only as encoded
// bytes, and one whose bytes may not decode. It also checks that the generation changes only when
// the listing does.
TEST(SourceListingEndToEnd, ListsDsmSourcesWithDecodedNamesIdsAndGeneration) {
  ProgramFolder folder;
  // The number 17 is the DSM's own number for the source, and it ends the id:
  // "twain:Fast-Scanner-5590:17".
  json fast = ScenarioSource("Fast Scanner 5590", 17);
  fast["manufacturer"] = std::string(34, 'M');  // fills its field without a NUL
  fast["product_family"] = "Flatbeds";
  fast["protocol"] = {2, 3};
  // With an empty name, the product name is the only text the listing can use. The id then falls
  // back to a generic part, "twain:source:4", instead of the decoded text.
  json chinese = ScenarioSource("", 4);
  chinese["product_name"] = {{"hex", kGbkName}};
  chinese["language"] = 37;
  json escaped = ScenarioSource("", 5);
  escaped["product_name"] = {{"hex", "41FFFF"}};
  escaped["language"] = 36;
  escaped["country"] = 1;
  // The scenario is set before Start, so the helper's first enumeration already sees all three
  // sources.
  folder.SetScenario({{"sources", {fast, chinese, escaped}}});
  std::unique_ptr<HelperSession> session = folder.Start();
  ASSERT_NE(session, nullptr);

  const json listing = Request(*session, "twain.list");
  EXPECT_EQ(listing["code"], 0) << listing.dump();
  EXPECT_EQ(listing["message"], "ok; " + kHelperDiagnostics);
  // The first listing after start is generation 1. A failed listing reports generation 0.
  EXPECT_EQ(listing["data"]["generation"], 1);
  // ASSERT rather than EXPECT, because the indexed checks below would read past the list if the
  // count were wrong.
  ASSERT_EQ(listing["data"]["sources"].size(), 3u) << listing.dump();
  // Spaces in the name become hyphens in the id. The 34-character manufacturer comes back whole,
  // so a field with no terminating NUL is read to its full length. The protocol pair is split into
  // protocol_major and protocol_minor.
  EXPECT_EQ(listing["data"]["sources"][0], (json{{"source_id", "twain:Fast-Scanner-5590:17"},
                                                 {"source_name", "Fast Scanner 5590"},
                                                 {"manufacturer", std::string(34, 'M')},
                                                 {"product_family", "Flatbeds"},
                                                 {"product_name", "Fast Scanner 5590"},
                                                 {"protocol_major", 2},
                                                 {"protocol_minor", 3},
                                                 {"status", "online"},
                                                 {"openable", true}}));
  // The hex bytes come back as UTF-8 text in source_name.
  EXPECT_EQ(listing["data"]["sources"][1]["source_name"], kGbkNameUtf8);
  EXPECT_EQ(listing["data"]["sources"][1]["source_id"], "twain:source:4");
  // No code page of the identity, and (in a 1252 process) nothing that
  // rejects these bytes either, or the bytes escaped: never raw bytes.
  const std::string escaped_name = listing["data"]["sources"][2]["source_name"];
  EXPECT_TRUE(escaped_name == "A\\xFF\\xFF" || escaped_name == "A\xC3\xBF\xC3\xBF") << escaped_name;

  // Unchanged: same generation. A renamed source: the next generation.
  EXPECT_EQ(Request(*session, "twain.list")["data"]["generation"], 1);
  // The id is built from the product name, so renaming the product gives the id
  // "twain:Fast-Scanner-5600:17". The DSM number 17 stays the same.
  fast["product_name"] = "Fast Scanner 5600";
  folder.SetScenario({{"sources", {fast, chinese, escaped}}});
  const json renamed = Request(*session, "twain.list");
  EXPECT_EQ(renamed["data"]["generation"], 2);
  EXPECT_EQ(SourceIds(renamed)[0], "twain:Fast-Scanner-5600:17");
  // The helper is expected to exit with code 0 once its session is closed.
  EXPECT_EQ(session->CloseAndWait(), std::optional<DWORD>(0));
}

// Two sources with the same name get ids that differ only in their DSM number.
TEST(SourceListingEndToEnd, SourcesWithTheSameNameDifferOnlyInTheirNumber) {
  ProgramFolder folder;
  folder.SetScenario(
      {{"sources", {ScenarioSource("Twin Scanner", 3), ScenarioSource("Twin Scanner", 8)}}});
  std::unique_ptr<HelperSession> session = folder.Start();
  ASSERT_NE(session, nullptr);
  EXPECT_THAT(SourceIds(Request(*session, "twain.list")),
              ElementsAre("twain:Twin-Scanner:3", "twain:Twin-Scanner:8"));
}

// Each failing enumeration answers 1714 with an empty listing, and the helper remains usable
// afterwards.
TEST(SourceListingEndToEnd, EnumerationFailuresAnswer1714) {
  struct Case {
    std::string what;
    json scenario;
    std::string message;
  };
  // 257 sources is one more than the 256 that the passing check at the end accepts.
  json many = json::array();
  for (int id = 1; id <= 257; ++id)
    many.push_back(ScenarioSource("Scanner " + std::to_string(id), id));
  json exactly_256 = many;
  // Drops "Scanner 257", which leaves exactly 256 sources.
  exactly_256.erase(exactly_256.end() - 1);
  // In the MSG_GETNEXT case, the message shows a successful status query: status_rc is
  // TWRC_SUCCESS, and the query reports the condition the fault left, TWCC_LOWMEMORY.
  const std::vector<Case> cases = {
      {"257 sources",
       {{"sources", many}},
       "TWAIN source enumeration exceeded maximum source count"},
      {"repeated Id",
       {{"sources", {ScenarioSource("One", 3), ScenarioSource("Other", 3)}}},
       "TWAIN source enumeration returned duplicate source identity"},
      {"failing MSG_GETNEXT",
       {{"sources", {ScenarioSource("One", 1), ScenarioSource("Two", 2)}},
        {"faults", {{{"msg", "MSG_GETNEXT"}, {"rc", "TWRC_FAILURE"}, {"cc", "TWCC_LOWMEMORY"}}}}},
       "TWAIN source enumeration failed: status_rc=TWRC_SUCCESS(0): Operation completed "
       "successfully, condition=TWCC_LOWMEMORY(2): Not enough memory to complete operation"},
  };
  // Each case gets its own folder and helper, so a failed enumeration cannot carry over into the
  // next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFolder folder;
    folder.SetScenario(c.scenario);
    std::unique_ptr<HelperSession> session = folder.Start();
    ASSERT_NE(session, nullptr);
    const json listing = Request(*session, "twain.list");
    EXPECT_EQ(listing["code"], 1714);
    EXPECT_EQ(listing["message"], c.message);
    // On failure, data holds generation 0 and no sources, not the result of any earlier
    // enumeration.
    EXPECT_EQ(listing["data"], (json{{"generation", 0}, {"sources", json::array()}}));
    // A failed enumeration does not fall back to the installed files, and
    // the helper keeps serving.
    EXPECT_EQ(Request(*session, "twain.status")["code"], 0);
  }

  // The boundary case runs after the loop: 256 sources enumerate successfully.
  ProgramFolder folder;
  folder.SetScenario({{"sources", exactly_256}});
  std::unique_ptr<HelperSession> session = folder.Start();
  ASSERT_NE(session, nullptr);
  const json listing = Request(*session, "twain.list");
  EXPECT_EQ(listing["code"], 0);
  EXPECT_EQ(listing["data"]["sources"].size(), 256u);
}

// Without the DSM files in the program folder, both listing and opening answer 1710 instead of
// reaching any source.
TEST(SourceListingEndToEnd, WithoutADsmListAndOpenAnswer1710) {
  ProgramFolder folder;
  // rfind with position 0 is a prefix test, so this removes every file whose name starts with
  // TWAINDSM.
  for (const auto& entry : fs::directory_iterator(folder.dsm_folder())) {
    if (entry.path().filename().u8string().rfind("TWAINDSM", 0) == 0) fs::remove(entry.path());
  }
  std::unique_ptr<HelperSession> session = folder.Start();
  ASSERT_NE(session, nullptr);
  const json listing = Request(*session, "twain.list");
  EXPECT_EQ(listing["code"], 1710);
  EXPECT_THAT(listing["message"].get<std::string>(),
              StartsWith("DSM manifest missing or invalid: "));
  // Open reports the missing DSM with the same 1710 code that listing uses.
  EXPECT_EQ(Open(*session, "twain:Virtual-Scanner:1")["code"], 1710);
}

// Only one source session may be open at a time. Session numbers keep counting up across sessions,
// and a session still open at exit is closed before the DSM.
TEST(SessionEndToEnd, OpensOneSessionAtATimeAndClosesItBackFromState4) {
  ProgramFolder folder;
  folder.SetScenario({{"sources", {ScenarioSource("Alpha", 1), ScenarioSource("Beta", 2)}}});
  std::unique_ptr<HelperSession> session = folder.Start();
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(Request(*session, "twain.list")["code"], 0);

  const json opened = Open(*session, "twain:Alpha:1");
  EXPECT_EQ(opened["code"], 0) << opened.dump();
  EXPECT_EQ(opened["data"]["opened"], true);
  EXPECT_EQ(opened["data"]["session_id"], "twain-session-1");
  EXPECT_EQ(opened["data"]["source"]["source_id"], "twain:Alpha:1");

  // Both the other source and the source already open are refused with 1712. Neither refusal
  // disturbs the open session.
  for (const std::string id : {"twain:Beta:2", "twain:Alpha:1"}) {
    const json second = Open(*session, id);
    EXPECT_EQ(second["code"], 1712) << id;
    EXPECT_EQ(second["message"], "another TWAIN source session is already opened");
    EXPECT_EQ(second["data"]["opened"], false);
  }
  // Listing while a session is open enumerates anyway.
  EXPECT_EQ(Request(*session, "twain.list")["code"], 0);

  // The first close reports was_opened=true. Closing the same id again still succeeds but reports
  // false.
  const json closed = Close(*session, "twain-session-1");
  EXPECT_EQ(closed["code"], 0);
  EXPECT_EQ(closed["data"], (json{{"closed", true}, {"was_opened", true}}));
  const json again = Close(*session, "twain-session-1");
  EXPECT_EQ(again["code"], 0);
  EXPECT_EQ(again["data"], (json{{"closed", true}, {"was_opened", false}}));

  // The second session is numbered 2, so numbers are not reused after a close.
  const json beta = Open(*session, "twain:Beta:2");
  EXPECT_EQ(beta["data"]["session_id"], "twain-session-2");
  // The helper is closed while Beta is still open. The journal below shows Beta's MSG_CLOSEDS
  // coming before MSG_CLOSEDSM.
  EXPECT_EQ(session->CloseAndWait(), std::optional<DWORD>(0));

  // A session that was never enabled is closed without any clean-up call;
  // the one still open at exit is closed before the DSM.
  EXPECT_THAT(CallTexts(folder.JournalCalls(), "DAT_IDENTITY/MSG_OPENDS"),
              ElementsAre("DAT_IDENTITY/MSG_OPENDS -> Alpha", "DAT_IDENTITY/MSG_GETFIRST",
                          "DAT_IDENTITY/MSG_GETNEXT", "DAT_IDENTITY/MSG_GETNEXT",
                          "DAT_IDENTITY/MSG_CLOSEDS -> Alpha", "DAT_IDENTITY/MSG_OPENDS -> Beta",
                          "DAT_IDENTITY/MSG_CLOSEDS -> Beta", "DAT_PARENT/MSG_CLOSEDSM"));
}

// Each of these ids is refused before anything opens, and data.opened stays false.
TEST(SessionEndToEnd, OpenRequestsThatCannotOpenAnything) {
  ProgramFolder folder;
  folder.SetScenario({{"sources", {ScenarioSource("Alpha", 1)}}});
  std::unique_ptr<HelperSession> session = folder.Start();
  ASSERT_NE(session, nullptr);
  struct Case {
    std::string source_id;
    int code;
    std::string message;
  };
  // These are, in order: an empty id; an id of the installed-file kind, which this runtime cannot
  // load; a valid form with an unknown number; and an id missing its number part.
  const std::vector<Case> cases = {
      {"", 1002, "source_id required"},
      {"twain-installed:C-windows-twain-32-x-ds", 1711,
       "Installed TWAIN source is not loadable by current runtime; install a same-architecture "
       "TWAIN source or use a compatible TWAIN bridge/runtime."},
      {"twain:Missing:4", 1711, "TWAIN source not found"},
      {"twain:Alpha", 1711, "TWAIN source not found"},
  };
  for (const Case& c : cases) {
    const json response = Open(*session, c.source_id);
    EXPECT_EQ(response["code"], c.code) << c.source_id;
    EXPECT_EQ(response["message"], c.message) << c.source_id;
    EXPECT_EQ(response["data"]["opened"], false);
  }
  // Closing a session id that was never issued still answers closed=true, with was_opened=false.
  const json unknown_close = Close(*session, "twain-session-9");
  EXPECT_EQ(unknown_close["data"], (json{{"closed", true}, {"was_opened", false}}));
}

// The host's id includes the DSM number, but the name part alone can still find a device after the
// DSM renumbers it. This works only while exactly one listed source has that name.
TEST(SessionEndToEnd, RenumberedSourceIsFoundByItsStableId) {
  ProgramFolder folder;
  folder.SetScenario({{"sources", {ScenarioSource("Fast Scanner", 17)}}});
  std::unique_ptr<HelperSession> session = folder.Start();
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(SourceIds(Request(*session, "twain.list")),
            std::vector<std::string>{"twain:Fast-Scanner:17"});

  // The DSM renumbers the device; a host that still holds the old id opens it.
  folder.SetScenario({{"sources", {ScenarioSource("Fast Scanner", 23)}}});
  ASSERT_EQ(SourceIds(Request(*session, "twain.list")),
            std::vector<std::string>{"twain:Fast-Scanner:23"});
  // The stale id with number 17 opens the device now numbered 23. The answer carries the current
  // id.
  const json opened = Open(*session, "twain:Fast-Scanner:17");
  EXPECT_EQ(opened["code"], 0) << opened.dump();
  EXPECT_EQ(opened["data"]["source"]["source_id"], "twain:Fast-Scanner:23");
  // The close uses the session id that open returned instead of assuming its number.
  EXPECT_EQ(Close(*session, opened["data"]["session_id"])["data"]["closed"], true);

  // Two devices with that stable id: the old id no longer names one.
  folder.SetScenario(
      {{"sources", {ScenarioSource("Fast Scanner", 30), ScenarioSource("Fast Scanner", 31)}}});
  // The new two-source listing must be in place before the ambiguity check.
  ASSERT_EQ(Request(*session, "twain.list")["data"]["sources"].size(), 2u);
  // With sources 30 and 31 both named "Fast Scanner", the old id matches neither one, and the open
  // answers 1711.
  const json ambiguous = Open(*session, "twain:Fast-Scanner:17");
  EXPECT_EQ(ambiguous["code"], 1711);
  EXPECT_EQ(ambiguous["message"], "TWAIN source not found");
}

// The fault makes MSG_OPENDS fail. The helper then asks the DSM for its status and reports the
// condition in the error message.
TEST(SessionEndToEnd, FailedOpenReportsTheConditionTheDsmHolds) {
  ProgramFolder folder;
  folder.SetScenario(
      {{"sources", {ScenarioSource("Busy Scanner", 1)}},
       {"faults",
        {{{"msg", "MSG_OPENDS"}, {"rc", "TWRC_FAILURE"}, {"cc", "TWCC_MAXCONNECTIONS"}}}}});
  std::unique_ptr<HelperSession> session = folder.Start();
  ASSERT_NE(session, nullptr);
  const json response = Open(*session, "twain:Busy-Scanner:1");
  EXPECT_EQ(response["code"], 1714);
  // The message chains the open's return code, the condition text from the status query, the
  // source id, the helper's own architecture, and helper_fallback_allowed=false.
  EXPECT_EQ(response["message"],
            "TWAIN source_open_failed: open_rc=TWRC_FAILURE, condition_text=status_rc="
            "TWRC_SUCCESS(0): Operation completed successfully, condition=TWCC_MAXCONNECTIONS(4): "
            "Source is connected to the maximum supported number of applications, "
            "source_id=twain:Busy-Scanner:1, runtime_arch=" +
                kOwnArch + ", helper_fallback_allowed=false");
  EXPECT_EQ(response["data"]["opened"], false);
  // The source never opened, so the journal below holds no MSG_CLOSEDS, only the status query and
  // the DSM close.
  EXPECT_EQ(session->CloseAndWait(), std::optional<DWORD>(0));
  // The status is asked of the DSM, to which MSG_OPENDS was addressed.
  EXPECT_THAT(CallTexts(folder.JournalCalls(), "DAT_IDENTITY/MSG_OPENDS"),
              ElementsAre("DAT_IDENTITY/MSG_OPENDS -> Busy Scanner", "DAT_STATUS/MSG_GET",
                          "DAT_PARENT/MSG_CLOSEDSM"));
}

// With verify_online set, the helper acts on CAP_DEVICEONLINE only when the source advertises it,
// allows reading it, and reports a boolean. In every other case the open goes ahead.
TEST(SessionEndToEnd, OnlinePreflightClosesAnOfflineDevice) {
  struct Case {
    std::string what;
    json capabilities;
    bool opens;
    std::string outcome;  // the end of the preflight's log line
    std::string warning;  // a warning the log holds as well
  };
  // Cases with an empty outcome check only that the open succeeds. The three container cases also
  // check the helper's log line.
  const std::vector<Case> cases = {
      {"offline", {SupportedCaps({"CAP_DEVICEONLINE"}), DeviceOnline(false)}, false},
      {"online", {SupportedCaps({"CAP_DEVICEONLINE"}), DeviceOnline(true)}, true},
      {"not advertised", {SupportedCaps({"CAP_XFERCOUNT"}), DeviceOnline(false)}, true},
      {"not readable",
       {SupportedCaps({"CAP_DEVICEONLINE"}), json{{"cap", "CAP_DEVICEONLINE"},
                                                  {"type", "TWTY_BOOL"},
                                                  {"current", false},
                                                  {"query", {"set"}}}},
       true},
      {"not a boolean",
       {SupportedCaps({"CAP_DEVICEONLINE"}),
        json{{"cap", "CAP_DEVICEONLINE"}, {"type", "TWTY_UINT16"}, {"current", 0}}},
       true},
      // Containers whose counts overrun their blocks are not read: unknown.
      {"supported caps claiming 2^31 items",
       {json{{"cap", "CAP_SUPPORTEDCAPS"},
             {"container", "array"},
             {"values", {"CAP_DEVICEONLINE"}},
             {"num_items", 2147483648u}},
        DeviceOnline(false)},
       true,
       "advertised=unknown outcome=skip",
       "[twain] invalid CAP_SUPPORTEDCAPS container: size=8 item_type=4 item_count=2147483648"},
      {"value claiming 2^32-1 items",
       {SupportedCaps({"CAP_DEVICEONLINE"}), json{{"cap", "CAP_DEVICEONLINE"},
                                                  {"container", "enumeration"},
                                                  {"type", "TWTY_BOOL"},
                                                  {"values", {false}},
                                                  {"num_items", 4294967295u}}},
       true,
       "advertised=1 readable=1 outcome=read_failed"},
      {"one-value in a 4-byte block",
       {SupportedCaps({"CAP_DEVICEONLINE"}), json{{"cap", "CAP_DEVICEONLINE"},
                                                  {"type", "TWTY_BOOL"},
                                                  {"current", false},
                                                  {"block_size", 4}}},
       true,
       "advertised=1 readable=1 outcome=read_failed"},
  };
  // Each case has a spare second source, so the offline case can show which session number the
  // next open gets.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFolder folder;
    json device = ScenarioSource("Camera", 1);
    device["capabilities"] = c.capabilities;
    folder.SetScenario({{"sources", {device, ScenarioSource("Spare", 2)}}});
    std::unique_ptr<HelperSession> session = folder.Start();
    ASSERT_NE(session, nullptr);
    const json response = Open(*session, "twain:Camera:1", true);
    if (c.opens) {
      EXPECT_EQ(response["code"], 0) << response.dump();
      EXPECT_EQ(response["data"]["opened"], true);
      if (c.outcome.empty()) continue;
      // The log file is named after the helper's process id, for example module_twain_1234.log. It
      // is read only after the helper has exited.
      const DWORD process_id = session->process().id();
      EXPECT_EQ(session->CloseAndWait(), std::optional<DWORD>(0));
      const std::string log = ReadFileText(folder.path() / "work" / "logs" /
                                           ("module_twain_" + std::to_string(process_id) + ".log"));
      EXPECT_THAT(log, HasSubstr("device-online preflight source=twain:Camera:1 " + c.outcome));
      EXPECT_THAT(log, HasSubstr(c.warning));
      continue;
    }
    // An offline reading fails the open with 1714, and the message includes the value that was
    // read.
    EXPECT_EQ(response["code"], 1714);
    EXPECT_EQ(response["message"], "TWAIN_DEVICE_OFFLINE: CAP_DEVICEONLINE=false");
    EXPECT_EQ(response["data"]["opened"], false);
    // The session number was used; the source was closed again.
    EXPECT_EQ(Open(*session, "twain:Spare:2")["data"]["session_id"], "twain-session-2");
    EXPECT_THAT(CallTexts(folder.JournalCalls(), "DAT_IDENTITY/MSG_OPENDS"),
                ::testing::IsSupersetOf({"DAT_IDENTITY/MSG_CLOSEDS -> Camera"}));
  }
}

// A range container cannot give a boolean value, so the read fails after MSG_OPENDS. The helper
// closes the source and reports the failure, and every container allocated along the way is freed.
TEST(SessionEndToEnd, PreflightThatCannotReadTheValueLeavesNoSourceOpen) {
  // A range of booleans cannot be reported: its bounds are no numbers.
  ProgramFolder folder;
  json device = ScenarioSource("Camera", 1);
  device["capabilities"] = {SupportedCaps({"CAP_DEVICEONLINE"}), json{{"cap", "CAP_DEVICEONLINE"},
                                                                      {"container", "range"},
                                                                      {"type", "TWTY_BOOL"},
                                                                      {"min", 0},
                                                                      {"max", 1},
                                                                      {"current", true}}};
  folder.SetScenario({{"sources", {device}}});
  std::unique_ptr<HelperSession> session = folder.Start();
  ASSERT_NE(session, nullptr);

  // Unlike the offline case, this open fails with a read error that is reported in the message.
  const json response = Open(*session, "twain:Camera:1", true);
  EXPECT_EQ(response["code"], 1714);
  EXPECT_THAT(response["message"].get<std::string>(),
              StartsWith("TWAIN source open failed after MSG_OPENDS: "));
  EXPECT_THAT(response["message"].get<std::string>(), HasSubstr("type must be number"));
  EXPECT_THAT(response["message"].get<std::string>(), ::testing::EndsWith("; source closed"));
  EXPECT_EQ(response["data"]["opened"], false);

  // The DSM no longer holds the source open: it opens again, without the
  // preflight, and closes cleanly.
  const json again = Open(*session, "twain:Camera:1");
  EXPECT_EQ(again["code"], 0) << again.dump();
  EXPECT_EQ(again["data"]["session_id"], "twain-session-2");
  EXPECT_EQ(Close(*session, "twain-session-2")["data"]["closed"], true);
  EXPECT_EQ(session->CloseAndWait(), std::optional<DWORD>(0));
  // At least one container is allocated during the preflight, so the equality check below has
  // something to count.
  const json containers = ContainerTotalsAtClose(folder.JournalCalls());
  EXPECT_GT(containers.value("allocated", 0), 0) << containers.dump();
  EXPECT_EQ(containers["freed"], containers["allocated"]);  // the throwing read's too
  // The sequence is open, close after the failed read, open, close, and finally the DSM close. No
  // source is left open in between.
  EXPECT_THAT(CallTexts(folder.JournalCalls(), "DAT_IDENTITY/MSG_OPENDS"),
              ElementsAre("DAT_IDENTITY/MSG_OPENDS -> Camera", "DAT_IDENTITY/MSG_CLOSEDS -> Camera",
                          "DAT_IDENTITY/MSG_OPENDS -> Camera", "DAT_IDENTITY/MSG_CLOSEDS -> Camera",
                          "DAT_PARENT/MSG_CLOSEDSM"));
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
