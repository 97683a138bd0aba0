/*
 * Tests reading and writing the JSON profile store. They cover how one profile object is parsed
 * tolerantly, and how a store file is read into a table keyed by profile id while the counter for
 * generated ids is raised. They also check that writing produces compact text with sorted keys,
 * refuses to replace a file that cannot be read strictly, and leaves existing files alone on
 * failure. Helpers read and write raw bytes and flatten ids or settings into one value, so each
 * case checks in a single expectation. Every case uses its own temporary folder.
 */
#include "module/twain/profiles/twain_profile_store.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/twain/twain_json.h"
#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

using nlohmann::json;
using testing::ScopedTempFolder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace fs = std::filesystem;

// Binary mode and truncation keep the bytes exactly as given, so tests of carriage returns and
// exact text are not changed by newline translation.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The expected lists below are in byte order of the ids, so the table is iterated sorted by key;
// for example "Twain-profile-99" comes before "mine".
std::vector<std::string> Ids(const TwainProfileTable& profiles) {
  std::vector<std::string> ids;
  for (const auto& entry : profiles) ids.push_back(entry.first);
  return ids;
}

// Used to check that no temporary or spare file is left beside the store.
std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().u8string());
  }
  return names;
}

// Each setting becomes [cap|name|value_json], so one string comparison checks the order and
// content of all settings.
std::string Settings(const TwainProfile& profile) {
  std::string text;
  for (const TwainCapabilitySetting& setting : profile.capabilities) {
    text += "[" + setting.cap + "|" + setting.name + "|" + setting.value_json + "]";
  }
  return text;
}

TEST(ProfileStoreTest, ParseProfileJsonReadsTolerantly) {
  struct Case {
    const char* what;
    json value;
    TwainProfile expected_fields;  // capabilities compared through `settings`
    const char* settings;
  };
  // First case: the entries 7, "text" and null are skipped. The value is kept as JSON text with
  // its keys sorted ({"b":1,"a":[1.5]} becomes {"a":[1.5],"b":1}), and a missing value or cap
  // reads as empty. Second case: each member of an object becomes a setting, with cap taken from
  // the key, in key order. Third case: members of the wrong kind read as empty strings, and a
  // string capabilities member gives no settings.
  const Case cases[] = {
      {"full profile with a settings array",
       json::parse(R"({"profile_id":"p","source_key":"k","name":"n","created_at":"1",
                      "updated_at":"2","capabilities":[
                        {"cap":"ICAP_PIXELTYPE","name":"pixel_type","value":"gray"},
                        7, "text", null,
                        {"cap":"ICAP_XRESOLUTION","value":{"b":1,"a":[1.5]}},
                        {"name":"units"}]})"),
       {"p", "k", "n", {}, "1", "2"},
       R"([ICAP_PIXELTYPE|pixel_type|"gray"][ICAP_XRESOLUTION||{"a":[1.5],"b":1}][|units|])"},
      {"settings as an object of names and values",
       json::parse(R"({"profile_id":"p","capabilities":{"ICAP_UNITS":"inches","CAP_XFERCOUNT":-1}})"),
       {"p", "", "", {}, "", ""},
       R"([CAP_XFERCOUNT||-1][ICAP_UNITS||"inches"])"},
      {"members of other kinds read as empty",
       json::parse(R"({"profile_id":3,"source_key":null,"name":["x"],"created_at":1,
                      "capabilities":"ICAP_UNITS"})"),
       {}, ""},
      {"not an object", json::array({json::object()}), {}, ""},
  };
  for (const Case& c : cases) {
    const TwainProfile profile = ParseProfileJson(c.value);
    EXPECT_EQ(profile.profile_id, c.expected_fields.profile_id) << c.what;
    EXPECT_EQ(profile.source_key, c.expected_fields.source_key) << c.what;
    EXPECT_EQ(profile.name, c.expected_fields.name) << c.what;
    EXPECT_EQ(profile.created_at, c.expected_fields.created_at) << c.what;
    EXPECT_EQ(profile.updated_at, c.expected_fields.updated_at) << c.what;
    EXPECT_EQ(Settings(profile), c.settings) << c.what;
  }
}

TEST(ProfileStoreTest, ReadKeepsProfilesWithIdsAndRaisesTheNextNumber) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* what;
    const char* content;  // nullptr: no file
    std::int32_t next_before;
    std::vector<std::string> ids;
    std::int32_t next_after;
  };
  // Worked numbers: ids 7 and 3 with next 1 give 8, one above the largest. Id 3 below next 10
  // leaves 10. Id 4 equal to next 4 gives 5. "twain-profile-12abc" counts as 12, giving 13, while
  // "Twain-profile-99" does not count, so the prefix is matched case-sensitively. 99999999999
  // exceeds int32 and clamps to its maximum.
  const Case cases[] = {
      {"no file", nullptr, 5, {}, 5},
      {"not JSON", "{\"profiles\":[", 5, {}, 5},
      {"top level is an array", R"([{"profile_id":"twain-profile-9"}])", 1, {}, 1},
      {"profiles is an object", R"({"profiles":{"profile_id":"twain-profile-9"}})", 1, {}, 1},
      {"no profiles member", R"({"other":1})", 1, {}, 1},
      {"generated ids raise the number above the largest",
       R"({"profiles":[{"profile_id":"twain-profile-7"},{"profile_id":"twain-profile-3"}]})", 1,
       {"twain-profile-3", "twain-profile-7"}, 8},
      {"a number below the next one leaves it",
       R"({"profiles":[{"profile_id":"twain-profile-3"}]})", 10, {"twain-profile-3"}, 10},
      {"equal to the next one raises it", R"({"profiles":[{"profile_id":"twain-profile-4"}]})", 4,
       {"twain-profile-4"}, 5},
      {"ids without digits count as 0; own ids are kept; empty ids and non-objects skipped",
       R"({"profiles":[{"profile_id":"twain-profile-x"},{"profile_id":"mine"},{"name":"no id"},
                       5,{"profile_id":"twain-profile-12abc"},{"profile_id":"Twain-profile-99"}]})",
       1, {"Twain-profile-99", "mine", "twain-profile-12abc", "twain-profile-x"}, 13},
      {"a number too large for the counter saturates",
       R"({"profiles":[{"profile_id":"twain-profile-99999999999"}]})", 1,
       {"twain-profile-99999999999"}, kMax},
  };
  for (const Case& c : cases) {
    ScopedTempFolder folder;
    const fs::path path = folder.path() / "profiles.json";
    // A null content writes no file, so the read sees a missing store.
    if (c.content != nullptr) WriteFile(path, c.content);
    std::int32_t next = c.next_before;
    EXPECT_THAT(Ids(ReadProfileStore(path.u8string(), &next)), ElementsAreArray(c.ids)) << c.what;
    EXPECT_EQ(next, c.next_after) << c.what;
  }
}

TEST(ProfileStoreTest, ReadLetsALaterProfileReplaceAnEarlierOne) {
  ScopedTempFolder folder;
  const fs::path path = folder.path() / "profiles.json";
  WriteFile(path, R"({"profiles":[{"profile_id":"a","name":"first"},{"profile_id":"a","name":"second"}]})");
  // A null counter is accepted; only the table is wanted here.
  const TwainProfileTable profiles = ReadProfileStore(path.u8string(), nullptr);
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles.at("a").name, "second");
}

TEST(ProfileStoreTest, WriteCreatesTheFolderAndWritesCompactSortedText) {
  ScopedTempFolder folder;
  // A non-ASCII folder name given through fs::u8path, and a store path passed as a UTF-8 string;
  // the work folder does not exist yet.
  const fs::path store_folder = folder.path() / "work" / fs::u8path("tw\xC3\xA9in");
  const fs::path path = store_folder / "profiles.json";
  TwainProfileTable profiles;
  // Value texts that are valid JSON ("\"gray\"" and "150") are written as JSON values. Text that
  // is not JSON, including the empty text, is written as a JSON string.
  profiles["twain-profile-2"] = {"twain-profile-2", "key", "Gray 150", {
      {"ICAP_PIXELTYPE", "pixel_type", "\"gray\""},
      {"ICAP_XRESOLUTION", "", "150"},
      {"", "units", "not json"},
      {"CAP_DUPLEXENABLED", "", ""}}, "100", "200"};
  profiles["a-first"] = {"a-first", "", "", {}, "", ""};

  ASSERT_TRUE(WriteProfileStore(path.u8string(), profiles));
  // No whitespace anywhere, keys of each object sorted alphabetically, and profiles ordered by id.
  EXPECT_EQ(ReadFile(path),
            R"({"profiles":[{"capabilities":[],"created_at":"","name":"","profile_id":"a-first",)"
            R"("source_key":"","updated_at":""},{"capabilities":[{"cap":"ICAP_PIXELTYPE",)"
            R"("name":"pixel_type","value":"gray"},{"cap":"ICAP_XRESOLUTION","name":"",)"
            R"("value":150},{"cap":"","name":"units","value":"not json"},)"
            R"({"cap":"CAP_DUPLEXENABLED","name":"","value":""}],"created_at":"100",)"
            R"("name":"Gray 150","profile_id":"twain-profile-2","source_key":"key",)"
            R"("updated_at":"200"}]})");
  // Nothing but the store is left beside it.
  EXPECT_THAT(FileNames(store_folder), ElementsAre("profiles.json"));

  // Read back, values that were JSON keep their text; the others come back
  // as JSON strings.
  std::int32_t next = 1;
  // next becomes 3 because twain-profile-2 is the only generated id and 2 is not below 1.
  const TwainProfileTable read = ReadProfileStore(path.u8string(), &next);
  EXPECT_THAT(Ids(read), ElementsAre("a-first", "twain-profile-2"));
  // The empty value comes back as the JSON text "" rather than as an empty value.
  EXPECT_EQ(Settings(read.at("twain-profile-2")),
            R"([ICAP_PIXELTYPE|pixel_type|"gray"][ICAP_XRESOLUTION||150])"
            R"([|units|"not json"][CAP_DUPLEXENABLED||""])");
  EXPECT_EQ(next, 3);

  // An empty table still writes the profiles member as an empty array.
  ASSERT_TRUE(WriteProfileStore(path.u8string(), {}));
  EXPECT_EQ(ReadFile(path), R"({"profiles":[]})");
}

// A nesting one level deeper than the limit, as a store of the right form.
std::string StoreNestedTooDeep() {
  // The value alone gets kMaxJsonNesting array levels; the store's surrounding objects and arrays
  // add further levels on top.
  std::string value = "1";
  for (int level = 0; level < kMaxJsonNesting; ++level) value = "[" + value + "]";
  return R"({"profiles":[{"profile_id":"a","capabilities":[{"cap":"X","value":)" + value + "}]}]}";
}

TEST(ProfileStoreTest, AStoreThatCannotBeReadIsNeitherReadNorReplaced) {
  struct Case {
    const char* what;
    std::string content;
    bool readable;
  };
  // A strict read fails on broken text, on the wrong shapes and on too-deep nesting. A file
  // holding only whitespace counts as readable and empty.
  const Case cases[] = {
      {"not JSON", "{\"profiles\":[{\"profile_id\":\"twain-", false},
      {"profiles is an object", R"({"profiles":{"a":1}})", false},
      {"top level is an array", R"([{"profile_id":"a"}])", false},
      {"nested deeper than the limit", StoreNestedTooDeep(), false},
      {"a readable store is simply replaced", R"({"profiles":[{"profile_id":"a"}]})", true},
      {"an empty file holds nothing to keep", " \r\n", true},
  };
  TwainProfileTable profiles;
  profiles["b"] = {"b", "", "b", {}, "1", "1"};
  for (const Case& c : cases) {
    ScopedTempFolder folder;
    const fs::path path = folder.path() / "profiles.json";
    WriteFile(path, c.content);
    TwainProfileTable read;
    // The pre-filled entry shows that a successful strict read replaces the table's contents,
    // while a failed one leaves it untouched.
    read["stale"] = {};
    EXPECT_EQ(ReadProfileStoreStrictly(path.u8string(), &read, nullptr), c.readable) << c.what;
    EXPECT_EQ(read.count("stale"), c.readable ? 0u : 1u) << c.what;

    // A write succeeds only when the existing file reads strictly, so a file that cannot be read
    // is never overwritten.
    EXPECT_EQ(WriteProfileStore(path.u8string(), profiles), c.readable) << c.what;
    EXPECT_THAT(FileNames(folder.path()), ElementsAre("profiles.json")) << c.what;
    if (c.readable) {
      EXPECT_EQ(ReadProfileStore(path.u8string(), nullptr).count("b"), 1u) << c.what;
    } else {
      // The unreadable file keeps its exact original bytes.
      EXPECT_EQ(ReadFile(path), c.content) << c.what;
    }
  }
}

TEST(ProfileStoreTest, WriteFailsWithoutLosingAnything) {
  TwainProfileTable profiles;
  profiles["b"] = {"b", "", "b", {}, "1", "1"};

  ScopedTempFolder folder;
  // The folder cannot be made: a file stands where it would be.
  WriteFile(folder.path() / "work", "a file");
  EXPECT_FALSE(WriteProfileStore((folder.path() / "work" / "twain" / "profiles.json").u8string(),
                                 profiles));
  EXPECT_EQ(ReadFile(folder.path() / "work"), "a file");

  // What stands at the store's path cannot be read (a folder): left alone.
  fs::create_directories(folder.path() / "twain" / "profiles.json" / "inside");
  EXPECT_FALSE(WriteProfileStore((folder.path() / "twain" / "profiles.json").u8string(), profiles));
  EXPECT_TRUE(fs::is_directory(folder.path() / "twain" / "profiles.json" / "inside"));
  EXPECT_THAT(FileNames(folder.path() / "twain"), ElementsAre("profiles.json"));
}

}  // namespace
}  // namespace editor::module::twain
