/*
 * Builds the "twain.scan" parameters of a bridged scan, chooses which window may parent the
 * child's vendor UI, reads a child's scan reply into a result and task, and fails a task whose
 * child is gone. SelectBridgeUiParent writes its choice into the request's ui_parent_handle, which
 * is the field BridgeScanParams sends, so the choice takes effect only when it is made before the
 * parameters are built. ScanResultFromReply reads the task through ReplyTask.
 * BridgeTaskLostItsChild and ChildLostFailure work on the same HelperReply, and MarkTaskFailed
 * then stamps the task with wall-clock seconds rather than the steady clock.
 */
#include "module/twain/bridge/bridge_scan_support.h"

#include <cstdint>

#include "module/twain/bridge/helper_call.h"
#include "module/twain/bridge/helper_reply_readers.h"
#include "module/twain/sources/twain_quirks.h"
#include "module/twain/twain_json.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {

// The handle goes through uintptr_t to uint64_t so that JSON carries it as an unsigned number: a
// null handle is sent as 0.
nlohmann::json BridgeScanParams(const TwainScanRequest& request) {
  return {{"connection_id", request.connection_id},
          {"session_id", request.session_id},
          {"show_ui", request.show_ui},
          {"allow_vendor_ui_fallback", request.allow_vendor_ui_fallback},
          {"ui_parent_handle",
           static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(request.ui_parent_handle))},
          {"transfer_mechanism", request.transfer_mechanism},
          {"capabilities", CapabilitySettingsToJson(request.capabilities)},
          {"output_type", request.output_type},
          {"output_format", request.output_format},
          {"output_path", request.output_path},
          {"output_dir", request.output_dir},
          {"export_type", request.export_type},
          {"page_names_file", request.page_names_file}};
}

void SelectBridgeUiParent(const TwainSourceSession& session, TwainScanRequest* request,
                          const std::string& trace_prefix) {
  const HWND requested = request->ui_parent_handle;
  // IsWindow rejects a handle whose window has already been destroyed, so a stale handle counts as
  // invalid and is never forwarded.
  const bool valid = requested != nullptr && IsWindow(requested) != FALSE;
  // An x64 child never gets the application window: only the x86 driver
  // that needs it is parented across the process boundary.
  const bool app = session.helper_arch == "x86" && valid && PrefersAppVendorUiParent(session.source);
  request->ui_parent_handle = app ? requested : nullptr;
  // The trace holds both the requested and the selected handle, so a dropped parent shows a
  // nonzero requested_parent next to selected_parent=0.
  WriteTwainTrace(trace_prefix + (app ? "app" : "helper") + " source=" + session.source_id +
                  " arch=" + session.helper_arch + " requested_parent=" +
                  WindowHandleNumber(requested) + " selected_parent=" +
                  WindowHandleNumber(request->ui_parent_handle) + " parent_valid=" +
                  (valid ? "1" : "0") +
                  " reason=" + (app ? "mp2014_compatibility" : "default_helper_isolation"));
}

std::string WindowHandleNumber(HWND window) {
  // A null handle gives "0".
  return std::to_string(reinterpret_cast<std::uintptr_t>(window));
}

TwainScanResult ScanResultFromReply(const HelperReply& reply) {
  TwainScanResult result;
  result.code = reply.code;
  result.message = reply.message;
  // A reply without "accepted" or "task_id", or with a null data on a failed call, yields false
  // and an empty id rather than an error.
  result.accepted = ReadJsonBool(reply.data, "accepted", false);
  result.task_id = ReadJsonString(reply.data, "task_id", "");
  result.task = ReplyTask(reply);
  return result;
}

TwainScanTaskSnapshot ReplyTask(const HelperReply& reply) {
  return ParseScanTaskJson(ReplyMember(reply.data, "task"));
}

bool BridgeTaskLostItsChild(const TwainBridgeScanTask& record, const HelperReply& reply) {
  // A reply from a different child id means that the call reached another child, not the one that
  // accepted the task.
  return reply.child != record.helper_child || reply.child_gone;
}

std::string ChildLostFailure(const HelperReply& reply) {
  return "TWAIN scan did not finish: its helper is gone; " + reply.message;
}

void MarkTaskFailed(TwainScanTaskSnapshot* task, const std::string& text) {
  task->status = "failed";
  task->phase = "failed";
  // Progress 100 lets the failed task read as ended.
  task->progress = 100;
  task->message = text;
  task->error = text;
  // Wall-clock seconds, unlike the steady nanoseconds of the scan records.
  task->updated_at = UnixSecondsNow();
}

}  // namespace editor::module::twain
