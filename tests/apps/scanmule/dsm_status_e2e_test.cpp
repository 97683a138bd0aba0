// The DSM check and the DSM's lifetime end to end: the helper started by the
// test host in a program folder that holds one fixture of the virtual DSM,
// driven over its pipe. The 64-bit helper finds its DSM beside it, the
// 32-bit helper in the folder "x86" beside it.
#include <windows.h>

#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helper_e2e_support.h"

namespace editor::apps::scanmule::e2e {
namespace {

using tools::test_host::HelperSession;

// Names the architecture this build is not, which the wrong_machine fixture must report as the
// DSM's actual architecture.
const std::string kOtherArch = kIs32Bit ? "x64" : "x86";
// The manifest name carries the build's own architecture, so each build looks for its own manifest
// in the DSM folder; ManifestPath joins it to dsm_folder().
const std::string kManifestName = "TWAINDSM-" + kOwnArch + "-VERSION-SHA256.txt";
// The profile id the helper must print in its trace lines and refusal reasons; every version check
// below expects 2.5.1 for it.
const std::string kProfile = "private-2.5.1";

// One line of the trace file: "<ticks> tid=<id> <event> <fields...>".
struct TraceLine {
  // The number after "tid=", used to group events by the thread that wrote them.
  unsigned long thread = 0;
  std::string text;  // from the event name on
};

// Splits the trace file on newlines, drops a trailing carriage return, and keeps only lines
// holding " tid=" followed later by a space. For "123 tid=42 worker.invoke x" it yields thread 42
// and text "worker.invoke x". Lines without the marker or without text after the id are skipped,
// but an id that is not numeric makes std::stoul throw and fails the test.
std::vector<TraceLine> ReadTrace(const fs::path& path) {
  std::vector<TraceLine> lines;
  std::istringstream input(ReadFileText(path));
  std::string line;
  while (std::getline(input, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t tid = line.find(" tid=");
    if (tid == std::string::npos) continue;
    // tid + 5 steps over the five characters of " tid=" to the first digit of the id.
    const std::size_t space = line.find(' ', tid + 5);
    if (space == std::string::npos) continue;
    // space - tid - 5 is exactly the length of the digits, and the text starts one past the space.
    lines.push_back({std::stoul(line.substr(tid + 5, space - tid - 5)), line.substr(space + 1)});
  }
  return lines;
}

// rfind(event, 0) only matches at position 0, so this is a prefix test. Callers add a trailing
// space, as in "twain.helper.dsm_metadata ", so that events with a longer name sharing the prefix
// are not counted.
std::vector<std::string> TraceTexts(const std::vector<TraceLine>& trace, const std::string& event) {
  std::vector<std::string> texts;
  for (const TraceLine& line : trace) {
    if (line.text.rfind(event, 0) == 0) texts.push_back(line.text);
  }
  return texts;
}

// A program folder for the DSM check: the helper beside one fixture of the
// virtual DSM ("" for none).
class DsmFolder : public ProgramFolder {
 public:
  explicit DsmFolder(const std::string& fixture) : ProgramFolder("scanmule_dsm", fixture) {}

  // Returned as UTF-8 so it can be placed directly into the expected reason string that the helper
  // sends in its JSON.
  std::string ManifestPath() const { return (dsm_folder() / kManifestName).u8string(); }
};

// Turns each journal entry into "dat/msg", such as "DAT_PARENT/MSG_OPENDSM". A missing key becomes
// an empty string through value(), so an incomplete entry shows up as a mismatch instead of
// throwing.
std::vector<std::string> CallNames(const std::vector<json>& calls) {
  std::vector<std::string> names;
  for (const json& call : calls) {
    names.push_back(call.value("dat", "") + "/" + call.value("msg", ""));
  }
  return names;
}

TEST(DsmStatusEndToEnd, ValidDsmIsLoadedAndReported) {
  // Both fixtures must pass every check. Each one gets a fresh folder and helper, so state from
  // one cannot carry into the other.
  for (const std::string fixture : {"good", "file_version_prefix"}) {
    DsmFolder folder(fixture);
    std::unique_ptr<HelperSession> session = folder.Start();
    // ASSERT ends the whole test at the first fixture whose helper fails to start, since *session
    // is used next.
    ASSERT_NE(session, nullptr);
    const json response = Request(*session, "twain.status");
    EXPECT_EQ(response["code"], 0) << fixture << ": " << response.dump();
    EXPECT_EQ(response["message"], "ok");
    EXPECT_EQ(response["data"],
              (json{{"available", true},
                    {"platform", "windows"},
                    {"supported_platforms", {"windows"}},
                    {"dsm_loaded", true},
                    {"dsm_path", folder.DsmPath()},
                    {"twain_version", "2.x/1.x DSM"},
                    {"reason", ""}}))
        << fixture;

    // The id is taken before CloseAndWait ends the helper. The trace, which is found by process
    // id, is read only after the exit code 0 is confirmed.
    const DWORD process_id = session->process().id();
    EXPECT_EQ(session->CloseAndWait(), std::optional<DWORD>(0));
    const std::vector<std::string> metadata =
        TraceTexts(ReadTrace(folder.TracePath(process_id)), "twain.helper.dsm_metadata ");
    // Exactly one metadata line means the status request validated and loaded the DSM once.
    ASSERT_EQ(metadata.size(), 1u) << fixture;
    // The file_version value between this prefix and the suffix below is left unchecked, so both
    // fixtures match the same pattern.
    EXPECT_THAT(metadata[0],
                ::testing::StartsWith("twain.helper.dsm_metadata profile_id=" + kProfile +
                                      " path=" + folder.DsmPath() + " pe_machine=" +
                                      (kIs32Bit ? "0x014C" : "0x8664") + " file_version="));
    EXPECT_THAT(metadata[0], ::testing::EndsWith(" signature_valid=1"));
  }
}

struct RefusedCase {
  std::string fixture;  // "" for a program folder without any DSM
  std::string reason;   // "{manifest}" and "{dsm}" stand for the paths
  // Whether exactly one dsm_validation_failed trace line is expected; it is false only for the
  // case where the DSM entry is missing, which must write none.
  bool validation_line;
};

// Replaces the first occurrence of each placeholder with the folder's own path. For example, "DSM
// manifest missing or invalid: {manifest}" gains this folder's manifest path, so the reason
// matches the helper's message for this exact folder.
std::string Expand(std::string text, const DsmFolder& folder) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{manifest}", folder.ManifestPath()},
        std::pair<std::string, std::string>{"{dsm}", folder.DsmPath()}}) {
    const std::size_t at = text.find(key);
    if (at != std::string::npos) text.replace(at, key.size(), value);
  }
  return text;
}

TEST(DsmStatusEndToEnd, EveryFailedCheckAnswers1710WithItsReason) {
  // This suffix is shared by the reasons of the checks after the architecture check; the manifest
  // and architecture reasons do not name the profile.
  const std::string profile = " for profile " + kProfile;
  const RefusedCase cases[] = {
      {"", "DSM manifest missing or invalid: {manifest}", true},
      {"manifest_missing", "DSM manifest missing or invalid: {manifest}", true},
      {"wrong_machine",
       "DSM architecture mismatch: expected " + kOwnArch + ", got " + kOtherArch, true},
      {"not_pe_image", "DSM architecture mismatch: expected " + kOwnArch + ", got unknown", true},
      {"file_version_mismatch",
       "DSM file version mismatch" + profile + ": expected 2.5.1, got 2.5.0.9", true},
      {"no_version_resource", "DSM file version mismatch" + profile + ": expected 2.5.1, got unknown",
       true},
      {"digest_lowercase", "DSM SHA-256 mismatch" + profile, true},
      {"unsigned", "DSM Authenticode signature validation failed" + profile, true},
      {"product_version_mismatch",
       "DSM product version mismatch" + profile + ": expected 2.5.1, got 2.4.0.0", true},
      {"no_dsm_entry", "TWAIN DSM not found for private profile " + kProfile + ": {dsm}", false},
  };
  for (const RefusedCase& c : cases) {
    // With the "" fixture the folder holds no DSM at all, yet the expected reason is still the
    // manifest message.
    DsmFolder folder(c.fixture);
    const std::string reason = Expand(c.reason, folder);
    std::unique_ptr<HelperSession> session = folder.Start();
    ASSERT_NE(session, nullptr);
    const json response = Request(*session, "twain.status");
    // On refusal every data field falls back to empty or false. dsm_path is "" even when the
    // reason itself names the DSM path.
    EXPECT_EQ(response["code"], 1710) << c.fixture;
    EXPECT_EQ(response["message"], reason) << c.fixture;
    EXPECT_EQ(response["data"],
              (json{{"available", false},
                    {"platform", "windows"},
                    {"supported_platforms", {"windows"}},
                    {"dsm_loaded", false},
                    {"dsm_path", ""},
                    {"twain_version", ""},
                    {"reason", reason}}))
        << c.fixture;

    const DWORD process_id = session->process().id();
    EXPECT_EQ(session->CloseAndWait(), std::optional<DWORD>(0)) << c.fixture;
    const std::vector<std::string> refusals = TraceTexts(
        ReadTrace(folder.TracePath(process_id)), "twain.helper.dsm_validation_failed ");
    // The expected line names the full DSM path even for fixtures where no DSM file is present.
    if (c.validation_line) {
      EXPECT_EQ(refusals, std::vector<std::string>{"twain.helper.dsm_validation_failed profile_id=" +
                                                   kProfile + " path=" + folder.DsmPath() +
                                                   " reason=" + reason})
          << c.fixture;
    } else {
      EXPECT_TRUE(refusals.empty()) << c.fixture;
    }
  }
}

TEST(DsmLifetimeEndToEnd, EveryDsmCallComesFromTheHostLoopThread) {
  DsmFolder folder("good");
  std::unique_ptr<HelperSession> session = folder.Start();
  ASSERT_NE(session, nullptr);
  // Status and then list, so the DSM is validated, loaded and opened by the listing before the
  // helper is closed and the trace is read.
  EXPECT_EQ(Request(*session, "twain.status")["code"], 0);
  EXPECT_EQ(Request(*session, "twain.list")["code"], 0);
  const DWORD process_id = session->process().id();
  EXPECT_EQ(session->CloseAndWait(), std::optional<DWORD>(0));

  const std::vector<TraceLine> trace = ReadTrace(folder.TracePath(process_id));
  std::set<unsigned long> host_threads;
  std::set<unsigned long> pipe_threads;
  for (const TraceLine& line : trace) {
    if (line.text.rfind("worker.host_loop ", 0) == 0) host_threads.insert(line.thread);
    if (line.text.rfind("worker.invoke ", 0) == 0) pipe_threads.insert(line.thread);
  }
  // Each event must come from a single thread, and ASSERT stops the test otherwise, because
  // *begin() below needs exactly one element. The two threads must also differ, so pipe requests
  // and DSM work run on separate threads.
  ASSERT_EQ(host_threads.size(), 1u);
  ASSERT_EQ(pipe_threads.size(), 1u);
  EXPECT_NE(*host_threads.begin(), *pipe_threads.begin());

  const std::vector<json> calls = folder.JournalCalls();
  ASSERT_FALSE(calls.empty());
  // Every journal call must come from this helper process and from the host loop thread found in
  // the trace.
  for (const json& call : calls) {
    EXPECT_EQ(call["pid"], process_id) << call.dump();
    EXPECT_EQ(call["tid"], *host_threads.begin()) << call.dump();
  }
  // Opened at the first listing, closed when the helper ends.
  const std::vector<std::string> names = CallNames(calls);
  EXPECT_EQ(names.front(), "DAT_PARENT/MSG_OPENDSM");
  EXPECT_EQ(names.back(), "DAT_PARENT/MSG_CLOSEDSM");
}

TEST(DsmLifetimeEndToEnd, VersionOneDsmOpensInLegacyMode) {
  DsmFolder folder("good");
  // The scenario is written into the folder before the helper starts. It makes the virtual DSM
  // report version 1 and offer one source.
  folder.SetScenario(json::parse(R"({"dsm":{"version":1},"sources":[{}]})"));
  std::unique_ptr<HelperSession> session = folder.Start();
  ASSERT_NE(session, nullptr);
  const json listing = Request(*session, "twain.list");
  EXPECT_EQ(listing["code"], 0) << listing.dump();
  const DWORD process_id = session->process().id();
  EXPECT_EQ(session->CloseAndWait(), std::optional<DWORD>(0));

  EXPECT_EQ(TraceTexts(ReadTrace(folder.TracePath(process_id)), "twain.helper.dsm_entrypoint"),
            std::vector<std::string>{"twain.helper.dsm_entrypoint dsm2=0 mode=legacy"});
  // In legacy mode the helper never sends DAT_ENTRYPOINT/MSG_GET, so the journal must not contain
  // it.
  EXPECT_THAT(CallNames(folder.JournalCalls()),
              ::testing::Not(::testing::Contains("DAT_ENTRYPOINT/MSG_GET")));
}

TEST(DsmLifetimeEndToEnd, FailedEntryPointClosesAndUnloadsTheDsm) {
  for (const std::string fault :
       {R"({"dat":"DAT_ENTRYPOINT","rc":"TWRC_FAILURE","cc":"TWCC_BADPROTOCOL"})",
        R"({"dat":"DAT_ENTRYPOINT","null_callback":"DSM_MemLock"})"}) {
    DsmFolder folder("good");
    // Splices each fault object into the scenario's faults array, giving for example
    // {"sources":[{}],"faults":[{...}]}.
    folder.SetScenario(json::parse(R"({"sources":[{}],"faults":[)" + fault + "]}"));
    std::unique_ptr<HelperSession> session = folder.Start();
    ASSERT_NE(session, nullptr);
    const json listing = Request(*session, "twain.list");
    // The list fails with 1710, and the message carries the status return code that was read after
    // the failure.
    EXPECT_EQ(listing["code"], 1710) << fault;
    EXPECT_THAT(listing["message"].get<std::string>(),
                ::testing::StartsWith("TWAIN DSM DAT_ENTRYPOINT failed: status_rc="))
        << fault;
    // Unloaded: the next request validates and loads the library again.
    EXPECT_EQ(Request(*session, "twain.status")["code"], 0) << fault;
    const DWORD process_id = session->process().id();
    EXPECT_EQ(session->CloseAndWait(), std::optional<DWORD>(0));

    const std::vector<TraceLine> trace = ReadTrace(folder.TracePath(process_id));
    // Two metadata lines: one when the list loaded the DSM, and one when the status request loaded
    // it again after the unload.
    EXPECT_EQ(TraceTexts(trace, "twain.helper.dsm_metadata ").size(), 2u) << fault;
    const std::vector<std::string> entry_points =
        TraceTexts(trace, "twain.helper.dsm_entrypoint");
    ASSERT_EQ(entry_points.size(), 1u) << fault;
    // Both faults must leave the memory callbacks reported as not ready.
    EXPECT_THAT(entry_points[0], ::testing::EndsWith(" mem_callbacks_ready=0"));
    // The exact sequence shows the status query comes right after the failed entry point and the
    // DSM is closed before it is unloaded. Because no second MSG_OPENDSM appears, the later status
    // request validates and loads the DSM without opening it.
    EXPECT_THAT(CallNames(folder.JournalCalls()),
                ::testing::ElementsAre("DAT_PARENT/MSG_OPENDSM", "DAT_ENTRYPOINT/MSG_GET",
                                       "DAT_STATUS/MSG_GET", "DAT_PARENT/MSG_CLOSEDSM"))
        << fault;
  }
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
