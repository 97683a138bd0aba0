// Shared pieces of the helper's end-to-end tests against the virtual DSM: a
// program folder holding the helper and a fixture of the virtual DSM with a
// scenario of the test's own, requests over the pipe, the DSM call journal
// and the helper's trace file.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_host/helper_process.h"
#include "test_host/helper_session.h"
#include "test_host/program_folder.h"

namespace editor::apps::scanmule::e2e {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr bool kIs32Bit = sizeof(void*) == 4;
inline const std::string kOwnArch = kIs32Bit ? "x86" : "x64";
inline const std::string kHelperDiagnostics =
    "helper_mode=1, runtime_arch=" + kOwnArch + "; bridge_arches=none";

inline std::string ReadFileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The DSM calls of a virtual DSM's journal, in order.
inline std::vector<json> JournalCallsIn(const fs::path& journal) {
  std::vector<json> calls;
  std::istringstream input(ReadFileText(journal));
  std::string line;
  while (std::getline(input, line)) {
    const json entry = json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("kind", "") == "call") calls.push_back(entry);
  }
  return calls;
}

// A program folder with the helper and one fixture of the virtual DSM ("" for
// none) beside it, or in "x86" beside a 32-bit helper. The helper is pointed
// at the scenario once one has been written.
class ProgramFolder {
 public:
  explicit ProgramFolder(const char* prefix = "scanmule_sources",
                         const std::string& fixture = "good")
      : folder_(prefix) {
    using tools::test_host::BuiltFilePath;
    using tools::test_host::CopyIntoFolder;
    exe_ = CopyIntoFolder(BuiltFilePath(SCANMULE_EXE_PATH), folder_.path());
    dsm_folder_ = kIs32Bit ? folder_.path() / "x86" : folder_.path();
    fs::create_directories(dsm_folder_);
    if (fixture.empty()) return;
    for (const auto& entry : fs::directory_iterator(BuiltFilePath(VIRTUAL_TWAIN_DIR) / fixture)) {
      CopyIntoFolder(entry.path(), dsm_folder_);
    }
  }

  // Writes the scenario; the virtual DSM reads it again at each listing.
  void SetScenario(const json& scenario) {
    std::ofstream(ScenarioPath(), std::ios::binary | std::ios::trunc) << scenario.dump();
    has_scenario_ = true;
  }

  // A helper that does not start throws: that ends the running test as a
  // failure wherever the start was made (an ASSERT in a fixture's helper
  // method returns from that method only, and the test would go on to use
  // the missing session).
  // `extra_env` is added to the helper's environment, `args` follow its
  // pipe option.
  std::unique_ptr<tools::test_host::HelperSession> Start(
      const std::vector<std::pair<std::string, std::string>>& extra_env = {},
      const std::vector<std::string>& args = {}) const {
    tools::test_host::LaunchOptions options;
    options.exe = exe_;
    options.args = args;
    options.working_dir = folder_.path();
    options.output = tools::test_host::ChildOutput::kDiscard;
    options.env = Environment();
    options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
    std::string error;
    auto session = tools::test_host::HelperSession::Start(options, &error);
    if (session == nullptr) throw std::runtime_error("the helper did not start: " + error);
    return session;
  }

  // Without a scenario the virtual DSM serves its built-in one.
  std::vector<std::pair<std::string, std::string>> Environment() const {
    std::vector<std::pair<std::string, std::string>> env = {
        {"VEXO_TWAIN_WORK_DIR", WorkFolder().u8string()},
        {"VIRTUAL_TWAIN_JOURNAL", JournalPath().u8string()}};
    if (has_scenario_) env.emplace_back("VIRTUAL_TWAIN_SCENARIO", ScenarioPath().u8string());
    return env;
  }

  const fs::path& path() const { return folder_.path(); }
  const fs::path& dsm_folder() const { return dsm_folder_; }
  fs::path ScenarioPath() const { return folder_.path() / "scenario.json"; }
  fs::path JournalPath() const { return folder_.path() / "journal.jsonl"; }
  fs::path WorkFolder() const { return folder_.path() / "work"; }
  // The DSM path as the helper reports it.
  std::string DsmPath() const { return (dsm_folder_ / "TWAINDSM.dll").u8string(); }
  // The trace file of the helper process with this id.
  fs::path TracePath(DWORD process_id) const {
    return WorkFolder() / "logs" / ("scanmule_state_" + std::to_string(process_id) + ".log");
  }

  // The DSM calls of the journal, in order.
  std::vector<json> JournalCalls() const { return JournalCallsIn(JournalPath()); }

 private:
  tools::test_host::TempFolder folder_;
  fs::path exe_;
  fs::path dsm_folder_;
  bool has_scenario_ = false;
};

// Runs one (disabled) driver test of this program in a copy of it inside
// the program folder, as a host application that embeds the TWAIN module
// would run (helper mode off), and expects it to pass. Returns the copy's
// process id, so the journal can tell its calls from its children's.
inline DWORD RunDriverCopy(const ProgramFolder& folder, const std::string& test_name,
                           std::vector<std::pair<std::string, std::string>> extra_env = {}) {
  wchar_t self[MAX_PATH] = {};
  EXPECT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  tools::test_host::LaunchOptions options;
  options.exe = tools::test_host::CopyIntoFolder(self, folder.path());
  options.args = {"--gtest_filter=" + test_name, "--gtest_also_run_disabled_tests"};
  options.env = folder.Environment();
  options.env.emplace_back("VEXO_SCANMULE_MODE", "");
  for (auto& variable : extra_env) options.env.push_back(std::move(variable));
  options.working_dir = folder.path();
  options.output = tools::test_host::ChildOutput::kInherit;
  std::string error;
  const auto process = tools::test_host::HelperProcess::Start(options, &error);
  EXPECT_NE(process, nullptr) << error;
  if (process == nullptr) return 0;
  EXPECT_EQ(process->WaitForExit(120000), std::optional<DWORD>(0)) << "driver " << test_name;
  return process->id();
}

// One request over the pipe; the parsed response (null when none came).
inline json Request(tools::test_host::HelperSession& session, const std::string& method,
                    const json& params = json::object()) {
  const std::optional<std::string> line =
      session.Request(json{{"id", "1"}, {"method", method}, {"params", params}}.dump());
  EXPECT_TRUE(line.has_value()) << method << ": no response";
  return line ? json::parse(*line, nullptr, false) : json();
}

// True for a task, as "twain.scan_get" answers it, that has ended.
inline bool IsTerminalTask(const json& task) {
  const std::string status = task.value("status", "");
  return status == "completed" || status == "failed" || status == "cancelled";
}

// Asks for the task every 50 ms until `done` holds for it (at most 60 s);
// the task as last seen.
template <typename Done>
json PollTaskUntil(tools::test_host::HelperSession& session, const std::string& task_id,
                   Done done) {
  json task = json::object();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done(task) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    task = Request(session, "twain.scan_get", {{"task_id", task_id}})["data"]["task"];
  }
  EXPECT_TRUE(done(task)) << task.dump();
  return task;
}

inline json PollTaskToEnd(tools::test_host::HelperSession& session, const std::string& task_id) {
  return PollTaskUntil(session, task_id, IsTerminalTask);
}

// A call as "DAT/MSG", followed by " -> <dest>" when it names one.
inline std::string CallText(const json& call) {
  std::string text = call.value("dat", "") + "/" + call.value("msg", "");
  const std::string dest = call.value("dest", "");
  if (!dest.empty()) text += " -> " + dest;
  return text;
}

// The calls between the first one that matches `from` and the end, as text;
// capability and event calls left out when `skip_noise` is set.
inline std::vector<std::string> CallTexts(const std::vector<json>& calls,
                                          const std::string& from = "", bool skip_noise = true) {
  std::vector<std::string> texts;
  bool started = from.empty();
  for (const json& call : calls) {
    const std::string text = CallText(call);
    if (!started && text.rfind(from, 0) == 0) started = true;
    if (!started) continue;
    const std::string dat = call.value("dat", "");
    if (skip_noise && (dat == "DAT_CAPABILITY" || dat == "DAT_EVENT")) continue;
    texts.push_back(text);
  }
  return texts;
}

// The DSM's count of capability containers it handed out and saw freed, as
// its MSG_CLOSEDSM reports them: {"allocated": n, "freed": m}.
inline json ContainerTotalsAtClose(const std::vector<json>& calls) {
  for (const json& call : calls) {
    if (call.value("msg", "") == "MSG_CLOSEDSM" && call.contains("memory")) {
      return call["memory"].value("container", json());
    }
  }
  return json();
}

// A source of the scenario with the given product name and DSM id.
inline json ScenarioSource(const std::string& name, int id) {
  return json{{"product_name", name}, {"id", id}};
}

// A source of the scenario whose batch is `pages` 24-bit pages of the size.
inline json PagedSource(const std::string& name, int id, int width, int pages, int height = 32) {
  json source = ScenarioSource(name, id);
  source["pages"] = {{{"width", width}, {"height", height}, {"bit_depth", 24}, {"repeat", pages}}};
  return source;
}

// The pid of the first process other than `helper_pid` that called the DSM:
// the helper's child.
inline DWORD ChildPid(const ProgramFolder& folder, DWORD helper_pid) {
  for (const json& call : folder.JournalCalls()) {
    if (call.value("pid", 0u) != helper_pid) return call.value("pid", 0u);
  }
  return 0;
}

}  // namespace editor::apps::scanmule::e2e
