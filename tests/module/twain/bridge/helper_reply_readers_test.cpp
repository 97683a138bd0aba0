/*
 * Checks how JSON helper replies are read into source lists, capability records, scan tasks and
 * reply members. Each reader takes loosely typed input, fills defaults for members that are
 * missing or of the wrong type, and keeps values of open type as compact JSON text. Failures show
 * up as defaults, never as errors.
 */
#include "module/twain/bridge/helper_reply_readers.h"

#include <gtest/gtest.h>

#include <string>

namespace editor::module::twain {
namespace {

using json = nlohmann::json;

// Anything but an array gives an empty list. Inside an array, an element that is not an object
// still gives an entry with defaults (empty id, online, openable). A protocol_minor given as a
// string reads as 0.
TEST(HelperReplyReadersTest, SourceListsTakeOnlyArraysAndDefaultWhatIsMissing) {
  EXPECT_TRUE(ParseSourceListJson(json::object()).empty());
  EXPECT_TRUE(ParseSourceListJson("sources").empty());
  EXPECT_TRUE(ParseSourceListJson(nullptr).empty());

  const auto sources = ParseSourceListJson(json::parse(
      R"([1, {}, {"source_id":"twain:a:1","source_name":"A","status":"offline","openable":false,
          "protocol_major":2,"protocol_minor":"4"}])"));
  ASSERT_EQ(sources.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sources[i].source_id, "");
    EXPECT_EQ(sources[i].status, "online");
    EXPECT_TRUE(sources[i].openable);
  }
  EXPECT_EQ(sources[2].source_id, "twain:a:1");
  EXPECT_EQ(sources[2].source_name, "A");
  EXPECT_EQ(sources[2].status, "offline");
  EXPECT_FALSE(sources[2].openable);
  EXPECT_EQ(sources[2].protocol_major, 2);
  EXPECT_EQ(sources[2].protocol_minor, 0);
}

TEST(HelperReplyReadersTest, CapabilityValuesKeepTheirJsonTextAndConstraintsDefault) {
  const auto full = ParseCapabilityJson(json::parse(
      R"({"cap":"ICAP_SUPPORTEDSIZES","cap_id":4386,"value":"A4","readonly":true,"settable":false,
          "constraint":{"type":"enum","min":1,"max":2.5,"quant":0.5,"values":["A4",3,null]}})"));
  EXPECT_EQ(full.cap, "ICAP_SUPPORTEDSIZES");
  EXPECT_EQ(full.cap_id, 4386);
  // The value is kept as dumped JSON, so a string keeps its quotes. Constraint values are kept the
  // same way, null is kept as "null", and a missing value gives "".
  EXPECT_EQ(full.value, "\"A4\"");
  EXPECT_TRUE(full.readonly);
  EXPECT_FALSE(full.settable);
  EXPECT_EQ(full.constraint.type, "enum");
  EXPECT_DOUBLE_EQ(full.constraint.max, 2.5);
  EXPECT_DOUBLE_EQ(full.constraint.quant, 0.5);
  EXPECT_EQ(full.constraint.values, (std::vector<std::string>{"\"A4\"", "3", "null"}));

  // A missing constraint and a constraint that is not an object both read as type "none". settable
  // defaults to true.
  for (const char* text : {R"({"cap":"X"})", R"({"cap":"X","constraint":5})"}) {
    SCOPED_TRACE(text);
    const auto bare = ParseCapabilityJson(json::parse(text));
    EXPECT_EQ(bare.value, "");
    EXPECT_EQ(bare.constraint.type, "none");
    EXPECT_TRUE(bare.settable);
  }
  EXPECT_EQ(ParseCapabilityJson(json::parse(R"({"value":null})")).value, "null");
  EXPECT_EQ(ParseCapabilitySetEntryJson(json::parse(R"({"cap":"A","status":"failed","value":7})"))
                .value,
            "7");
}

// Output paths that are not strings are skipped. An asset that is not an object still gives a
// default asset. A size of 5000000000 needs more than 32 bits and is kept whole.
TEST(HelperReplyReadersTest, ScanTasksSkipForeignPathsAndKeepLargeAssetSizes) {
  const auto task = ParseScanTaskJson(json::parse(
      R"({"task_id":"twain-scan-3","status":"running","phase":"transferring","page_count":2,
          "output_paths":["a",1,"b"],"assets":[1,{"path":"p","size":5000000000}],
          "ui_required":true})"));
  EXPECT_EQ(task.task_id, "twain-scan-3");
  EXPECT_EQ(task.phase, "transferring");
  EXPECT_EQ(task.page_count, 2);
  EXPECT_EQ(task.output_paths, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(task.assets.size(), 2u);
  EXPECT_EQ(task.assets[0].path, "");
  EXPECT_EQ(task.assets[1].size, 5000000000ull);
  EXPECT_TRUE(task.ui_required);

  // An array where an object is expected gives every default.
  const auto defaults = ParseScanTaskJson(json::array());
  EXPECT_EQ(defaults.status, "queued");
  EXPECT_EQ(defaults.message, "queued");
  EXPECT_EQ(defaults.export_type, "multi-page");
  EXPECT_EQ(defaults.transfer_mechanism, "native");
}

// ReplyMember gives an empty object for a reply that is not an object or lacks the member.
// JsonElementCount gives 0 for null, the size for an array or object, and 1 for a scalar.
TEST(HelperReplyReadersTest, MembersOfRepliesThatAreNotObjectsReadAsEmpty) {
  EXPECT_EQ(ReplyMember(nullptr, "sources"), json::object());
  EXPECT_EQ(ReplyMember(json::parse(R"({"a":1})"), "sources"), json::object());
  EXPECT_EQ(ReplyMember(json::parse(R"({"sources":[1]})"), "sources"), json::parse("[1]"));
  EXPECT_EQ(JsonElementCount(nullptr), 0u);
  EXPECT_EQ(JsonElementCount(json::parse("[1,2,3]")), 3u);
  EXPECT_EQ(JsonElementCount(json::parse(R"({"a":1,"b":2})")), 2u);
  EXPECT_EQ(JsonElementCount("x"), 1u);
}

}  // namespace
}  // namespace editor::module::twain
