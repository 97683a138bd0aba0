// The TWAIN engine. One TwainWorker per provider, always held by shared
// ownership. All of its TWAIN state belongs to one thread, the host thread,
// which runs a hidden window with a message loop, a 200 ms timer and a task
// queue; every DSM call goes through TwainWorker::DsmEntry, which refuses
// calls from any other thread. Operations that arrive on other threads reach
// the host thread as queued tasks (TwainWorker::Invoke, TwainWorker::PostToHost).
//
// In the helper program the host loop runs on the main thread and the worker
// starts only its bridge poll thread; embedded in another process it starts
// its own host thread as well.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "module/twain/twain_defs.h"
#include "module/twain/twain_provider.h"
#include "module/twain/twain_timeouts.h"

namespace editor::module::twain {

struct TwainCapabilityQuery;
struct HelperReply;
class HelperCallSignal;

// The latest public snapshot of every scan task. The worker writes it on the
// host thread; the provider reads it on the caller's thread without the
// hand-off, so polling a scan answers at once. Every access holds the mutex
// for the whole read, copy or write.
class TwainTaskSnapshotStore {
 public:
  // Inserts or replaces the snapshot of its task.
  void Put(const TwainScanTaskSnapshot& snapshot);
  // A copy of the task: code 0 "ok", accepted true; for an unknown id code
  // 1714 "TWAIN scan task not found".
  TwainScanResult GetTask(const std::string& task_id) const;
  void Erase(const std::string& task_id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, TwainScanTaskSnapshot> tasks_;
};

// True when the snapshot's status is "completed", "failed" or "cancelled".
bool IsTerminalTaskStatus(const TwainScanTaskSnapshot& snapshot);

// The text that decides whether a change of a task is published: the event
// code and every visible field of the snapshot (not the folder, export type
// or times).
std::string ScanTaskSignature(const TwainScanTaskSnapshot& snapshot, std::int32_t code);

// The stored profiles; raises *next_profile_number above every stored number.
std::map<std::string, TwainProfile> LoadTwainProfilesFromDisk(std::int32_t* next_profile_number);

// The hidden window's procedure (ANSI window class).
LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

class TwainWorker : public std::enable_shared_from_this<TwainWorker> {
 public:
  static constexpr const char* kHiddenWindowClass = "VexoBrisaTwainHiddenWindow";
  static constexpr const char* kHiddenWindowTitle = "VEXO Brisa TWAIN";
  static constexpr UINT_PTR kHostTimerId = 58;
  static constexpr UINT kHostTimerPeriodMs = 200;
  static constexpr UINT kWakeMessage = WM_APP + 0x3A;

  static constexpr std::int32_t kBusyCode = 1902;
  static constexpr const char* kBusyMessage = "TWAIN provider is still executing a previous operation";
  static constexpr std::int32_t kTaskFailedCode = 1714;
  static constexpr const char* kTaskFailedMessage = "TWAIN worker task failed";

  // How owners make a worker: shared, since queued tasks keep it alive
  // through its weak self-reference. Its last reference may go on one of
  // its own threads (with a task the host thread ran, or a poll result),
  // where Stop could not join that thread: it is then destroyed on a thread
  // of its own. A worker constructed directly can queue no task.
  static std::shared_ptr<TwainWorker> Create(std::shared_ptr<TwainTaskSnapshotStore> store);
  explicit TwainWorker(std::shared_ptr<TwainTaskSnapshotStore> store);
  ~TwainWorker();

  TwainWorker(const TwainWorker&) = delete;
  TwainWorker& operator=(const TwainWorker&) = delete;

  // ---- Lifetime and host thread --------------------------------------------

  void Start();
  void Stop();
  // Runs the host loop on the calling thread until Stop; returns at once when
  // the worker runs its own host thread.
  void RunHostLoopOnCallerThread();
  bool RunsHostLoopOnCallerThread() const { return host_loop_on_caller_thread; }

  // Queues a task for the host thread; dropped silently while stopped.
  void PostToHost(std::function<void()> task);
  // Runs every queued task, including tasks queued meanwhile. Host thread only.
  void DrainHostTasks();
  void WakeHostThread();
  // Offers a window message to the enabled direct session; true when consumed.
  bool ProcessSourceEvent(const MSG* message);
  // The one gate to the DSM: refuses calls without a DSM or off the host thread.
  TW_UINT16 DsmEntry(TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                     TW_MEMREF data);
  bool OnHostThread() const;

  // ---- Hand-off of provider operations -------------------------------------

  // Runs `operation` on the host thread and waits for its result, one
  // operation at a time. Answers 1902 when another operation is in flight or
  // the wait expires, 1714 when the operation throws. Never call it on the
  // host thread: the task could only run after the wait.
  template <typename R>
  R Invoke(std::function<R()> operation);

  // Bodies of the two watch operations, which only touch the watcher set.
  TwainWatchResult WatchSources(const std::string& connection_id);
  TwainWatchResult UnwatchSources(const std::string& connection_id);

  // ---- Event handlers and pending open (any thread) ------------------------

  void SetSourceEventHandler(TwainSourceEventHandler handler);
  void SetScanTaskEventHandler(TwainScanTaskEventHandler handler);
  // Cancels the bridged open of `source_id` while it runs; false when none runs.
  bool CancelPendingOpen(const std::string& source_id);

  // ---- DSM -------------------------------------------------------------------

  bool EnsureDsmLoaded(std::string* error);
  bool OpenDsm(std::string* error);
  void UnloadDsm();
  void InitAppIdentity();
  // Status text of the source (or of the DSM for nullptr) for failure messages.
  std::string DescribeTwainStatus(TW_IDENTITY* source);
  void* LockTransferMemory(TW_HANDLE handle, std::string* error);
  void UnlockTransferMemory(TW_HANDLE handle);
  void FreeTransferMemory(TW_HANDLE handle);
  TwainStatusResult GetStatus();

  // ---- Sources and sessions --------------------------------------------------

  TwainListResult ListSources(const TwainListRequest& request);
  TwainOpenResult OpenSource(const TwainOpenRequest& request);
  // Refused (1712) while a scan of the session runs, here or in a child.
  TwainCloseResult CloseSource(const std::string& session_id);
  void CloseAllSessions();
  // True while a scan of the session runs: the direct scan in progress, or
  // a bridged scan that has not ended.
  bool IsSessionScanning(const std::string& session_id) const;

  // Sends a snapshot of the source list to one watcher (or, for an empty
  // id, to every watcher) through the source-event handler.
  void PublishSourceSnapshot(const std::string& connection_id,
                             const std::vector<TwainSourceInfo>& previous,
                             const std::vector<TwainSourceInfo>& current);
  // True only when the source reports CAP_DEVICEONLINE false.
  bool IsDeviceExplicitlyOffline(TwainSourceSession& session);
  // The long-watchdog quirk of the source that a bridged scan task scans.
  bool TaskNeedsLongTransferWatchdog(const std::string& task_id);
  // Brings the session back to TWAIN state 4 (MSG_ENDXFER when asked,
  // MSG_RESET, MSG_DISABLEDS as its flags need); true when every step
  // succeeded. Never throws and never removes the session.
  bool CleanupTwainSession(TwainSourceSession* session, bool end_transfers,
                           std::string* summary);
  // The session stored under the id; null with 1711 when there is none.
  TwainSourceSession* FindSession(const std::string& session_id, std::int32_t* code,
                                  std::string* message);

  // ---- Capability reads ------------------------------------------------------

  // The ids CAP_SUPPORTEDCAPS lists; false when it cannot be read.
  bool ReadSupportedCapabilityIds(TwainSourceSession* session, std::set<TW_UINT16>* ids);
  // Reads one capability into `info` (MSG_GET, else MSG_GETCURRENT, as the
  // query allows); true when the record holds a value. Throws the JSON
  // library's errors for values that cannot be represented.
  bool ReadCapability(TwainSourceSession* session, TW_UINT16 cap_id, TwainCapabilityInfo* info,
                      const TwainCapabilityQuery* query, bool current_only);
  // MSG_QUERYSUPPORT of one capability; false unless the source answered
  // with a one-value container that could be read.
  bool QueryCapabilitySupport(TwainSourceSession* session, TW_UINT16 cap_id,
                              TwainCapabilityQuery* query);
  // True when the capability's current value reads as a named value (a JSON
  // string), which is written to `text`.
  bool ReadCapabilityValueText(TwainSourceSession* session, TW_UINT16 cap_id, std::string* text,
                               bool current_only);
  // True with "native", "file" or "memory" when the source's current
  // ICAP_XFERMECH is one of them; `mechanism` is untouched otherwise.
  bool ReadTransferMechanism(TwainSourceSession* session, std::string* mechanism);

  // ---- Capabilities ----------------------------------------------------------

  TwainGetCapabilitiesResult GetCapabilities(const std::string& session_id);
  TwainSetCapabilitiesResult SetCapabilities(const TwainSetCapabilitiesRequest& request);
  // Sets one capability with a one-value container; never stops on failure.
  TwainCapabilitySetEntry SetCapability(TwainSourceSession* session,
                                        const TwainCapabilitySetting& setting);

  // ---- Profiles --------------------------------------------------------------

  TwainProfileListResult ListProfiles(const TwainProfileRequest& request);
  TwainProfileResult SaveProfile(const TwainProfileRequest& request);
  TwainProfileResult ApplyProfile(const TwainProfileRequest& request);
  TwainProfileResult DeleteProfile(const TwainProfileRequest& request);
  // Replaces the profile table with the store's content (another process
  // may have changed the file); raises the next profile number as it loads.
  // False, with the table left as it was, when the store exists but cannot
  // be read.
  bool ReloadProfiles();

  // ---- Scan tasks, events and vendor UI --------------------------------------

  TwainScanResult StartScan(const TwainScanRequest& request);
  TwainScanResult CancelScan(const std::string& task_id);
  std::int64_t PruneFinishedTasks();
  void HandleTwainEvent(TwainSourceSession& session, TW_UINT16 twain_message);
  void RaiseTrackedProcessVendorUiWindow();

  // Creates the task of a direct scan ("queued"), announces it and posts its
  // scan body; the request's mechanism is already normalised.
  TwainScanResult QueueScanTask(TwainSourceSession& session, const TwainScanRequest& request,
                                const std::string& task_id, const std::string& queued_message);
  // The scan body on the host thread: output folder, capabilities, transfer
  // mechanism, then the enable. Everything it learns goes into the task.
  void BeginScan(const TwainScanRequest& request, const std::string& task_id);
  // MSG_ENABLEDS with or without the source's UI; leaves the source waiting
  // for its transfer-ready event on success.
  TwainEnableResult EnableActiveScan(TwainSourceSession& session, TwainActiveScan& scan,
                                     bool show_ui);
  // The single retry of a failed no-UI enable with the source's own UI.
  void RetryEnableWithVendorUi(TwainSourceSession* session, const std::string& task_id,
                               const TwainEnableResult& failed);
  // Every change of a task: tasks table, snapshot store and (when its
  // signature is new) the scan-task event. `code` is 0 but for failures.
  void UpdateTask(const TwainScanTaskSnapshot& snapshot, std::int32_t code);
  void PublishTaskSnapshot(const TwainScanTaskSnapshot& snapshot);
  void PublishScanChange(const TwainScanTaskSnapshot& snapshot, std::int32_t code);
  // Ends the running scan as "cancelled" and returns the source to state 4.
  void CancelActiveScan(TwainSourceSession* session, const std::string& task_id);
  // Ends the task as "failed" with the text (and the clean-up's detail when
  // returning the source to state 4 failed too). Never fails itself.
  void FailScanTask(const std::string& task_id, std::int32_t code, const std::string& text);
  // Returns the source to state 4 and forgets the active scan; the task's
  // snapshot is left as it is. The session may be null.
  void FinishActiveScan(TwainSourceSession* session, const std::string& task_id);
  // The end of a transfer loop without failure: "completed" with a page,
  // else "cancelled" by the source; a `detail` is added to the message.
  // Returns true.
  bool FinishTransferTask(const std::string& task_id, bool page_transferred,
                          const std::string& detail = std::string());
  // A failed transfer: clean-up, then the task fails. Return true.
  bool FailTransfer(TwainSourceSession* session, const std::string& task_id, std::int32_t code,
                    const std::string& text);
  bool FailNativeTransfer(TwainSourceSession* session, const TwainScanRequest& request,
                          const std::string& task_id, std::int32_t code, const std::string& text);
  // Vendor UI windows kept on top during a scan and restored after it.
  void RaiseHelperUiHostForVendorUi(HWND window, TwainActiveScan* scan);
  void RestoreVendorUiZOrder(TwainActiveScan* scan);

  // ---- Image transfers and page files ---------------------------------------

  // On the source's MSG_XFERREADY: moves every pending image into a page file
  // by the scan's transfer mechanism (native, memory or file), one after the
  // other, and ends the task. Always true.
  bool TransferReady(TwainSourceSession& session, const TwainActiveScan& scan,
                     const std::string& task_id);
  bool TransferReadyNative(TwainSourceSession& session, const TwainScanRequest& request,
                           const std::string& task_id);
  bool TransferReadyMemory(TwainSourceSession& session, const TwainScanRequest& request,
                           const std::string& task_id);
  bool TransferReadyFile(TwainSourceSession& session, const TwainScanRequest& request,
                         const std::string& task_id);
  // Records a finished page in the snapshot (asset, paths, counts, progress,
  // message); the caller then updates the task.
  static void AddPageAsset(TwainScanTaskSnapshot* snapshot, const std::string& page_path,
                           std::int32_t page_number);

  // ---- Bridge ----------------------------------------------------------------

  // The child helper client of the architecture, created (idle) on first use.
  std::shared_ptr<ScanmulePipeClient> HelperForArch(const std::string& arch);
  // The x86 DSM profile fallback: the helper call of a stage ("list" or
  // "open") answered that the 32-bit child with the private DSM ended while
  // it worked on the request (not one that had ended before it was sent).
  bool X86FallbackApplies(const std::string& arch, const HelperReply& reply) const;
  void SwitchX86HelperToCompatProfile();
  void PersistX86DsmProfile(const std::string& stage);
  void RevertX86DsmProfileAfterFailedRecovery(const std::string& stage);
  // After the retry of a stage: keeps the profile (code 0) or reverts it,
  // then writes the stage's fallback trace line.
  void EndX86Fallback(const std::string& stage, std::int32_t code,
                      const std::string& first_error);
  // True when the session has a helper session id, reopening it when needed.
  // `reopen_unsent`, when given, tells whether a failed reopen's request
  // never reached a child, which had ended: a new child may be asked.
  bool EnsureBridgeSession(TwainSourceSession* session, std::int32_t* code,
                           std::string* message, bool* reopen_unsent = nullptr);

  // Appends the sources that helper processes list; returns the bridge
  // diagnostics text and sets *failed when a helper was unavailable.
  std::string AppendBridgeSources(std::vector<TwainSourceInfo>* list, bool include_x64,
                                  bool* failed);
  // True when the helper program of the architecture cannot be started
  // (its path is empty, missing or a folder); false when it has no client.
  bool IsHelperExecutableMissing(const std::string& arch);
  TwainOpenResult OpenBridgeSource(const std::string& source_id, const std::string& arch,
                                   const std::string& helper_source_id, bool verify_online);
  // Closes the child's session (waiting for the child at most `timeout`)
  // and removes the session, unless the child refused the close and so
  // still holds its session: the session then stays. A child that is gone
  // took its session along: the close succeeds. The clean-up after a stop
  // speaks only to a child that runs.
  TwainCloseResult CloseBridgeSession(TwainSourceSession& session,
                                      std::chrono::milliseconds timeout, bool at_clean_up = false);
  TwainGetCapabilitiesResult GetBridgeCapabilities(TwainSourceSession& session);
  TwainSetCapabilitiesResult SetBridgeCapabilities(TwainSourceSession& session,
                                                   const TwainSetCapabilitiesRequest& request);
  // Profile operations of a session that a helper process serves: the same
  // method sent to that helper, and its answer.
  TwainProfileResult ForwardProfileToHelper(TwainSourceSession& session, const std::string& method,
                                            const TwainProfileRequest& request);
  TwainProfileListResult ListHelperProfiles(TwainSourceSession& session,
                                            const TwainProfileRequest& request);
  // Scan routes through helper processes, chosen by StartScan and CancelScan.
  void StartBridgeScan(TwainScanResult* result, TwainSourceSession& session,
                       const TwainScanRequest& request);
  void CancelBridgeScan(TwainScanResult* result, const std::string& task_id,
                        TwainBridgeScanTask& record);
  bool EnsureSameArchitectureBridgeFallback(const std::string& source_id);
  bool SwitchBridgeToDirectHiddenScan(TwainSourceSession* session, std::int32_t* code,
                                      std::string* message);
  bool SwitchDirectSessionToHelper(TwainSourceSession* session, const std::string& reason,
                                   std::int32_t* code, std::string* message);
  bool SwitchDirectSessionToHelperForVendorUi(TwainSourceSession* session, std::int32_t* code,
                                              std::string* message);
  bool IsLowVaHelperRouteEligible(const TwainSourceSession* session,
                                  const TwainScanRequest& request,
                                  const TwainScanTaskSnapshot& task) const;
  // After a failed native transfer: moves the session to the low-address-space
  // helper route for later scans when it can; `detail` says what it did.
  bool TryAdaptDirectNativeTransferToLowVaHelper(TwainSourceSession* session,
                                                 const TwainScanRequest& request,
                                                 const std::string& task_id, std::string* detail);

  // ---- Bridged scans ---------------------------------------------------------
  // A bridged scan runs in the child helper; its public task mirrors the
  // child's task through status polls. Everything here runs on the host
  // thread but BridgePollingMain, the poll thread's loop.

  // On every host timer tick: queues the status poll of each bridged task
  // that is due (one poll per task in flight, polls bridge_poll_interval apart).
  void ScheduleBridgePolls();
  // Serves queued polls until Stop, then ends after the polls still queued.
  void BridgePollingMain();
  // One poll result back on the host thread: applied unless its task has
  // ended (or is gone); only poll_in_flight is cleared then.
  void ApplyBridgePollTask(const std::string& task_id, const HelperReply& reply);
  void ApplyBridgePollResult(TwainScanResult* result, const std::string& task_id,
                             TwainBridgeScanTask& record, const HelperReply& reply);
  // True once the child's task has stayed "transferring" without a page for
  // the watchdog's limit; starts or resets the record's watchdog.
  bool IsBridgeTransferWatchdogExpired(TwainBridgeScanTask* record,
                                       const TwainScanTaskSnapshot& task);
  std::int32_t BridgeTransferWatchdogTimeoutMs(const TwainBridgeScanTask& record,
                                               const TwainScanTaskSnapshot& task);
  // Restarts a stalled no-UI scan in a fresh child with the source's own UI;
  // true when the child accepted it (the public task goes on).
  bool BeginBridgeVendorUiFallback(const std::string& task_id, TwainBridgeScanTask& record,
                                   TwainScanResult* result);
  // Ends a bridged task as failed with `failure` (published with `code`):
  // it lists the pages the child made after it last reported
  // (ListPagesLeftBehind). A task whose child is gone (`child_lost`) has its
  // child's unfinished pages removed and its record released, and leaves
  // the client's current child as it is; one whose child still runs keeps
  // its record until that child is gone.
  void FailBridgeTask(const std::string& task_id, TwainBridgeScanTask& record,
                      const std::string& failure, std::int32_t code, bool child_lost);
  // Before a new scan of the session or its close: asks each of its
  // bridged scans that has not ended for its status, in the child that runs
  // it, and applies the answer; false while one of them still runs.
  bool SettleRunningBridgeScans(const std::string& session_id);
  // The end of a bridged task that the child reported or a failed poll
  // caused: the parent window re-enabled, the child's session restarted or
  // recycled as the end asks, and no more polls.
  void EndBridgeTask(const std::string& task_id, TwainBridgeScanTask& record,
                     const TwainScanTaskSnapshot& task, const std::string& restore_reason);
  void RecycleBridgeSessionAfterTerminalTask(const TwainBridgeScanTask& record,
                                             const TwainScanTaskSnapshot& task);
  void RestartBridgeSessionAfterSourceClose(const TwainBridgeScanTask& record);
  // Forgets the child's session id (the session stays open and is reopened
  // on its next use).
  void InvalidateBridgeSessionAfterHelperReset(const TwainBridgeScanTask& record);
  // No more polls of the task.
  void MarkBridgePollFinished(const std::string& task_id);
  // The page-name records of bridged scans (transfers/twain_page_name_record.h).
  // Lists in `task`, after the pages it has, the later pages that the
  // task's child recorded, in order, up to the first one it neither
  // finished nor left whole.
  static void ListPagesLeftBehind(TwainScanTaskSnapshot* task, const TwainBridgeScanTask& record);
  // Removes every page file that the task's child claimed in its record and
  // neither finished nor left whole; only once that child is gone.
  static void RemoveUnfinishedPages(const TwainBridgeScanTask& record);
  // The child is done with the record: it is removed, with its task folder
  // when empty.
  static void ReleaseBridgePageRecord(TwainBridgeScanTask& record);
  // The task's child is gone: lists its pages left behind in `task` (when
  // given), removes its unfinished pages and releases the record.
  static void SettlePagesOfEndedChild(TwainBridgeScanTask& record, TwainScanTaskSnapshot* task);
  // On every host timer tick: settles the records kept for ended tasks
  // whose child has since been seen gone.
  void ReleasePageRecordsOfEndedChildren();
  // The public ids of the session's bridged scans that have not ended.
  std::vector<std::string> RunningBridgeScans(const std::string& session_id) const;
  // The end of the host loop for a bridged session: its running scans are
  // cancelled in the child and the session closed there, each step waiting
  // at most bridge_shutdown_call; a child that refuses keeps its session
  // until it ends by itself.
  void CloseBridgeSessionAtShutdown(TwainSourceSession& session);
  // Forgets every child helper client, the scans' as well: each child's
  // pipe closes and the child ends through its own clean-up (or is ended
  // by force when it does not end in time). Then the page-name records
  // still kept are settled, as their children are gone.
  void ReleaseHelperChildren();
  // Re-enables the application window that parented the child's vendor UI.
  void RestoreBridgeUiParent(const TwainBridgeScanTask& record, const std::string& reason);

 private:
  // The deleter of Create's reference.
  static void Destroy(TwainWorker* worker);
  // The host thread or the poll thread of the worker's own.
  bool OnOwnThread() const;
  void RunHostLoop();
  void HostThreadProc();
  // Registers the window class and creates the hidden window (null on failure).
  HWND CreateHiddenWindow();
  // Start, trace and the busy flag of Invoke; false when busy was already set.
  bool BeginHandOff();
  void QueueHandOffTask(std::function<void()> task);
  template <typename R>
  void RunHandOffTask(std::promise<R>& promise, const std::function<R()>& operation,
                      std::chrono::steady_clock::time_point deadline);
  std::string AddressText() const;
  // Stops the x86 child and forgets its client (a new profile needs a new one).
  void DropX86HelperClient();
  // Registers the bridged open of `source_id` with the signal that cancels
  // its helper calls; the registration is cleared when that open ends.
  void SetPendingOpen(const std::string& source_id, std::shared_ptr<HelperCallSignal> cancel);
  void ClearPendingOpen(const std::string& source_id, const HelperCallSignal* cancel);

  // Steps shared by the three transfer mechanisms.
  enum class TransferStep { kNextImage, kLoopEnded, kInterrupted };
  // Phase "transferring" with the mechanism's message, then the queued host
  // work; false when that work ended the task or closed the session.
  bool BeginTransferLoop(TwainSourceSession& session, const std::string& task_id,
                         const char* message);
  // True while the session is still open and the task has not ended: queued
  // host work that runs between images ("twain.scan_cancel", a close) may
  // have ended either, and no further TWAIN call may then be made for it.
  // The session is matched by its id and its record's address, since a
  // closed session's record is gone.
  bool TransferStillCurrent(const std::string& session_id, const TwainSourceSession& session,
                            const std::string& task_id) const;
  // The next page's number and path, with its folder created and its file
  // created anew (empty) for this task; on failure *error describes the
  // folder or file that could not be made.
  bool PrepareNextPage(const TwainScanRequest& request, const std::string& task_id,
                       std::string* path, std::int32_t* page_number, std::string* error);
  // Records a written page, then MSG_ENDXFER: kNextImage when the source has
  // more images (the queued host work has run), kLoopEnded when the loop
  // ends normally, kInterrupted when the host work ended the task.
  TransferStep FinishPage(TwainSourceSession& session, const std::string& task_id,
                          const std::string& path, std::int32_t page_number);
  // The end of a transfer loop that did not go on to the next image: the
  // task is finished when the loop ended normally; an interrupted loop's
  // task was already ended by the host work. Returns true.
  bool EndTransferLoop(TransferStep step, const std::string& task_id, bool any_page);

  // Flags.
  std::atomic<bool> started{false};
  std::atomic<bool> busy{false};
  bool host_loop_on_caller_thread = false;

  // Threads of their own: the host thread (embedded only) and the poll thread.
  std::thread host_thread;
  std::thread bridge_poll_thread;

  // Host task queue. The stop flag tells a host loop that has not yet stored
  // its thread id (so Stop could not post WM_QUIT to it) to end after the
  // tasks already queued; the loop clears it when it ends.
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<std::function<void()>> task_queue;
  bool stop_requested = false;

  // Bridge poll queue.
  std::mutex poll_mutex;
  std::condition_variable poll_cv;
  std::deque<TwainBridgePollEntry> poll_queue;
  bool poll_stop = false;

  // Handlers: copied under the mutex and called after it is released.
  std::mutex handler_mutex;
  TwainSourceEventHandler source_event_handler;
  TwainScanTaskEventHandler scan_task_event_handler;

  // The source being opened through a helper and the signal that cancels
  // that open's helper calls (and no others).
  std::mutex pending_open_mutex;
  std::string pending_open_source_id;
  std::shared_ptr<HelperCallSignal> pending_open_cancel;

  // Raised by Stop: ends the helper calls in flight, and those made until
  // the next Start, at once.
  std::shared_ptr<HelperCallSignal> helper_stop;

  // Host loop window and thread; read by other threads.
  std::atomic<HWND> hidden_window{nullptr};
  std::atomic<DWORD> host_thread_id{0};

  // DSM.
  HMODULE dsm_module = nullptr;
  DSMENTRYPROC dsm_entry = nullptr;
  TW_ENTRYPOINT entry_point{};
  bool memory_callbacks_ready = false;
  std::string dsm_path;
  bool dsm_open = false;
  TW_IDENTITY app_identity{};

  // Counters.
  std::int32_t source_generation = 0;
  std::int32_t next_session_number = 1;
  std::int32_t next_scan_number = 1;
  std::int32_t next_profile_number = 1;

  // Tables.
  std::vector<TwainSourceInfo> sources;
  std::map<std::string, TW_IDENTITY> identities;
  std::map<std::string, std::string> bridge_routes;
  // Bridge id of a listed bridge source -> the identity key its helper reported.
  std::map<std::string, std::string> bridge_source_keys;
  std::map<std::string, TwainSourceSession> sessions;
  std::map<std::string, TwainScanTaskSnapshot> tasks;
  std::map<std::string, TwainActiveScan> active_scans;
  std::shared_ptr<TwainTaskSnapshotStore> snapshot_store;
  std::map<std::string, std::string> change_signatures;
  std::map<std::string, TwainBridgeScanTask> bridge_scans;
  std::map<std::string, std::shared_ptr<ScanmulePipeClient>> helper_clients;
  std::map<std::string, TwainProfile> profiles;
  std::string x86_dsm_profile;
  std::set<std::string> watchers;
  std::string active_task_id;
  // The task whose pages are being written and the number its next page
  // file is tried with (numbers that files already held are skipped).
  std::string page_file_task_id;
  std::int32_t next_page_file_number = 1;
};

// ---------------------------------------------------------------------------
// Hand-off templates

namespace detail {

template <typename R>
R FailedResult(std::int32_t code, std::string message) {
  R result;
  result.code = code;
  result.message = std::move(message);
  return result;
}

std::string HandOffTimeoutMessage();

}  // namespace detail

template <typename R>
R TwainWorker::Invoke(std::function<R()> operation) {
  if (!BeginHandOff()) {
    return detail::FailedResult<R>(kBusyCode, kBusyMessage);
  }
  // The operation's helper calls end early enough for their own answer to
  // come back before this wait gives up.
  const TwainTimeouts timeouts = CurrentTwainTimeouts();
  const auto deadline = std::chrono::steady_clock::now() + timeouts.host_handoff_wait -
                        timeouts.helper_handoff_reserve;
  std::future<R> future;
  try {
    auto promise = std::make_shared<std::promise<R>>();
    future = promise->get_future();
    std::shared_ptr<TwainWorker> self = shared_from_this();
    QueueHandOffTask([self, promise, operation = std::move(operation), deadline]() {
      self->RunHandOffTask(*promise, operation, deadline);
    });
  } catch (...) {
    // Nothing was queued, so nothing would ever clear the flag.
    busy.store(false);
    throw;
  }
  if (future.wait_for(timeouts.host_handoff_wait) != std::future_status::ready) {
    return detail::FailedResult<R>(kBusyCode, detail::HandOffTimeoutMessage());
  }
  return future.get();
}

template <typename R>
void TwainWorker::RunHandOffTask(std::promise<R>& promise, const std::function<R()>& operation,
                                 std::chrono::steady_clock::time_point deadline) {
  // Cleared on every path, and before the result is handed over, so a caller
  // that sends its next operation as soon as it has this result is admitted.
  struct BusyGuard {
    std::atomic<bool>& flag;
    ~BusyGuard() { flag.exchange(false); }
  };
  R result;
  {
    BusyGuard guard{busy};
    ScopedOperationDeadline bounded(deadline);
    try {
      result = operation();
    } catch (const std::exception& error) {
      result = detail::FailedResult<R>(kTaskFailedCode, error.what());
    } catch (...) {
      result = detail::FailedResult<R>(kTaskFailedCode, kTaskFailedMessage);
    }
  }
  promise.set_value(std::move(result));
}

}  // namespace editor::module::twain
