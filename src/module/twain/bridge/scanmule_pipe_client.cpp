// Calls to a child helper: one request line out, one reply line back.
#include "module/twain/bridge/scanmule_pipe_client.h"

#include <utility>

#include "module/twain/pipe_lines.h"
#include "module/twain/twain_json.h"

namespace editor::module::twain {
namespace {

// A reply line longer than this is taken for a child gone wrong.
constexpr std::size_t kMaxReplyLineBytes = 64 * 1024 * 1024;
constexpr DWORD kReplyPollMs = 10;

}  // namespace

ScanmulePipeClient::ScanmulePipeClient(std::string arch, std::string dsm_profile_id)
    : arch_(std::move(arch)),
      dsm_profile_id_(std::move(dsm_profile_id)),
      executable_path_(HelperExecutablePath(arch_)) {}

ScanmulePipeClient::~ScanmulePipeClient() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked(false);
}

void ScanmulePipeClient::Terminate() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked(true);
}

bool ScanmulePipeClient::IsExecutablePresent() const {
  if (executable_path_.empty()) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(executable_path_.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool ScanmulePipeClient::HasChildEnded() const {
  return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

// The time-out is tested on every pass, also while bytes keep arriving, so
// a child that streams without a line feed cannot hold the caller.
ScanmulePipeClient::ReplyOutcome ScanmulePipeClient::ReadReplyLine(std::int32_t timeout_ms,
                                                                   std::string* line) {
  const ULONGLONG started = GetTickCount64();
  const ULONGLONG limit = timeout_ms > 0 ? static_cast<ULONGLONG>(timeout_ms) : 0;
  std::string chunk;
  line->clear();
  for (;;) {
    // The flag cancels only the call that sees it.
    if (cancel_requested.exchange(false)) {
      return ReplyOutcome::kCancelled;
    }
    const PipeLinePart part = ReadWaitingLinePart(pipe_, line, &chunk);
    if (part == PipeLinePart::kFailed) {
      return ReplyOutcome::kReadFailed;
    }
    if (line->size() > kMaxReplyLineBytes) {
      return ReplyOutcome::kTooLong;
    }
    if (part == PipeLinePart::kComplete) {
      return ReplyOutcome::kLine;
    }
    if (part == PipeLinePart::kNothingWaiting && HasChildEnded()) {
      return ReplyOutcome::kReadFailed;
    }
    if (GetTickCount64() - started >= limit) {
      return ReplyOutcome::kTimedOut;
    }
    if (part == PipeLinePart::kNothingWaiting) {
      Sleep(kReplyPollMs);
    }
  }
}

nlohmann::json ScanmulePipeClient::Call(const std::string& method, const nlohmann::json& params,
                                        std::int32_t timeout_ms, std::int32_t* code,
                                        std::string* message) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto answer = [code, message](std::int32_t answer_code, std::string text,
                                      nlohmann::json data = nullptr) {
    if (code != nullptr) {
      *code = answer_code;
    }
    if (message != nullptr) {
      *message = std::move(text);
    }
    return data;
  };

  std::string start_message;
  if (!StartLocked(&start_message)) {
    return answer(DiagnosticsShowHelperExited(start_message) ? 1902 : 1710, start_message);
  }

  request_counter_ += 1;
  const nlohmann::json request = {{"id", "helper-" + std::to_string(request_counter_)},
                                  {"method", method},
                                  {"params", params}};
  if (!WritePipeLine(pipe_, DumpJson(request))) {
    const std::string diagnostics = ProcessDiagnostics();
    StopLocked(false);
    return answer(1902, "TWAIN helper RPC " + method + " write failed: " + diagnostics);
  }

  std::string line;
  const ReplyOutcome outcome = ReadReplyLine(timeout_ms, &line);
  if (outcome == ReplyOutcome::kLine) {
    nlohmann::json reply;
    if (!TryParseJson(line, &reply, nullptr) || !reply.is_object()) {
      return answer(1902, "invalid TWAIN helper RPC " + method + " response: " + line + "; " +
                              ProcessDiagnostics());
    }
    const auto data = reply.find("data");
    return answer(ReadJsonInt(reply, "code", 0), ReadJsonString(reply, "message", "ok"),
                  data != reply.end() ? *data : nlohmann::json());
  }

  const std::string diagnostics = ProcessDiagnostics();
  StopLocked(outcome != ReplyOutcome::kReadFailed);
  switch (outcome) {
    case ReplyOutcome::kCancelled:
      return answer(1902, "TWAIN helper source open cancelled during RPC " + method + ": " +
                              diagnostics);
    case ReplyOutcome::kTimedOut:
      return answer(1902, "TWAIN helper RPC " + method + " timed out after " +
                              std::to_string(timeout_ms) + " ms: " + diagnostics);
    default:
      return answer(1902, "TWAIN helper RPC " + method + " read response failed: " + diagnostics);
  }
}

}  // namespace editor::module::twain
