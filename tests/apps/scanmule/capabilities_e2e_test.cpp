// Reading and setting capabilities end to end: an open session of the
// virtual DSM's source, "twain.get_capabilities" and
// "twain.set_capabilities" over the pipe, and the capability calls in the
// DSM's journal.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper_e2e_support.h"

namespace editor::apps::scanmule::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using tools::test_host::HelperSession;

// A helper with one open session of the scenario's source "Camera" (id 1).
class CapabilitiesEndToEnd : public ::testing::Test {
 protected:
  // Merges `source_fields` into the default "Camera" source with `update`, so a top-level key such
  // as "capabilities" replaces the default one whole instead of adding items to it. It then writes
  // the scenario, starts the helper and opens the source. The ASSERTs here return only from
  // `Open`, not from the calling test.
  void Open(const json& source_fields = json::object()) {
    json source = ScenarioSource("Camera", 1);
    source.update(source_fields);
    folder_.SetScenario({{"sources", {source}}});
    session_ = folder_.Start();
    ASSERT_NE(session_, nullptr);
    const json opened = Request(*session_, "twain.open", {{"source_id", "twain:Camera:1"}});
    ASSERT_EQ(opened["code"], 0) << opened.dump();
    // `Get` and `Set` always send `kSession`, so this check is what ties them to the session just
    // opened.
    ASSERT_EQ(opened["data"]["session_id"], "twain-session-1");
  }

  json Get() { return Request(*session_, "twain.get_capabilities", {{"session_id", kSession}}); }

  // Sends the list as given; each entry gets its own result in `data.results`, in request order.
  json Set(const json& capabilities) {
    return Request(*session_, "twain.set_capabilities",
                   {{"session_id", kSession}, {"capabilities", capabilities}});
  }

  // The capability of the reading with that key; null when absent.
  static json Capability(const json& reading, const std::string& key) {
    // Finds the first entry whose "name" matches. Returning a null json when none matches makes an
    // EXPECT_EQ against an expected object fail with a readable dump.
    for (const json& capability : reading["data"]["capabilities"]) {
      if (capability["name"] == key) return capability;
    }
    return json();
  }

  // Keeps the reply's order, so `ElementsAre` checks the order in which the helper queried the
  // capabilities, not just which ones it returned.
  static std::vector<std::string> Keys(const json& reading) {
    std::vector<std::string> keys;
    for (const json& capability : reading["data"]["capabilities"]) keys.push_back(capability["name"]);
    return keys;
  }

  // The capability calls of the journal for one capability, as "MSG".
  std::vector<std::string> CapabilityCalls(const std::string& cap) const {
    // Reads the journal again on each call and filters on both "dat" and "cap". For example,
    // ICAP_UNITS queried and then read yields {"MSG_QUERYSUPPORT", "MSG_GETCURRENT"}.
    std::vector<std::string> calls;
    for (const json& call : folder_.JournalCalls()) {
      if (call.value("dat", "") == "DAT_CAPABILITY" && call.value("cap", "") == cap) {
        calls.push_back(call.value("msg", ""));
      }
    }
    return calls;
  }

  // Equals the id `Open` asserts for the first session, so it only holds while each test opens
  // exactly one session.
  static constexpr const char* kSession = "twain-session-1";
  ProgramFolder folder_{"scanmule_caps"};
  std::unique_ptr<HelperSession> session_;
};

TEST_F(CapabilitiesEndToEnd, ReadsTheSupportedCatalogueCapabilitiesInQueryOrder) {
  Open();  // the virtual source's default capabilities
  const json reading = Get();
  EXPECT_EQ(reading["code"], 0) << reading.dump();
  EXPECT_EQ(reading["message"], "ok");
  // Twelve catalogue names, in the order the helper walked the source's supported capabilities.
  EXPECT_THAT(Keys(reading),
              ElementsAre("xfer_count", "device_online", "ui_controllable", "indicators",
                          "xfer_mech", "image_file_format", "units", "resolution_x",
                          "resolution_y", "pixel_type", "bit_depth", "compression"));
  // A list constraint still carries zeroed min, max and quant fields, so the whole object is
  // compared.
  EXPECT_EQ(Capability(reading, "pixel_type"),
            (json{{"cap", "ICAP_PIXELTYPE"},
                  {"cap_id", 0x0101},
                  {"name", "pixel_type"},
                  {"title", "pixel_type"},
                  {"type", "enum"},
                  {"value", "rgb"},
                  {"constraint",
                   {{"type", "list"},
                    {"min", 0.0},
                    {"max", 0.0},
                    {"quant", 0.0},
                    {"values", {"bw", "gray", "rgb"}}}},
                  {"readonly", false},
                  {"settable", true},
                  {"advanced", false}}));
  const json resolution = Capability(reading, "resolution_x");
  EXPECT_EQ(resolution["type"], "fixed");
  EXPECT_EQ(resolution["value"], 200.0);
  EXPECT_EQ(resolution["constraint"]["values"], (json{100.0, 200.0, 300.0}));
  const json online = Capability(reading, "device_online");
  EXPECT_EQ(online["type"], "bool");
  EXPECT_EQ(online["value"], true);
  EXPECT_EQ(online["readonly"], true);  // its query does not allow setting
  EXPECT_EQ(online["settable"], false);
  // A one-value of -1 passes through as the signed number, not a wrapped unsigned one.
  EXPECT_EQ(Capability(reading, "xfer_count")["value"], -1);

  // Totals come from the journal after the helper exits; the allocated > 0 check stops a reading
  // that made no containers from passing as "all freed".
  EXPECT_EQ(session_->CloseAndWait(), std::optional<DWORD>(0));
  const json containers = ContainerTotalsAtClose(folder_.JournalCalls());
  EXPECT_GT(containers.value("allocated", 0), 0) << containers.dump();
  EXPECT_EQ(containers["freed"], containers["allocated"]);
}

TEST_F(CapabilitiesEndToEnd, ReadsOnlyWhatTheQueryAllows) {
  // Each entry limits what may be read: units allows only MSG_GETCURRENT, bit depth only MSG_SET,
  // frames is a type the catalogue lacks, and pixel type is an array container.
  Open({{"capabilities",
         {{{"cap", "ICAP_UNITS"}, {"current", "TWUN_CENTIMETERS"}, {"query", {"getcurrent"}}},
          {{"cap", "ICAP_BITDEPTH"}, {"current", 8}, {"query", {"set"}}},
          {{"cap", "ICAP_FRAMES"}, {"type", "TWTY_FRAME"}, {"current", {0, 0, 8.5, 11}}},
          {{"cap", "ICAP_PIXELTYPE"}, {"container", "array"}, {"values", {"TWPT_GRAY"}}}}}});
  const json reading = Get();
  EXPECT_EQ(reading["code"], 0);
  // Bit depth may not be read; frames are not in the catalogue.
  EXPECT_THAT(Keys(reading), ElementsAre("units", "pixel_type"));
  EXPECT_EQ(Capability(reading, "units")["value"], "centimeters");
  // The helper follows the query answer: since only getcurrent is allowed, MSG_GETCURRENT comes
  // after MSG_QUERYSUPPORT and MSG_GET is skipped.
  EXPECT_THAT(CapabilityCalls("ICAP_UNITS"), ElementsAre("MSG_QUERYSUPPORT", "MSG_GETCURRENT"));
  // When the query allows only setting, nothing is read after MSG_QUERYSUPPORT, so bit depth is
  // left out of the reading.
  EXPECT_THAT(CapabilityCalls("ICAP_BITDEPTH"), ElementsAre("MSG_QUERYSUPPORT"));
  // An array is read-only, whatever the query allows.
  const json pixel_type = Capability(reading, "pixel_type");
  EXPECT_EQ(pixel_type["type"], "array");
  EXPECT_EQ(pixel_type["value"], json::array({"gray"}));
  EXPECT_EQ(pixel_type["readonly"], true);
}

// Every container the source handed out came back by the DSM's close.
void ExpectEveryContainerFreed(HelperSession& session, const ProgramFolder& folder) {
  // Ends the helper first, because the totals are counted up to the DSM's close.
  EXPECT_EQ(session.CloseAndWait(), std::optional<DWORD>(0));
  const json containers = ContainerTotalsAtClose(folder.JournalCalls());
  EXPECT_GT(containers.value("allocated", 0), 0) << containers.dump();
  EXPECT_EQ(containers["freed"], containers["allocated"]);
}

// CAP_SUPPORTEDCAPS comes back as an enumeration here. The reading still succeeds with code 0 and
// an empty list, and ICAP_UNITS is not queried, even though the source defines it.
TEST_F(CapabilitiesEndToEnd, UnreadableSupportedCapsGiveAnEmptyList) {
  Open({{"capabilities",
         {{{"cap", "CAP_SUPPORTEDCAPS"}, {"container", "enumeration"}, {"values", {"ICAP_UNITS"}}},
          {{"cap", "ICAP_UNITS"}, {"current", 0}}}}});
  const json reading = Get();
  EXPECT_EQ(reading["code"], 0);
  EXPECT_EQ(reading["message"], "ok");
  EXPECT_EQ(reading["data"]["capabilities"], json::array());
  ExpectEveryContainerFreed(*session_, folder_);
}

// Same outcome when the supported list is a one-value holding a single capability id: an empty
// list with code 0, and every container still returned.
TEST_F(CapabilitiesEndToEnd, SupportedCapsAsOneValueGiveAnEmptyListToo) {
  Open({{"capabilities",
         {{{"cap", "CAP_SUPPORTEDCAPS"}, {"current", 0x0102}}, {{"cap", "ICAP_UNITS"}, {"current", 0}}}}});
  const json reading = Get();
  EXPECT_EQ(reading["code"], 0);
  EXPECT_EQ(reading["data"]["capabilities"], json::array());
  ExpectEveryContainerFreed(*session_, folder_);
}

TEST_F(CapabilitiesEndToEnd, ShortQueryAnswersAndFailedGetsAreNotReadButFreed) {
  // With "after_call", the source runs the MSG_GET and then reports failure, so a container may
  // already be allocated; the final check shows the helper freed it.
  json faults = json::array({{{"cap", "ICAP_BITDEPTH"}, {"msg", "MSG_GET"}, {"rc", "TWRC_FAILURE"},
                              {"after_call", true}}});
  // Built by hand rather than through `Open`, because `Open` writes only "sources" and this test
  // also needs "faults".
  json source = {{"capabilities",
                  {{{"cap", "ICAP_UNITS"}, {"current", 0}, {"query", {"get"}},
                    {"query_block_size", 5}},
                   {{"cap", "ICAP_BITDEPTH"}, {"container", "enumeration"}, {"values", {8, 24}},
                    {"current", 24}}}}};
  json scenario_source = ScenarioSource("Camera", 1);
  scenario_source.update(source);
  folder_.SetScenario({{"sources", {scenario_source}}, {"faults", faults}});
  session_ = folder_.Start();
  ASSERT_NE(session_, nullptr);
  ASSERT_EQ(Request(*session_, "twain.open", {{"source_id", "twain:Camera:1"}})["code"], 0);
  const json reading = Get();
  EXPECT_EQ(reading["code"], 0) << reading.dump();
  // A query answer shorter than a one-value says nothing; a failed MSG_GET
  // gives way to MSG_GETCURRENT.
  EXPECT_THAT(Keys(reading), ElementsAre("bit_depth"));
  EXPECT_EQ(Capability(reading, "bit_depth")["value"], 24);
  // The failed MSG_GET is followed by MSG_GETCURRENT, whose 24 becomes the reported value. Units
  // is left out because its five-byte query answer is shorter than a one-value.
  EXPECT_THAT(CapabilityCalls("ICAP_BITDEPTH"),
              ElementsAre("MSG_QUERYSUPPORT", "MSG_GET", "MSG_GETCURRENT"));
  ExpectEveryContainerFreed(*session_, folder_);
}

TEST_F(CapabilitiesEndToEnd, SetsEachValueAndReportsEveryOutcome) {
  Open({{"capabilities",
         {{{"cap", "ICAP_PIXELTYPE"},
           {"container", "enumeration"},
           {"values", {"TWPT_BW", "TWPT_GRAY", "TWPT_RGB"}},
           {"current", "TWPT_RGB"}},
          {{"cap", "ICAP_XRESOLUTION"},
           {"type", "TWTY_FIX32"},
           {"current", 100},
           {"set", {{"rc", "TWRC_CHECKSTATUS"}, {"settle", 149.5}}}},
          {{"cap", "ICAP_UNITS"},
           {"current", 0},
           {"set", {{"rc", "TWRC_FAILURE"}, {"cc", "TWCC_CAPSEQERROR"}}}}}}});
  // Five entries cover one outcome each. The first has an empty cap and a catalogue name; the
  // second gets TWRC_CHECKSTATUS from the source; the third meets a failure; ICAP_FRAMES is not in
  // the catalogue; and "purple" is not a pixel type name.
  const json response = Set(json::array({
      {{"cap", ""}, {"name", "pixel_type"}, {"value", "gray"}},
      {{"cap", "ICAP_XRESOLUTION"}, {"value", 150}},
      {{"cap", "ICAP_UNITS"}, {"value", "mm"}},
      {{"cap", "ICAP_FRAMES"}, {"value", 1}},
      {{"cap", "ICAP_PIXELTYPE"}, {"value", "purple"}},
  }));
  // One entry that is not applied makes the whole answer code 1713 with `applied` false, even
  // though two entries succeeded.
  EXPECT_EQ(response["code"], 1713);
  EXPECT_EQ(response["message"], "some TWAIN capabilities were not applied");
  EXPECT_EQ(response["data"]["applied"], false);
  EXPECT_EQ(response["data"]["requires_reload"], false);
  const json& results = response["data"]["results"];
  ASSERT_EQ(results.size(), 5u) << response.dump();
  // When "cap" is empty, the result's "cap" is filled from "name".
  EXPECT_EQ(results[0], (json{{"cap", "pixel_type"},
                              {"name", "pixel_type"},
                              {"status", "applied"},
                              {"message", "ok"},
                              {"value", "gray"}}));
  EXPECT_EQ(results[1]["status"], "applied");
  // TWRC_CHECKSTATUS still counts as applied, but the value reported is the requested 150, not the
  // source's 149.5.
  EXPECT_EQ(results[1]["message"], "applied with source adjustment");
  EXPECT_EQ(results[1]["value"], 150);
  // The failure message carries the status and condition codes that the helper read back, and
  // "value" is empty.
  EXPECT_EQ(results[2]["status"], "failed");
  EXPECT_THAT(results[2]["message"].get<std::string>(),
              StartsWith("status_rc=TWRC_SUCCESS(0): Operation completed successfully, "
                         "condition=TWCC_CAPSEQERROR(15)"));
  EXPECT_EQ(results[2]["value"], "");
  EXPECT_EQ(results[3]["status"], "unsupported");
  EXPECT_EQ(results[3]["message"], "unsupported TWAIN capability");
  // For an entry outside the catalogue, "name" echoes the raw cap id.
  EXPECT_EQ(results[3]["name"], "ICAP_FRAMES");
  EXPECT_EQ(results[4]["status"], "invalid");
  EXPECT_EQ(results[4]["message"], "invalid capability value");

  // The values the source took (the entry above reports the requested
  // one), and the one-value items it was sent.
  const json reading = Get();
  EXPECT_EQ(Capability(reading, "pixel_type")["value"], "gray");
  // Reading back shows the value the source settled on, 149.5, not the 150 that was requested.
  EXPECT_EQ(Capability(reading, "resolution_x")["value"], 149.5);
  std::vector<std::string> sets;
  for (const json& call : folder_.JournalCalls()) {
    if (call.value("msg", "") == "MSG_SET") {
      sets.push_back(call.value("cap", "") + " " + call.value("con_type", "") + " " +
                     call.value("item_type", ""));
    }
  }
  // Only three MSG_SET calls appear: the unsupported and the invalid entries never reach the
  // source. Names such as pixel type and units go as TWTY_UINT16 one-values, and resolution goes
  // as TWTY_FIX32.
  EXPECT_THAT(sets, ElementsAre("ICAP_PIXELTYPE TWON_ONEVALUE TWTY_UINT16",
                                "ICAP_XRESOLUTION TWON_ONEVALUE TWTY_FIX32",
                                "ICAP_UNITS TWON_ONEVALUE TWTY_UINT16"));
}

TEST_F(CapabilitiesEndToEnd, AValueThatCannotBeReportedFailsTheReadingAndFreesItsContainer) {
  // A range of a named capability whose bounds are value names.
  Open({{"capabilities",
         {{{"cap", "ICAP_PIXELTYPE"}, {"container", "range"}, {"min", 0}, {"max", 2},
           {"current", 1}}}}});
  const json reading = Get();
  // A named capability offered as a numeric range cannot be turned into names. The JSON type error
  // text reaches the message, and the whole reading fails with 1714.
  EXPECT_EQ(reading["code"], 1714);
  EXPECT_THAT(reading["message"].get<std::string>(), ::testing::HasSubstr("type must be number"));
  // The session closes normally after the failed reading, and the container counts below show that
  // the failed reading's container was still freed.
  EXPECT_EQ(Request(*session_, "twain.close", {{"session_id", kSession}})["data"]["closed"], true);
  EXPECT_EQ(session_->CloseAndWait(), std::optional<DWORD>(0));
  const json containers = ContainerTotalsAtClose(folder_.JournalCalls());
  EXPECT_GT(containers.value("allocated", 0), 0) << containers.dump();
  EXPECT_EQ(containers["freed"], containers["allocated"]);
}

TEST_F(CapabilitiesEndToEnd, EmptySettingsApplyAndUnknownSessionsAnswer1711) {
  Open();
  // An empty list counts as applied and asks for a reload, with no results.
  const json empty = Set(json::array());
  EXPECT_EQ(empty["code"], 0);
  EXPECT_EQ(empty["data"],
            (json{{"applied", true}, {"requires_reload", true}, {"results", json::array()}}));

  for (const std::string method : {"twain.get_capabilities", "twain.set_capabilities"}) {
    // Both methods check the session id before anything else, so the request needs no
    // "capabilities".
    const json response = Request(*session_, method, {{"session_id", "twain-session-7"}});
    EXPECT_EQ(response["code"], 1711) << method;
    EXPECT_EQ(response["message"], "TWAIN source session not found") << method;
  }
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
