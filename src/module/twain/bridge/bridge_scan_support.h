// What the parts of a bridged scan share: the "twain.scan" parameters, the
// window that parents the source's own UI in the child, a scan reply read
// into a result, and the steady clock that paces polls and the watchdog.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "module/twain/twain_provider.h"

namespace editor::module::twain {

struct HelperReply;

// The params of "twain.scan" for the request as it is sent.
nlohmann::json BridgeScanParams(const TwainScanRequest& request);

// Chooses the parent of the child's vendor UI and writes it into the
// request: the application window only for an x86 child of a device that
// needs it (and only when that window exists), else none. Writes the trace
// line `trace_prefix` + "app"/"helper" + the details of the choice.
void SelectBridgeUiParent(const TwainSourceSession& session, TwainScanRequest* request,
                          const std::string& trace_prefix);

// A window handle as the unsigned decimal number of its value.
std::string WindowHandleNumber(HWND window);

// The call's code and message, "accepted", "task_id" and "task" of a scan
// reply, read tolerantly.
TwainScanResult ScanResultFromReply(const HelperReply& reply);

// The child's task of a scan reply (a default task when the reply has none).
TwainScanTaskSnapshot ReplyTask(const HelperReply& reply);

// True when a call about the task did not reach the child that accepted it
// (that child had ended, and no other was asked) or ended that child.
bool BridgeTaskLostItsChild(const TwainBridgeScanTask& record, const HelperReply& reply);

// The failure text of a task whose child is gone: says that the scan did
// not finish, and names the child as the reply does.
std::string ChildLostFailure(const HelperReply& reply);

// Marks the task failed, ended, with `text` as its message and error.
void MarkTaskFailed(TwainScanTaskSnapshot* task, const std::string& text);

// The steady clock in nanoseconds (the unit of the scan records' times).
inline std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace editor::module::twain
