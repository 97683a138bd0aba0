// Capability profiles end to end: "twain.profile_save", "twain.profile_list",
// "twain.profile_apply" and "twain.profile_delete" over the pipe, the store
// file in the work folder, and the capability calls that applying a profile
// makes to the virtual DSM's source.
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper_e2e_support.h"
#include "test_host/real_x86_helper.h"

namespace editor::apps::scanmule::e2e {
namespace {

using ::testing::ElementsAre;
using tools::test_host::HelperSession;

// Each test gets its own program folder with a one-source scenario. Start runs a helper over that
// folder, OpenCamera opens the camera in it, and CapabilitySets reads the folder's journal of DSM
// calls. Tests call Start before any request, because every helper below dereferences session_.
class ProfilesEndToEnd : public ::testing::Test {
 protected:
  ProfilesEndToEnd() {
    json camera = ScenarioSource("Camera", 1);
    // The third capability has a scripted "set" answer of TWRC_FAILURE/TWCC_CAPSEQERROR.
    // ApplyReportsASettingTheSourceRefuses uses it to get one setting refused.
    camera["capabilities"] = {
        {{"cap", "ICAP_PIXELTYPE"},
         {"container", "enumeration"},
         {"values", {"TWPT_BW", "TWPT_GRAY", "TWPT_RGB"}},
         {"current", "TWPT_RGB"}},
        {{"cap", "ICAP_XRESOLUTION"}, {"type", "TWTY_FIX32"}, {"current", 100}},
        {{"cap", "ICAP_UNITS"},
         {"current", 0},
         {"set", {{"rc", "TWRC_FAILURE"}, {"cc", "TWCC_CAPSEQERROR"}}}}};
    folder_.SetScenario({{"sources", {camera}}});
  }

  // ASSERT_* may be used only in a void function. That is why Start returns nothing and leaves the
  // helper in session_.
  void Start() {
    session_ = folder_.Start();
    ASSERT_NE(session_, nullptr);
  }

  // Waits for the old helper to exit with code 0 before starting a new one, so the new process can
  // only know the store from the file on disk.
  void Restart() {
    ASSERT_EQ(session_->CloseAndWait(), std::optional<DWORD>(0));
    Start();
  }

  // Tests call this once, right after Start, and the fresh helper's first open is expected to hand
  // out kSession.
  void OpenCamera() {
    const json opened = Request(*session_, "twain.open", {{"source_id", "twain:Camera:1"}});
    ASSERT_EQ(opened["code"], 0) << opened.dump();
    ASSERT_EQ(opened["data"]["session_id"], kSession);
  }

  // Adds the method prefix, e.g. Call("save", p) sends "twain.profile_save" with p.
  json Call(const std::string& method, const json& params) {
    return Request(*session_, "twain.profile_" + method, params);
  }

  // Keeps the helper's listing order. Tests compare with ElementsAre and so depend on it: a store
  // holding 7 then 3 lists as 3, 7, 8.
  std::vector<std::string> ListedIds() {
    const json listed = Call("list", json::object());
    EXPECT_EQ(listed["code"], 0) << listed.dump();
    std::vector<std::string> ids;
    for (const json& profile : listed["data"]["profiles"]) ids.push_back(profile["profile_id"]);
    return ids;
  }

  // The store is <work folder>/twain/profiles.json.
  fs::path StoreFolder() const { return folder_.WorkFolder() / "twain"; }
  fs::path StorePath() const { return StoreFolder() / "profiles.json"; }
  // Writes the text raw and truncates, so it can leave invalid or hand-made JSON that the helper
  // must then read.
  void WriteStore(const std::string& text) const {
    fs::create_directories(StoreFolder());
    std::ofstream(StorePath(), std::ios::binary | std::ios::trunc) << text;
  }

  // The MSG_SET calls of the journal: "cap container item type".
  std::vector<std::string> CapabilitySets() const {
    std::vector<std::string> sets;
    for (const json& call : folder_.JournalCalls()) {
      // Only MSG_SET entries count, so the gets made by open or get_capabilities are skipped. A
      // missing key adds an empty part to the entry.
      if (call.value("msg", "") == "MSG_SET") {
        sets.push_back(call.value("cap", "") + " " + call.value("con_type", "") + " " +
                       call.value("item_type", ""));
      }
    }
    return sets;
  }

  // The id the helper gives the first session it opens, as OpenCamera asserts.
  static constexpr const char* kSession = "twain-session-1";
  ProgramFolder folder_{"scanmule_profiles"};
  std::unique_ptr<HelperSession> session_;
};

// A save without name or source key is given defaults from the profile id and the source id.
TEST_F(ProfilesEndToEnd, SaveListApplyAndDelete) {
  Start();
  EXPECT_THAT(ListedIds(), ElementsAre());

  const json settings = json::array({{{"cap", "ICAP_PIXELTYPE"}, {"name", "pixel_type"}, {"value", "gray"}},
                                     {{"cap", "ICAP_XRESOLUTION"}, {"name", ""}, {"value", 150}}});
  const json saved = Call("save", {{"source_id", "twain:Camera:1"}, {"capabilities", settings}});
  ASSERT_EQ(saved["code"], 0) << saved.dump();
  EXPECT_EQ(saved["message"], "ok");
  EXPECT_EQ(saved["data"]["saved"], true);
  EXPECT_EQ(saved["data"]["applied"], false);
  EXPECT_EQ(saved["data"]["deleted"], false);
  const json profile = saved["data"]["profile"];
  EXPECT_EQ(profile["profile_id"], "twain-profile-1");
  EXPECT_EQ(profile["name"], "twain-profile-1");           // no name given
  EXPECT_EQ(profile["source_key"], "twain:Camera:1");      // no source key given
  EXPECT_EQ(profile["capabilities"], settings);
  EXPECT_FALSE(profile["created_at"].get<std::string>().empty());
  // On a first save the update time equals the creation time.
  EXPECT_EQ(profile["updated_at"], profile["created_at"]);
  // The store holds exactly the saved profile, compactly written.
  const json store = {{"profiles", json::array({profile})}};
  // dump() with no indent is compact, so the stored text must match byte for byte.
  EXPECT_EQ(ReadFileText(StorePath()), store.dump());

  const json listed = Call("list", json::object());
  EXPECT_EQ(listed["data"]["profiles"], json::array({profile}));

  // Applied to an open session: each setting reaches the source.
  OpenCamera();
  const json applied =
      Call("apply", {{"session_id", kSession}, {"profile_id", "twain-profile-1"}});
  EXPECT_EQ(applied["code"], 0) << applied.dump();
  EXPECT_EQ(applied["data"]["applied"], true);
  EXPECT_EQ(applied["data"]["saved"], false);
  EXPECT_EQ(applied["data"]["profile"], profile);
  // The text value "gray" reaches the source as a UINT16 one-value. The resolution goes as FIX32,
  // the type the scenario declares for it.
  EXPECT_THAT(CapabilitySets(), ElementsAre("ICAP_PIXELTYPE TWON_ONEVALUE TWTY_UINT16",
                                            "ICAP_XRESOLUTION TWON_ONEVALUE TWTY_FIX32"));
  // Reads the values back from the source. Capabilities with other names are not checked.
  const json reading = Request(*session_, "twain.get_capabilities", {{"session_id", kSession}});
  for (const json& capability : reading["data"]["capabilities"]) {
    if (capability["name"] == "pixel_type") {
      EXPECT_EQ(capability["value"], "gray");
    } else if (capability["name"] == "resolution_x") {
      EXPECT_EQ(capability["value"], 150.0);
    }
  }

  // A session that does not exist: the session's answer, with the profile.
  const json no_session =
      Call("apply", {{"session_id", "twain-session-7"}, {"profile_id", "twain-profile-1"}});
  // A missing session answers 1711, and data still carries the profile that was found.
  EXPECT_EQ(no_session["code"], 1711);
  EXPECT_EQ(no_session["message"], "TWAIN source session not found");
  EXPECT_EQ(no_session["data"]["profile"]["profile_id"], "twain-profile-1");

  const json deleted = Call("delete", {{"profile_id", "twain-profile-1"}});
  EXPECT_EQ(deleted["code"], 0) << deleted.dump();
  EXPECT_EQ(deleted["data"]["deleted"], true);
  EXPECT_EQ(deleted["data"]["profile"], profile);
  // Deleting the last profile leaves an empty array in the store rather than removing the file.
  EXPECT_EQ(ReadFileText(StorePath()), R"({"profiles":[]})");
  EXPECT_THAT(ListedIds(), ElementsAre());
}

// Ids are matched exactly: an unknown id, an empty id and "Mine" against the stored "mine" all
// answer 1715 with an empty profile_id in data.
TEST_F(ProfilesEndToEnd, UnknownProfilesAnswer1715) {
  Start();
  OpenCamera();
  ASSERT_EQ(Call("save", {{"profile_id", "mine"}})["code"], 0);
  for (const std::string method : {"apply", "delete"}) {
    for (const std::string id : {"twain-profile-9", "", "Mine"}) {
      const json response = Call(method, {{"session_id", kSession}, {"profile_id", id}});
      EXPECT_EQ(response["code"], 1715) << method << " " << id;
      EXPECT_EQ(response["message"], "TWAIN profile not found") << method << " " << id;
      EXPECT_EQ(response["data"]["profile"]["profile_id"], "") << method << " " << id;
    }
  }
  // An unknown profile sends nothing to the source, and the stored profile is untouched.
  EXPECT_THAT(CapabilitySets(), ElementsAre());
  EXPECT_THAT(ListedIds(), ElementsAre("mine"));
}

// One refused setting turns the whole answer into 1713 with applied false, and the saved settings
// are still returned.
TEST_F(ProfilesEndToEnd, ApplyReportsASettingTheSourceRefuses) {
  Start();
  OpenCamera();
  const json settings = json::array({{{"cap", "ICAP_UNITS"}, {"name", "units"}, {"value", "mm"}},
                                     {{"cap", "ICAP_PIXELTYPE"}, {"name", ""}, {"value", "bw"}}});
  ASSERT_EQ(Call("save", {{"profile_id", "units"}, {"capabilities", settings}})["code"], 0);
  const json applied = Call("apply", {{"session_id", kSession}, {"profile_id", "units"}});
  EXPECT_EQ(applied["code"], 1713);
  EXPECT_EQ(applied["message"], "some TWAIN capabilities were not applied");
  EXPECT_EQ(applied["data"]["applied"], false);
  EXPECT_EQ(applied["data"]["profile"]["capabilities"], settings);
  // The refused setting does not stop the next one.
  EXPECT_THAT(CapabilitySets(), ElementsAre("ICAP_UNITS TWON_ONEVALUE TWTY_UINT16",
                                            "ICAP_PIXELTYPE TWON_ONEVALUE TWTY_UINT16"));
}

// The seeded store holds ids 7 and 3. The next generated id is 8, one above the highest, not one
// above the count. The second entry's capabilities is an object, not an array.
TEST_F(ProfilesEndToEnd, TheStoreOutlivesTheHelperAndIdsContinueAboveTheHighest) {
  WriteStore(R"({"profiles":[{"profile_id":"twain-profile-7","name":"seven"},)"
             R"({"profile_id":"twain-profile-3","capabilities":{"ICAP_UNITS":"inches"}}]})");
  Start();
  const json first = Call("save", {{"name", "first"}});
  EXPECT_EQ(first["data"]["profile"]["profile_id"], "twain-profile-8") << first.dump();

  Restart();
  EXPECT_THAT(ListedIds(),
              ElementsAre("twain-profile-3", "twain-profile-7", "twain-profile-8"));
  // After the restart the numbering still continues above the stored 8.
  const json second = Call("save", json::object());
  EXPECT_EQ(second["data"]["profile"]["profile_id"], "twain-profile-9");

  // A settings object written by hand loads as settings with empty names.
  const json listed = Call("list", json::object());
  // Profile 3 lists first. Its object {"ICAP_UNITS":"inches"} becomes one setting with cap
  // ICAP_UNITS, an empty name and the value "inches".
  EXPECT_EQ(listed["data"]["profiles"][0]["capabilities"],
            json::array({{{"cap", "ICAP_UNITS"}, {"name", ""}, {"value", "inches"}}}));

  // Saving an existing id replaces the profile whole; a change another
  // process makes to the file is seen by the next operation.
  const json replaced = Call("save", {{"profile_id", "twain-profile-7"}, {"source_key", "k"}});
  // The old name "seven" is gone: the new profile has no name, so the name falls back to the id.
  EXPECT_EQ(replaced["data"]["profile"]["name"], "twain-profile-7");
  EXPECT_EQ(replaced["data"]["profile"]["source_key"], "k");
  // The file now holds only twain-profile-20, so the next save is 21, not 10. The numbering
  // follows the file, not the helper's memory.
  WriteStore(R"({"profiles":[{"profile_id":"twain-profile-20"}]})");
  EXPECT_THAT(ListedIds(), ElementsAre("twain-profile-20"));
  EXPECT_EQ(Call("save", json::object())["data"]["profile"]["profile_id"], "twain-profile-21");
}

// A value nested `depth` arrays deep.
json Nested(int depth) {
  // Nested(0) is 1, and Nested(2) is [[1]].
  json value = 1;
  for (int level = 0; level < depth; ++level) value = json::array({value});
  return value;
}

json DeepSetting(int depth) {
  // One setting whose value is depth arrays deep, inside a setting object inside the capabilities
  // array.
  return json::array({{{"cap", "ICAP_XRESOLUTION"}, {"name", ""}, {"value", Nested(depth)}}});
}

// A store that is not one, as another program or an older helper left it,
// is not shown as empty and is not written over by any operation.
TEST_F(ProfilesEndToEnd, AStoreThatIsNotOneIsNeitherListedAsEmptyNorReplaced) {
  // Counted in containers: store object, profiles array, profile object, capabilities array,
  // setting object and 508 arrays make 513 levels, one past the 512 a reader takes.
  const std::string too_deep = json{{"profiles", json::array({{{"profile_id", "deep"},
                                                               {"capabilities", DeepSetting(508)}}})}}
                                   .dump();
  // Truncated text, profiles as an object instead of an array, and nesting too deep to read.
  const std::string damaged[] = {
      R"({"profiles":[{"profile_id":"twain-profile-4","name":"x"},)",
      R"({"profiles":{"profile_id":"twain-profile-4"}})",
      too_deep,
  };
  Start();
  OpenCamera();
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text.substr(0, 60));
    WriteStore(text);
    for (const char* method : {"list", "save", "apply", "delete"}) {
      // Every method gets a session and a profile id, so each fails on the store and not on a
      // missing parameter.
      const json answer =
          Call(method, {{"session_id", kSession}, {"profile_id", "twain-profile-4"}});
      EXPECT_EQ(answer["code"], 1902) << method;
      EXPECT_EQ(answer["message"],
                "TWAIN profile store exists but cannot be read; it was left unchanged")
          << method;
    }
    // The file keeps its bytes.
    EXPECT_EQ(ReadFileText(StorePath()), text);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(StoreFolder())) {
      names.push_back(entry.path().filename().u8string());
    }
    // No temporary or other file is left beside the store.
    EXPECT_THAT(names, ElementsAre("profiles.json"));
  }
  // Apply never reached the source while the store was unreadable.
  EXPECT_THAT(CapabilitySets(), ElementsAre());
  // Once the file is gone, the store starts afresh.
  fs::remove(StorePath());
  // With no file, numbering starts again at twain-profile-1.
  EXPECT_EQ(Call("save", json::object())["code"], 0);
  EXPECT_THAT(ListedIds(), ElementsAre("twain-profile-1"));
}

// Values nested as deep as a request may carry them are refused when their
// listing (one level deeper than the store) would pass the 512 levels that
// a reader takes, and nothing is written; one level less is kept and listed.
TEST_F(ProfilesEndToEnd, AProfileTooDeepToBeListedIsRefusedAndTheStoreStaysReadable) {
  Start();
  // In a listing the value sits six containers deep: answer, data, profiles, profile, capabilities
  // and setting. With 506 arrays that is 512 levels, so 506 is the most that is kept.
  ASSERT_EQ(Call("save", {{"profile_id", "deepest"}, {"capabilities", DeepSetting(506)}})["code"], 0);
  const std::string stored = ReadFileText(StorePath());
  for (const int depth : {507, 508}) {
    SCOPED_TRACE(depth);
    // Depths 507 and 508 would list at 513 and 514 levels. Both answer 1002 with saved false, and
    // the store's bytes stay as they were.
    const json refused = Call("save", {{"profile_id", "too-deep"}, {"capabilities", DeepSetting(depth)}});
    EXPECT_EQ(refused["code"], 1002);
    EXPECT_EQ(refused["message"], "capability values of a TWAIN profile may nest at most 506 levels deep");
    EXPECT_EQ(refused["data"]["saved"], false);
    EXPECT_EQ(ReadFileText(StorePath()), stored);
  }
  const json listed = Call("list", json::object());
  ASSERT_EQ(listed["code"], 0) << listed.dump().substr(0, 200);
  ASSERT_EQ(listed["data"]["profiles"].size(), 1u);
  // The deepest kept value survives the round trip through the store and the listing.
  EXPECT_EQ(listed["data"]["profiles"][0]["capabilities"], DeepSetting(506));
}

// In a session that the real 32-bit child serves, the child keeps the
// profiles: it refuses the same values, so its listing stays one that this
// helper can read.
TEST_F(ProfilesEndToEnd, TheChildOfABridgedSessionRefusesAProfileTooDeepToBeListed) {
  // Puts the real 32-bit helper into the program folder, so that a "twain-bridge:x86:" source
  // opens in the child.
  tools::test_host::PlaceRealX86Helper(folder_.path());
  Start();
  const json opened = Request(*session_, "twain.open", {{"source_id", "twain-bridge:x86:twain:Camera:1"}});
  ASSERT_EQ(opened["code"], 0) << opened.dump();
  // The bridged session id is kept as the helper gave it, not assumed.
  const json session = opened["data"]["session_id"];
  // Saving with the bridged session's id sends the profile to the child, which must enforce the
  // same 506-level limit.
  const json saved = Call("save", {{"session_id", session}, {"capabilities", DeepSetting(506)}});
  ASSERT_EQ(saved["code"], 0) << saved.dump().substr(0, 200);
  const json refused = Call("save", {{"session_id", session}, {"capabilities", DeepSetting(507)}});
  EXPECT_EQ(refused["code"], 1002);
  EXPECT_EQ(refused["message"], "capability values of a TWAIN profile may nest at most 506 levels deep");
  const json listed = Call("list", {{"session_id", session}});
  ASSERT_EQ(listed["code"], 0) << listed.dump().substr(0, 300);
  ASSERT_EQ(listed["data"]["profiles"].size(), 1u);
  EXPECT_EQ(listed["data"]["profiles"][0]["capabilities"], DeepSetting(506));
}

// Save and delete both have to write the store, so both fail here. Save reports no profile, while
// delete still reports the one it found.
TEST_F(ProfilesEndToEnd, AStoreThatCannotBeWrittenAnswers1902AndKeepsItsContent) {
  Start();
  ASSERT_EQ(Call("save", {{"profile_id", "kept"}})["code"], 0);
  const std::string before = ReadFileText(StorePath());
  // The helper's temporary file cannot be made where a folder stands.
  fs::create_directories(StoreFolder() /
                         ("profiles.json." + std::to_string(session_->process().id()) + ".tmp"));

  const json saved = Call("save", {{"profile_id", "new"}});
  EXPECT_EQ(saved["code"], 1902);
  EXPECT_EQ(saved["message"], "save TWAIN profile store failed");
  EXPECT_EQ(saved["data"]["saved"], false);
  EXPECT_EQ(saved["data"]["profile"]["profile_id"], "");

  const json deleted = Call("delete", {{"profile_id", "kept"}});
  EXPECT_EQ(deleted["code"], 1902);
  EXPECT_EQ(deleted["data"]["deleted"], false);
  EXPECT_EQ(deleted["data"]["profile"]["profile_id"], "kept");

  // Neither failed write changed the file, and "kept" is still listed.
  EXPECT_EQ(ReadFileText(StorePath()), before);
  EXPECT_THAT(ListedIds(), ElementsAre("kept"));
}

TEST_F(ProfilesEndToEnd, AWorkFolderThatCannotBeMadeAnswers1902) {
  fs::create_directories(folder_.WorkFolder());
  // A regular file stands where the store's folder has to be made.
  std::ofstream(StoreFolder(), std::ios::binary) << "a file where the store's folder belongs";
  Start();
  const json saved = Call("save", {{"name", "lost"}});
  EXPECT_EQ(saved["code"], 1902);
  EXPECT_EQ(saved["message"], "save TWAIN profile store failed");
  EXPECT_THAT(ListedIds(), ElementsAre());
  // The number was used up by the failed save.
  EXPECT_EQ(Call("save", json::object())["code"], 1902);
  fs::remove(StoreFolder());
  // The two failed saves took numbers 1 and 2, so the first save that succeeds gets 3.
  EXPECT_EQ(Call("save", json::object())["data"]["profile"]["profile_id"], "twain-profile-3");
}

TEST_F(ProfilesEndToEnd, AStoreThatCannotBeOpenedIsNeitherReadAsEmptyNorReplaced) {
  Start();
  ASSERT_EQ(Call("save", {{"profile_id", "one"}})["code"], 0);
  ASSERT_EQ(Call("save", {{"profile_id", "two"}})["code"], 0);
  const std::string before = ReadFileText(StorePath());
  {
    // Another program holds the store without sharing it.
    const HANDLE held = CreateFileW(StorePath().wstring().c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    for (const char* method : {"save", "delete"}) {
      // Both operations answer 1902 with the unreadable-store message instead of treating the
      // store as empty and writing a new one.
      const json answer = Call(method, {{"profile_id", "one"}});
      EXPECT_EQ(answer["code"], 1902) << method;
      EXPECT_EQ(answer["message"],
                "TWAIN profile store exists but cannot be read; it was left unchanged");
    }
    // Closed before the checks below, which read the file again.
    CloseHandle(held);
  }
  EXPECT_EQ(ReadFileText(StorePath()), before);
  EXPECT_THAT(ListedIds(), ElementsAre("one", "two"));
}

TEST_F(ProfilesEndToEnd, SavesOfTwoHelpersAtOnceAreAllKept) {
  Start();
  std::unique_ptr<HelperSession> other = folder_.Start();
  ASSERT_NE(other, nullptr);
  constexpr int kSaves = 20;
  int answered_ok[2] = {0, 0};
  // Each thread drives its own helper and counts into its own element of answered_ok, so the
  // threads never write the same counter. Ids such as p0-3 and p1-3 never collide.
  const auto save_all = [&answered_ok](HelperSession* session, int index) {
    for (int i = 0; i < kSaves; ++i) {
      const json saved = Request(*session, "twain.profile_save",
                                 {{"profile_id", "p" + std::to_string(index) + "-" + std::to_string(i)}});
      if (saved["code"] == 0) ++answered_ok[index];
    }
  };
  std::thread first(save_all, session_.get(), 0);
  std::thread second(save_all, other.get(), 1);
  first.join();
  second.join();
  // All 40 saves answered 0, and all 40 profiles are listed, so no save of one helper was lost to
  // the other's write of the same file.
  EXPECT_EQ(answered_ok[0] + answered_ok[1], 2 * kSaves);
  EXPECT_EQ(ListedIds().size(), static_cast<std::size_t>(answered_ok[0] + answered_ok[1]));
  EXPECT_EQ(other->CloseAndWait(), std::optional<DWORD>(0));
}

TEST_F(ProfilesEndToEnd, GeneratedIdsNeverReplaceAStoredProfile) {
  // The stored id is one below 2147483647, the largest 32-bit signed int, so only one generated
  // number is left.
  WriteStore(R"({"profiles":[{"profile_id":"twain-profile-2147483646","name":"kept"}]})");
  Start();
  EXPECT_EQ(Call("save", json::object())["data"]["profile"]["profile_id"],
            "twain-profile-2147483647");
  // The numbers are used up: a save without an id is refused, not stored
  // over the last one.
  const json refused = Call("save", {{"name", "one too many"}});
  EXPECT_EQ(refused["code"], 1902);
  EXPECT_EQ(refused["message"], "no free TWAIN profile id is left; save with a profile_id");
  EXPECT_THAT(ListedIds(), ElementsAre("twain-profile-2147483646", "twain-profile-2147483647"));
  // Only generated ids have run out; a save that names its own id is still stored.
  EXPECT_EQ(Call("save", {{"profile_id", "named"}})["code"], 0);
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
