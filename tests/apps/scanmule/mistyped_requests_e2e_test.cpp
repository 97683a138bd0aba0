// Requests whose members are of the wrong JSON kind, for all thirteen
// methods, against the helper program with an open session of the virtual
// DSM. Three shapes are dispatch errors, answered 1902 with the JSON
// library's text: a line that is JSON but not an object, params that is not
// an object for the methods that read capability lists or scan settings,
// and a "ui_parent_handle" that is not a number. Every other member of the
// wrong kind counts as absent, and no other request reaches a JSON error.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper_e2e_support.h"

namespace editor::apps::scanmule::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kSession = "twain-session-1";

struct Method {
  std::string name;
  json params;  // well formed; each member in turn gets the wrong kind
  bool strict_params;
};

// Every parameter each method reads, with a value of the right kind.
std::vector<Method> Methods() {
  const json capabilities = json::array({{{"cap", "ICAP_XRESOLUTION"}, {"name", "x"}, {"value", 150}}});
  const json profile = {{"session_id", kSession}, {"source_id", "twain:Camera:1"},
                        {"source_key", "k"},      {"profile_id", "p"},
                        {"name", "n"},            {"capabilities", capabilities}};
  return {
      {"twain.status", json::object(), false},
      {"twain.list", {{"refresh", false}}, false},
      {"twain.open", {{"source_id", "twain:Camera:1"}, {"verify_online", false}}, false},
      {"twain.close", {{"session_id", "twain-session-9"}}, false},
      {"twain.get_capabilities", {{"session_id", kSession}}, false},
      {"twain.set_capabilities", {{"session_id", kSession}, {"capabilities", capabilities}}, true},
      {"twain.profile_list", profile, true},
      {"twain.profile_save", profile, true},
      {"twain.profile_apply", profile, true},
      {"twain.profile_delete", profile, true},
      {"twain.scan",
       {{"connection_id", "c"}, {"session_id", kSession}, {"show_ui", false},
        {"allow_vendor_ui_fallback", false}, {"ui_parent_handle", 0},
        {"transfer_mechanism", "native"}, {"output_type", "images"}, {"output_format", "bmp"},
        {"output_path", ""}, {"output_dir", ""}, {"export_type", "multi-page"},
        {"capabilities", capabilities}},
       true},
      {"twain.scan_get", {{"task_id", "twain-scan-1"}}, false},
      {"twain.scan_cancel", {{"task_id", "twain-scan-1"}}, false},
  };
}

// Values of every JSON kind but the one `right` has.
std::vector<json> WrongKinds(const json& right) {
  std::vector<json> wrong;
  for (const json& value : {json(7), json(-1.5), json(true), json(nullptr), json::array({1}),
                            json{{"a", 1}}, json("x")}) {
    const bool same_kind = value.is_number() ? right.is_number() : value.type() == right.type();
    if (!same_kind) wrong.push_back(value);
  }
  return wrong;
}

class MistypedRequestsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    json camera = ScenarioSource("Camera", 1);
    camera["pages"] = {{{"width", 8}, {"height", 8}, {"bit_depth", 24}}};
    folder_.SetScenario({{"sources", {camera}}});
    helper_ = folder_.Start();
    ASSERT_NE(helper_, nullptr);
    ASSERT_EQ(Request(*helper_, "twain.open", {{"source_id", "twain:Camera:1"}})["code"], 0);
  }

  // The answer to one line: one object with the four keys and the id.
  json Answer(const json& line, const std::string& id) {
    const std::optional<std::string> text = helper_->Request(line.dump());
    EXPECT_TRUE(text.has_value()) << line.dump();
    const json answer = json::parse(text.value_or(""), nullptr, false);
    EXPECT_TRUE(answer.is_object()) << line.dump();
    if (!answer.is_object()) return json::object();
    EXPECT_EQ(answer.size(), 4u) << *text;
    EXPECT_EQ(answer.value("id", json()), id) << line.dump();
    return answer;
  }

  void ExpectNoJsonError(const json& line, const std::string& id) {
    const json answer = Answer(line, id);
    EXPECT_THAT(answer.value("message", ""), Not(HasSubstr("json.exception"))) << line.dump();
    EXPECT_NE(answer.value("code", 0), 1902) << line.dump() << " -> " << answer.dump();
  }

  void ExpectDispatchError(const json& line, const std::string& id, const std::string& text) {
    const json answer = Answer(line, id);
    EXPECT_EQ(answer.value("code", 0), 1902) << line.dump();
    EXPECT_THAT(answer.value("message", ""), StartsWith("[json.exception.type_error."))
        << line.dump();
    EXPECT_THAT(answer.value("message", ""), HasSubstr(text)) << line.dump();
    EXPECT_EQ(answer.value("data", json()), json::object()) << line.dump();
  }

  ProgramFolder folder_{"scanmule_mistyped"};
  std::unique_ptr<tools::test_host::HelperSession> helper_;
};

TEST_F(MistypedRequestsEndToEnd, EveryParameterOfTheWrongKindIsReadAsAbsent) {
  for (const Method& method : Methods()) {
    for (const auto& [key, right] : method.params.items()) {
      for (const json& wrong : WrongKinds(right)) {
        json params = method.params;
        params[key] = wrong;
        const json line = {{"id", "m"}, {"method", method.name}, {"params", params}};
        if (key == "ui_parent_handle" && !wrong.is_number()) {
          ExpectDispatchError(line, "m", "type must be number, but is ");
        } else {
          ExpectNoJsonError(line, "m");
        }
      }
    }
  }
}

TEST_F(MistypedRequestsEndToEnd, CapabilityFieldsOfTheWrongKindAreReadAsAbsent) {
  const json setting = {{"cap", "ICAP_XRESOLUTION"}, {"name", "x"}, {"value_json", 150}};
  for (const std::string method :
       {"twain.set_capabilities", "twain.profile_save", "twain.scan"}) {
    for (const auto& [key, right] : setting.items()) {
      for (const json& wrong : WrongKinds(right)) {
        json element = setting;
        element[key] = wrong;
        for (const json& capabilities :
             {json::array({element}), json::array({wrong}), json(wrong)}) {
          const json line = {{"id", "c"},
                             {"method", method},
                             {"params", {{"session_id", kSession}, {"capabilities", capabilities}}}};
          ExpectNoJsonError(line, "c");
        }
      }
    }
  }
}

TEST_F(MistypedRequestsEndToEnd, IdMethodAndParamsOfTheWrongKind) {
  for (const Method& method : Methods()) {
    for (const json& id : WrongKinds(json("x"))) {
      ExpectNoJsonError({{"id", id}, {"method", method.name}, {"params", method.params}}, "");
    }
    for (const json& params : WrongKinds(json::object())) {
      const json line = {{"id", "p"}, {"method", method.name}, {"params", params}};
      if (method.strict_params) {
        ExpectDispatchError(line, "p", "cannot use value() with ");
      } else {
        ExpectNoJsonError(line, "p");
      }
    }
  }
  for (const json& name : WrongKinds(json("x"))) {
    const json answer = Answer({{"id", "n"}, {"method", name}, {"params", json::object()}}, "n");
    EXPECT_EQ(answer.value("code", 0), 1002) << name.dump();
    EXPECT_EQ(answer.value("message", ""), "unknown helper method") << name.dump();
  }
  for (const json& line : WrongKinds(json::object())) {
    ExpectDispatchError(line, "", "cannot use value() with ");
  }
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
