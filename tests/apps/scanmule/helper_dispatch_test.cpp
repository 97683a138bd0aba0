/*
 * Unit tests of DispatchHelperRequest, which reads a request object with id, method and params,
 * calls one TwainProvider slot, and builds a response of code, data, id and message. Each test
 * uses a StrictMock provider, which fails any call the test did not expect, so each case also
 * proves which slot a method reaches and that unknown methods reach none. The tests also fix how
 * params are read. ParseCapabilityValues, ParseProfileRequest and ParseScanRequest fall back to
 * defaults for missing or mistyped members, while some inputs raise json::type_error for the
 * caller. DumpJson writes responses with keys in alphabetical order.
 */
#include "apps/scanmule/helper_dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mock_twain_provider.h"
#include "module/twain/twain_json.h"

namespace editor::apps::scanmule {
namespace {

using module::twain::DumpJson;
using module::twain::TwainCancelScanRequest;
using module::twain::TwainCapabilityInfo;
using module::twain::TwainCapabilitySetEntry;
using module::twain::TwainCapabilitySetting;
using module::twain::TwainCloseRequest;
using module::twain::TwainCloseResult;
using module::twain::TwainGetCapabilitiesRequest;
using module::twain::TwainGetCapabilitiesResult;
using module::twain::TwainGetScanTaskRequest;
using module::twain::TwainListRequest;
using module::twain::TwainListResult;
using module::twain::TwainOpenRequest;
using module::twain::TwainOpenResult;
using module::twain::TwainProfile;
using module::twain::TwainProfileListResult;
using module::twain::TwainProfileRequest;
using module::twain::TwainProfileResult;
using module::twain::TwainScanRequest;
using module::twain::TwainScanResult;
using module::twain::TwainSetCapabilitiesRequest;
using module::twain::TwainSetCapabilitiesResult;
using module::twain::TwainSourceInfo;
using module::twain::TwainStatusResult;
using nlohmann::json;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SaveArg;
using ::testing::StrictMock;

// Wraps a method and its params in the request shape DispatchHelperRequest reads, with the fixed
// id "req-1" that responses must echo.
json Request(const std::string& method, const json& params) {
  return json{{"id", "req-1"}, {"method", method}, {"params", params}};
}

// Checks the shape every response shares: exactly four keys, with an integer code, object data,
// string id and string message. A failed ASSERT returns from this helper only, not from the
// calling test.
void ExpectFourKeys(const json& response) {
  ASSERT_TRUE(response.is_object());
  EXPECT_EQ(response.size(), 4u) << response.dump();
  EXPECT_TRUE(response["code"].is_number_integer());
  EXPECT_TRUE(response["data"].is_object());
  EXPECT_TRUE(response["id"].is_string());
  EXPECT_TRUE(response["message"].is_string());
}

// Stamps code 1713 and a message on a result. A response code of 1713 then shows that the
// provider's code was carried over rather than replaced.
template <typename Result>
Result Coded(Result result, const std::string& message) {
  result.code = 1713;
  result.message = message;
  return result;
}

// ---------------------------------------------------------------------------
// Each method reaches its own slot; the result's code, message and fields
// come back as the response.

struct MethodCase {
  std::string method;
  // Sets the single EXPECT_CALL for the method on a fresh mock; any other call then fails the
  // StrictMock.
  std::function<void(StrictMock<MockTwainProvider>&)> expect;
  // The expected data object as DumpJson writes it. Comparing strings checks key order and number
  // formatting as well as the values.
  std::string data;
};

TwainSourceInfo SourceWithId(const std::string& id) {
  TwainSourceInfo source;
  source.source_id = id;
  return source;
}

TwainProfile ProfileNamed(const std::string& name) {
  TwainProfile profile;
  profile.profile_id = "twain-profile-1";
  profile.name = name;
  // Settings hold cap, name and value_json; the JSON text "300" is written in the response as the
  // number 300, as kProfileData shows.
  profile.capabilities = {{"ICAP_XRESOLUTION", "", "300"}};
  return profile;
}

// Shared by scan, scan_get and scan_cancel. The task's other fields keep their defaults, which
// kScanData spells out, such as status queued and transfer_mechanism native.
TwainScanResult AcceptedScan() {
  TwainScanResult result;
  result.accepted = true;
  result.task_id = "twain-scan-1";
  result.task.task_id = "twain-scan-1";
  return Coded(result, "scan");
}

// A source with only source_id set, in the form the response writes it. Every other field shows
// its default, including status online and openable true.
constexpr const char* kSourceS1 =
    R"({"manufacturer":"","openable":true,"product_family":"","product_name":"",)"
    R"("protocol_major":0,"protocol_minor":0,"source_id":"s1","source_name":"","status":"online"})";

std::string WithSource(const std::string& before, const std::string& after) {
  return before + kSourceS1 + after;
}

// The form in which ProfileNamed("Office") appears in data: value_json "300" becomes 300, and
// unset fields are empty strings.
const std::string kProfileData =
    R"({"capabilities":[{"cap":"ICAP_XRESOLUTION","name":"","value":300}],"created_at":"",)"
    R"("name":"Office","profile_id":"twain-profile-1","source_key":"","updated_at":""})";

const std::string kScanData =
    R"({"accepted":true,"task":{"assets":[],"cancel_requested":false,"connection_id":"",)"
    R"("current_page":0,"error":"","export_type":"multi-page","last_page_path":"",)"
    R"("message":"queued","output_dir":"","output_format":"","output_path":"","output_paths":[],)"
    R"("output_type":"images","page_count":0,"phase":"queued","progress":0,"session_id":"",)"
    R"("started_at":"","status":"queued","task_id":"twain-scan-1",)"
    R"("transfer_mechanism":"native","ui_required":false,"updated_at":""},)"
    R"("task_id":"twain-scan-1"})";

// One case per helper method. The test asserts 13 cases, so a case cannot silently drop out of the
// list.
std::vector<MethodCase> MethodCases() {
  const std::string list_data = WithSource(R"({"generation":3,"sources":[)", "]}");
  const std::string open_data =
      WithSource(R"({"opened":true,"session_id":"twain-session-1","source":)", "}");
  const std::string profile_list_data = R"({"profiles":[)" + kProfileData + "]}";
  const std::string profile_save_data =
      R"({"applied":false,"deleted":false,"profile":)" + kProfileData + R"(,"saved":true})";
  const std::string profile_apply_data =
      R"({"applied":true,"deleted":false,"profile":)" + kProfileData +
      R"(,"results":[{"cap":"ICAP_XRESOLUTION","message":"ok","name":"ICAP_XRESOLUTION",)"
      R"("status":"applied","value":300}],"saved":false})";
  const std::string profile_delete_data =
      R"({"applied":false,"deleted":true,"profile":)" + kProfileData + R"(,"saved":false})";
  return {
      {"twain.status",
       [](auto& p) {
         TwainStatusResult r;
         r.available = true;
         r.platform = "windows";
         r.supported_platforms = {"windows"};
         r.dsm_loaded = true;
         r.dsm_path = "C:\\app\\TWAINDSM.dll";
         r.twain_version = "2.5.1";
         r.reason = "none";
         EXPECT_CALL(p, GetStatus()).WillOnce(Return(Coded(r, "status")));
       },
       R"({"available":true,"dsm_loaded":true,"dsm_path":"C:\\app\\TWAINDSM.dll",)"
       R"("platform":"windows","reason":"none","supported_platforms":["windows"],)"
       R"("twain_version":"2.5.1"})"},
      {"twain.list",
       [](auto& p) {
         TwainListResult r;
         r.generation = 3;
         r.sources = {SourceWithId("s1")};
         // helper_failed is set, but the expected data holds only generation and sources, so this
         // flag must not be written into data.
         r.helper_failed = true;
         EXPECT_CALL(p, ListSources(_)).WillOnce(Return(Coded(r, "list")));
       },
       list_data},
      {"twain.open",
       [](auto& p) {
         TwainOpenResult r;
         r.opened = true;
         r.session_id = "twain-session-1";
         r.source = SourceWithId("s1");
         EXPECT_CALL(p, OpenSource(_)).WillOnce(Return(Coded(r, "open")));
       },
       open_data},
      {"twain.close",
       [](auto& p) {
         TwainCloseResult r;
         r.was_opened = true;
         // closed stays at its default false and is still written into data.
         EXPECT_CALL(p, CloseSource(_)).WillOnce(Return(Coded(r, "close")));
       },
       R"({"closed":false,"was_opened":true})"},
      {"twain.get_capabilities",
       [](auto& p) {
         TwainGetCapabilitiesResult r;
         TwainCapabilityInfo capability;
         capability.cap = "ICAP_XFERMECH";
         capability.cap_id = 259;
         // The value "0" is written as the number 0, and the constraint block appears with its
         // empty defaults.
         capability.value = "0";
         r.capabilities = {capability};
         EXPECT_CALL(p, GetCapabilities(_)).WillOnce(Return(Coded(r, "get")));
       },
       R"({"capabilities":[{"advanced":false,"cap":"ICAP_XFERMECH","cap_id":259,)"
       R"("constraint":{"max":0.0,"min":0.0,"quant":0.0,"type":"none","values":[]},"name":"",)"
       R"("readonly":false,"settable":true,"title":"","type":"","value":0}]})"},
      {"twain.set_capabilities",
       [](auto& p) {
         TwainSetCapabilitiesResult r;
         r.requires_reload = true;
         // Entry fields in the order cap, name, status, message and value, matching the data keys.
         // The empty value is written as "", and applied appears as false although it was never
         // set.
         r.results = {TwainCapabilitySetEntry{"ICAP_XRESOLUTION", "x_resolution", "invalid",
                                              "bad value", ""}};
         EXPECT_CALL(p, SetCapabilities(_)).WillOnce(Return(Coded(r, "set")));
       },
       R"({"applied":false,"requires_reload":true,"results":[{"cap":"ICAP_XRESOLUTION",)"
       R"("message":"bad value","name":"x_resolution","status":"invalid","value":""}]})"},
      {"twain.profile_list",
       [](auto& p) {
         TwainProfileListResult r;
         r.profiles = {ProfileNamed("Office")};
         EXPECT_CALL(p, ListProfiles(_)).WillOnce(Return(Coded(r, "profiles")));
       },
       profile_list_data},
      {"twain.profile_save",
       [](auto& p) {
         TwainProfileResult r;
         r.saved = true;
         r.profile = ProfileNamed("Office");
         EXPECT_CALL(p, SaveProfile(_)).WillOnce(Return(Coded(r, "save")));
       },
       profile_save_data},
      {"twain.profile_apply",
       [](auto& p) {
         TwainProfileResult r;
         r.applied = true;
         r.profile = ProfileNamed("Office");
         // Here the value "300" is written as the number 300, unlike the empty value in the
         // set_capabilities case.
         r.results = {TwainCapabilitySetEntry{"ICAP_XRESOLUTION", "ICAP_XRESOLUTION", "applied",
                                              "ok", "300"}};
         EXPECT_CALL(p, ApplyProfile(_)).WillOnce(Return(Coded(r, "apply")));
       },
       profile_apply_data},
      {"twain.profile_delete",
       [](auto& p) {
         TwainProfileResult r;
         r.deleted = true;
         r.profile = ProfileNamed("Office");
         EXPECT_CALL(p, DeleteProfile(_)).WillOnce(Return(Coded(r, "delete")));
       },
       profile_delete_data},
      {"twain.scan",
       [](auto& p) { EXPECT_CALL(p, StartScan(_)).WillOnce(Return(AcceptedScan())); },
       kScanData},
      {"twain.scan_get",
       [](auto& p) { EXPECT_CALL(p, GetScanTask(_)).WillOnce(Return(AcceptedScan())); },
       kScanData},
      {"twain.scan_cancel",
       [](auto& p) { EXPECT_CALL(p, CancelScan(_)).WillOnce(Return(AcceptedScan())); },
       kScanData},
  };
}

TEST(DispatchHelperRequestTest, EachMethodCallsItsSlotAndWritesItsDataKeys) {
  const std::vector<MethodCase> cases = MethodCases();
  ASSERT_EQ(cases.size(), 13u);
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.method);
    StrictMock<MockTwainProvider> provider;
    c.expect(provider);
    // The params are an empty object, so each slot receives a request with default fields.
    const json response = DispatchHelperRequest(provider, Request(c.method, json::object()));
    ExpectFourKeys(response);
    EXPECT_EQ(response["code"], 1713);
    EXPECT_EQ(response["id"], "req-1");
    EXPECT_EQ(DumpJson(response["data"]), c.data);
  }
}

// With no code or message set on the result, the response carries code 0 and message "ok". The
// whole line is one object with its four keys in alphabetical order.
TEST(DispatchHelperRequestTest, ResponseLineHasItsKeysInOrder) {
  StrictMock<MockTwainProvider> provider;
  TwainCloseResult closed;
  closed.closed = true;
  closed.was_opened = true;
  EXPECT_CALL(provider, CloseSource(_)).WillOnce(Return(closed));
  EXPECT_EQ(DumpJson(DispatchHelperRequest(provider, Request("twain.close", json::object()))),
            R"({"code":0,"data":{"closed":true,"was_opened":true},"id":"req-1","message":"ok"})");
}

// Failing results are not trimmed. A default list still writes generation 0 and an empty sources
// array, and a not-found scan still writes the full task with its default values.
TEST(DispatchHelperRequestTest, FailedResultStillWritesEveryDataKeyWithDefaults) {
  StrictMock<MockTwainProvider> provider;
  EXPECT_CALL(provider, ListSources(_))
      .WillOnce(Return(Coded(TwainListResult{}, "TWAIN provider operation timed out after 30000 ms")));
  TwainScanResult not_found;
  not_found.code = 1714;
  not_found.message = "TWAIN scan task not found";
  EXPECT_CALL(provider, GetScanTask(_)).WillOnce(Return(not_found));

  const json list = DispatchHelperRequest(provider, Request("twain.list", json::object()));
  EXPECT_EQ(list["message"], "TWAIN provider operation timed out after 30000 ms");
  EXPECT_EQ(DumpJson(list["data"]), R"({"generation":0,"sources":[]})");

  const json scan = DispatchHelperRequest(provider, Request("twain.scan_get", json::object()));
  EXPECT_EQ(scan["code"], 1714);
  EXPECT_EQ(scan["data"]["accepted"], false);
  EXPECT_EQ(scan["data"]["task_id"], "");
  EXPECT_EQ(scan["data"]["task"]["status"], "queued");
}

// Invalid UTF-8 in provider strings must not break the output: the dump stays a single line that
// parses back, and the valid start of source_name survives.
TEST(DispatchHelperRequestTest, InvalidUtf8FromTheProviderStillGivesOneValidLine) {
  StrictMock<MockTwainProvider> provider;
  TwainListResult result;
  TwainSourceInfo source = SourceWithId("s1");
  source.source_name = "Scanner \xC4\xFF\xFE";
  result.sources = {source};
  result.message = "ok \x81";
  EXPECT_CALL(provider, ListSources(_)).WillOnce(Return(result));

  const std::string line =
      DumpJson(DispatchHelperRequest(provider, Request("twain.list", json::object())));
  // A single line means no raw newline character anywhere in the dump.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  json reparsed;
  ASSERT_TRUE(module::twain::TryParseJson(line, &reparsed, nullptr)) << line;
  EXPECT_EQ(reparsed["data"]["sources"][0]["source_name"].get<std::string>().rfind("Scanner ", 0),
            0u);
  EXPECT_NE(reparsed["message"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Unknown methods and requests that raise for the pipe loop

TEST(DispatchHelperRequestTest, UnknownMethodsAnswer1002WithoutCallingTheProvider) {
  // Method matching is exact and case-sensitive. Upper case, a trailing space, an unlisted name,
  // an empty or non-string method and a missing method all answer 1002 with empty data. The last
  // request shows that params are not read for an unknown method.
  const std::vector<json> requests = {
      json{{"id", "a"}, {"method", "TWAIN.STATUS"}},
      json{{"id", "a"}, {"method", "twain.status "}},
      json{{"id", "a"}, {"method", "twain.watch"}},
      json{{"id", "a"}, {"method", ""}},
      json{{"id", "a"}, {"method", 5}},
      json{{"id", "a"}, {"method", nullptr}},
      json{{"id", "a"}},
      json{{"id", "a"}, {"method", "twain.unknown"}, {"params", json::array({1})}},
  };
  for (const json& request : requests) {
    StrictMock<MockTwainProvider> provider;
    EXPECT_EQ(DumpJson(DispatchHelperRequest(provider, request)),
              R"({"code":1002,"data":{},"id":"a","message":"unknown helper method"})")
        << request.dump();
  }
}

// A non-string id does not stop the request: the method still runs and the response id is empty.
TEST(DispatchHelperRequestTest, IdThatIsNotAStringIsAnsweredEmpty) {
  for (const json& id : {json(7), json(nullptr), json::array({"x"}), json(true)}) {
    StrictMock<MockTwainProvider> provider;
    EXPECT_CALL(provider, GetStatus()).WillOnce(Return(TwainStatusResult{}));
    EXPECT_EQ(DispatchHelperRequest(provider, json{{"id", id}, {"method", "twain.status"}})["id"],
              "");
  }
}

// A request that is not an object throws from json::value() before any method is chosen, and the
// exception is left to the caller.
TEST(DispatchHelperRequestTest, RequestThatIsNotAnObjectRaisesTypeError) {
  const std::vector<std::string> lines = {"[1,2]", "\"twain.status\"", "5", "true", "null"};
  for (const std::string& line : lines) {
    StrictMock<MockTwainProvider> provider;
    try {
      DispatchHelperRequest(provider, json::parse(line));
      ADD_FAILURE() << "no exception for " << line;
    } catch (const json::type_error& error) {
      // Only the start of the library's message is matched, because the rest names the value's
      // type.
      EXPECT_THAT(error.what(), ::testing::HasSubstr("cannot use value() with ")) << line;
    }
  }
}

// These six methods throw type_error when params are not an object; the StrictMock shows that no
// provider call happens first.
TEST(DispatchHelperRequestTest, ParamsThatIsNotAnObjectRaisesOnlyForStrictMethods) {
  const std::vector<std::string> strict = {"twain.set_capabilities", "twain.profile_list",
                                           "twain.profile_save",     "twain.profile_apply",
                                           "twain.profile_delete",   "twain.scan"};
  for (const json& params : {json::array({1}), json("text"), json(nullptr), json(3)}) {
    for (const std::string& method : strict) {
      StrictMock<MockTwainProvider> provider;
      try {
        DispatchHelperRequest(provider, Request(method, params));
        ADD_FAILURE() << "no exception for " << method << " " << params.dump();
      } catch (const json::type_error& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("cannot use value() with "));
      }
    }
  }
}

// The other methods treat non-object params as empty. Each field then takes its default: refresh
// true, strings empty, verify_online false.
TEST(DispatchHelperRequestTest, ParamsThatIsNotAnObjectGivesDefaultsElsewhere) {
  StrictMock<MockTwainProvider> provider;
  TwainListRequest list;
  TwainCloseRequest close;
  TwainOpenRequest open;
  TwainGetScanTaskRequest get;
  EXPECT_CALL(provider, ListSources(_)).WillOnce(DoAll(SaveArg<0>(&list), Return(TwainListResult{})));
  EXPECT_CALL(provider, CloseSource(_))
      .WillOnce(DoAll(SaveArg<0>(&close), Return(TwainCloseResult{})));
  EXPECT_CALL(provider, OpenSource(_)).WillOnce(DoAll(SaveArg<0>(&open), Return(TwainOpenResult{})));
  EXPECT_CALL(provider, GetScanTask(_))
      .WillOnce(DoAll(SaveArg<0>(&get), Return(TwainScanResult{})));
  EXPECT_CALL(provider, GetStatus()).WillOnce(Return(TwainStatusResult{}));

  DispatchHelperRequest(provider, Request("twain.list", json::array({1})));
  DispatchHelperRequest(provider, Request("twain.close", json::array({1})));
  DispatchHelperRequest(provider, Request("twain.open", "twain-src"));
  DispatchHelperRequest(provider, Request("twain.scan_get", nullptr));
  DispatchHelperRequest(provider, Request("twain.status", 5));
  EXPECT_TRUE(list.refresh);
  EXPECT_EQ(close.session_id, "");
  EXPECT_EQ(open.source_id, "");
  EXPECT_FALSE(open.verify_online);
  EXPECT_EQ(get.task_id, "");
}

// ---------------------------------------------------------------------------
// Parameters of the simple methods

TEST(DispatchHelperRequestTest, ListReadsRefreshAsABooleanDefaultingToTrue) {
  struct Case {
    json request;
    bool refresh;
  };
  const std::vector<Case> cases = {
      {json{{"method", "twain.list"}}, true},
      {Request("twain.list", json{{"refresh", false}}), false},
      {Request("twain.list", json{{"refresh", true}}), true},
      {Request("twain.list", json{{"refresh", "false"}}), true},
      {Request("twain.list", json{{"refresh", 0}}), true},
  };
  for (const Case& c : cases) {
    StrictMock<MockTwainProvider> provider;
    TwainListRequest seen;
    // seen starts as the opposite of the expected value, so the check passes only if the saved
    // argument actually overwrote it.
    seen.refresh = !c.refresh;
    EXPECT_CALL(provider, ListSources(_))
        .WillOnce(DoAll(SaveArg<0>(&seen), Return(TwainListResult{})));
    DispatchHelperRequest(provider, c.request);
    EXPECT_EQ(seen.refresh, c.refresh) << c.request.dump();
  }
}

TEST(DispatchHelperRequestTest, SimpleMethodsReadTheirStringAndBoolParams) {
  StrictMock<MockTwainProvider> provider;
  TwainOpenRequest open;
  TwainCloseRequest close;
  TwainGetCapabilitiesRequest get_caps;
  TwainGetScanTaskRequest get_task;
  TwainCancelScanRequest cancel;
  EXPECT_CALL(provider, OpenSource(_)).WillOnce(DoAll(SaveArg<0>(&open), Return(TwainOpenResult{})));
  EXPECT_CALL(provider, CloseSource(_))
      .WillOnce(DoAll(SaveArg<0>(&close), Return(TwainCloseResult{})));
  EXPECT_CALL(provider, GetCapabilities(_))
      .WillOnce(DoAll(SaveArg<0>(&get_caps), Return(TwainGetCapabilitiesResult{})));
  EXPECT_CALL(provider, GetScanTask(_))
      .WillOnce(DoAll(SaveArg<0>(&get_task), Return(TwainScanResult{})));
  EXPECT_CALL(provider, CancelScan(_))
      .WillOnce(DoAll(SaveArg<0>(&cancel), Return(TwainScanResult{})));

  // The non-ASCII bytes in source_id must reach the provider unchanged.
  DispatchHelperRequest(provider, Request("twain.open", json{{"source_id", "twain:\xC3\xA9"},
                                                             {"verify_online", true}}));
  DispatchHelperRequest(provider, Request("twain.close", json{{"session_id", "twain-session-2"}}));
  DispatchHelperRequest(provider,
                        Request("twain.get_capabilities", json{{"session_id", "twain-session-3"}}));
  DispatchHelperRequest(provider, Request("twain.scan_get", json{{"task_id", "twain-scan-4"}}));
  DispatchHelperRequest(provider, Request("twain.scan_cancel", json{{"task_id", "twain-scan-5"}}));

  EXPECT_EQ(open.source_id, "twain:\xC3\xA9");
  EXPECT_TRUE(open.verify_online);
  EXPECT_EQ(close.session_id, "twain-session-2");
  EXPECT_EQ(get_caps.session_id, "twain-session-3");
  EXPECT_EQ(get_task.task_id, "twain-scan-4");
  EXPECT_EQ(cancel.task_id, "twain-scan-5");
}

// A mistyped value takes the default instead of being converted: 12 does not become "12", and
// "yes" does not become true. The sentinel shows that source_id is overwritten with "".
TEST(DispatchHelperRequestTest, MistypedSimpleParamsTakeTheirDefaults) {
  StrictMock<MockTwainProvider> provider;
  TwainOpenRequest open;
  open.source_id = "sentinel";
  EXPECT_CALL(provider, OpenSource(_)).WillOnce(DoAll(SaveArg<0>(&open), Return(TwainOpenResult{})));
  DispatchHelperRequest(provider,
                        Request("twain.open", json{{"source_id", 12}, {"verify_online", "yes"}}));
  EXPECT_EQ(open.source_id, "");
  EXPECT_FALSE(open.verify_online);
}

// ---------------------------------------------------------------------------
// Capability lists

void ExpectSettings(const std::vector<TwainCapabilitySetting>& actual,
                    const std::vector<TwainCapabilitySetting>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].cap, expected[i].cap) << i;
    EXPECT_EQ(actual[i].name, expected[i].name) << i;
    EXPECT_EQ(actual[i].value_json, expected[i].value_json) << i;
  }
}

// Entries that are not objects (5, "text", null, [1]) are skipped. value wins over value_json when
// both are present. Object values are dumped with sorted keys, so {"z":1,"b":[...]} becomes
// {"b":[...],"z":1}. A missing value gives "", while an explicit null gives "null". A non-string
// cap or name becomes empty, and {} still yields an all-empty entry.
TEST(ParseCapabilityValuesTest, ReadsObjectsAndSkipsEverythingElse) {
  const json list = json::parse(
      R"([{"cap":"ICAP_XRESOLUTION","value":300},{"name":"duplex_enabled","value_json":true},)"
      R"(5,{"cap":"ICAP_PIXELTYPE"},"text",null,[1],)"
      R"({"cap":"a","value":{"z":1,"b":[1.5,"x"]},"value_json":"ignored"},)"
      R"({"name":"n","value_json":"A4"},{"cap":7,"name":null,"value":null},{}])");
  ExpectSettings(ParseCapabilityValues(list),
                 {{"ICAP_XRESOLUTION", "", "300"},
                  {"", "duplex_enabled", "true"},
                  {"ICAP_PIXELTYPE", "", ""},
                  {"a", "", R"({"b":[1.5,"x"],"z":1})"},
                  {"", "n", R"("A4")"},
                  {"", "", "null"},
                  {"", "", ""}});
}

// Only an array is read as a list; a single setting object is not wrapped into one.
TEST(ParseCapabilityValuesTest, AnythingButAnArrayIsAnEmptyList) {
  for (const char* text : {"{}", "null", "\"caps\"", "3", R"({"cap":"ICAP_XRESOLUTION"})"}) {
    EXPECT_TRUE(ParseCapabilityValues(json::parse(text)).empty()) << text;
  }
}

// The same seen is reused for both calls, so the second call must overwrite the first call's
// session id and settings. The entry 7 is dropped, and a string in place of the list gives no
// settings.
TEST(DispatchHelperRequestTest, SetCapabilitiesReadsSessionAndSettings) {
  StrictMock<MockTwainProvider> provider;
  TwainSetCapabilitiesRequest seen;
  EXPECT_CALL(provider, SetCapabilities(_))
      .Times(2)
      .WillRepeatedly(DoAll(SaveArg<0>(&seen), Return(TwainSetCapabilitiesResult{})));

  DispatchHelperRequest(
      provider, Request("twain.set_capabilities",
                        json::parse(R"({"session_id":"twain-session-1","capabilities":)"
                                    R"([{"cap":"ICAP_XRESOLUTION","value":300},7]})")));
  EXPECT_EQ(seen.session_id, "twain-session-1");
  ExpectSettings(seen.capabilities, {{"ICAP_XRESOLUTION", "", "300"}});

  DispatchHelperRequest(provider,
                        Request("twain.set_capabilities", json{{"capabilities", "not a list"}}));
  EXPECT_EQ(seen.session_id, "");
  EXPECT_TRUE(seen.capabilities.empty());
}

// ---------------------------------------------------------------------------
// Profile requests

TEST(DispatchHelperRequestTest, ProfileMethodsReadEveryProfileField) {
  // All four profile methods must fill every field of the request from the same params, including
  // the capability list.
  const json params = json::parse(
      R"({"session_id":"twain-session-1","source_id":"twain:1","source_key":"key",)"
      R"("profile_id":"twain-profile-9","name":"Office","capabilities":[{"cap":"ICAP_XRESOLUTION","value":200}]})");
  const std::vector<std::string> methods = {"twain.profile_list", "twain.profile_save",
                                            "twain.profile_apply", "twain.profile_delete"};
  for (const std::string& method : methods) {
    SCOPED_TRACE(method);
    StrictMock<MockTwainProvider> provider;
    TwainProfileRequest seen;
    if (method == "twain.profile_list") {
      EXPECT_CALL(provider, ListProfiles(_))
          .WillOnce(DoAll(SaveArg<0>(&seen), Return(TwainProfileListResult{})));
    } else if (method == "twain.profile_save") {
      EXPECT_CALL(provider, SaveProfile(_))
          .WillOnce(DoAll(SaveArg<0>(&seen), Return(TwainProfileResult{})));
    } else if (method == "twain.profile_apply") {
      EXPECT_CALL(provider, ApplyProfile(_))
          .WillOnce(DoAll(SaveArg<0>(&seen), Return(TwainProfileResult{})));
    } else {
      EXPECT_CALL(provider, DeleteProfile(_))
          .WillOnce(DoAll(SaveArg<0>(&seen), Return(TwainProfileResult{})));
    }
    DispatchHelperRequest(provider, Request(method, params));
    EXPECT_EQ(seen.session_id, "twain-session-1");
    EXPECT_EQ(seen.source_id, "twain:1");
    EXPECT_EQ(seen.source_key, "key");
    EXPECT_EQ(seen.profile_id, "twain-profile-9");
    EXPECT_EQ(seen.name, "Office");
    ExpectSettings(seen.capabilities, {{"ICAP_XRESOLUTION", "", "200"}});
  }
}

// A number session_id, a null name and an object in place of the capabilities list all become
// empty instead of throwing.
TEST(ParseProfileRequestTest, MissingOrMistypedMembersAreEmpty) {
  const TwainProfileRequest request = ParseProfileRequest(
      json::parse(R"({"session_id":1,"name":null,"capabilities":{"cap":"x"}})"));
  EXPECT_EQ(request.session_id, "");
  EXPECT_EQ(request.source_id, "");
  EXPECT_EQ(request.source_key, "");
  EXPECT_EQ(request.profile_id, "");
  EXPECT_EQ(request.name, "");
  EXPECT_TRUE(request.capabilities.empty());
}

// ---------------------------------------------------------------------------
// Scan requests

HWND HandleOf(std::uint64_t value) {
  // Builds the HWND that a parsed ui_parent_handle should equal, going through uintptr_t; on a
  // 32-bit build the upper bits of the value are dropped.
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}

TEST(DispatchHelperRequestTest, ScanWithoutParamsSendsTheDefaults) {
  StrictMock<MockTwainProvider> provider;
  TwainScanRequest seen;
  // The sentinel shows that transfer_mechanism is set to its default "native" rather than left
  // untouched when params are missing.
  seen.transfer_mechanism = "sentinel";
  EXPECT_CALL(provider, StartScan(_)).WillOnce(DoAll(SaveArg<0>(&seen), Return(TwainScanResult{})));
  DispatchHelperRequest(provider, json{{"id", "x"}, {"method", "twain.scan"}});
  EXPECT_EQ(seen.connection_id, "");
  EXPECT_EQ(seen.session_id, "");
  EXPECT_FALSE(seen.show_ui);
  EXPECT_FALSE(seen.allow_vendor_ui_fallback);
  EXPECT_EQ(seen.ui_parent_handle, nullptr);
  EXPECT_EQ(seen.transfer_mechanism, "native");
  EXPECT_EQ(seen.output_type, "images");
  EXPECT_EQ(seen.output_format, "");
  EXPECT_EQ(seen.output_path, "");
  EXPECT_EQ(seen.output_dir, "");
  EXPECT_EQ(seen.export_type, "multi-page");
  EXPECT_TRUE(seen.capabilities.empty());
}

TEST(ParseScanRequestTest, ReadsEveryField) {
  const TwainScanRequest request = ParseScanRequest(json::parse(
      R"({"connection_id":"conn","session_id":"twain-session-1","show_ui":true,)"
      R"("allow_vendor_ui_fallback":true,"ui_parent_handle":4660,"transfer_mechanism":"memory",)"
      R"("output_type":"pdf","output_format":"png","output_path":"C:\\out\\a.png",)"
      R"("output_dir":"C:\\out","export_type":"single-page",)"
      R"("capabilities":[{"cap":"ICAP_PIXELTYPE","value":2}]})"));
  EXPECT_EQ(request.connection_id, "conn");
  EXPECT_EQ(request.session_id, "twain-session-1");
  EXPECT_TRUE(request.show_ui);
  EXPECT_TRUE(request.allow_vendor_ui_fallback);
  EXPECT_EQ(request.ui_parent_handle, HandleOf(4660));
  EXPECT_EQ(request.transfer_mechanism, "memory");
  EXPECT_EQ(request.output_type, "pdf");
  EXPECT_EQ(request.output_format, "png");
  EXPECT_EQ(request.output_path, "C:\\out\\a.png");
  EXPECT_EQ(request.output_dir, "C:\\out");
  EXPECT_EQ(request.export_type, "single-page");
  ExpectSettings(request.capabilities, {{"ICAP_PIXELTYPE", "", "2"}});
}

TEST(ParseScanRequestTest, UiParentHandleTakesAnyNumber) {
  struct Case {
    const char* params;
    std::uint64_t handle;
  };
  // Any number is accepted. Fractions are cut toward zero (1.9 gives 1), negatives wrap to the
  // 64-bit maximum (-1, and -1.5 through -1), and values far out of range (1e300 and -1e300) give
  // 0.
  const std::vector<Case> cases = {
      {R"({})", 0},
      {R"({"ui_parent_handle":0})", 0},
      {R"({"ui_parent_handle":1.9})", 1},
      {R"({"ui_parent_handle":-1})", 0xFFFFFFFFFFFFFFFFull},
      {R"({"ui_parent_handle":-1.5})", 0xFFFFFFFFFFFFFFFFull},
      {R"({"ui_parent_handle":18446744073709551615})", 0xFFFFFFFFFFFFFFFFull},
      {R"({"ui_parent_handle":1e300})", 0},
      {R"({"ui_parent_handle":-1e300})", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseScanRequest(json::parse(c.params)).ui_parent_handle, HandleOf(c.handle))
        << c.params;
  }
}

TEST(ParseScanRequestTest, UiParentHandleOfAnotherKindRaises) {
  // Strings, booleans, null, arrays and objects throw type_error here, unlike the mistyped string
  // and bool params elsewhere, which take their defaults.
  for (const char* value : {R"("123")", "true", "null", "[]", "{}"}) {
    const json params = json::parse(std::string(R"({"ui_parent_handle":)") + value + "}");
    try {
      ParseScanRequest(params);
      ADD_FAILURE() << "no exception for " << value;
    } catch (const json::type_error& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr("type must be number, but is ")) << value;
    }
  }
}

}  // namespace
}  // namespace editor::apps::scanmule
