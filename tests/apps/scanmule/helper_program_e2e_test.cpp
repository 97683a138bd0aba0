// The helper program end to end: started by the test host on a pipe of
// its own, as the desktop application starts it, and fed raw bytes.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_host/helper_session.h"
#include "test_host/program_folder.h"

namespace editor::apps::scanmule {
namespace {

using nlohmann::json;
using tools::test_host::BuiltFilePath;
using tools::test_host::ChildOutput;
using tools::test_host::CopyIntoFolder;
using tools::test_host::HelperProcess;
using tools::test_host::HelperSession;
using tools::test_host::LaunchOptions;
using tools::test_host::ReadStatus;
using tools::test_host::TempFolder;

// Upper bound in milliseconds for each pipe write, each pipe read and each wait for the helper's
// exit.
constexpr DWORD kExitTimeoutMs = 30000;
// How long a read waits to show that no further line comes; here a timeout is the expected
// outcome.
constexpr DWORD kQuietMs = 1000;

// Each test gets a fresh temporary folder with its own copy of the helper, so trace files under
// its work folder and any child helper copied beside it stay apart from other tests.
class HelperProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = CopyIntoFolder(BuiltFilePath(SCANMULE_EXE_PATH), folder_.path());
  }

  // The launch settings shared by every start: the helper runs in the folder, its work directory
  // is the folder's "work" subfolder, its output is discarded, and `args` pass through unchanged.
  LaunchOptions Launch(std::vector<std::string> args = {}) const {
    LaunchOptions options;
    options.exe = exe_;
    options.args = std::move(args);
    options.working_dir = folder_.path();
    options.env = {{"VEXO_TWAIN_WORK_DIR", (folder_.path() / "work").u8string()}};
    options.output = ChildOutput::kDiscard;
    return options;
  }

  // A failed start is recorded as a test failure but still returns null, so callers must ASSERT on
  // the result before using it.
  std::unique_ptr<HelperSession> StartSession(std::vector<std::string> args = {}) const {
    std::string error;
    std::unique_ptr<HelperSession> session = HelperSession::Start(Launch(std::move(args)), &error);
    EXPECT_NE(session, nullptr) << error;
    return session;
  }

  // Runs the helper without a session of ours and returns its exit code.
  std::optional<DWORD> RunToExit(std::vector<std::string> args) const {
    std::string error;
    const std::unique_ptr<HelperProcess> process =
        HelperProcess::Start(Launch(std::move(args)), &error);
    EXPECT_NE(process, nullptr) << error;
    // A helper that did not start or did not exit in time gives nullopt, which never equals an
    // expected exit code.
    return process ? process->WaitForExit(kExitTimeoutMs) : std::nullopt;
  }

  TempFolder folder_;
  std::filesystem::path exe_;
};

// A response line: one compact JSON object with exactly the four keys.
json ParseResponse(const std::optional<std::string>& line) {
  EXPECT_TRUE(line.has_value()) << "no response";
  if (!line) {
    return json();
  }
  const json response = json::parse(*line, nullptr, false);
  EXPECT_TRUE(response.is_object()) << *line;
  if (!response.is_object()) {
    return json();
  }
  // Dumping the parsed object must reproduce the line byte for byte; nlohmann's dump is compact
  // and sorts keys for its default object type, so this checks both at once.
  EXPECT_EQ(response.dump(), *line) << "not compact, or keys not sorted";
  std::vector<std::string> keys;
  for (const auto& item : response.items()) {
    keys.push_back(item.key());
  }
  // With the dump check above, this means the response has exactly these four keys and nothing
  // more.
  EXPECT_THAT(keys, ::testing::ElementsAre("code", "data", "id", "message")) << *line;
  EXPECT_TRUE(response["code"].is_number_integer()) << *line;
  EXPECT_TRUE(response["data"].is_object()) << *line;
  EXPECT_TRUE(response["id"].is_string()) << *line;
  EXPECT_TRUE(response["message"].is_string()) << *line;
  return response;
}

// One request line and the error response it must get; its data is always expected to be an empty
// object.
struct ErrorCase {
  std::string line;
  int code;
  std::string id;
  std::string message;  // the whole message, or "*" and its end
};

void ExpectError(const json& response, const ErrorCase& expected) {
  ASSERT_TRUE(response.is_object());
  EXPECT_EQ(response["code"], expected.code);
  EXPECT_EQ(response["id"], expected.id);
  EXPECT_EQ(response["data"], json::object());
  const std::string message = response["message"].get<std::string>();
  // A leading '*' asks for a suffix match, for messages where only the end is pinned.
  if (!expected.message.empty() && expected.message[0] == '*') {
    EXPECT_THAT(message, ::testing::EndsWith(expected.message.substr(1)));
  } else {
    EXPECT_EQ(message, expected.message);
  }
}

const char kInvalidJson[] = "invalid helper request json";
const char kUnknownMethod[] = "unknown helper method";

TEST_F(HelperProgramTest, BadRequestsGetTheirAnswerAndTheHelperKeepsServing) {
  // Unparsable lines (comments, trailing text, two objects, bytes that are not UTF-8) get 1002 and
  // an empty id. Valid JSON that is not an object gets 1902 from the exception its dispatch
  // raises. An object without a usable method gets 1002 with its id. A non-string id comes back as
  // empty.
  const ErrorCase cases[] = {
      {"not json", 1002, "", kInvalidJson},
      {"", 1002, "", kInvalidJson},
      {"{\"id\":\"a\",\"method\":\"twain.status\"} trailing", 1002, "", kInvalidJson},
      {"{\"id\":\"a\"}{\"id\":\"b\"}", 1002, "", kInvalidJson},
      {"{\"id\":\"c\" /* comment */,\"method\":\"twain.status\"}", 1002, "", kInvalidJson},
      {"{\"id\":\"\xFF\",\"method\":\"twain.status\"}", 1002, "", kInvalidJson},
      {"[1,2]", 1902, "", "[json.exception.type_error.306] cannot use value() with array"},
      {"\"text\"", 1902, "", "*cannot use value() with string"},
      {"42", 1902, "", "*cannot use value() with number"},
      {"null", 1902, "", "*cannot use value() with null"},
      {"true", 1902, "", "*cannot use value() with boolean"},
      {"{\"id\":\"m1\"}", 1002, "m1", kUnknownMethod},
      {"{\"id\":\"m2\",\"method\":5}", 1002, "m2", kUnknownMethod},
      {"{\"id\":\"m3\",\"method\":\"TWAIN.STATUS\"}", 1002, "m3", kUnknownMethod},
      {"{\"id\":\"m4\",\"method\":\"twain.watch\"}", 1002, "m4", kUnknownMethod},
      {"{\"id\":\"p1\",\"method\":\"twain.set_capabilities\",\"params\":[1]}", 1902, "p1",
       "*cannot use value() with array"},
      {"{\"id\":\"p2\",\"method\":\"twain.profile_save\",\"params\":\"x\"}", 1902, "p2",
       "*cannot use value() with string"},
      {"{\"id\":\"p3\",\"method\":\"twain.profile_list\",\"params\":null}", 1902, "p3",
       "*cannot use value() with null"},
      {"{\"id\":\"p4\",\"method\":\"twain.scan\",\"params\":5}", 1902, "p4",
       "*cannot use value() with number"},
      {"{\"id\":7,\"method\":\"twain.scan\",\"params\":[]}", 1902, "",
       "*cannot use value() with array"},
      {"{\"id\":\"u1\",\"method\":\"twain.scan\",\"params\":{\"ui_parent_handle\":\"123\"}}", 1902,
       "u1", "*type must be number, but is string"},
      {"{\"id\":\"after\",\"method\":\"no.such\"}", 1002, "after", kUnknownMethod},
  };
  const std::unique_ptr<HelperSession> session = StartSession();
  ASSERT_NE(session, nullptr);
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.line);
    ExpectError(ParseResponse(session->Request(c.line)), c);
  }
  // Exit code 0 after every bad line shows that none of them stopped the loop.
  EXPECT_EQ(session->CloseAndWait(kExitTimeoutMs), 0u);
}

TEST_F(HelperProgramTest, ParamsOfTheWrongKindAreDefaultsForTheOtherMethods) {
  struct ServedCase {
    std::string line;
    std::string id;
    std::vector<std::string> data_keys;
  };
  // For these methods, params of the wrong kind raise nothing; the usual data keys still come
  // back, and a numeric id comes back as empty.
  const ServedCase cases[] = {
      {R"({"id":"c1","method":"twain.close","params":[1]})", "c1", {"closed", "was_opened"}},
      {R"({"id":"l1","method":"twain.list","params":"x"})", "l1", {"generation", "sources"}},
      {R"({"id":"g1","method":"twain.scan_get","params":7})", "g1", {"accepted", "task", "task_id"}},
      {R"({"id":7,"method":"twain.status"})", "",
       {"available", "dsm_loaded", "dsm_path", "platform", "reason", "supported_platforms",
        "twain_version"}},
  };
  const std::unique_ptr<HelperSession> session = StartSession();
  ASSERT_NE(session, nullptr);
  for (const ServedCase& c : cases) {
    SCOPED_TRACE(c.line);
    const json response = ParseResponse(session->Request(c.line));
    ASSERT_TRUE(response.is_object());
    EXPECT_NE(response["code"], 1902);
    EXPECT_EQ(response["id"], c.id);
    std::vector<std::string> keys;
    for (const auto& item : response["data"].items()) {
      keys.push_back(item.key());
    }
    // Comparing the lists in order checks both which keys data carries and that they are sorted.
    EXPECT_EQ(keys, c.data_keys);
  }
  EXPECT_EQ(session->CloseAndWait(kExitTimeoutMs), 0u);
}

TEST_F(HelperProgramTest, CarriageReturnsAreDroppedWhereverTheyStand) {
  const std::unique_ptr<HelperSession> session = StartSession();
  ASSERT_NE(session, nullptr);
  // Carriage returns are removed anywhere in the line, even inside a string, so the id "c\r\rr" is
  // answered as "cr".
  const std::pair<std::string, std::string> cases[] = {
      {"{\"id\":\"crlf\",\"method\":\"x\"}\r", "crlf"},
      {"{\"id\":\"c\r\rr\",\"method\":\"x\"}", "cr"},
      {"\r{\"id\":\"lead\",\r\"method\":\"x\"}", "lead"},
  };
  for (const auto& [line, id] : cases) {
    SCOPED_TRACE(line);
    ExpectError(ParseResponse(session->Request(line)), {line, 1002, id, kUnknownMethod});
  }
  // A line of carriage returns alone is an empty line.
  ExpectError(ParseResponse(session->Request("\r\r")), {"", 1002, "", kInvalidJson});
  EXPECT_EQ(session->CloseAndWait(kExitTimeoutMs), 0u);
}

TEST_F(HelperProgramTest, PipelinedRequestsGetOneResponseEachInOrder) {
  const std::unique_ptr<HelperSession> session = StartSession();
  ASSERT_NE(session, nullptr);
  std::string batch;
  constexpr int kRequests = 30;
  for (int i = 0; i < kRequests; ++i) {
    // Every third line (i = 0, 3, 6 …) is garbage ending in a bare LF; the rest are requests r1,
    // r2, r4 … ending in CRLF. All thirty go out in one write.
    batch += i % 3 == 0 ? std::string("garbage\n")
                        : "{\"id\":\"r" + std::to_string(i) + "\",\"method\":\"x\"}\r\n";
  }
  ASSERT_TRUE(session->pipe().Write(batch, kExitTimeoutMs));
  for (int i = 0; i < kRequests; ++i) {
    std::string line;
    ASSERT_EQ(session->pipe().ReadLine(&line, kExitTimeoutMs), ReadStatus::kLine) << i;
    const json response = ParseResponse(line);
    // Responses must come back in the order sent: an empty id for the garbage lines, the request's
    // own id otherwise.
    EXPECT_EQ(response["id"], i % 3 == 0 ? "" : "r" + std::to_string(i));
  }
  std::string extra;
  // No thirty-first line may come within a second, so no request was answered twice.
  EXPECT_EQ(session->pipe().ReadLine(&extra, kQuietMs), ReadStatus::kTimeout) << extra;
  EXPECT_EQ(session->CloseAndWait(kExitTimeoutMs), 0u);
}

TEST_F(HelperProgramTest, ARequestArrivingInPiecesGetsOneResponse) {
  const std::unique_ptr<HelperSession> session = StartSession();
  ASSERT_NE(session, nullptr);
  const std::string request = "{\"id\":\"pieces\",\"method\":\"x\"}\n";
  // The 29-byte request goes out as five writes of at most seven bytes with pauses between them,
  // so the helper must buffer pieces until the newline.
  for (std::size_t i = 0; i < request.size(); i += 7) {
    ASSERT_TRUE(session->pipe().Write(request.substr(i, 7), kExitTimeoutMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string line;
  ASSERT_EQ(session->pipe().ReadLine(&line, kExitTimeoutMs), ReadStatus::kLine);
  ExpectError(ParseResponse(line), {"", 1002, "pieces", kUnknownMethod});
  // A single response only: no piece was answered as a line of its own.
  EXPECT_EQ(session->pipe().ReadLine(&line, kQuietMs), ReadStatus::kTimeout);
  EXPECT_EQ(session->CloseAndWait(kExitTimeoutMs), 0u);
}

TEST_F(HelperProgramTest, LinesOfSeveralMebibytesAreServed) {
  const std::unique_ptr<HelperSession> session = StartSession();
  ASSERT_NE(session, nullptr);
  // Four MiB of 'p', used first as a string member of a valid request and then alone as an
  // unparsable line.
  const std::string padding(4 * 1024 * 1024, 'p');
  ExpectError(
      ParseResponse(session->Request("{\"id\":\"big\",\"method\":\"x\",\"pad\":\"" + padding + "\"}")),
      {"", 1002, "big", kUnknownMethod});
  ExpectError(ParseResponse(session->Request(padding)), {"", 1002, "", kInvalidJson});
  // A normal request after the two large lines shows that the helper still serves.
  ExpectError(ParseResponse(session->Request("{\"id\":\"next\",\"method\":\"x\"}")),
              {"", 1002, "next", kUnknownMethod});
  EXPECT_EQ(session->CloseAndWait(kExitTimeoutMs), 0u);
}

// Arrays and objects may nest 512 deep; a deeper request (this one is a
// 100 KB line) is refused before anything is built from it.
TEST_F(HelperProgramTest, RequestsNestedDeeperThanTheLimitAreRefusedAndTheHelperKeepsServing) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const std::unique_ptr<HelperSession> session = StartSession();
  ASSERT_NE(session, nullptr);
  // The top-level object plus 511 arrays gives 512 levels, the deepest allowed, so this line
  // parses and reaches dispatch.
  ExpectError(ParseResponse(session->Request("{\"id\":\"deepest\",\"method\":\"x\",\"p\":" +
                                             nested(511) + "}")),
              {"", 1002, "deepest", kUnknownMethod});
  // 50,000 bare levels, 513 levels inside the object, and 50,000 levels under a known method's
  // params are all unparsable, so not even their id is taken and it comes back as empty.
  for (const std::string& line :
       {nested(50000), "{\"id\":\"d\",\"method\":\"x\",\"p\":" + nested(512) + "}",
        "{\"id\":\"d\",\"method\":\"twain.status\",\"params\":{\"p\":" + nested(50000) + "}}"}) {
    SCOPED_TRACE(line.size());
    ExpectError(ParseResponse(session->Request(line)), {"", 1002, "", kInvalidJson});
  }
  ExpectError(ParseResponse(session->Request("{\"id\":\"next\",\"method\":\"x\"}")),
              {"", 1002, "next", kUnknownMethod});
  EXPECT_EQ(session->CloseAndWait(kExitTimeoutMs), 0u);
}

// The helper as the caller of a child helper (a scripted stand-in for the
// other architecture's): a reply nested as deep is an invalid reply, and
// the helper goes on serving.
TEST_F(HelperProgramTest, AChildsReplyNestedDeeperThanTheLimitIsAnInvalidReply) {
  // The child helper takes the other architecture's name beside this one: scanmule_x64.exe for a
  // 32-bit test build and scanmule_x86.exe for a 64-bit one. The fake helper plays that part.
  const std::string child_arch = sizeof(void*) == 4 ? "x64" : "x86";
  CopyIntoFolder(BuiltFilePath(FAKE_HELPER_EXE_PATH), folder_.path(),
                 "scanmule_" + child_arch + ".exe");
  const std::string reply = "{\"code\":0,\"data\":{\"deep\":" + std::string(50000, '[') +
                            std::string(50000, ']') + "},\"message\":\"ok\"}\n";
  const std::filesystem::path script = folder_.path() / "child_script.json";
  // The script answers every request ("*") with one raw line whose data nests 50,000 arrays deep.
  std::ofstream(script, std::ios::binary)
      << json{{"requests", {{"*", {{{"raw", reply}}}}}}}.dump();
  LaunchOptions options = Launch();
  options.env.emplace_back("FAKE_HELPER_SCRIPT", script.u8string());
  std::string error;
  const std::unique_ptr<HelperSession> session = HelperSession::Start(options, &error);
  ASSERT_NE(session, nullptr) << error;

  // The source id names the child's architecture, so the call goes to the child. Its over-deep
  // reply comes back as 1902, and the message quotes the start of that reply.
  const json opened = ParseResponse(session->Request(
      "{\"id\":\"open\",\"method\":\"twain.open\",\"params\":{\"source_id\":\"twain-bridge:" +
      child_arch + ":twain:Deep:1\"}}"));
  EXPECT_EQ(opened["code"], 1902);
  EXPECT_THAT(opened["message"].get<std::string>(),
              ::testing::HasSubstr("invalid TWAIN helper RPC twain.open response: "
                                   "{\"code\":0,\"data\":{\"deep\":[[["));
  ExpectError(ParseResponse(session->Request("{\"id\":\"next\",\"method\":\"x\"}")),
              {"", 1002, "next", kUnknownMethod});
  EXPECT_EQ(session->CloseAndWait(kExitTimeoutMs), 0u);
}

TEST_F(HelperProgramTest, APartialLineIsDroppedWhenTheHostClosesThePipe) {
  const std::unique_ptr<HelperSession> session = StartSession();
  ASSERT_NE(session, nullptr);
  ParseResponse(session->Request("{\"id\":\"first\",\"method\":\"x\"}"));
  // A request without its newline must get no answer within a second, and closing the pipe
  // afterwards must still end the helper with 0.
  ASSERT_TRUE(session->pipe().Write("{\"id\":\"cut\",\"method\":\"x\"}", kExitTimeoutMs));
  std::string line;
  EXPECT_EQ(session->pipe().ReadLine(&line, kQuietMs), ReadStatus::kTimeout) << line;
  EXPECT_EQ(session->CloseAndWait(kExitTimeoutMs), 0u);
}

TEST_F(HelperProgramTest, TheHelperEndsWithZeroWhenTheHostClosesAtOnce) {
  const std::unique_ptr<HelperSession> session = StartSession();
  ASSERT_NE(session, nullptr);
  // Closing before any request is sent must still end the helper with exit code 0.
  EXPECT_EQ(session->CloseAndWait(kExitTimeoutMs), 0u);
}

TEST_F(HelperProgramTest, TheFirstPipeOptionIsTheOneUsed) {
  const std::unique_ptr<HelperSession> session =
      StartSession({"--pipe", "\\\\.\\pipe\\scanmule_no_such_pipe"});
  ASSERT_NE(session, nullptr);
  ParseResponse(session->Request("{\"id\":\"one\",\"method\":\"x\"}"));
  EXPECT_EQ(session->CloseAndWait(kExitTimeoutMs), 0u);
}

TEST_F(HelperProgramTest, ExitCodesWithoutAUsablePipe) {
  struct ExitCase {
    std::vector<std::string> args;
    DWORD code;
  };
  // Exit code 4 when no pipe name is given: no option, a missing or empty value, or the option in
  // capitals. Exit code 3 when a name is given but no such pipe can be opened.
  const ExitCase cases[] = {
      {{}, 4},
      {{"--pipe"}, 4},
      {{"--pipe", ""}, 4},
      {{"--host-arch", "x64", "--pipe"}, 4},
      {{"--PIPE", "\\\\.\\pipe\\x"}, 4},
      // The helper gives up at once (and still ends) when the pipe cannot
      // be opened, even though its host loop may not have started yet.
      {{"--pipe", "\\\\.\\pipe\\scanmule_no_such_pipe"}, 3},
      {{"--pipe", "--host-arch", "x64"}, 3},  // the value may look like an option
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(RunToExit(c.args), c.code);
  }
}

}  // namespace
}  // namespace editor::apps::scanmule
