// Line framing on a byte-mode pipe: reads stop at the line feed, carriage
// returns are dropped, nothing is waited for.
#include "module/twain/pipe_lines.h"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

namespace editor::module::twain {
namespace {

// Each test gets a connected pair of ends of a fresh byte-mode pipe: the server end from
// CreateNamedPipeW and the client end opened by name.
class PipeLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and tick count make the name unique, so FILE_FLAG_FIRST_PIPE_INSTANCE does
    // not fail against a pipe of the same name.
    const std::wstring name = L"\\\\.\\pipe\\pipe_lines_test_" +
                              std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(GetTickCount64());
    server_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536,
                               0, nullptr);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE);
    client_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          0, nullptr);
    ASSERT_NE(client_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // A test that closes client_ early sets it to INVALID_HANDLE_VALUE, so it is not closed twice
    // here.
    if (client_ != INVALID_HANDLE_VALUE) CloseHandle(client_);
    CloseHandle(server_);
  }

  HANDLE server_ = INVALID_HANDLE_VALUE;
  HANDLE client_ = INVALID_HANDLE_VALUE;
};

TEST_F(PipeLinesTest, WaitingBytesAreReadUpToTheLineFeedAndNoFurther) {
  std::string line;
  std::string chunk;
  // With nothing written yet, the read returns at once instead of blocking.
  EXPECT_EQ(ReadWaitingLinePart(server_, &line, &chunk), PipeLinePart::kNothingWaiting);
  ASSERT_TRUE(WritePipeLine(client_, "a\rb\r"));
  ASSERT_TRUE(WritePipeLine(client_, "cd"));
  const std::string tail = "ef";
  DWORD written = 0;
  // "ef" is written raw with no line ending, so it stays an unfinished line in the pipe.
  ASSERT_TRUE(WriteFile(client_, tail.data(), 2, &written, nullptr));

  // Carriage returns are dropped and the read stops at the first line feed, leaving "cd" in the
  // pipe for the next call.
  EXPECT_EQ(ReadWaitingLinePart(server_, &line, &chunk), PipeLinePart::kComplete);
  EXPECT_EQ(line, "ab");
  line.clear();
  EXPECT_EQ(ReadWaitingLinePart(server_, &line, &chunk), PipeLinePart::kComplete);
  EXPECT_EQ(line, "cd");
  line.clear();
  // Partial means the bytes were appended to line but no line feed was seen.
  EXPECT_EQ(ReadWaitingLinePart(server_, &line, &chunk), PipeLinePart::kPartial);
  EXPECT_EQ(line, "ef");
  EXPECT_EQ(ReadWaitingLinePart(server_, &line, &chunk), PipeLinePart::kNothingWaiting);

  CloseHandle(client_);
  client_ = INVALID_HANDLE_VALUE;
  // Once the client end is closed the read fails, and what was already gathered in line is kept.
  EXPECT_EQ(ReadWaitingLinePart(server_, &line, &chunk), PipeLinePart::kFailed);
  EXPECT_EQ(line, "ef");
}

TEST_F(PipeLinesTest, WritingToAClosedPipeFails) {
  EXPECT_TRUE(WritePipeLine(client_, "{\"a\":1}"));
  // After the server end disconnects, the next write from the client fails.
  DisconnectNamedPipe(server_);
  EXPECT_FALSE(WritePipeLine(client_, "{\"a\":2}"));
}

}  // namespace
}  // namespace editor::module::twain
