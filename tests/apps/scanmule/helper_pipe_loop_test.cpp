/*
 * Tests of the helper's request loop against a mock TWAIN provider. AnswerRequestLine turns one
 * request line into one JSON response line. ServeHelperPipe connects to a pipe the test host
 * created and answers each line until the host closes it. The tests pin the fixed answer to
 * unparsable lines, the 1902 answer that keeps the request id when a provider call throws, the
 * replacement of bytes that are not UTF-8, and the loop's return codes.
 */
#include "apps/scanmule/helper_pipe_loop.h"

#include <future>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mock_twain_provider.h"
#include "test_host/host_pipe.h"

namespace editor::apps::scanmule {
namespace {

using module::twain::TwainStatusResult;
using nlohmann::json;
using tools::test_host::HostPipe;
using tools::test_host::ReadStatus;
using ::testing::Return;
using ::testing::Throw;

TEST(HelperPipeLoopTest, LinesThatAreNotJsonGetTheFixedAnswer) {
  ::testing::StrictMock<MockTwainProvider> provider;
  // Empty text, a cut-off object, text after an object and a comment are all unparsable; the
  // StrictMock fails the test if any provider method is reached.
  for (const char* line : {"", "{", "{\"id\":\"a\"} x", "// {}"}) {
    EXPECT_EQ(AnswerRequestLine(provider, line),
              R"({"code":1002,"data":{},"id":"","message":"invalid helper request json"})")
        << line;
  }
}

TEST(HelperPipeLoopTest, InvalidUtf8FromTheProviderStillGivesOneValidLine) {
  ::testing::StrictMock<MockTwainProvider> provider;
  TwainStatusResult status;
  status.code = 1710;
  status.message = "DSM missing: C:\\Sc\xE4nner\\TWAINDSM.dll";  // ANSI, not UTF-8
  status.dsm_path = "C:\\Sc\xE4nner\\TWAINDSM.dll";
  EXPECT_CALL(provider, GetStatus()).WillOnce(Return(status));

  const std::string line = AnswerRequestLine(provider, R"({"id":"s","method":"twain.status"})");
  // The answer must stay a single line even when provider text holds bad bytes, so a host reading
  // line by line sees exactly one response.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const json response = json::parse(line, nullptr, false);
  ASSERT_FALSE(response.is_discarded()) << line;
  EXPECT_EQ(response["code"], 1710);
  EXPECT_EQ(response["id"], "s");
  EXPECT_EQ(response["message"], "DSM missing: C:\\Sc\xEF\xBF\xBDnner\\TWAINDSM.dll");
  EXPECT_EQ(response["data"]["dsm_path"], "C:\\Sc\xEF\xBF\xBDnner\\TWAINDSM.dll");
}

TEST(HelperPipeLoopTest, ADispatchThatRaisesIsAnswered1902WithTheRequestId) {
  ::testing::StrictMock<MockTwainProvider> provider;
  // Exception text that is not UTF-8 gets the same three-byte replacement as provider strings, and
  // the id is still taken from the request.
  EXPECT_CALL(provider, StartScan).WillOnce(Throw(std::runtime_error("scan \xE9" "chou\xE9")));
  const json response = json::parse(
      AnswerRequestLine(provider, R"({"id":"scan-1","method":"twain.scan","params":{}})"));
  EXPECT_EQ(response, (json{{"code", 1902},
                            {"data", json::object()},
                            {"id", "scan-1"},
                            {"message", "scan \xEF\xBF\xBD" "chou\xEF\xBF\xBD"}}));
}

TEST(HelperPipeLoopTest, ServeHelperPipeAnswersUntilTheHostCloses) {
  ::testing::NiceMock<MockTwainProvider> provider;
  TwainStatusResult status;
  status.message = "ok";
  ON_CALL(provider, GetStatus()).WillByDefault(Return(status));
  std::string error;
  const std::unique_ptr<HostPipe> pipe = HostPipe::Create(&error);
  ASSERT_NE(pipe, nullptr) << error;

  std::future<int> served =
      std::async(std::launch::async, [&] { return ServeHelperPipe(provider, pipe->name()); });
  ASSERT_TRUE(pipe->WaitForClient(30000, nullptr));
  // Two requests in one write, the first ending in CRLF and the second unparsable, must come back
  // as two lines in that order.
  ASSERT_TRUE(pipe->Write("{\"id\":\"1\",\"method\":\"twain.status\"}\r\nnot json\n", 30000));
  std::string line;
  ASSERT_EQ(pipe->ReadLine(&line, 30000), ReadStatus::kLine);
  EXPECT_EQ(json::parse(line)["id"], "1");
  ASSERT_EQ(pipe->ReadLine(&line, 30000), ReadStatus::kLine);
  EXPECT_EQ(json::parse(line)["code"], 1002);
  // Closing the host end is what makes ServeHelperPipe return, and it must return 0.
  pipe->Close();
  EXPECT_EQ(served.get(), 0);
}

TEST(HelperPipeLoopTest, ServeHelperPipeGivesThreeWhenThePipeCannotBeOpened) {
  ::testing::StrictMock<MockTwainProvider> provider;
  EXPECT_EQ(ServeHelperPipe(provider, "\\\\.\\pipe\\scanmule_test_no_such_pipe"), 3);
}

}  // namespace
}  // namespace editor::apps::scanmule
