// The TWAIN module's public face: the records that every TWAIN operation
// takes and returns, the records the worker keeps its state in, and the
// provider interface through which hosts (and the helper program) reach the
// worker. Records are plain values with default member values; strings are
// UTF-8, and a "JSON text" field holds one compactly serialised JSON value.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "module/twain/twain_defs.h"

namespace editor::module::twain {

class ScanmulePipeClient;

// ---------------------------------------------------------------------------
// Sources and capabilities

struct TwainSourceInfo {
  std::string source_id;
  std::string source_name;
  std::string manufacturer;
  std::string product_family;
  std::string product_name;
  std::int32_t protocol_major = 0;
  std::int32_t protocol_minor = 0;
  std::string status = "online";
  bool openable = true;
};

struct TwainCapabilityConstraint {
  std::string type = "none";
  double min = 0;
  double max = 0;
  double quant = 0;
  std::vector<std::string> values;  // JSON texts
};

struct TwainCapabilityInfo {
  std::string cap;
  std::int32_t cap_id = 0;
  std::string name;
  std::string title;
  std::string type;
  std::string value;  // JSON text
  TwainCapabilityConstraint constraint;
  bool readonly = false;
  bool settable = true;
  bool advanced = false;
};

// Either of cap and name may carry the TWAIN name or the snake_case key.
struct TwainCapabilitySetting {
  std::string cap;
  std::string name;
  std::string value_json;  // JSON text
};

struct TwainCapabilitySetEntry {
  std::string cap;
  std::string name;
  std::string status;
  std::string message;
  std::string value;  // JSON text
};

struct TwainProfile {
  std::string profile_id;
  std::string source_key;
  std::string name;
  std::vector<TwainCapabilitySetting> capabilities;
  std::string created_at;
  std::string updated_at;
};

// ---------------------------------------------------------------------------
// Scan tasks

struct TwainTaskAsset {
  std::string asset_id;
  std::string kind;
  std::string path;
  std::string content_type;
  std::uint64_t size = 0;
};

struct TwainScanTaskSnapshot {
  std::string task_id;
  std::string connection_id;
  std::string session_id;
  std::string status = "queued";
  std::string phase = "queued";
  std::int32_t progress = 0;
  std::int32_t page_count = 0;
  std::int32_t current_page = 0;
  std::string output_type = "images";
  std::string output_format;
  std::string output_dir;
  std::string export_type = "multi-page";
  std::string output_path;
  std::vector<std::string> output_paths;
  std::string last_page_path;
  std::vector<TwainTaskAsset> assets;
  std::string message = "queued";
  std::string error;
  std::string started_at;
  std::string updated_at;
  bool cancel_requested = false;
  bool ui_required = false;
  std::string transfer_mechanism = "native";
};

// ---------------------------------------------------------------------------
// Requests

struct TwainScanRequest {
  std::string connection_id;
  std::string session_id;
  bool show_ui = false;
  bool allow_vendor_ui_fallback = false;
  HWND ui_parent_handle = nullptr;
  std::string transfer_mechanism = "native";
  std::vector<TwainCapabilitySetting> capabilities;
  std::string output_type = "images";
  std::string output_format;
  std::string output_path;
  std::string output_dir;
  std::string export_type = "multi-page";
  // Set by the helper that sends the scan to a child helper: the record to
  // which the child appends each page file's name before writing the page
  // (see transfers/twain_page_name_record.h). Empty: no record is kept.
  // Only a bridge child (IsBridgeChild) heeds it; every other scan drops it.
  std::string page_names_file;
};

struct TwainProfileRequest {
  std::string session_id;
  std::string source_id;
  std::string source_key;
  std::string profile_id;
  std::string name;
  std::vector<TwainCapabilitySetting> capabilities;
};

struct TwainOpenRequest {
  std::string source_id;
  bool verify_online = false;
};

struct TwainCloseRequest {
  std::string session_id;
};

struct TwainGetCapabilitiesRequest {
  std::string session_id;
};

struct TwainSetCapabilitiesRequest {
  std::string session_id;
  std::vector<TwainCapabilitySetting> capabilities;
};

struct TwainGetScanTaskRequest {
  std::string task_id;
};

struct TwainCancelScanRequest {
  std::string task_id;
};

struct TwainListRequest {
  bool refresh = false;
};

struct TwainWatchRequest {
  std::string connection_id;
};

// ---------------------------------------------------------------------------
// Results: each begins with code (0 on success) and message ("ok").

struct TwainStatusResult {
  std::int32_t code = 0;
  std::string message = "ok";
  bool available = false;
  std::string platform;
  std::vector<std::string> supported_platforms;
  bool dsm_loaded = false;
  std::string dsm_path;
  std::string twain_version;
  std::string reason;
};

struct TwainListResult {
  std::int32_t code = 0;
  std::string message = "ok";
  std::int32_t generation = 0;
  std::vector<TwainSourceInfo> sources;
  bool helper_failed = false;  // a helper route was unavailable; never serialised
};

struct TwainWatchResult {
  std::int32_t code = 0;
  std::string message = "ok";
  bool watching = false;
  std::int32_t generation = 0;
};

struct TwainOpenResult {
  std::int32_t code = 0;
  std::string message = "ok";
  bool opened = false;
  std::string session_id;
  TwainSourceInfo source;
};

struct TwainCloseResult {
  std::int32_t code = 0;
  std::string message = "ok";
  bool closed = false;
  bool was_opened = false;
};

struct TwainGetCapabilitiesResult {
  std::int32_t code = 0;
  std::string message = "ok";
  std::vector<TwainCapabilityInfo> capabilities;
};

struct TwainSetCapabilitiesResult {
  std::int32_t code = 0;
  std::string message = "ok";
  bool applied = false;
  bool requires_reload = false;
  std::vector<TwainCapabilitySetEntry> results;
};

struct TwainProfileListResult {
  std::int32_t code = 0;
  std::string message = "ok";
  std::vector<TwainProfile> profiles;
};

struct TwainProfileResult {
  std::int32_t code = 0;
  std::string message = "ok";
  bool applied = false;
  bool saved = false;
  bool deleted = false;
  TwainProfile profile;
  // An apply's outcome for each of the profile's capabilities, in order.
  std::vector<TwainCapabilitySetEntry> results;
};

struct TwainScanResult {
  std::int32_t code = 0;
  std::string message = "ok";
  bool accepted = false;
  std::string task_id;
  TwainScanTaskSnapshot task;
};

// ---------------------------------------------------------------------------
// Events handed to the handlers a host registers with the provider

struct TwainScanTaskEvent {
  std::int32_t code = 0;
  std::string message;
  std::string connection_id;
  std::string event = "twain.scan_changed";
  TwainScanTaskSnapshot task;
};

struct TwainSourceSnapshotEvent {
  std::int32_t code = 0;
  std::string message = "ok";
  std::string connection_id;
  std::string event = "twain.source_snapshot";
  std::int32_t generation = 0;
  std::vector<TwainSourceInfo> sources;
  std::vector<TwainSourceInfo> added;
  std::vector<TwainSourceInfo> removed;
};

using TwainSourceEventHandler = std::function<void(const TwainSourceSnapshotEvent&)>;
using TwainScanTaskEventHandler = std::function<void(const TwainScanTaskEvent&)>;

// ---------------------------------------------------------------------------
// Worker-internal records (kept in the worker's tables, never serialised)

// One open source, keyed by its session id. The TWAIN structures are plain
// bytes and are copied as such.
struct TwainSourceSession {
  std::string session_id;
  std::string source_id;
  TW_IDENTITY identity{};
  TW_USERINTERFACE user_interface{};
  TwainSourceInfo source;
  bool enabled = false;
  bool transfer_pending = false;
  bool enable_requested = false;
  bool cleanup_state_unknown = false;
  bool bridged = false;
  std::string helper_arch;
  std::string helper_source_id;
  std::string helper_session_id;
  // The capability values that this bridged session set in its child, in
  // order; applied again when the session is reopened in a new child.
  std::vector<TwainCapabilitySetting> bridged_settings;
  std::string learned_route_arch;
  std::string learned_route_source_id;
  bool low_va_route_active = false;
  bool low_va_route_tried = false;
};

// The host-side record of a running direct scan, keyed by task id.
struct TwainActiveScan {
  TwainScanRequest request;
  std::string task_id;
  bool ui_fallback_used = false;
  bool raise_process_vendor_ui = false;
  HWND raised_popup = nullptr;
  std::vector<HWND> raised_windows;
  std::set<HWND> seen_windows;
  HWND raised_host_window = nullptr;
  bool host_window_raised = false;
};

// A scan that a child helper runs, keyed by the public task id.
struct TwainBridgeScanTask {
  std::string helper_arch;
  std::string helper_task_id;
  std::string session_id;
  std::shared_ptr<ScanmulePipeClient> client;
  // The start of the client's child that accepted the task: the task lives
  // and ends with that process.
  std::uint64_t helper_child = 0;
  TwainScanRequest request;
  // The page-name record this helper made for the task: released once its
  // child is done with it. The child writes into `request.page_names_file`,
  // which is empty when it was given none.
  std::string page_name_record;
  std::int64_t next_poll_due = 0;        // steady-clock nanoseconds
  std::int64_t watchdog_started_at = 0;  // steady-clock time; 0: not running
  bool show_ui = false;
  bool allow_vendor_ui_fallback = false;
  HWND ui_parent = nullptr;
  bool poll_in_flight = false;
  bool finished = false;
};

// An element of the worker's poll queue: public task id and a copy of its task.
struct TwainBridgePollEntry {
  std::string task_id;
  TwainBridgeScanTask task;
};

struct TwainEnableResult {
  std::uint16_t return_code = 0;
  std::uint16_t condition_code = 0;
  std::string message;
};

// ---------------------------------------------------------------------------
// The provider: every operation takes one request and returns one result;
// failures are reported only through the result's code and message.

class ITwainProvider {
 public:
  virtual ~ITwainProvider() = default;

  virtual std::string GetProviderId() = 0;
  virtual void SetSourceEventHandler(TwainSourceEventHandler /*handler*/) {}
  virtual void SetScanTaskEventHandler(TwainScanTaskEventHandler /*handler*/) {}
  virtual TwainStatusResult GetStatus() = 0;
  virtual TwainListResult ListSources(const TwainListRequest& request) = 0;
  virtual TwainWatchResult WatchSources(const TwainWatchRequest& request) = 0;
  virtual TwainWatchResult UnwatchSources(const TwainWatchRequest& request) = 0;
  virtual TwainOpenResult OpenSource(const TwainOpenRequest& request) = 0;
  virtual bool CancelPendingOpen(const std::string& /*source_id*/) { return false; }
  virtual TwainCloseResult CloseSource(const TwainCloseRequest& request) = 0;
  virtual TwainGetCapabilitiesResult GetCapabilities(const TwainGetCapabilitiesRequest& request) = 0;
  virtual TwainSetCapabilitiesResult SetCapabilities(const TwainSetCapabilitiesRequest& request) = 0;
  virtual TwainProfileListResult ListProfiles(const TwainProfileRequest& request) = 0;
  virtual TwainProfileResult SaveProfile(const TwainProfileRequest& request) = 0;
  virtual TwainProfileResult ApplyProfile(const TwainProfileRequest& request) = 0;
  virtual TwainProfileResult DeleteProfile(const TwainProfileRequest& request) = 0;
  virtual TwainScanResult StartScan(const TwainScanRequest& request) = 0;
  virtual TwainScanResult GetScanTask(const TwainGetScanTaskRequest& request) = 0;
  virtual TwainScanResult CancelScan(const TwainCancelScanRequest& request) = 0;
};

}  // namespace editor::module::twain
