/*
 * Loads the fake helper's script from the JSON file named by the FAKE_HELPER_SCRIPT environment
 * variable into a Script. LoadScript reads that path, parses the whole file, and picks the section
 * under "profiles" that matches the DSM profile if there is one. ReadStep turns each step object
 * into a Step. When the variable is unset, the script is left as passed in and the load succeeds.
 * Read and parse failures become an error text and false.
 */
#include "fake_script.h"

#include <windows.h>

#include <fstream>
#include <sstream>

namespace editor::tools::fake_helper {
namespace {

using nlohmann::json;

// Missing keys keep the Step's defaults. A key of the wrong JSON type makes value() or get()
// throw, and LoadScript catches that as a std::exception.
Step ReadStep(const json& value) {
  Step step;
  if (!value.is_object()) {
    throw std::runtime_error("a step must be an object: " + value.dump());
  }
  step.delay_ms = value.value("delay_ms", 0);
  step.await_next_request = value.value("await_next_request", false);
  step.intruder = value.value("intruder", false);
  step.hold_pipe = value.value("hold_pipe", false);
  step.stream_ms = value.value("stream_ms", 0);
  // The default is given as int64_t so that value() returns that type rather than int.
  step.fill_bytes = value.value("fill_bytes", std::int64_t{0});
  if (value.contains("raw")) step.raw = value.at("raw").get<std::string>();
  if (value.contains("reply")) step.reply = value.at("reply");
  step.pause_after = value.value("pause_after", std::size_t{0});
  step.pause_until = value.value("pause_until", std::string());
  // "exit" stays unset when absent, which AnswersByDefault tells apart from an explicit exit code
  // of 0.
  if (value.contains("exit")) step.exit_code = value.at("exit").get<int>();
  step.hang = value.value("hang", false);
  return step;
}

std::wstring ScriptPathFromEnvironment() {
  // With a null buffer the call returns the size needed, counting the terminating null, or 0 when
  // the variable is not set.
  const DWORD size = GetEnvironmentVariableW(L"FAKE_HELPER_SCRIPT", nullptr, 0);
  if (size == 0) return std::wstring();
  std::wstring path(size, L'\0');
  // The second call returns the length without the null, so the string drops that character. For
  // example, a 9-character path gives 10 and then 9.
  path.resize(GetEnvironmentVariableW(L"FAKE_HELPER_SCRIPT", path.data(), size));
  return path;
}

}  // namespace

bool LoadScript(const std::string& dsm_profile, Script* script, std::string* error) {
  const std::wstring path = ScriptPathFromEnvironment();
  // No variable means the empty script: true, with *script untouched.
  if (path.empty()) return true;
  std::ifstream file{std::filesystem::path(path), std::ios::binary};
  if (!file) {
    *error = "cannot read the script";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  try {
    const json whole = json::parse(text.str());
    // A matching profile replaces the document's top level as the source of the steps.
    const json& value = whole.contains("profiles") && whole["profiles"].contains(dsm_profile)
                            ? whole["profiles"][dsm_profile]
                            : whole;
    if (value.contains("before_connect")) script->before_connect = ReadStep(value["before_connect"]);
    if (value.contains("after_connect")) script->after_connect = ReadStep(value["after_connect"]);
    if (value.contains("requests")) {
      // Steps are appended in array order, so index n of a method's vector serves its (n+1)th
      // request.
      for (const auto& [method, steps] : value["requests"].items()) {
        for (const json& step : steps) script->requests[method].push_back(ReadStep(step));
      }
    }
    // Read from whole, not value, so a profile keeps the outer record; u8path treats the JSON
    // string as UTF-8.
    if (whole.contains("record")) {
      script->record = std::filesystem::u8path(whole["record"].get<std::string>());
    }
  } catch (const std::exception& failure) {
    *error = failure.what();
    return false;
  }
  return true;
}

}  // namespace editor::tools::fake_helper
