// A top-level window of the test's own, as an application's main window.
#pragma once

#include <windows.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace editor::module::twain::testing {

// A top-level window of the test's own, served by a thread of its own.
class AppWindow {
 public:
  AppWindow() {
    auto created = std::make_shared<std::promise<HWND>>();
    std::future<HWND> window = created->get_future();
    thread_ = std::thread([this, created] {
      thread_id_ = GetCurrentThreadId();
      HWND made = CreateWindowExA(0, "STATIC", "app", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
      created->set_value(made);
      MSG message;
      while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
      DestroyWindow(made);
    });
    window_ = window.get();
  }
  ~AppWindow() {
    PostThreadMessageA(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND handle() const { return window_; }

 private:
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  HWND window_ = nullptr;
};

}  // namespace editor::module::twain::testing
