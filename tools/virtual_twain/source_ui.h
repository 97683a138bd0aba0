#pragma once

// What a source shows and sends while it is enabled: its own top-level
// windows (like a vendor's dialog) and the TWAIN messages it posts to the
// application's window, which come back through DAT_EVENT/MSG_PROCESSEVENT.

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scenario.h"

namespace virtual_twain {

// The private window message a source posts: wParam is the source's Id,
// lParam the serial of the pending event.
UINT SourceEventMessage();

class SourceUi {
 public:
  SourceUi(tw::TW_UINT32 source_id, std::string product_name);
  ~SourceUi();
  SourceUi(const SourceUi&) = delete;
  SourceUi& operator=(const SourceUi&) = delete;

  // MSG_ENABLEDS: remember the parent; with the UI, open the windows.
  void Enable(HWND parent, bool show_ui, bool modal_ui, const UiScript& ui);
  // MSG_DISABLEDS: windows gone (but those scripted to outlive it), parent
  // enabled again, timers stopped, posted events forgotten. Closing the
  // source (destruction) takes the remaining windows too.
  void Disable();

  // Posts the events now, or after their delay (a thread timer: the message
  // loop of the enabling thread runs it).
  void Schedule(const std::vector<EventScript>& events);
  void Post(tw::TW_UINT16 message);

  // MSG_PROCESSEVENT: true when the window message is one of this source's
  // events; *message receives its TWAIN message (MSG_NULL when stale).
  bool Claim(const MSG& msg, tw::TW_UINT16* message);

  // Called with each TWAIN message as it is posted.
  void SetPostListener(std::function<void(tw::TW_UINT16)> listener) { on_post_ = std::move(listener); }

  bool OwnsTimer(UINT_PTR timer) const;
  void OnTimer(UINT_PTR timer);
  bool OwnsWindow(HWND window) const;

 private:
  tw::TW_UINT32 source_id_;
  std::string product_name_;
  HWND parent_ = nullptr;
  bool parent_disabled_ = false;
  std::vector<HWND> windows_;
  std::vector<HWND> outliving_windows_;  // of windows_, those that outlive MSG_DISABLEDS
  std::vector<HWND> left_open_;          // left open by an earlier MSG_DISABLEDS
  std::map<UINT_PTR, tw::TW_UINT16> timers_;
  std::map<UINT_PTR, HWND> closing_windows_;  // timers of windows that close themselves
  std::function<void(tw::TW_UINT16)> on_post_;
  std::map<LPARAM, tw::TW_UINT16> pending_;
  LPARAM next_serial_ = 1;
};

// The DLL's module handle, for the window class (set by DllMain).
void SetModuleInstance(HINSTANCE instance);

}  // namespace virtual_twain
