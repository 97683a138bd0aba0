// The TWAIN state machine of the virtual DSM: triplets out of sequence,
// DAT_STATUS per source and for the DSM, the DSM versions, and scenarios
// that change or are wrong.

#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dsm_harness.h"

namespace virtual_twain_test {
namespace {

using namespace editor::module::twain;
using nlohmann::json;

// update() overwrites keys that already exist, so an extra "pages" replaces the default single
// page instead of being added to it.
json OneSource(json extra = json::object()) {
  json source = {{"product_name", "Alpha"}, {"pages", {{{"width", 8}, {"height", 4}}}}};
  source.update(extra);
  return {{"sources", {source}}};
}

// Brings the source to a TWAIN state from 4 to 7.
void ReachState(DsmHarness& dsm, TW_IDENTITY* source, int state) {
  ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
  ASSERT_EQ(dsm.OpenSource("Alpha", source), TWRC_SUCCESS);
  // Opening the source gives state 4; enabling it leads to 5.
  if (state >= 5) {
    ASSERT_EQ(dsm.Enable(source), TWRC_SUCCESS);
  }
  if (state >= 6) {
    // MSG_XFERREADY moves the source to 6.
    ASSERT_EQ(dsm.WaitForEvent(source), MSG_XFERREADY);
  }
  if (state >= 7) {
    TW_HANDLE image = nullptr;
    // After a completed transfer without MSG_ENDXFER the source sits in 7; the handle is freed at
    // once because only the state matters here.
    ASSERT_EQ(dsm.Call(source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
    GlobalFree(image);
  }
}

struct SequenceCase {
  const char* name;
  int state;
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
  const char* dat_name;
};

// #dat turns the constant's name into text, such as "DAT_CAPABILITY", which matches the "dat"
// string that Calls looks up in the journal.
#define TRIPLET(dg, dat, msg) dg, dat, msg, #dat

TEST(VirtualTwainStates, TripletsInTheWrongStateFailWithSeqError) {
  const SequenceCase cases[] = {
      {"disable an open source", 4, TRIPLET(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS)},
      {"transfer before enabling", 4, TRIPLET(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET)},
      {"end a transfer never begun", 4, TRIPLET(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER)},
      {"process events before enabling", 4, TRIPLET(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT)},
      {"enable twice", 5, TRIPLET(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS)},
      {"set a capability while enabled", 5, TRIPLET(DG_CONTROL, DAT_CAPABILITY, MSG_SET)},
      {"transfer before MSG_XFERREADY", 5, TRIPLET(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET)},
      {"image info before MSG_XFERREADY", 5, TRIPLET(DG_IMAGE, DAT_IMAGEINFO, MSG_GET)},
      {"disable with a transfer ready", 6, TRIPLET(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS)},
      {"memory transfer while native is current", 6, TRIPLET(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET)},
      {"transfer again before MSG_ENDXFER", 7, TRIPLET(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET)},
      {"reset pending transfers in state 7", 7, TRIPLET(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET)},
  };
  // A new harness for each case gives a fresh temp folder, scenario and journal, so no case sees
  // another's state.
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    DsmHarness dsm(OneSource());
    TW_IDENTITY source{};
    ReachState(dsm, &source, c.state);
    // Big enough for any of the structures involved, with a set-able container.
    alignas(8) unsigned char data[512] = {};
    // One zeroed buffer serves as whichever structure the case passes; only the fields a case
    // needs are filled in.
    TW_CAPABILITY* capability = reinterpret_cast<TW_CAPABILITY*>(data);
    // GHND allocates a moveable, zeroed container of 6 bytes to stand in for the one-value payload
    // of MSG_SET.
    if (c.dat == DAT_CAPABILITY) *capability = {ICAP_XFERMECH, TWON_ONEVALUE, GlobalAlloc(GHND, 6)};
    if (c.dat == DAT_IMAGEMEMXFER) {
      // The memory descriptor points to the buffer's second half, offset 256 and 256 bytes long,
      // so it cannot overlap the structure itself.
      reinterpret_cast<TW_IMAGEMEMXFER*>(data)->Memory = {TWMF_APPOWNS | TWMF_POINTER, 256, data + 256};
    }
    MSG msg{};
    if (c.dat == DAT_EVENT) reinterpret_cast<TW_EVENT*>(data)->pEvent = &msg;
    EXPECT_EQ(dsm.Call(&source, c.dg, c.dat, c.msg, data), TWRC_FAILURE);
    EXPECT_EQ(dsm.Condition(&source), TWCC_SEQERROR);
    // back() is the refused call itself, because it is the last journal entry for that DAT.
    EXPECT_EQ(dsm.Calls(c.dat_name).back()["state"], c.state) << "a refused triplet changes no state";
    // The test allocated the container and keeps ownership of it, so it frees it here.
    if (c.dat == DAT_CAPABILITY) GlobalFree(capability->hContainer);
  }
}

#undef TRIPLET

TEST(VirtualTwainStates, TheDsmRefusesCallsOutOfItsOwnSequence) {
  DsmHarness dsm(OneSource());
  TW_IDENTITY identity{};
  // Before MSG_OPENDSM even enumeration is out of sequence, and the DSM's own condition records
  // it.
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(nullptr), TWCC_SEQERROR);
  ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
  EXPECT_EQ(dsm.OpenDsm(), TWRC_FAILURE);
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity), TWRC_ENDOFLIST)
      << "MSG_GETNEXT needs a MSG_GETFIRST first";

  // A source that is not open is no destination.
  identity.Id = 1;
  // Id 1 names no open source, so the DSM refuses the destination and records TWCC_BADDEST against
  // itself rather than against a source.
  TW_USERINTERFACE ui{};
  EXPECT_EQ(dsm.Call(&identity, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(nullptr), TWCC_BADDEST);

  TW_IDENTITY source{};
  ASSERT_EQ(dsm.OpenSource("Alpha", &source), TWRC_SUCCESS);
  EXPECT_EQ(dsm.OpenSource("Alpha", &identity), TWRC_FAILURE) << "already open";
  EXPECT_EQ(dsm.OpenSource("Nobody", &identity), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(nullptr), TWCC_NODS);
  // While a source is open, the DSM refuses to close with TWCC_SEQERROR; it succeeds only after
  // MSG_CLOSEDS.
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &dsm.window), TWRC_FAILURE)
      << "a source is still open";
  EXPECT_EQ(dsm.Condition(nullptr), TWCC_SEQERROR);
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
  EXPECT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &dsm.window), TWRC_SUCCESS);
}

TEST(VirtualTwainStates, StatusKeepsTheLastConditionPerSourceAndForTheDsm) {
  DsmHarness dsm(OneSource());
  TW_IDENTITY source{};
  ReachState(dsm, &source, 4);
  TW_USERINTERFACE ui{};
  // A DISABLEDS in state 4 fails and leaves TWCC_SEQERROR on the source, while the failed open
  // leaves TWCC_NODS on the DSM.
  ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE);
  TW_IDENTITY nobody{};
  ASSERT_EQ(dsm.OpenSource("Nobody", &nobody), TWRC_FAILURE);
  // Asking twice does not clear it; each keeps its own.
  EXPECT_EQ(dsm.Condition(&source), TWCC_SEQERROR);
  EXPECT_EQ(dsm.Condition(&source), TWCC_SEQERROR);
  EXPECT_EQ(dsm.Condition(nullptr), TWCC_NODS);
  // The next call to the source that works resets its condition.
  TW_PENDINGXFERS pending{};
  // MSG_GET on DAT_PENDINGXFERS is accepted in state 4, and that success clears only the source's
  // condition.
  ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  EXPECT_EQ(dsm.Condition(&source), TWCC_SUCCESS);
  EXPECT_EQ(dsm.Condition(nullptr), TWCC_NODS);
}

TEST(VirtualTwainStates, AfterTheLastEndXferTheSourceIsBackInStateFive) {
  // end_counts scripts the Count that each MSG_ENDXFER returns; a Count of 65535 tells the
  // application the number is not known.
  DsmHarness dsm(OneSource({{"pages", {{{"width", 8}, {"height", 4}, {"repeat", 3}}}}, {"end_counts", {65535, 1, 0}}}));
  TW_IDENTITY source{};
  ReachState(dsm, &source, 6);
  std::vector<int> counts;
  for (int page = 0; page < 3; ++page) {
    TW_HANDLE image = nullptr;
    ASSERT_EQ(dsm.Call(&source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
    GlobalFree(image);
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(dsm.Call(&source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    counts.push_back(pending.Count);
  }
  EXPECT_EQ(counts, (std::vector<int>{65535, 1, 0}));
  // After the third end, with a Count of 0, the source drops back to 5, so the DISABLEDS below is
  // accepted.
  EXPECT_EQ(dsm.Calls("DAT_PENDINGXFERS").back()["state"], 5);
  TW_USERINTERFACE ui{};
  EXPECT_EQ(dsm.Call(&source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
}

TEST(VirtualTwainStates, VersionOneDsmHasNoEntryPoints) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    json scenario = OneSource();
    scenario["dsm"] = {{"version", version}};
    DsmHarness dsm(scenario);
    ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
    // OPENDSM writes DF_DSM2 into the application identity only when the scenario declares DSM
    // version 2.
    EXPECT_EQ((dsm.app.SupportedGroups & DF_DSM2) != 0, version == 2);
    TW_ENTRYPOINT entry{};
    entry.Size = sizeof(entry);
    const TW_UINT16 rc = dsm.Call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry);
    if (version == 1) {
      EXPECT_EQ(rc, TWRC_FAILURE);
      EXPECT_EQ(dsm.Condition(nullptr), TWCC_BADPROTOCOL);
      continue;
    }
    ASSERT_EQ(rc, TWRC_SUCCESS);
    ASSERT_NE(entry.DSM_MemAllocate, nullptr);
    // The callbacks work on the DSM's memory and are journalled and counted.
    TW_HANDLE handle = entry.DSM_MemAllocate(64);
    ASSERT_NE(entry.DSM_MemLock(handle), nullptr);
    entry.DSM_MemUnlock(handle);
    entry.DSM_MemFree(handle);
    std::vector<std::string> names;
    for (const auto& line : dsm.Journal()) {
      if (line["kind"] == "callback") names.push_back(line["name"]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"DSM_MemAllocate", "DSM_MemLock", "DSM_MemUnlock", "DSM_MemFree"}));
    ASSERT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &dsm.window), TWRC_SUCCESS);
    // The close reports memory the callbacks allocated and freed, here one of each, so a leak
    // would show as a difference.
    EXPECT_EQ(dsm.Calls("DAT_PARENT", "MSG_CLOSEDSM").at(0)["memory"]["callback"],
              json({{"allocated", 1}, {"freed", 1}}));
  }
}

TEST(VirtualTwainStates, TheScenarioIsReadAgainAtEachGetFirst) {
  DsmHarness dsm(OneSource({{"id", 7}}));
  ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
  TW_IDENTITY identity{};
  ASSERT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_SUCCESS);
  EXPECT_EQ(identity.Id, 7u);
  // Rewriting the file between two GETFIRSTs changes the reported Id from 7 to 9 without reopening
  // the DSM.
  dsm.WriteScenario(OneSource({{"id", 9}}));
  ASSERT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_SUCCESS);
  EXPECT_EQ(identity.Id, 9u);
}

TEST(VirtualTwainStates, AScenarioWithAnUnknownKeyFailsTheOpen) {
  DsmHarness dsm(OneSource({{"pagez", 3}}));
  EXPECT_EQ(dsm.OpenDsm(), TWRC_FAILURE);
  EXPECT_EQ(dsm.Condition(nullptr), TWCC_BUMMER);
  const auto open = dsm.Calls("DAT_PARENT", "MSG_OPENDSM").at(0);
  // The error text names the offending key, so a mistyped scenario can be found from the journal.
  EXPECT_NE(open["error"].get<std::string>().find("pagez"), std::string::npos);
}

TEST(VirtualTwainStates, IdentityTextsCarryTheirBytesUnchanged) {
  // GBK text, 34 bytes without a NUL, and bytes no code page accepts.
  const std::string full(34, 'X');
  // Texts can be given as raw bytes in "hex" form. The manufacturer is 34 characters long and
  // fills the whole field, so it has no room for a NUL.
  DsmHarness dsm(json{{"sources",
                   {{{"product_name", {{"hex", "d0e9c4e2c9a8c3e8d2c7"}}},
                     {"manufacturer", full},
                     {"product_family", {{"hex", "ff80fe81"}}},
                     {"language", 37},
                     {"country", 86}}}}});
  ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
  TW_IDENTITY identity{};
  ASSERT_EQ(dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_SUCCESS);
  EXPECT_EQ(std::string(identity.ProductName), "\xD0\xE9\xC4\xE2\xC9\xA8\xC3\xE8\xD2\xC7");
  // Compared with an explicit length, because the field has no terminator and strlen would read
  // beyond it.
  EXPECT_EQ(std::string(identity.Manufacturer, sizeof(identity.Manufacturer)), full);
  EXPECT_EQ(std::string(identity.ProductFamily), "\xFF\x80\xFE\x81");
  EXPECT_EQ(identity.Version.Language, 37);
  EXPECT_EQ(identity.Version.Country, 86);
}

TEST(VirtualTwainStates, EnumeratesTwoHundredFiftySevenSources) {
  json sources = json::array();
  for (int i = 0; i < 257; ++i) sources.push_back({{"product_name", "Scanner " + std::to_string(i)}});
  DsmHarness dsm(json{{"sources", sources}});
  ASSERT_EQ(dsm.OpenDsm(), TWRC_SUCCESS);
  TW_IDENTITY identity{};
  int listed = 0;
  // Enumeration continues while calls succeed and stops at the first other code, which the DSM
  // returns after the last source.
  for (TW_UINT16 rc = dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity); rc == TWRC_SUCCESS;
       rc = dsm.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity)) {
    ++listed;
  }
  EXPECT_EQ(listed, 257);
  // The identity keeps what the 257th call wrote, and it must carry Id 257, so Ids must not wrap
  // after 256 sources.
  EXPECT_EQ(identity.Id, 257u);
}

}  // namespace
}  // namespace virtual_twain_test
