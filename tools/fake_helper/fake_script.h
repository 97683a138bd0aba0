// The script of the fake child helper: what it does before and after it
// connects, and how it answers each request. README.md describes the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace editor::tools::fake_helper {

// One scripted action, done in the order of the members.
struct Step {
  int delay_ms = 0;
  bool await_next_request = false;
  bool intruder = false;  // before connecting only
  bool hold_pipe = false;
  int stream_ms = 0;
  std::int64_t fill_bytes = 0;
  std::optional<std::string> raw;
  std::optional<nlohmann::json> reply;
  // The answer stops after this many bytes until the named event is set.
  std::size_t pause_after = 0;
  std::string pause_until;
  std::optional<int> exit_code;
  bool hang = false;

  // A request step that names no answer and no ending gets the default one.
  bool AnswersByDefault() const { return !raw && !reply && !exit_code && !hang; }
};

struct Script {
  Step before_connect;
  Step after_connect;
  // Method name ("*" for any other) to the steps of its 1st, 2nd, …
  // request; the last step repeats.
  std::map<std::string, std::vector<Step>> requests;
  std::filesystem::path record;  // empty: nothing recorded
};

// The script named by FAKE_HELPER_SCRIPT; the empty script (connect, answer
// every request with code 0) when it is unset. A child started with a DSM
// profile that the script's "profiles" names plays that script instead
// (its record stays the outer one). False when the file cannot be read or
// is not a valid script.
bool LoadScript(const std::string& dsm_profile, Script* script, std::string* error);

}  // namespace editor::tools::fake_helper
