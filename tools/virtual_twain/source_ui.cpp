/*
 * Gives each enabled source its own top-level windows, and delivers its TWAIN events as a
 * registered private window message. The message goes to the application's parent window or, when
 * there is no live parent, to the current thread's queue. Every post takes a serial that stays in
 * a pending map until Claim matches it during MSG_PROCESSEVENT. Delayed events and self-closing
 * windows use thread timers; the timer callback and a window's WM_CLOSE go to VirtualDsm, and
 * OwnsTimer and OwnsWindow tell which SourceUi a timer or window belongs to. Disable undoes one
 * enable, and the destructor also destroys windows that earlier disables left open.
 */
#include "source_ui.h"

#include <algorithm>

#include "journal.h"
#include "text_util.h"
#include "twain_names.h"
#include "virtual_dsm.h"

namespace virtual_twain {
namespace {

using namespace editor::module::twain;

constexpr wchar_t kWindowClass[] = L"VirtualTwainSourceWindow";
HINSTANCE g_instance = nullptr;

LRESULT CALLBACK SourceWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    // Like a user closing a vendor dialog: the source asks to be closed and
    // waits for the application to disable it.
    VirtualDsm::Instance().OnWindowClose(window);
    // Returning without DefWindowProcW keeps the window open; only a disable, a close timer or the
    // destructor destroys it.
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// These timers are created without a window, so only the timer id identifies which source owns
// them.
void CALLBACK EventTimerProc(HWND, UINT, UINT_PTR timer, DWORD) { VirtualDsm::Instance().OnTimer(timer); }

void RegisterWindowClass() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = SourceWindowProc;
  window_class.hInstance = g_instance;
  window_class.lpszClassName = kWindowClass;
  RegisterClassW(&window_class);  // an earlier registration stays in use
}

}  // namespace

void SetModuleInstance(HINSTANCE instance) { g_instance = instance; }

UINT SourceEventMessage() {
  // Registered on first use and cached in the static; the same name always yields the same message
  // id.
  static const UINT message = RegisterWindowMessageW(L"VirtualTwainSourceEvent");
  return message;
}

SourceUi::SourceUi(TW_UINT32 source_id, std::string product_name)
    : source_id_(source_id), product_name_(std::move(product_name)) {}

SourceUi::~SourceUi() {
  Disable();
  for (HWND window : left_open_) DestroyWindow(window);
}

void SourceUi::Enable(HWND parent, bool show_ui, bool modal_ui, const UiScript& ui) {
  parent_ = parent;
  // Without the UI only the parent is kept, so posts can still reach the application's window.
  if (!show_ui) return;
  RegisterWindowClass();
  std::vector<UiWindowScript> windows = ui.windows;
  // A script that lists no windows gets one default window titled with the product name.
  if (windows.empty()) windows.push_back({product_name_ + " - Scan", true});
  for (const UiWindowScript& script : windows) {
    HWND owner = script.owned ? parent_ : nullptr;
    HWND window = CreateWindowExW(0, kWindowClass, Utf8ToWide(script.title).c_str(),
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 320, 240, owner, nullptr, g_instance,
                                  nullptr);
    // A window that fails to open is skipped silently.
    if (window == nullptr) continue;
    windows_.push_back(window);
    if (script.outlives_disable) outliving_windows_.push_back(window);
    if (script.close_after_ms != 0) {
      // A zero timer id means SetTimer failed; the window then never closes itself.
      const UINT_PTR timer = SetTimer(nullptr, 0, script.close_after_ms, EventTimerProc);
      if (timer != 0) closing_windows_[timer] = window;
    }
  }
  // When set, the script's disable_parent overrides the application's ModalUI; when unset, a modal
  // UI disables the parent. parent_disabled_ makes Disable re-enable only a parent disabled here.
  if (ui.disable_parent.value_or(modal_ui) && parent_ != nullptr && IsWindow(parent_)) {
    EnableWindow(parent_, FALSE);
    parent_disabled_ = true;
  }
}

void SourceUi::Disable() {
  if (parent_disabled_ && IsWindow(parent_)) EnableWindow(parent_, TRUE);
  parent_disabled_ = false;
  // Windows scripted to outlive the disable move to left_open_, which only the destructor
  // destroys.
  for (HWND window : windows_) {
    const bool outlives = std::find(outliving_windows_.begin(), outliving_windows_.end(), window) !=
                          outliving_windows_.end();
    if (outlives) {
      left_open_.push_back(window);
    } else {
      DestroyWindow(window);
    }
  }
  windows_.clear();
  outliving_windows_.clear();
  for (const auto& timer : timers_) KillTimer(nullptr, timer.first);
  timers_.clear();
  for (const auto& timer : closing_windows_) KillTimer(nullptr, timer.first);
  closing_windows_.clear();
  // Once pending_ is forgotten, an event still in a queue is claimed as MSG_NULL.
  pending_.clear();
}

void SourceUi::Schedule(const std::vector<EventScript>& events) {
  for (const EventScript& event : events) {
    // Zero-delay events are posted at once, in order. Each delayed event gets its own timer, and
    // an event whose SetTimer fails is dropped.
    if (event.delay_ms == 0) {
      Post(event.message);
      continue;
    }
    const UINT_PTR timer = SetTimer(nullptr, 0, event.delay_ms, EventTimerProc);
    if (timer != 0) timers_[timer] = event.message;
  }
}

void SourceUi::Post(TW_UINT16 message) {
  // Serials start at 1 and increase with every post, so repeated posts of the same message are
  // claimed separately.
  const LPARAM serial = next_serial_++;
  pending_[serial] = message;
  const UINT window_message = SourceEventMessage();
  // Without a live parent the message goes to the calling thread's queue, where it carries no
  // window handle.
  const bool to_window = parent_ != nullptr && IsWindow(parent_);
  const BOOL posted = to_window ? PostMessageW(parent_, window_message, source_id_, serial)
                                : PostThreadMessageW(GetCurrentThreadId(), window_message, source_id_, serial);
  JournalLine line;
  line["kind"] = "post";
  line["source"] = product_name_;
  line["source_id"] = source_id_;
  line["event"] = NameOf(NameKind::kMessage, message);
  line["hwnd"] = reinterpret_cast<std::uintptr_t>(to_window ? parent_ : nullptr);
  line["posted"] = posted != FALSE;
  WriteJournal(line);
  // The listener runs after the journal line, whether or not the post succeeded.
  if (on_post_) on_post_(message);
}

bool SourceUi::Claim(const MSG& msg, TW_UINT16* message) {
  // Only the source event message carrying this source's Id in wParam is claimed. An unknown
  // serial, already claimed or forgotten by Disable, is still this source's but yields MSG_NULL.
  if (msg.message != SourceEventMessage() || msg.wParam != source_id_) return false;
  auto it = pending_.find(msg.lParam);
  *message = it == pending_.end() ? MSG_NULL : it->second;
  if (it != pending_.end()) pending_.erase(it);
  return true;
}

bool SourceUi::OwnsTimer(UINT_PTR timer) const {
  return timers_.count(timer) != 0 || closing_windows_.count(timer) != 0;
}

void SourceUi::OnTimer(UINT_PTR timer) {
  const auto closing = closing_windows_.find(timer);
  // The window is removed from windows_ before it is destroyed, so that Disable does not destroy
  // it a second time.
  if (closing != closing_windows_.end()) {
    // The window goes away on its own, without asking the application.
    KillTimer(nullptr, timer);
    const HWND window = closing->second;
    closing_windows_.erase(closing);
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
    DestroyWindow(window);
    return;
  }
  auto it = timers_.find(timer);
  if (it == timers_.end()) return;
  const TW_UINT16 message = it->second;
  // The timer is killed and forgotten before posting, so each delayed event is posted once.
  KillTimer(nullptr, timer);
  timers_.erase(it);
  Post(message);
}

bool SourceUi::OwnsWindow(HWND window) const {
  return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
}

}  // namespace virtual_twain
