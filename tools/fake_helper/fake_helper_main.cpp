// A scripted stand-in for a child helper: started as the bridge starts
// scanmule_<arch>.exe ("--pipe NAME [--dsm-profile P]"), it connects to the
// pipe and answers request lines as its script (FAKE_HELPER_SCRIPT) says,
// misbehaving on purpose where told. "--intrude NAME" and "--hold HANDLE"
// are its own helper processes: one connects to the pipe first, the other
// keeps an inherited copy of it open (see README.md).
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_script.h"

namespace editor::tools::fake_helper {
namespace {

using nlohmann::json;

// Exit codes of the fake itself (scripted codes are the script's).
constexpr int kBadScript = 10;
constexpr int kCannotConnect = 11;
constexpr int kIntruderFailedBase = 20;
constexpr int kHolderFailed = 12;
// How long the fake lingers after its pipe closed before it records that
// and ends: a forced stop terminates it first, a gentle one waits.
constexpr DWORD kClosedLingerMs = 200;
constexpr DWORD kConnectTryMs = 10000;

Script script;
std::wstring pipe_name;

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

void Record(const json& event) {
  if (script.record.empty()) return;
  const HANDLE file = CreateFileW(script.record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string line = event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

[[noreturn]] void Exit(int code) {
  Record({{"event", "exit"}, {"code", code}});
  ExitProcess(static_cast<UINT>(code));
}

// The host closed the pipe: a helper's normal end.
[[noreturn]] void PipeClosed() {
  Sleep(kClosedLingerMs);
  Record({{"event", "pipe_closed"}});
  ExitProcess(0);
}

HANDLE ConnectPipe(const std::wstring& name) {
  const ULONGLONG started = GetTickCount64();
  for (;;) {
    const HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    if (GetTickCount64() - started > kConnectTryMs) return nullptr;
    Sleep(10);
  }
}

void WriteBytes(HANDLE pipe, const std::string& bytes) {
  DWORD written = 0;
  if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    PipeClosed();
  }
}

// Waits until the host closes the pipe, whatever it sends meanwhile.
[[noreturn]] void Hang(HANDLE pipe) {
  if (pipe == nullptr) {
    Sleep(INFINITE);
  }
  char byte = 0;
  DWORD read = 0;
  while (ReadFile(pipe, &byte, 1, &read, nullptr) && read == 1) {
  }
  PipeClosed();
}

// Waits, reading nothing, until the host has written more: it gave up
// waiting for the answer to the request in hand and sent its next one. A
// broken pipe ends the wait too (the answer's write then finds it closed).
void AwaitNextRequest(HANDLE pipe) {
  DWORD waiting = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0) Sleep(10);
}

// The intruder: connects, then reports what the pipe's server did with it.
// 0: it was disconnected without being sent anything; 1: it could not
// connect; 2: it was sent a request.
int Intrude(const std::wstring& name) {
  const HANDLE pipe = ConnectPipe(name);
  if (pipe == nullptr) return 1;
  char byte = 0;
  DWORD read = 0;
  return ReadFile(pipe, &byte, 1, &read, nullptr) && read == 1 ? 2 : 0;
}

void LetAnIntruderConnectFirst() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --intrude \"" + pipe_name + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    Exit(kIntruderFailedBase + 9);
  }
  DWORD code = 9;
  if (WaitForSingleObject(process.hProcess, kConnectTryMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  Record({{"event", "intruder"}, {"code", code}});
  if (code != 0) Exit(kIntruderFailedBase + static_cast<int>(code));
}

// The holder: keeps its inherited copy of the pipe open, reading nothing,
// until the host closes the pipe.
int HoldPipe(HANDLE pipe) {
  DWORD waiting = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) Sleep(50);
  return 0;
}

// Starts a holder of the pipe, so that this process can end without
// breaking the pipe.
void LetAHolderKeepThePipe(HANDLE pipe) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --hold " +
                         std::to_wstring(reinterpret_cast<std::uintptr_t>(pipe));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, 0);
  if (!started) Exit(kHolderFailed);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// Writes spaces for `duration_ms`, then `tail` in the same write as the last
// spaces. Two threads write at once, in writes larger than the pipe's
// buffer, and the second one stops only after the tail was written: one
// write is always queued behind the other, so bytes never stop waiting for
// the host until the tail is in.
void Stream(HANDLE pipe, ULONGLONG duration_ms, const std::string& tail) {
  const std::string spaces(1 << 20, ' ');
  std::atomic<bool> tail_written{false};
  std::thread second([&] {
    while (!tail_written.load()) WriteBytes(pipe, spaces);
  });
  const ULONGLONG started = GetTickCount64();
  while (GetTickCount64() - started < duration_ms) WriteBytes(pipe, spaces);
  WriteBytes(pipe, spaces + tail);
  tail_written.store(true);
  second.join();
}

// The answer of a step: its raw text, then its reply (or the default
// answer) as one line.
std::string AnswerText(const Step& step, HANDLE pipe, const json& request) {
  std::string text = step.raw.value_or(std::string());
  if (step.reply || (pipe != nullptr && request.is_object() && step.AnswersByDefault())) {
    json reply = step.reply ? *step.reply
                            : json{{"code", 0}, {"data", json::object()}, {"message", "ok"}};
    if (reply.is_object() && !reply.contains("id")) reply["id"] = request.value("id", json());
    text += reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  }
  return text;
}

void RunStep(const Step& step, HANDLE pipe, const json& request) {
  if (step.intruder) LetAnIntruderConnectFirst();
  if (step.hold_pipe && pipe != nullptr) LetAHolderKeepThePipe(pipe);
  if (step.delay_ms > 0) Sleep(static_cast<DWORD>(step.delay_ms));
  if (step.await_next_request && pipe != nullptr) AwaitNextRequest(pipe);
  std::string answer = AnswerText(step, pipe, request);
  if (step.stream_ms > 0) {
    Stream(pipe, static_cast<ULONGLONG>(step.stream_ms), answer);
    answer.clear();
  }
  for (std::int64_t left = step.fill_bytes; left > 0;) {
    const std::size_t size = left < (1 << 20) ? static_cast<std::size_t>(left) : (1 << 20);
    WriteBytes(pipe, std::string(size, ' '));
    left -= static_cast<std::int64_t>(size);
  }
  if (step.pause_after > 0 && step.pause_after < answer.size()) {
    WriteBytes(pipe, answer.substr(0, step.pause_after));
    Record({{"event", "paused"}});
    const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, Widen(step.pause_until).c_str());
    WaitForSingleObject(release, INFINITE);
    CloseHandle(release);
    answer.erase(0, step.pause_after);
  }
  if (!answer.empty()) WriteBytes(pipe, answer);
  if (step.exit_code) Exit(*step.exit_code);
  if (step.hang) Hang(pipe);
}

// One request line without its line feed and carriage returns; false when
// the pipe ends first.
bool ReadLine(HANDLE pipe, std::string* line) {
  line->clear();
  char byte = 0;
  DWORD read = 0;
  while (ReadFile(pipe, &byte, 1, &read, nullptr) && read == 1) {
    if (byte == '\n') return true;
    if (byte != '\r') line->push_back(byte);
  }
  return false;
}

const Step* StepFor(const std::string& method, std::map<std::string, std::size_t>* counts) {
  auto steps = script.requests.find(method);
  if (steps == script.requests.end()) steps = script.requests.find("*");
  if (steps == script.requests.end() || steps->second.empty()) return nullptr;
  std::size_t& count = (*counts)[steps->first];
  const std::size_t index = count < steps->second.size() ? count : steps->second.size() - 1;
  ++count;
  return &steps->second[index];
}

int Run(const std::vector<std::string>& args) {
  std::string dsm_profile;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--intrude") return Intrude(Widen(args[i + 1]));
    if (args[i] == "--hold") {
      const auto handle_value = static_cast<std::uintptr_t>(std::stoull(args[i + 1]));
      return HoldPipe(reinterpret_cast<HANDLE>(handle_value));
    }
    if (args[i] == "--pipe") pipe_name = Widen(args[i + 1]);
    if (args[i] == "--dsm-profile") dsm_profile = args[i + 1];
  }
  std::string error;
  if (!LoadScript(dsm_profile, &script, &error)) return kBadScript;
  Record({{"event", "start"},
          {"pid", GetCurrentProcessId()},
          {"tid", GetCurrentThreadId()},
          {"pipe", std::string(pipe_name.begin(), pipe_name.end())},
          {"dsm_profile", dsm_profile},
          {"args", args}});

  RunStep(script.before_connect, nullptr, json());
  const HANDLE pipe = ConnectPipe(pipe_name);
  if (pipe == nullptr) Exit(kCannotConnect);
  Record({{"event", "connected"}});
  RunStep(script.after_connect, pipe, json());

  std::map<std::string, std::size_t> counts;
  const Step answer_by_default;
  std::string line;
  while (ReadLine(pipe, &line)) {
    Record({{"event", "request"}, {"line", line}});
    const json request = json::parse(line, nullptr, false);
    const std::string method = request.is_object() ? request.value("method", "") : "";
    const Step* step = StepFor(method, &counts);
    RunStep(step != nullptr ? *step : answer_by_default, pipe,
            request.is_object() ? request : json::object());
  }
  PipeClosed();
}

}  // namespace
}  // namespace editor::tools::fake_helper

int main(int argc, char** argv) {
  return editor::tools::fake_helper::Run(std::vector<std::string>(argv + 1, argv + argc));
}
