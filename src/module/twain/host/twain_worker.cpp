// The worker's lifetime: construction, Start and Stop, and the routines of
// the threads it owns.
#include "module/twain/host/twain_worker.h"

#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>

#include "module/twain/bridge/twain_bridge.h"
#include "module/twain/dsm/twain_dsm_recovery.h"
#include "module/twain/host/twain_helper_mode.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_work_dirs.h"

namespace editor::module::twain {
namespace {

// The helper program runs the host loop on its main thread; it says so by
// setting this variable to exactly "1" in helper mode.
bool HostLoopBelongsToCallerThread() {
  return IsHelperMode() && GetEnvUtf8("VEXO_SCANMULE_MAIN_THREAD") == "1";
}

}  // namespace

TwainWorker::TwainWorker(std::shared_ptr<TwainTaskSnapshotStore> store)
    : host_loop_on_caller_thread(HostLoopBelongsToCallerThread()),
      helper_stop(std::make_shared<HelperCallSignal>()),
      snapshot_store(std::move(store)) {
  profiles = LoadTwainProfilesFromDisk(&next_profile_number);
  x86_dsm_profile = ReadX86DsmRecoveryProfile();
  Start();
}

std::shared_ptr<TwainWorker> TwainWorker::Create(std::shared_ptr<TwainTaskSnapshotStore> store) {
  return std::shared_ptr<TwainWorker>(new TwainWorker(std::move(store)), &TwainWorker::Destroy);
}

void TwainWorker::Destroy(TwainWorker* worker) {
  if (!worker->OnOwnThread()) {
    delete worker;
    return;
  }
  // The thread that let it go goes on running until Stop ends it, and the
  // destructor joins it from the new thread.
  try {
    std::thread([worker] { delete worker; }).detach();
  } catch (const std::system_error& error) {
    TWAIN_LOG_ERROR("[twain] worker released on its own thread is left running: {}",
                    error.what());
  }
}

bool TwainWorker::OnOwnThread() const {
  const std::thread::id current = std::this_thread::get_id();
  return current == host_thread.get_id() || current == bridge_poll_thread.get_id();
}

TwainWorker::~TwainWorker() { Stop(); }

void TwainWorker::Start() {
  bool was_started = false;
  if (!started.compare_exchange_strong(was_started, true)) return;
  helper_stop->Reset();
  {
    std::lock_guard<std::mutex> lock(poll_mutex);
    poll_stop = false;
  }
  // The poll thread runs in both modes: bridged scans of the helper program
  // are polled as well.
  bridge_poll_thread = std::thread(RunBridgePollingThread, this);
  if (host_loop_on_caller_thread) return;
  {
    // A new host thread: any stop that was meant for the previous one is done.
    std::lock_guard<std::mutex> lock(queue_mutex);
    stop_requested = false;
  }
  try {
    host_thread = std::thread([this] { HostThreadProc(); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(poll_mutex);
      poll_stop = true;
    }
    poll_cv.notify_all();
    bridge_poll_thread.join();
    started.store(false);
    throw;
  }
}

void TwainWorker::Stop() {
  bool was_started = true;
  if (!started.compare_exchange_strong(was_started, false)) return;
  // Helper calls in flight, on the host thread or the poll thread, end now
  // rather than when their child answers.
  helper_stop->Raise();
  DWORD running_host_thread = 0;
  {
    // Set under the same mutex under which the host loop stores its thread id
    // and reads this flag: either the loop sees the flag, or we see its id.
    std::lock_guard<std::mutex> lock(queue_mutex);
    stop_requested = true;
    running_host_thread = host_thread_id.load();
  }
  queue_cv.notify_all();
  WakeHostThread();
  {
    std::lock_guard<std::mutex> lock(poll_mutex);
    poll_stop = true;
  }
  poll_cv.notify_all();
  if (running_host_thread != 0) {
    PostThreadMessageA(running_host_thread, WM_QUIT, 0, 0);
  }
  if (bridge_poll_thread.joinable()) bridge_poll_thread.join();
  if (host_thread.joinable()) host_thread.join();
}

void TwainWorker::RunHostLoopOnCallerThread() {
  if (!host_loop_on_caller_thread) return;
  Start();
  WriteTwainTrace("worker.host_loop this=" + AddressText());
  RunHostLoop();
}

// An exception that leaves the loop ends the process (std::thread's rule).
void TwainWorker::HostThreadProc() { RunHostLoop(); }

bool TwainWorker::OnHostThread() const {
  const DWORD host = host_thread_id.load();
  return host != 0 && host == GetCurrentThreadId();
}

std::string TwainWorker::AddressText() const {
  return std::to_string(reinterpret_cast<std::uintptr_t>(this));
}

void TwainWorker::SetSourceEventHandler(TwainSourceEventHandler handler) {
  std::lock_guard<std::mutex> lock(handler_mutex);
  source_event_handler = std::move(handler);
}

void TwainWorker::SetScanTaskEventHandler(TwainScanTaskEventHandler handler) {
  std::lock_guard<std::mutex> lock(handler_mutex);
  scan_task_event_handler = std::move(handler);
}

}  // namespace editor::module::twain
