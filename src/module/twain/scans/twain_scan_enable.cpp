// The body of a direct scan on the host thread up to the enabled source:
// output folder, requested capabilities, the transfer mechanism, then
// MSG_ENABLEDS with or without the source's UI, and the single retry of a
// failed no-UI enable with the UI.
#include <windows.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/twain/host/twain_helper_mode.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/sources/twain_quirks.h"
#include "module/twain/transfers/twain_page_files.h"
#include "module/twain/twain_codes.h"
#include "module/twain/twain_json.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_paths.h"

namespace editor::module::twain {
namespace {

constexpr std::int32_t kSessionNotFoundCode = 1711;
constexpr std::int32_t kTaskFailureCode = 1714;
constexpr std::int32_t kOutputFolderCode = 1902;

std::string Flag(bool value) { return value ? "1" : "0"; }

std::string HandleText(const void* handle) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

// The source's current mechanism as ICAP_XFERMECH names it; false when the
// capability cannot be read as a named value.
bool ReadCurrentMechanism(TwainWorker& worker, TwainSourceSession* session,
                          TwainCapabilityInfo* info, std::string* current) {
  try {
    if (!worker.ReadCapability(session, ICAP_XFERMECH, info, nullptr, false)) return false;
  } catch (const std::exception&) {
    return false;  // a value that cannot be represented counts as no read
  }
  nlohmann::json value;
  if (!TryParseJson(info->value, &value, nullptr) || !value.is_string()) return false;
  *current = value.get<std::string>();
  return true;
}

std::string JoinValues(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) {
    if (!text.empty()) text += ",";
    text += value;
  }
  return text;
}

}  // namespace

// Runs on the host thread, posted by QueueScanTask, and takes the task from the tasks table. A
// task id that is no longer in the table is dropped without a failure or an event.
void TwainWorker::BeginScan(const TwainScanRequest& request, const std::string& task_id) {
  WriteTwainTrace("worker.scan_begin this=" + AddressText() + " task=" + task_id +
                  " show_ui=" + Flag(request.show_ui));
  const auto found_task = tasks.find(task_id);
  if (found_task == tasks.end()) return;
  // This is a copy. Changes reach the table, the snapshot store and the event handler only through
  // UpdateTask and FailScanTask.
  TwainScanTaskSnapshot task = found_task->second;

  TwainSourceSession* session = FindSession(request.session_id, nullptr, nullptr);
  if (session == nullptr) {
    FailScanTask(task_id, kSessionNotFoundCode, "TWAIN source session not found");
    return;
  }
  // The output folder is made before any capability is touched, so a folder that cannot be created
  // fails the task while the source is still untouched.
  if (!EnsureDirectories(task.output_dir)) {
    FailScanTask(task_id, kOutputFolderCode,
                 DescribeFileError("create TWAIN output directory failed", task.output_dir,
                                   task.output_dir));
    return;
  }

  task.status = "running";
  task.phase = "setting_capabilities";
  task.progress = 10;
  task.message = "setting TWAIN capabilities";
  UpdateTask(task, 0);

  TwainActiveScan scan;
  scan.request = request;
  scan.task_id = task_id;
  const std::string& source_id = session->source_id;

  // On the UI path `read` stays false. The trace then shows "unavailable", and the mechanism
  // StartScan already normalized (native when it came out blank) is kept.
  bool read = false;
  std::string current;
  TwainCapabilityInfo mechanism_info;
  if (request.show_ui) {
    // The source's own UI decides the settings and the mechanism.
    WriteTwainTrace("worker.vendor_ui.defer_capabilities source=" + source_id + " task=" +
                    task_id + " reason=vendor_ui_before_enable");
  } else {
    // Settings are applied in request order. Each outcome is only traced, so a setting the source
    // rejects does not stop the scan.
    for (const TwainCapabilitySetting& setting : request.capabilities) {
      const TwainCapabilitySetEntry entry = SetCapability(session, setting);
      WriteTwainTrace("worker.set_cap source=" + source_id + " task=" + task_id +
                      " cap=" + entry.cap + " value=" + entry.value + " status=" + entry.status +
                      " message=" + entry.message);
    }
    // A successful read replaces the requested mechanism with the source's current one. A failed
    // read keeps the requested mechanism.
    read = ReadCurrentMechanism(*this, session, &mechanism_info, &current);
    if (read) scan.request.transfer_mechanism = NormalizeTransferMechanism(current);
  }
  // On the UI path mechanism_info is never filled, so this list is empty there and the trace
  // prints "unavailable".
  const std::vector<std::string>& supported = mechanism_info.constraint.values;
  WriteTwainTrace("worker.transfer_mechanism.pre_enable source=" + source_id + " task=" +
                  task_id + " show_ui=" + Flag(request.show_ui) + " read=" + Flag(read) +
                  " source_current=" + (read ? current : "unavailable") +
                  " supported=" + (supported.empty() ? "unavailable" : JoinValues(supported)) +
                  " resolved=" + scan.request.transfer_mechanism);
  // This is reached when the source's current mechanism normalizes to empty text. The scan fails
  // before anything is enabled.
  if (scan.request.transfer_mechanism.empty()) {
    FailScanTask(task_id, kTaskFailureCode, "invalid TWAIN transfer mechanism capability");
    return;
  }

  // The stored task, not the local copy, is the base here, so whatever the table holds after the
  // update above is kept and only the mechanism is written over it.
  task = tasks[task_id];
  task.transfer_mechanism = scan.request.transfer_mechanism;
  UpdateTask(task, 0);

  // Only a hidden file transfer takes its output format from the source's current
  // ICAP_IMAGEFILEFORMAT. If that read fails, the requested format stays.
  if (!request.show_ui && scan.request.transfer_mechanism == "file") {
    std::string format;
    if (ReadCapabilityValueText(session, ICAP_IMAGEFILEFORMAT, &format, false)) {
      scan.request.output_format = NormalizeImageFormat(format);
    }
  }

  // The scan goes into active_scans before the enable, so the source's messages can find it under
  // the task id. EnableActiveScan writes its UI raise state into this stored entry, not into
  // `scan`.
  TwainActiveScan& stored = active_scans[task_id];
  stored = scan;
  const TwainEnableResult enabled = EnableActiveScan(*session, stored, request.show_ui);
  if (enabled.return_code == TWRC_SUCCESS) return;  // the source's messages drive the scan
  // A cancel at enable time ends the task and is never retried with the UI.
  if (enabled.return_code == TWRC_CANCEL) {
    FailScanTask(task_id, kTaskFailureCode, "enable TWAIN source cancelled: " + enabled.message);
    return;
  }
  // The UI fallback is skipped in four cases: the scan already asked for the UI, the caller did
  // not allow the fallback, the fallback has already run once, or the source reported
  // TWCC_CHECKDEVICEONLINE.
  if (request.show_ui || !request.allow_vendor_ui_fallback || stored.ui_fallback_used ||
      enabled.condition_code == TWCC_CHECKDEVICEONLINE) {
    FailScanTask(task_id, kTaskFailureCode, "enable TWAIN source failed: " + enabled.message);
    return;
  }
  // The flag is set before the retry, so a second failure in the same task cannot start a third
  // enable.
  stored.ui_fallback_used = true;
  RetryEnableWithVendorUi(session, task_id, enabled);
}

TwainEnableResult TwainWorker::EnableActiveScan(TwainSourceSession& session,
                                                TwainActiveScan& scan, bool show_ui) {
  TwainEnableResult result;
  // The result starts as TWRC_FAILURE, so the early return below reads as a failed enable to
  // BeginScan and RetryEnableWithVendorUi.
  result.return_code = TWRC_FAILURE;
  HWND host_window = hidden_window.load();
  if (!OnHostThread() || host_window == nullptr) {
    result.message = "TWAIN GUI host is unavailable";
    return result;
  }

  // The interface structure is reset, so no field of an earlier enable of this session carries
  // into this one.
  session.user_interface = TW_USERINTERFACE{};
  HWND requested_parent = scan.request.ui_parent_handle;
  // A parent handle from the request is used only while it still names a window. Otherwise the
  // hidden host window owns the source's UI.
  const bool app_parent = requested_parent != nullptr && IsWindow(requested_parent);
  HWND parent = app_parent ? requested_parent : host_window;
  scan.raise_process_vendor_ui =
      show_ui && IsHelperMode() && PrefersAppVendorUiParent(session.source);
  session.user_interface.hParent = parent;
  session.user_interface.ShowUI = show_ui ? 1 : 0;
  // ModalUI follows ShowUI, so a hidden enable is never modal.
  session.user_interface.ModalUI = show_ui ? 1 : 0;

  TwainScanTaskSnapshot task = tasks[scan.task_id];
  task.phase = show_ui ? "ui_opening" : "source_enabling";
  task.message = show_ui ? "opening TWAIN source UI" : "enabling TWAIN source without UI";
  task.progress = 20;
  UpdateTask(task, 0);

  WriteTwainTrace("worker.enable_ds.begin this=" + AddressText() + " task=" + scan.task_id +
                  " show_ui=" + Flag(show_ui) + " ui_parent=" + (app_parent ? "app" : "helper") +
                  " hwnd=" + HandleText(parent));
  // The helper's UI host is raised before the enable only when the vendor UI will hang off the
  // hidden window.
  if (show_ui && !app_parent) RaiseHelperUiHostForVendorUi(parent, &scan);

  // The flag is set before the call and cleared below only for TWRC_FAILURE and TWRC_CANCEL. Any
  // other failing return code leaves it set.
  session.enable_requested = true;
  result.return_code = DsmEntry(&session.identity, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS,
                                &session.user_interface);
  if (result.return_code != TWRC_SUCCESS) {
    // A source that failed or cancelled the enable stays in state 4: there
    // is nothing for a clean-up to undo.
    if (result.return_code == TWRC_FAILURE || result.return_code == TWRC_CANCEL) {
      session.enable_requested = false;
    }
    // The status is read right after the failed call, so its condition code belongs to this
    // enable. BeginScan uses it to refuse the UI fallback for TWCC_CHECKDEVICEONLINE.
    TW_STATUS status{};
    const TW_UINT16 status_rc =
        DsmEntry(&session.identity, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    result.condition_code = status.ConditionCode;
    result.message = "enable_rc=" + TwainReturnCodeText(result.return_code).name + ", " +
                     DescribeTwainStatus(&session.identity);
    TWAIN_LOG_WARN(
        "[twain] enable DS failed task={} source={} show_ui={} enable_rc={} status_rc={} "
        "condition={} detail={}",
        scan.task_id, session.source_id, show_ui, result.return_code, status_rc,
        result.condition_code, result.message);
    return result;
  }

  // After a successful UI enable under the hidden window, the window's last active popup is made
  // topmost without being activated. raised_popup stays null when SetWindowPos fails.
  if (show_ui && !app_parent) {
    HWND popup = GetLastActivePopup(parent);
    const bool raised = SetWindowPos(popup, HWND_TOPMOST, 0, 0, 0, 0,
                                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE) != FALSE;
    const DWORD error = raised ? 0 : GetLastError();
    scan.raised_popup = raised ? popup : nullptr;
    TWAIN_LOG_INFO(
        "[twain] helper-owned vendor UI raised source={} parent={} popup={} raised={} error={} "
        "topmost=1",
        session.source_id, HandleText(parent), HandleText(popup), raised, error);
    WriteTwainTrace("worker.vendor_ui.raise source=" + session.source_id + " parent=" +
                    HandleText(parent) + " popup=" + HandleText(popup) + " raised=" + Flag(raised));
  }

  // `enabled` marks the session as past state 4, which makes RetryEnableWithVendorUi refuse.
  // Clearing cleanup_state_unknown lets StartScan accept later scans of a direct session.
  session.enabled = true;
  session.cleanup_state_unknown = false;
  task.phase = "waiting_transfer_ready";
  task.progress = 30;
  task.message = "waiting TWAIN transfer ready";
  UpdateTask(task, 0);
  result.message = "ok";
  return result;
}

void TwainWorker::RetryEnableWithVendorUi(TwainSourceSession* session, const std::string& task_id,
                                          const TwainEnableResult& failed) {
  const auto active = active_scans.find(task_id);
  // The fallback needs the source back in state 4 and the scan still active. An enabled session, a
  // missing session or a scan gone from active_scans fails the task instead.
  if (session == nullptr || active == active_scans.end() || session->enabled) {
    FailScanTask(task_id, kTaskFailureCode,
                 "TWAIN source cannot return to State 4 for UI fallback");
    return;
  }
  TwainScanTaskSnapshot task = tasks[task_id];
  // The task reports ui_required from here on, whether or not the retry succeeds.
  task.ui_required = true;
  task.phase = "ui_fallback";
  task.message =
      "retrying TWAIN source with vendor UI after no-UI enable failed: " + failed.message;
  UpdateTask(task, 0);

  // The same stored scan entry is enabled again with the UI forced on. On success the source's
  // messages drive the scan, as in BeginScan.
  const TwainEnableResult retried = EnableActiveScan(*session, active->second, true);
  if (retried.return_code != TWRC_SUCCESS) {
    FailScanTask(task_id, kTaskFailureCode,
                 "enable TWAIN source with vendor UI failed: " + retried.message);
  }
}

}  // namespace editor::module::twain
