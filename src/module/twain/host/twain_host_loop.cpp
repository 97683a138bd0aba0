// The host loop: hidden window, message loop, timer, task queue and the
// feeding of window messages to the open source.
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "module/twain/bridge/twain_bridge.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_logging.h"

namespace editor::module::twain {
namespace {

// A task queued through PostToHost: it keeps the worker alive while queued.
// Members are destroyed in reverse order, so the task goes before the worker.
struct PostedHostTask {
  std::shared_ptr<TwainWorker> worker;
  std::function<void()> task;

  void operator()() const { task(); }  // an empty task raises bad_function_call
};

}  // namespace

LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* worker = reinterpret_cast<TwainWorker*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
      SetWindowLongPtrA(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(create != nullptr ? create->lpCreateParams
                                                                     : nullptr));
      break;
    }
    case WM_TIMER:
      // The host loop consumes its own ticks; these come from another message
      // loop, such as a source's modal dialog.
      if (wparam == TwainWorker::kHostTimerId && worker != nullptr) {
        worker->RaiseTrackedProcessVendorUiWindow();
        return 0;
      }
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

HWND TwainWorker::CreateHiddenWindow() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = HiddenWindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kHiddenWindowClass;
  RegisterClassA(&window_class);  // a class left by an earlier run stays in use
  return CreateWindowExA(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kHiddenWindowClass,
                         kHiddenWindowTitle, WS_POPUP | WS_VISIBLE, -32000, -32000, 1, 1, nullptr,
                         nullptr, instance, this);
}

void TwainWorker::RunHostLoop() {
  HWND window = CreateHiddenWindow();
  hidden_window.store(window);
  bool stopped_before_start = false;
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    host_thread_id.store(GetCurrentThreadId());
    stopped_before_start = stop_requested;
  }
  if (window != nullptr) SetTimer(window, kHostTimerId, kHostTimerPeriodMs, nullptr);

  if (stopped_before_start) {
    // Stop came before this loop had a thread id to post WM_QUIT to: run what
    // was queued before it and end as if WM_QUIT had arrived.
    DrainHostTasks();
  } else {
    WakeHostThread();  // runs tasks queued before the window existed
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      const bool for_host_window = window != nullptr && message.hwnd == window;
      if (for_host_window && message.message == kWakeMessage) {
        DrainHostTasks();
      } else if (for_host_window && message.message == WM_TIMER &&
                 message.wParam == kHostTimerId) {
        RaiseTrackedProcessVendorUiWindow();
        ScheduleBridgePolls();
        ReleasePageRecordsOfEndedChildren();
      } else if (!ProcessSourceEvent(&message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
  }

  // The thread id stays set until the end so that the clean-up's DSM calls
  // pass DsmEntry. Tasks still queued are not run by this loop.
  window = hidden_window.load();  // OpenDsm may have created it
  if (window != nullptr) KillTimer(window, kHostTimerId);
  // The stop ended the helper calls that were in flight and stays raised;
  // the clean-up's own calls to children that run (each bounded by its
  // shutdown limit) go through it, so that a child disables and closes its
  // source before it goes.
  CloseAllSessions();
  ReleaseHelperChildren();
  UnloadDsm();
  if (window != nullptr) {
    DestroyWindow(window);
    hidden_window.store(nullptr);
  }
  std::lock_guard<std::mutex> lock(queue_mutex);
  stop_requested = false;
  host_thread_id.store(0);
}

void TwainWorker::PostToHost(std::function<void()> task) {
  if (!started.load()) return;
  PostedHostTask posted{shared_from_this(), std::move(task)};
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    task_queue.push_back(std::move(posted));
  }
  queue_cv.notify_all();
  WakeHostThread();
}

void TwainWorker::DrainHostTasks() {
  std::unique_lock<std::mutex> lock(queue_mutex);
  while (!task_queue.empty()) {
    std::function<void()> task = std::move(task_queue.front());
    task_queue.pop_front();
    lock.unlock();
    if (task) task();
    task = nullptr;
    lock.lock();
  }
}

void TwainWorker::WakeHostThread() {
  HWND window = hidden_window.load();
  if (window == nullptr) return;
  if (!PostMessageA(window, kWakeMessage, 0, 0)) {
    TWAIN_LOG_WARN("[twain] failed to wake GUI/TWAIN host hwnd={} error={}",
                   static_cast<const void*>(window), GetLastError());
  }
}

bool TwainWorker::ProcessSourceEvent(const MSG* message) {
  if (message == nullptr || !OnHostThread()) return false;
  TwainSourceSession* session = nullptr;
  for (auto& entry : sessions) {
    if (entry.second.enabled && !entry.second.bridged) {
      session = &entry.second;
      break;
    }
  }
  if (session == nullptr) return false;

  TW_EVENT event{};
  event.pEvent = const_cast<MSG*>(message);
  event.TWMessage = MSG_NULL;
  if (DsmEntry(&session->identity, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) !=
      TWRC_DSEVENT) {
    return false;
  }
  if (event.TWMessage == MSG_NULL) return true;
  WriteTwainTrace("worker.source_event.dispatch source=" + session->source_id +
                  " session=" + session->session_id +
                  " message=" + std::to_string(event.TWMessage) + " mode=inline");
  HandleTwainEvent(*session, event.TWMessage);
  return true;
}

}  // namespace editor::module::twain
