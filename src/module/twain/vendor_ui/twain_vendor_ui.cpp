// The data source's own windows during a scan with its UI: kept on top of
// other windows (the "topmost" z-order flag) while the scan runs, and the
// flag taken away again when it ends. Host thread only; see
// host/twain_worker.h.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_logging.h"

namespace editor::module::twain {
namespace {

// These flags ignore the position and size arguments and keep activation unchanged, so only the
// z-order moves.
constexpr UINT kKeepPlace = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;

std::string HandleText(HWND window) {
  // The handle is logged as a decimal integer.
  return std::to_string(reinterpret_cast<std::uintptr_t>(window));
}

std::string Flag(bool value) { return value ? "1" : "0"; }

// One z-order change; *error is GetLastError after a failure, else 0.
bool SetTopmost(HWND window, bool topmost, DWORD* error) {
  // HWND_TOPMOST puts the window in the always-on-top band, and HWND_NOTOPMOST takes it back out.
  const bool done = SetWindowPos(window, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                                 kKeepPlace) != FALSE;
  *error = done ? 0 : GetLastError();
  return done;
}

// This is passed to the callback through LPARAM. The callback fills `windows` and only reads the
// other two fields.
struct ProcessWindowSearch {
  std::uint32_t process_id = 0;
  HWND left_out = nullptr;
  std::vector<HWND> windows;
};

// EnumWindows callback: the visible top-level windows of one process, but
// the window left out.
BOOL CALLBACK CollectProcessWindows(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<ProcessWindowSearch*>(parameter);
  DWORD owner = 0;
  // This fetches the process that owns the window, which is compared with the target process id.
  GetWindowThreadProcessId(window, &owner);
  if (window != search->left_out && owner == search->process_id && IsWindowVisible(window)) {
    search->windows.push_back(window);
  }
  // Returning TRUE keeps the enumeration going over all top-level windows.
  return TRUE;
}

}  // namespace

void TwainWorker::RaiseHelperUiHostForVendorUi(HWND window, TwainActiveScan* scan) {
  if (scan == nullptr || window == nullptr || !IsWindow(window)) return;
  DWORD error = 0;
  const bool raised = SetTopmost(window, true, &error);
  // The window is recorded only when the raise succeeded, so RestoreVendorUiZOrder un-tops only
  // what was actually raised. A later call replaces the earlier record.
  scan->raised_host_window = raised ? window : nullptr;
  scan->host_window_raised = raised;
  TWAIN_LOG_INFO("[twain] helper vendor UI host raised task={} hwnd={} raised={} error={} topmost=1",
                 scan->task_id, HandleText(window), raised, error);
  WriteTwainTrace("worker.vendor_ui.host_raise task=" + scan->task_id +
                  " hwnd=" + HandleText(window) + " raised=" + Flag(raised));
}

void TwainWorker::RaiseTrackedProcessVendorUiWindow() {
  // Each scan that asks for it gets a fresh enumeration on every call. Windows already in
  // raised_windows are skipped, so repeated calls raise only newly appeared windows.
  for (auto& entry : active_scans) {
    TwainActiveScan& scan = entry.second;
    if (!scan.raise_process_vendor_ui) continue;
    ProcessWindowSearch search;
    search.process_id = GetCurrentProcessId();
    // The worker's own hidden window is excluded from the search.
    search.left_out = hidden_window.load();
    EnumWindows(CollectProcessWindows, reinterpret_cast<LPARAM>(&search));
    for (HWND window : search.windows) {
      std::vector<HWND>& raised_windows = scan.raised_windows;
      if (std::find(raised_windows.begin(), raised_windows.end(), window) !=
          raised_windows.end()) {
        continue;
      }
      DWORD error = 0;
      const bool raised = SetTopmost(window, true, &error);
      if (raised) {
        raised_windows.push_back(window);
        // A window that failed before and has now been raised is dropped from seen_windows.
        scan.seen_windows.erase(window);
      } else if (!scan.seen_windows.insert(window).second) {
        continue;  // its failure was reported already
      }
      TWAIN_LOG_INFO(
          "[twain] helper process vendor UI raised task={} popup={} raised={} error={} topmost=1",
          scan.task_id, HandleText(window), raised, error);
      WriteTwainTrace("worker.vendor_ui.process_window_raise task=" + scan.task_id +
                      " popup=" + HandleText(window) + " raised=" + Flag(raised) +
                      " error=" + std::to_string(error));
    }
  }
}

void TwainWorker::RestoreVendorUiZOrder(TwainActiveScan* scan) {
  if (scan == nullptr) return;
  for (HWND window : scan->raised_windows) {
    // Windows destroyed in the meantime are skipped.
    if (!IsWindow(window)) continue;
    DWORD error = 0;
    const bool restored = SetTopmost(window, false, &error);
    WriteTwainTrace("worker.vendor_ui.process_window_restore popup=" + HandleText(window) +
                    " restored=" + Flag(restored) + " error=" + std::to_string(error));
  }
  // Both lists are cleared even when a restore failed, so each window is restored at most once per
  // scan.
  scan->raised_windows.clear();
  scan->seen_windows.clear();

  if (scan->raised_popup != nullptr) {
    HWND popup = scan->raised_popup;
    // The pointer is cleared before restoring, so a second call does nothing to this popup.
    scan->raised_popup = nullptr;
    if (IsWindow(popup)) {
      DWORD error = 0;
      const bool restored = SetTopmost(popup, false, &error);
      TWAIN_LOG_INFO("[twain] helper-owned vendor UI restored popup={} restored={} error={}",
                     HandleText(popup), restored, error);
      WriteTwainTrace("worker.vendor_ui.restore popup=" + HandleText(popup) +
                      " restored=" + Flag(restored));
    }
  }

  if (scan->host_window_raised) {
    HWND host = scan->raised_host_window;
    scan->raised_host_window = nullptr;
    // The record is cleared before restoring, so calling this again is harmless.
    scan->host_window_raised = false;
    if (host != nullptr && IsWindow(host)) {
      DWORD error = 0;
      const bool restored = SetTopmost(host, false, &error);
      TWAIN_LOG_INFO("[twain] helper vendor UI host restored task={} hwnd={} restored={} error={}",
                     scan->task_id, HandleText(host), restored, error);
      WriteTwainTrace("worker.vendor_ui.host_restore task=" + scan->task_id +
                      " hwnd=" + HandleText(host) + " restored=" + Flag(restored));
    }
  }
}

}  // namespace editor::module::twain
