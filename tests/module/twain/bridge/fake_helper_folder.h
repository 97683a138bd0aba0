// A folder that the bridge seeks its child helpers in, holding the fake
// child helper (tools/fake_helper) as scanmule_<arch>.exe, with its script
// and the record of what it did.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/twain/bridge/helper_process_seams.h"
#include "module/twain/dsm/twain_dsm_recovery.h"
#include "scoped_test_env.h"
#include "test_host/process_end.h"
#include "test_host/program_folder.h"

namespace editor::module::twain::testing {

inline const std::string kOwnArch = sizeof(void*) == 4 ? "x86" : "x64";

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Points the bridge at a folder of helper executables for one scope.
class ScopedHelperFolder {
 public:
  explicit ScopedHelperFolder(const std::filesystem::path& folder)
      : previous_(SetHelperFolderOverride(folder.wstring())) {}
  ~ScopedHelperFolder() { SetHelperFolderOverride(previous_); }
  ScopedHelperFolder(const ScopedHelperFolder&) = delete;
  ScopedHelperFolder& operator=(const ScopedHelperFolder&) = delete;

 private:
  std::wstring previous_;
};

// Keeps the x86 DSM recovery file in a folder of the test's own.
class ScopedRecoveryFolder {
 public:
  explicit ScopedRecoveryFolder(const std::string& folder)
      : previous_(SetX86DsmRecoveryDirectoryOverride(folder)) {}
  ~ScopedRecoveryFolder() { SetX86DsmRecoveryDirectoryOverride(previous_); }

 private:
  std::string previous_;
};

class FakeHelperFolder {
 public:
  // Without a script the fake answers every request with code 0.
  explicit FakeHelperFolder(const std::string& arch = kOwnArch) {
    PlaceFake("scanmule_" + arch + ".exe");
    SetScript(nlohmann::json::object());
  }

  // Copies the fake to `name` (a path relative to the folder).
  std::filesystem::path PlaceFake(const std::filesystem::path& name) const {
    const std::filesystem::path target = folder_.path() / name;
    std::filesystem::create_directories(target.parent_path());
    return tools::test_host::CopyIntoFolder(tools::test_host::BuiltFilePath(FAKE_HELPER_EXE_PATH),
                                            target.parent_path(), target.filename());
  }

  // Writes the script (see tools/fake_helper/README.md); its record goes to
  // this folder unless the script names another file.
  void SetScript(nlohmann::json script) const {
    if (!script.contains("record")) script["record"] = RecordPath().u8string();
    std::ofstream(ScriptPath(), std::ios::binary | std::ios::trunc) << script.dump();
  }

  // The recorded events, all or those of one kind.
  std::vector<nlohmann::json> Records(const std::string& event = "") const {
    std::ifstream file(RecordPath(), std::ios::binary);
    std::vector<nlohmann::json> records;
    std::string line;
    while (std::getline(file, line)) {
      const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
      if (event.empty() || record.value("event", "") == event) records.push_back(record);
    }
    return records;
  }

  // The request lines the fakes received, parsed.
  std::vector<nlohmann::json> Requests() const {
    std::vector<nlohmann::json> requests;
    for (const nlohmann::json& record : Records("request")) {
      requests.push_back(nlohmann::json::parse(record.value("line", ""), nullptr, false));
    }
    return requests;
  }

  // Ends the n-th child that started, as a crash would, and waits until it
  // has ended; false when there is no such child to end.
  bool EndChild(std::size_t child, UINT exit_code) const {
    const auto starts = Records("start");
    if (starts.size() <= child) return false;
    return tools::test_host::EndProcessNow(starts[child].value("pid", 0u), exit_code);
  }

  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path ScriptPath() const { return folder_.path() / "script.json"; }
  std::filesystem::path RecordPath() const { return folder_.path() / "record.jsonl"; }

 private:
  ScopedTempFolder folder_;
  ScopedHelperFolder helper_folder_{folder_.path()};
  ScopedEnvironmentVariable script_variable_{L"FAKE_HELPER_SCRIPT", ScriptPath().wstring()};
};

}  // namespace editor::module::twain::testing
