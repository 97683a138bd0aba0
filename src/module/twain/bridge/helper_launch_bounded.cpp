// Starting a child helper without holding the caller past its limits: the
// start runs on a thread of its own, which the caller waits for no longer
// than its deadline, its cancel or the stop. A start that is given up ends
// the child it makes, whenever it comes.
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "module/twain/bridge/scanmule_pipe_client.h"

namespace editor::module::twain {
namespace {

struct LaunchState {
  LaunchState() : done_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~LaunchState() {
    if (done_event != nullptr) CloseHandle(done_event);
  }
  LaunchState(const LaunchState&) = delete;
  LaunchState& operator=(const LaunchState&) = delete;

  HANDLE done_event;
  std::mutex mutex;
  bool done = false;
  bool abandoned = false;
  bool started = false;
  DWORD error = ERROR_SUCCESS;
  PROCESS_INFORMATION process_information{};
  std::string message;
};

void Launch(const std::shared_ptr<LaunchState>& state, const std::wstring& command_line) {
  PROCESS_INFORMATION process_information{};
  std::string message;
  const bool started =
      LaunchHelperProcess(command_line, std::wstring(), &process_information, &message);
  const DWORD error = started ? ERROR_SUCCESS : GetLastError();
  std::lock_guard<std::mutex> lock(state->mutex);
  if (state->abandoned) {
    if (started) {
      TerminateProcess(process_information.hProcess, 1);
      CloseHandle(process_information.hThread);
      CloseHandle(process_information.hProcess);
    }
    return;
  }
  state->started = started;
  state->error = error;
  state->process_information = process_information;
  state->message = std::move(message);
  state->done = true;
  SetEvent(state->done_event);
}

}  // namespace

DWORD LaunchHelperProcessWithin(const std::wstring& command_line,
                                std::chrono::steady_clock::time_point deadline,
                                const std::vector<HANDLE>& ends,
                                PROCESS_INFORMATION* process_information, std::string* message,
                                bool* started) {
  // Where no thread can be had for it, the start runs here, unbounded.
  const auto launch_here = [&] {
    *started = LaunchHelperProcess(command_line, std::wstring(), process_information, message);
    return WAIT_OBJECT_0;
  };
  *started = false;
  const auto state = std::make_shared<LaunchState>();
  if (state->done_event == nullptr || ends.size() + 1 > MAXIMUM_WAIT_OBJECTS) return launch_here();
  try {
    std::thread([state, command_line] { Launch(state, command_line); }).detach();
  } catch (const std::system_error&) {
    return launch_here();
  }

  std::vector<HANDLE> handles{state->done_event};
  handles.insert(handles.end(), ends.begin(), ends.end());
  const DWORD wait = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                            FALSE, WaitMillisecondsUntil(deadline));
  std::lock_guard<std::mutex> lock(state->mutex);
  if (!state->done) {
    state->abandoned = true;
    return wait == WAIT_OBJECT_0 || wait == WAIT_FAILED ? WAIT_TIMEOUT : wait;
  }
  // Done, also when an end came at the same moment: the child is ours.
  *started = state->started;
  *process_information = state->process_information;
  if (message != nullptr) *message = state->message;
  SetLastError(state->error);
  return WAIT_OBJECT_0;
}

}  // namespace editor::module::twain
