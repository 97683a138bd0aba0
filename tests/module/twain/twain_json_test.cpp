/*
 * Tests the TWAIN module's JSON helpers built on nlohmann::json. These are typed member readers
 * that fall back to a caller's default, a strict single-value parser with a nesting limit, a
 * dumper that writes compact text and repairs broken UTF-8, a converter from capability value text
 * to JSON, and writers for task, source, capability, profile and asset records. Reader and parser
 * tests run tables of input text against an expected result. Record tests compare whole DumpJson
 * strings, which pins down both the set of keys and their ascending order.
 */
#include "module/twain/twain_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace editor::module::twain {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Member readers

struct IntCase {
  // Whole JSON text, parsed before the read. It need not be an object, so the reader also meets
  // arrays, null and bare numbers.
  const char* document;
  std::int32_t expected;
};

// Integers keep only their low 32 bits. 4294967295 is 2^32−1 and reads as -1, 4294967297 is 2^32+1
// and reads as 1, and -4294967297 also reads as -1. Non-integers, 3.0 included, and booleans,
// numeric strings, a missing key or a non-object document give the fallback 99.
TEST(ReadJsonIntTest, TakesIntegersByTheirLow32BitsAndNothingElse) {
  const std::vector<IntCase> cases = {
      {R"({"k":-7})", -7},
      {R"({"k":42})", 42},
      {R"({"k":4294967295})", -1},
      {R"({"k":4294967297})", 1},
      {R"({"k":-4294967297})", -1},
      {R"({"k":3.9})", 99},
      {R"({"k":3.0})", 99},
      {R"({"k":true})", 99},
      {R"({"k":"5"})", 99},
      {R"({"k":null})", 99},
      {R"({"k":[1]})", 99},
      {R"({"other":1})", 99},
      {R"([1,2])", 99},
      {R"(null)", 99},
      {R"(5)", 99},
  };
  for (const IntCase& c : cases) {
    // Every document here is valid JSON, so json::parse never throws, and only the reader decides
    // each result.
    EXPECT_EQ(ReadJsonInt(json::parse(c.document), "k", 99), c.expected) << c.document;
  }
}

struct DoubleCase {
  const char* document;
  double expected;
};

// Any JSON number counts, whether signed, unsigned or floating. 18446744073709551615 is the
// largest uint64 value. Booleans, strings, null, a missing key or an array document give -1.5.
TEST(ReadJsonDoubleTest, TakesEveryJsonNumber) {
  const std::vector<DoubleCase> cases = {
      {R"({"k":3})", 3.0},
      {R"({"k":-3})", -3.0},
      {R"({"k":18446744073709551615})", 18446744073709551615.0},
      {R"({"k":2.5})", 2.5},
      {R"({"k":true})", -1.5},
      {R"({"k":"2.5"})", -1.5},
      {R"({"k":null})", -1.5},
      {R"({})", -1.5},
      {R"([2.5])", -1.5},
  };
  for (const DoubleCase& c : cases) {
    // EXPECT_DOUBLE_EQ allows a few units of rounding, so the uint64 row passes when both sides
    // round to the same double.
    EXPECT_DOUBLE_EQ(ReadJsonDouble(json::parse(c.document), "k", -1.5), c.expected)
        << c.document;
  }
}

struct BoolCase {
  const char* document;
  // Set per row against the value, so a returned fallback can be told from a read. {"k":1} with
  // fallback false gives false, which shows 1 is not taken as true.
  bool fallback;
  bool expected;
};

// Only true and false are read. Numbers, the string "true", null, a missing key and non-object
// documents all give the row's fallback.
TEST(ReadJsonBoolTest, TakesOnlyJsonBooleans) {
  const std::vector<BoolCase> cases = {
      {R"({"k":true})", false, true},
      {R"({"k":false})", true, false},
      {R"({"k":1})", false, false},
      {R"({"k":0})", true, true},
      {R"({"k":"true"})", false, false},
      {R"({"k":null})", true, true},
      {R"({})", true, true},
      {R"([true])", false, false},
      {R"(true)", false, false},
  };
  for (const BoolCase& c : cases) {
    EXPECT_EQ(ReadJsonBool(json::parse(c.document), "k", c.fallback), c.expected) << c.document;
  }
}

struct StringCase {
  const char* document;
  std::string expected;
};

TEST(ReadJsonStringTest, TakesOnlyJsonStringsAndOtherwiseTheDefault) {
  const std::vector<StringCase> cases = {
      {R"({"k":"text"})", "text"},
      {R"({"k":""})", ""},
      {R"({"k":"\u00e9"})", "\xC3\xA9"},
      {R"({"k":null})", "fallback"},
      {R"({"k":5})", "fallback"},
      {R"({"k":{"a":"b"}})", "fallback"},
      {R"({"K":"text"})", "fallback"},
      {R"(["text"])", "fallback"},
      {R"("text")", "fallback"},
  };
  for (const StringCase& c : cases) {
    EXPECT_EQ(ReadJsonString(json::parse(c.document), "k", "fallback"), c.expected)
        << c.document;
  }
}

// Each reader takes the document as const. Absent keys must not be added, which is what operator[]
// on a mutable nlohmann::json would do.
TEST(ReadJsonTest, ReadersLeaveTheirInputUnchanged) {
  const json document = json::parse(R"({"present":1})");
  const json copy = document;
  ReadJsonBool(document, "absent", false);
  ReadJsonInt(document, "absent", 0);
  ReadJsonDouble(document, "absent", 0);
  ReadJsonString(document, "absent", "");
  // The copy was taken before any read, so equality shows no "absent" member was added.
  EXPECT_EQ(document, copy);
}

// ---------------------------------------------------------------------------
// Parsing and dumping

TEST(TryParseJsonTest, AcceptsExactlyOneValueWithSurroundingWhitespace) {
  json output;
  // Preset so the check below can show that success leaves the error string untouched.
  std::string error = "untouched";
  // Leading CR LF and a trailing tab and space are whitespace around one value, so the text is
  // accepted.
  ASSERT_TRUE(TryParseJson(" \r\n{\"a\":[1,2.5,\"x\"]}\t ", &output, &error));
  EXPECT_EQ(output, json::parse(R"({"a":[1,2.5,"x"]})"));
  EXPECT_EQ(error, "untouched");
}

TEST(TryParseJsonTest, RejectsAnythingButOneValueAndKeepsTheOutput) {
  // Rejected: empty or blank text, text or a second value after the first, comments, a missing
  // member value, single quotes, and invalid UTF-8 inside a string.
  const std::vector<std::string> rejected = {
      "",
      "   ",
      "{\"a\":1} trailing",
      "{\"a\":1}{\"b\":2}",
      "{\"a\":1 /* note */}",
      "// note\n{}",
      "{\"a\":}",
      "'single'",
      "\"\xC3\x28\"",  // invalid UTF-8 inside a string
  };
  for (const std::string& text : rejected) {
    // Preset to a string so failure can be shown to leave the caller's output as it was.
    json output = "kept";
    std::string error;
    EXPECT_FALSE(TryParseJson(text, &output, &error)) << text;
    // Every rejection gives the same message, whatever the cause.
    EXPECT_EQ(error, "invalid json") << text;
    EXPECT_EQ(output, "kept") << text;
  }
}

// Arrays and objects nested n deep around `inner`.
std::string Nested(int depth, const std::string& inner) {
  // Nested(3, "x") gives "[[[x]]]". Depth counts the brackets added on each side.
  return std::string(static_cast<std::size_t>(depth), '[') + inner +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(TryParseJsonTest, AcceptsNestingUpToTheLimitAndRefusesDeeperText) {
  // The parser's public nesting limit, 512 levels.
  EXPECT_EQ(kMaxJsonNesting, 512);
  // Brackets and escaped quotes inside strings do not count.
  const std::string strings = R"("a\\","[\"{[",{"k]":"}"})";
  // Each accepted text reaches exactly 512 levels: 512 empty arrays, an object around 511 arrays,
  // and 511 arrays whose innermost element is an object.
  for (const std::string& text :
       {Nested(kMaxJsonNesting, ""), "{\"a\":" + Nested(kMaxJsonNesting - 1, "1") + "}",
        Nested(kMaxJsonNesting - 1, strings)}) {
    json output;
    // Printing from offset 510 keeps a failure message short instead of dumping 512 brackets.
    EXPECT_TRUE(TryParseJson(text, &output, nullptr)) << text.substr(kMaxJsonNesting - 2);
  }
  // Each rejected text goes one level past the limit, at 513. The 50000-deep text goes far beyond
  // it.
  for (const std::string& text :
       {Nested(kMaxJsonNesting + 1, ""), "{\"a\":" + Nested(kMaxJsonNesting, "1") + "}",
        Nested(kMaxJsonNesting, strings), Nested(50000, "")}) {
    json output = "kept";
    std::string error;
    EXPECT_FALSE(TryParseJson(text, &output, &error)) << text.size();
    EXPECT_EQ(error, "invalid json");
    EXPECT_TRUE(output == "kept");  // a deep value must not be printed
  }
}

TEST(TryParseJsonTest, WithoutOutputFailsBeforeParsing) {
  std::string error;
  // A null output pointer is refused with its own message before any text is read.
  EXPECT_FALSE(TryParseJson("{}", nullptr, &error));
  EXPECT_EQ(error, "output json is null");
  // The error pointer may be null, both here and on the parse failure below.
  EXPECT_FALSE(TryParseJson("{}", nullptr, nullptr));
  json output;
  EXPECT_FALSE(TryParseJson("nope", &output, nullptr));
}

TEST(DumpJsonTest, WritesCompactSortedUnescapedText) {
  json value = json::object();
  value["zeta"] = 1;
  // 300.0 must be written as "300.0", keeping its floating type, while -2 stays an integer.
  value["alpha"] = json::array({300.0, -2, "\xE2\x82\xAC"});
  // nullptr is stored as JSON null. In the output, "a" comes before "b" although it was given
  // second.
  value["mid"] = json::object({{"b", true}, {"a", nullptr}});
  EXPECT_EQ(DumpJson(value),
            "{\"alpha\":[300.0,-2,\"\xE2\x82\xAC\"],\"mid\":{\"a\":null,\"b\":true},\"zeta\":1}");
}

TEST(DumpJsonTest, ReplacesInvalidUtf8AndStaysValidJson) {
  const std::vector<std::string> broken = {
      "Scanner \xFF name",            // a byte that never occurs in UTF-8
      "caf\xE9",                      // a lone Latin-1 byte at the end
      "\xC3\x28 pair",                // a lead byte without its continuation
      "\xE2\x82",                     // a truncated three-byte sequence
      "\xED\xA0\x80 surrogate",       // an encoded UTF-16 surrogate
      "\xC0\xAF overlong",            // an overlong slash
  };
  for (const std::string& text : broken) {
    const json value = json::object({{"message", text}, {"ok", "\xC3\xA9"}});
    std::string dumped;
    // nlohmann's default dump throws on invalid UTF-8. DumpJson must return text instead.
    ASSERT_NO_THROW(dumped = DumpJson(value)) << text;
    json reparsed;
    // Reparsing with the strict parser shows the repaired output is valid JSON.
    ASSERT_TRUE(TryParseJson(dumped, &reparsed, nullptr)) << dumped;
    const std::string message = reparsed["message"].get<std::string>();
    // The replacement sequence must appear where the broken bytes were.
    EXPECT_NE(message.find("\xEF\xBF\xBD"), std::string::npos) << dumped;
    // A valid string beside the broken one must come through unchanged.
    EXPECT_EQ(reparsed["ok"], "\xC3\xA9") << dumped;
  }
}

struct ValueTextCase {
  std::string text;
  // Written with DumpJson, so arrays and objects are compared as compact text with sorted keys.
  const char* expected;  // compact JSON of the result
};

// Text is parsed only if it is exactly one JSON value, so " 7 " gives 7. Otherwise the text is
// kept as a string: bare A4, "" (not JSON at all), "7 8" (two values) and text with a comment all
// stay strings.
TEST(ValueTextToJsonTest, ParsesJsonTextsAndKeepsOtherTextAsAString) {
  const std::vector<ValueTextCase> cases = {
      {"", R"("")"},
      {"300", "300"},
      {"300.5", "300.5"},
      {"\"A4\"", R"("A4")"},
      {"A4", R"("A4")"},
      {"null", "null"},
      {"true", "true"},
      {"[1,\"two\",null]", R"([1,"two",null])"},
      {"{\"b\":1,\"a\":2}", R"({"a":2,"b":1})"},
      {" 7 ", "7"},
      {"7 8", R"("7 8")"},
      {"{\"a\":1} extra", R"("{\"a\":1} extra")"},
      {"[1, /* c */ 2]", R"("[1, /* c */ 2]")"},
  };
  for (const ValueTextCase& c : cases) {
    EXPECT_EQ(DumpJson(ValueTextToJson(c.text)), c.expected) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Record forms: every key written, keys in ascending order

TEST(RecordJsonTest, DefaultScanTaskWritesEveryKeyWithItsDefault) {
  // A default snapshot writes all 23 keys. Strings are empty, counters 0 and flags false, while
  // status, phase and message are "queued", export_type is "multi-page", output_type is "images"
  // and transfer_mechanism is "native".
  EXPECT_EQ(DumpJson(ScanTaskToJson(TwainScanTaskSnapshot{})),
            R"({"assets":[],"cancel_requested":false,"connection_id":"","current_page":0,)"
            R"("error":"","export_type":"multi-page","last_page_path":"","message":"queued",)"
            R"("output_dir":"","output_format":"","output_path":"","output_paths":[],)"
            R"("output_type":"images","page_count":0,"phase":"queued","progress":0,)"
            R"("session_id":"","started_at":"","status":"queued","task_id":"",)"
            R"("transfer_mechanism":"native","ui_required":false,"updated_at":""})");
}

TEST(RecordJsonTest, FilledScanTaskWritesEveryField) {
  TwainScanTaskSnapshot task;
  task.task_id = "twain-scan-3";
  task.connection_id = "conn";
  task.session_id = "twain-session-1";
  task.status = "completed";
  task.phase = "completed";
  task.progress = 100;
  task.page_count = 2;
  task.current_page = 2;
  task.output_type = "images";
  task.output_format = "png";
  task.output_dir = "C:\\out";
  task.export_type = "single-page";
  task.output_path = "C:\\out\\scan.png";
  task.output_paths = {"C:\\out\\scan.png", "C:\\out\\scan_page_002.png"};
  task.last_page_path = "C:\\out\\scan_page_002.png";
  // Aggregate order is asset_id, kind, path, content_type, size, as the asset test's output below
  // shows.
  task.assets = {TwainTaskAsset{"asset-twain-page-1", "twain_scan_page", "C:\\out\\scan.png",
                                "image/png", 10}};
  task.message = "completed";
  task.error = "";
  task.started_at = "1700000000";
  task.updated_at = "1700000005";
  task.cancel_requested = true;
  task.ui_required = true;
  task.transfer_mechanism = "file";
  const json written = ScanTaskToJson(task);
  // Still 23 keys, the same as the default, so filling fields adds no keys.
  EXPECT_EQ(written.size(), 23u);
  EXPECT_EQ(written["progress"], 100);
  EXPECT_EQ(written["page_count"], 2);
  EXPECT_EQ(written["current_page"], 2);
  EXPECT_EQ(written["output_paths"], json::array({task.output_paths[0], task.output_paths[1]}));
  EXPECT_EQ(written["assets"][0]["asset_id"], "asset-twain-page-1");
  EXPECT_EQ(written["export_type"], "single-page");
  // Timestamps held as strings are written as strings, not numbers.
  EXPECT_EQ(written["started_at"], "1700000000");
  EXPECT_EQ(written["cancel_requested"], true);
  EXPECT_EQ(written["ui_required"], true);
  EXPECT_EQ(written["transfer_mechanism"], "file");
}

TEST(RecordJsonTest, SourceWritesEveryKeyInOrder) {
  TwainSourceInfo source;
  source.source_id = "twain:abc";
  source.source_name = "Flatbed \xC3\xA9";
  source.manufacturer = "Maker";
  source.product_family = "Family";
  source.product_name = "Product";
  source.protocol_major = 2;
  source.protocol_minor = -1;
  // openable true and status "online" are written although this test sets neither. protocol_minor
  // -1 stays signed.
  EXPECT_EQ(DumpJson(SourceToJson(source)),
            "{\"manufacturer\":\"Maker\",\"openable\":true,\"product_family\":\"Family\","
            "\"product_name\":\"Product\",\"protocol_major\":2,\"protocol_minor\":-1,"
            "\"source_id\":\"twain:abc\",\"source_name\":\"Flatbed \xC3\xA9\","
            "\"status\":\"online\"}");
}

TEST(RecordJsonTest, DefaultConstraintWritesFloatingPointZeros) {
  // Zero bounds print as 0.0, so min, max and quant are always floating numbers.
  EXPECT_EQ(DumpJson(CapabilityConstraintToJson(TwainCapabilityConstraint{})),
            R"({"max":0.0,"min":0.0,"quant":0.0,"type":"none","values":[]})");
}

TEST(RecordJsonTest, CapabilityWritesValueTextsAsJsonValues) {
  TwainCapabilityInfo capability;
  capability.cap = "ICAP_XRESOLUTION";
  // 0x1118 is 4376, and cap_id is written in decimal.
  capability.cap_id = 0x1118;
  capability.name = "x_resolution";
  capability.title = "x_resolution";
  capability.type = "fixed";
  // Value text goes through the same conversion as ValueTextToJson, so "300" is written as the
  // number 300.
  capability.value = "300";
  capability.constraint.type = "range";
  capability.constraint.min = 75;
  capability.constraint.max = 1200;
  capability.constraint.quant = 0.5;
  // Each text is converted on its own: quoted and bare A4 both become the string "A4", "" stays an
  // empty string, "null" becomes null and "[1,2]" becomes an array.
  capability.constraint.values = {"\"A4\"", "A4", "", "null", "[1,2]"};
  capability.readonly = true;
  capability.settable = false;
  capability.advanced = true;
  EXPECT_EQ(DumpJson(CapabilityToJson(capability)),
            R"({"advanced":true,"cap":"ICAP_XRESOLUTION","cap_id":4376,)"
            R"("constraint":{"max":1200.0,"min":75.0,"quant":0.5,"type":"range",)"
            R"("values":["A4","A4","",null,[1,2]]},)"
            R"("name":"x_resolution","readonly":true,"settable":false,)"
            R"("title":"x_resolution","type":"fixed","value":300})");
}

TEST(RecordJsonTest, CapabilityWithEmptyValueTextWritesAnEmptyString) {
  // Empty value text gives "". Default flags are settable true and readonly false. The 10 keys
  // match the full capability record above.
  const json written = CapabilityToJson(TwainCapabilityInfo{});
  EXPECT_EQ(written["value"], "");
  EXPECT_EQ(written["settable"], true);
  EXPECT_EQ(written["readonly"], false);
  EXPECT_EQ(written.size(), 10u);
}

TEST(RecordJsonTest, SetEntryAndSettingWriteValueNeverValueJson) {
  // Aggregate order is cap, name, status, message, value. Its value text "2" is written as the
  // number 2.
  const TwainCapabilitySetEntry entry{"ICAP_PIXELTYPE", "pixel_type", "applied", "ok", "2"};
  EXPECT_EQ(DumpJson(CapabilitySetEntryToJson(entry)),
            R"({"cap":"ICAP_PIXELTYPE","message":"ok","name":"pixel_type","status":"applied",)"
            R"("value":2})");
  // The value text "true" becomes a JSON boolean.
  const TwainCapabilitySetting setting{"", "duplex_enabled", "true"};
  EXPECT_EQ(DumpJson(CapabilitySettingToJson(setting)),
            R"({"cap":"","name":"duplex_enabled","value":true})");
}

TEST(RecordJsonTest, ProfileWritesItsSettingsAsSettingObjects) {
  TwainProfile profile;
  profile.profile_id = "twain-profile-4";
  profile.source_key = "maker|family|product";
  profile.name = "Office";
  // Settings are cap, name, value. "300" becomes a number, while "A4" is not JSON and stays a
  // string.
  profile.capabilities = {{"ICAP_XRESOLUTION", "", "300"}, {"", "paper", "A4"}};
  profile.created_at = "1700000000";
  profile.updated_at = "1700000001";
  EXPECT_EQ(DumpJson(ProfileToJson(profile)),
            R"({"capabilities":[{"cap":"ICAP_XRESOLUTION","name":"","value":300},)"
            R"({"cap":"","name":"paper","value":"A4"}],"created_at":"1700000000",)"
            R"("name":"Office","profile_id":"twain-profile-4",)"
            R"("source_key":"maker|family|product","updated_at":"1700000001"})");
}

TEST(RecordJsonTest, AssetWritesSizeAsFullUnsignedInteger) {
  // 5'000'000'000 does not fit in 32 bits, so this checks that size keeps its full 64-bit width.
  const TwainTaskAsset asset{"asset-twain-page-1", "twain_scan_page", "C:\\p.bmp", "image/bmp",
                             5'000'000'000ull};
  EXPECT_EQ(DumpJson(AssetToJson(asset)),
            R"({"asset_id":"asset-twain-page-1","content_type":"image/bmp",)"
            R"("kind":"twain_scan_page","path":"C:\\p.bmp","size":5000000000})");
  const TwainTaskAsset largest{"", "", "", "", 18446744073709551615ull};
  // The largest uint64 must stay an unsigned integer rather than becoming signed or a double.
  EXPECT_TRUE(AssetToJson(largest)["size"].is_number_unsigned());
  EXPECT_EQ(AssetToJson(largest)["size"].get<std::uint64_t>(), 18446744073709551615ull);
}

}  // namespace
}  // namespace editor::module::twain
