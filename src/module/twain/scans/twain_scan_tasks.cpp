// Scan tasks as the outside world sees them: accepting "twain.scan",
// keeping the three copies of a task in step (tasks table, snapshot store,
// published change events), cancelling and failing tasks.
// Everything in scans/ runs on the host thread (see host/twain_worker.h) but
// the task snapshot store (twain_task_snapshots.cpp), which the provider
// reads from any thread under its mutex.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "module/twain/bridge/twain_bridge.h"
#include "module/twain/host/twain_helper_mode.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/transfers/twain_page_files.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_text.h"
#include "module/twain/twain_work_dirs.h"

namespace editor::module::twain {
namespace {

constexpr std::int32_t kInvalidArgumentCode = 1002;
constexpr std::int32_t kSessionNotFoundCode = 1711;
constexpr std::int32_t kSessionConflictCode = 1712;
constexpr std::int32_t kTaskFailureCode = 1714;

const char* const kTaskNotFound = "TWAIN scan task not found";

// A refusal carries only a code and a message; no task is made and nothing is published.
TwainScanResult Refused(std::int32_t code, std::string message) {
  TwainScanResult result;
  result.code = code;
  result.message = std::move(message);
  return result;
}

TwainScanResult Accepted(const TwainScanTaskSnapshot& task) {
  TwainScanResult result;
  result.accepted = true;
  result.task_id = task.task_id;
  result.task = task;
  return result;
}

}  // namespace

// The signature is the code followed by every task field an event reports, joined by '|'.
// PublishScanChange compares it with the last signature to drop repeated events. Fields left out,
// such as updated_at, output_dir and export_type, produce no event when they alone change.
std::string ScanTaskSignature(const TwainScanTaskSnapshot& snapshot, std::int32_t code) {
  std::string text = std::to_string(code);
  const auto add = [&text](const std::string& part) {
    text += '|';
    text += part;
  };
  add(snapshot.task_id);
  add(snapshot.connection_id);
  add(snapshot.session_id);
  add(snapshot.status);
  add(snapshot.phase);
  add(std::to_string(snapshot.progress));
  add(std::to_string(snapshot.page_count));
  add(std::to_string(snapshot.current_page));
  add(snapshot.output_type);
  add(snapshot.output_format);
  add(snapshot.output_path);
  add(snapshot.last_page_path);
  add(snapshot.message);
  add(snapshot.error);
  add(snapshot.cancel_requested ? "1" : "0");
  add(snapshot.ui_required ? "1" : "0");
  add(snapshot.transfer_mechanism);
  // Each path and asset is tagged, so lists of different lengths or contents always give different
  // text.
  for (const std::string& path : snapshot.output_paths) text += "|path=" + path;
  for (const TwainTaskAsset& asset : snapshot.assets) {
    text += "|asset=" + asset.asset_id + "," + asset.kind + "," + asset.path + "," +
            asset.content_type + "," + std::to_string(asset.size);
  }
  return text;
}

TwainScanResult TwainWorker::StartScan(const TwainScanRequest& request) {
  // Windows ends a path at its first NUL: the pages would all land in one
  // file named by what comes before it.
  for (const auto& [name, path] : {std::pair<const char*, const std::string&>{
                                       "output_path", request.output_path},
                                   {"output_dir", request.output_dir}}) {
    if (path.find('\0') != std::string::npos) {
      return Refused(kInvalidArgumentCode, std::string(name) + " must not contain a NUL character");
    }
  }
  const auto found = sessions.find(request.session_id);
  if (found == sessions.end()) {
    return Refused(kSessionNotFoundCode, "TWAIN source session not found");
  }
  TwainSourceSession& session = found->second;
  // Only a direct session is held to its cleanup state. A bridged session's source is reached
  // through its helper.
  if (!session.bridged && session.cleanup_state_unknown) {
    return Refused(kSessionConflictCode,
                   "TWAIN source cleanup state is unknown; reopen the source before scanning");
  }

  TwainScanRequest scan = request;
  // Only the helper that started this process names a page-name record: a
  // host's request never makes a scan write to, or through, a file it names.
  if (!IsBridgeChild()) scan.page_names_file.clear();
  // A mechanism that normalizes to empty text becomes "native".
  scan.transfer_mechanism = NormalizeTransferMechanism(request.transfer_mechanism);
  if (scan.transfer_mechanism.empty()) scan.transfer_mechanism = "native";

  // Task ids count up from next_scan_number, which is spent only when a task is queued. For
  // example, 7 gives "twain-scan-7" and leaves 8.
  const auto queue = [this, &session, &scan](const std::string& message) {
    const std::string task_id = "twain-scan-" + std::to_string(next_scan_number++);
    return QueueScanTask(session, scan, task_id, message);
  };
  const auto start_in_helper = [this, &session, &scan]() {
    TwainScanResult result;
    StartBridgeScan(&result, session, scan);
    return result;
  };

  // A hidden scan of a source that a helper of this architecture serves
  // normally runs here; native transfers of the low-address-space route
  // stay with the helper.
  if (session.bridged && !scan.show_ui && session.helper_arch == RuntimeArch()) {
    if (session.low_va_route_active && scan.transfer_mechanism == "native") {
      WriteTwainTrace("bridge_hidden_scan_kept_for_low_va_native_transfer source=" +
                      session.source_id + " arch=" + session.helper_arch);
      return start_in_helper();
    }
    std::int32_t code = 0;
    std::string message;
    // When leaving the helper fails, its code and message are the refusal and no task is queued.
    if (!SwitchBridgeToDirectHiddenScan(&session, &code, &message)) {
      return Refused(code, message);
    }
    return queue("TWAIN no-UI scan queued after normal helper close");
  }
  // Every other bridged scan, with the UI or through a helper of another architecture, runs in the
  // helper.
  if (session.bridged) return start_in_helper();

  // A direct source runs one scan at a time. QueueScanTask sets active_task_id and FailScanTask
  // clears it.
  if (!active_task_id.empty()) return Refused(kSessionConflictCode, "TWAIN source is scanning");

  if (scan.show_ui) {
    const auto switch_to_helper = [this, &session, &scan, &start_in_helper]() {
      std::int32_t code = 0;
      std::string message;
      if (!SwitchDirectSessionToHelperForVendorUi(&session, &code, &message)) {
        return Refused(code, message);
      }
      return start_in_helper();
    };
    // A session that already learned a helper route switches to the helper for its vendor UI
    // straight away.
    if (!session.learned_route_arch.empty() && !session.learned_route_source_id.empty()) {
      return switch_to_helper();
    }
    EnsureSameArchitectureBridgeFallback(session.source_id);
    const auto route = bridge_routes.find(session.source_id);
    std::string arch;
    std::string helper_source_id;
    // A bridge route counts only when its id parses and its architecture is this process's own. It
    // is then remembered on the session.
    if (route != bridge_routes.end() && ParseBridgeId(route->second, &arch, &helper_source_id) &&
        arch == RuntimeArch()) {
      session.learned_route_arch = arch;
      session.learned_route_source_id = helper_source_id;
      if (!session.bridged && !arch.empty() && !helper_source_id.empty()) {
        return switch_to_helper();
      }
    }
    // A UI scan with no usable same-architecture route runs directly.
    return queue("TWAIN UI scan queued");
  }

  // The offline check applies only to direct hidden scans, since a UI scan lets the user see the
  // device's state.
  if (IsDeviceExplicitlyOffline(session)) {
    return Refused(kTaskFailureCode, "TWAIN_DEVICE_OFFLINE: CAP_DEVICEONLINE=false");
  }
  return queue("TWAIN no-UI scan queued");
}

TwainScanResult TwainWorker::QueueScanTask(TwainSourceSession& session,
                                           const TwainScanRequest& request,
                                           const std::string& task_id,
                                           const std::string& queued_message) {
  TwainScanRequest scan = request;
  // The task always names the session actually used, which replaces any session id the request
  // carried.
  scan.session_id = session.session_id;

  TwainScanTaskSnapshot task;
  task.task_id = task_id;
  task.connection_id = scan.connection_id;
  task.session_id = session.session_id;
  task.output_type = scan.output_type.empty() ? "images" : scan.output_type;
  task.output_format = scan.output_format;
  task.output_path = scan.output_path;
  // Pages of other output types always go to the task's own folder.
  task.output_dir = scan.output_dir.empty() || !IsImagesOutput(scan)
                        ? ClaimTwainTaskPagesDirectory(task_id)
                        : scan.output_dir;
  task.export_type = scan.export_type.empty() ? "multi-page" : scan.export_type;
  task.transfer_mechanism = scan.transfer_mechanism;
  task.started_at = UnixSecondsNow();
  task.updated_at = task.started_at;
  task.message = queued_message;

  // The table and the snapshot store hold the task before its first event. Erasing the old
  // signature makes sure that first event is sent even if this id was seen before.
  tasks[task_id] = task;
  PublishTaskSnapshot(task);
  change_signatures.erase(task_id);
  active_task_id = task_id;
  PublishScanChange(task, 0);

  // The shared pointer keeps the worker alive until the posted BeginScan runs. Accepted is
  // returned before any capability is set.
  std::shared_ptr<TwainWorker> self = shared_from_this();
  PostToHost([self, scan, task_id]() { self->BeginScan(scan, task_id); });
  return Accepted(task);
}

void TwainWorker::UpdateTask(const TwainScanTaskSnapshot& snapshot, std::int32_t code) {
  const auto stored = tasks.find(snapshot.task_id);
  // A failed or cancelled task is final: later updates are dropped without a trace, a store write
  // or an event.
  if (stored != tasks.end() && IsTerminalTaskStatus(stored->second)) return;  // final
  WriteTwainTrace("worker.update_task this=" + AddressText() + " task=" + snapshot.task_id +
                  " status=" + snapshot.status + " phase=" + snapshot.phase);
  tasks[snapshot.task_id] = snapshot;
  PublishTaskSnapshot(snapshot);
  PublishScanChange(snapshot, code);
}

void TwainWorker::PublishTaskSnapshot(const TwainScanTaskSnapshot& snapshot) {
  snapshot_store->Put(snapshot);
}

void TwainWorker::PublishScanChange(const TwainScanTaskSnapshot& snapshot, std::int32_t code) {
  // The table is written even when the event is dropped, so a change to a field the signature
  // leaves out is still stored.
  tasks[snapshot.task_id] = snapshot;
  std::string signature = ScanTaskSignature(snapshot, code);
  std::string& last = change_signatures[snapshot.task_id];
  if (last == signature) return;
  last = std::move(signature);

  // The handler is copied under the mutex and called outside it, so the handler can be replaced
  // while an event is delivered and is never run with the lock held.
  TwainScanTaskEventHandler handler;
  {
    std::lock_guard<std::mutex> lock(handler_mutex);
    handler = scan_task_event_handler;
  }
  if (!handler) return;
  TwainScanTaskEvent event;
  event.code = code;
  event.message = snapshot.message;
  event.connection_id = snapshot.connection_id;
  event.task = snapshot;
  handler(event);
}

TwainScanResult TwainWorker::CancelScan(const std::string& task_id) {
  const auto task = tasks.find(task_id);
  // Cancelling a finished task changes nothing and returns its final snapshot as accepted.
  if (task != tasks.end() && IsTerminalTaskStatus(task->second)) return Accepted(task->second);

  // A helper's scan is cancelled through the bridge before the table is checked, so it needs no
  // entry in the tasks table.
  const auto bridged = bridge_scans.find(task_id);
  if (bridged != bridge_scans.end()) {
    TwainScanResult result;
    CancelBridgeScan(&result, task_id, bridged->second);
    return result;
  }

  if (task == tasks.end()) return Refused(kTaskFailureCode, kTaskNotFound);
  // Written to the tasks table only: a scan that has not reached its enable
  // yet carries the flag until the source's first message cancels it.
  task->second.cancel_requested = true;
  task->second.message = "cancel requested";
  const auto active = active_scans.find(task_id);
  if (active != active_scans.end()) {
    const auto session = sessions.find(active->second.request.session_id);
    if (session != sessions.end()) CancelActiveScan(&session->second, task_id);
  }
  // The task is looked up again after CancelActiveScan. If it has gone from the table, an empty
  // snapshot is returned.
  const auto after = tasks.find(task_id);
  return Accepted(after != tasks.end() ? after->second : TwainScanTaskSnapshot{});
}

void TwainWorker::CancelActiveScan(TwainSourceSession* session, const std::string& task_id) {
  const auto found = tasks.find(task_id);
  if (found != tasks.end()) {
    TwainScanTaskSnapshot task = found->second;
    task.cancel_requested = true;
    // Marking the task cancelled through UpdateTask makes it terminal, so progress the source
    // reports later can no longer change it.
    task.status = "cancelled";
    task.phase = "cancelled";
    task.progress = 100;
    task.message = "cancelled";
    UpdateTask(task, 0);
  }
  FinishActiveScan(session, task_id);
}

void TwainWorker::FailScanTask(const std::string& task_id, std::int32_t code,
                               const std::string& text) {
  const auto found = tasks.find(task_id);
  // A task that is already terminal is not rewritten, but its active scan and active id are still
  // cleared below.
  if (found != tasks.end() && !IsTerminalTaskStatus(found->second)) {
    TwainScanTaskSnapshot task = found->second;
    std::string failure = text;
    const auto session = sessions.find(task.session_id);
    if (session != sessions.end()) {
      std::string detail;
      // A cleanup failure's detail is appended, as in "enable TWAIN source failed: …; detail",
      // only when cleanup fails and gives text.
      if (!CleanupTwainSession(&session->second, true, &detail) && !detail.empty()) {
        failure += "; " + detail;
      }
    }
    task.status = "failed";
    task.phase = "failed";
    task.progress = 100;
    task.error = failure;
    task.message = failure;
    task.updated_at = UnixSecondsNow();
    UpdateTask(task, code);
  }

  const auto active = active_scans.find(task_id);
  if (active != active_scans.end()) {
    // The vendor UI's z-order is restored before the scan entry that records the raised popup is
    // erased.
    RestoreVendorUiZOrder(&active->second);
    active_scans.erase(active);
  }
  if (active_task_id == task_id) active_task_id.clear();
}

}  // namespace editor::module::twain
