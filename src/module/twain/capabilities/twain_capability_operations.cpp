// "twain.get_capabilities" and "twain.set_capabilities" for a direct
// session: the catalogue's capabilities that the source supports and lets
// be read, and each requested value set with its own one-value container.
#include <windows.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "module/twain/capabilities/twain_capability_catalog.h"
#include "module/twain/capabilities/twain_capability_query.h"
#include "module/twain/capabilities/twain_capability_values.h"
#include "module/twain/host/twain_worker.h"

namespace editor::module::twain {
namespace {

// The code put on the whole result when any entry was not applied.
constexpr std::int32_t kNotAppliedCode = 1713;

// The capabilities that "twain.get_capabilities" reports, in this order.
constexpr TW_UINT16 kQueriedCapabilities[] = {
    CAP_XFERCOUNT,          CAP_DEVICEONLINE,       CAP_UICONTROLLABLE,  CAP_ENABLEDSUIONLY,
    CAP_FEEDERENABLED,      CAP_FEEDERLOADED,       CAP_PAPERDETECTABLE, CAP_AUTOFEED,
    CAP_INDICATORS,         CAP_DUPLEX,             CAP_DUPLEXENABLED,   ICAP_XFERMECH,
    ICAP_IMAGEFILEFORMAT,   ICAP_UNITS,             ICAP_XRESOLUTION,    ICAP_YRESOLUTION,
    ICAP_XNATIVERESOLUTION, ICAP_YNATIVERESOLUTION, ICAP_PIXELTYPE,      ICAP_BITDEPTH,
    ICAP_COMPRESSION,       ICAP_BITORDER,          ICAP_PIXELFLAVOR,    ICAP_PLANARCHUNKY,
    ICAP_SUPPORTEDSIZES,    ICAP_ORIENTATION,       ICAP_PHYSICALWIDTH,  ICAP_PHYSICALHEIGHT,
    ICAP_MAXFRAMES,         ICAP_BRIGHTNESS,        ICAP_CONTRAST,
};

// Takes the entry by value and returns the changed copy, so each failure path is a single return.
TwainCapabilitySetEntry Outcome(TwainCapabilitySetEntry entry, const char* status,
                                std::string message) {
  entry.status = status;
  entry.message = std::move(message);
  return entry;
}

// A freshly allocated one-value container; freed on every path.
class OneValueContainer {
 public:
  // A zeroed, moveable block sized for one TW_ONEVALUE. The handle is null when allocation fails,
  // which SetCapability checks first.
  OneValueContainer() : handle_(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(TW_ONEVALUE))) {}
  ~OneValueContainer() {
    if (handle_ != nullptr) GlobalFree(handle_);
  }
  OneValueContainer(const OneValueContainer&) = delete;
  OneValueContainer& operator=(const OneValueContainer&) = delete;

  HGLOBAL handle() const { return handle_; }

  // Writes the item; false when the block cannot be locked.
  bool Fill(TW_UINT16 item_type, std::int32_t item) {
    void* data = GlobalLock(handle_);
    if (data == nullptr) return false;
    TW_ONEVALUE value{};
    value.ItemType = item_type;
    // Casting to TW_UINT32 keeps the bit pattern, so -1 is stored as 0xFFFFFFFF.
    value.Item = static_cast<TW_UINT32>(item);
    std::memcpy(data, &value, sizeof(value));
    GlobalUnlock(handle_);
    return true;
  }

  // The source has answered: the block is ours to free now.
  void Release() {
    if (handle_ != nullptr) GlobalFree(handle_);
    handle_ = nullptr;
  }

 private:
  HGLOBAL handle_;
};

}  // namespace

TwainGetCapabilitiesResult TwainWorker::GetCapabilities(const std::string& session_id) {
  TwainGetCapabilitiesResult result;
  TwainSourceSession* session = FindSession(session_id, &result.code, &result.message);
  if (session == nullptr) return result;
  if (session->bridged) return GetBridgeCapabilities(*session);

  std::set<TW_UINT16> supported;
  // When the supported set cannot be read, no capabilities are reported, and the code stays as
  // FindSession left it.
  if (!ReadSupportedCapabilityIds(session, &supported)) return result;
  for (TW_UINT16 cap_id : kQueriedCapabilities) {
    if (supported.count(cap_id) == 0) continue;
    TwainCapabilityQuery query;
    // A capability whose query fails is skipped rather than read without query data.
    if (!QueryCapabilitySupport(session, cap_id, &query)) continue;
    if (!query.get && !query.get_current) continue;
    TwainCapabilityInfo info;
    if (ReadCapability(session, cap_id, &info, &query, false)) {
      result.capabilities.push_back(std::move(info));
    }
  }
  return result;
}

TwainSetCapabilitiesResult TwainWorker::SetCapabilities(
    const TwainSetCapabilitiesRequest& request) {
  TwainSetCapabilitiesResult result;
  TwainSourceSession* session = FindSession(request.session_id, &result.code, &result.message);
  if (session == nullptr) return result;
  if (session->bridged) return SetBridgeCapabilities(*session, request);

  // Every setting is tried even after a failure, and the results keep request order. An empty
  // request leaves applied and requires_reload true with no results.
  bool all_applied = true;
  for (const TwainCapabilitySetting& setting : request.capabilities) {
    result.results.push_back(SetCapability(session, setting));
    all_applied = all_applied && result.results.back().status == "applied";
  }
  result.applied = all_applied;
  result.requires_reload = all_applied;
  if (!all_applied) {
    result.code = kNotAppliedCode;
    result.message = "some TWAIN capabilities were not applied";
  }
  return result;
}

// cap and name fall back on each other. Example: a setting with only name "xfer_mech" gets cap
// "xfer_mech", which CapabilityIdFromName accepts as a key.
TwainCapabilitySetEntry TwainWorker::SetCapability(TwainSourceSession* session,
                                                   const TwainCapabilitySetting& setting) {
  TwainCapabilitySetEntry entry;
  entry.cap = setting.cap.empty() ? setting.name : setting.cap;
  entry.name = setting.name.empty() ? setting.cap : setting.name;

  const TW_UINT16 cap_id = CapabilityIdFromName(entry.cap);
  const std::optional<TW_UINT16> item_type = CapabilitySetItemType(cap_id);
  // The entry carries the requested names on every return, a null session included.
  if (cap_id == 0 || !item_type || session == nullptr) {
    return Outcome(entry, "unsupported", "unsupported TWAIN capability");
  }
  std::int32_t item = 0;
  // A value that cannot be converted is rejected before any memory is allocated.
  if (!JsonToTwainItem(cap_id, *item_type, setting.value_json, &item)) {
    return Outcome(entry, "invalid", "invalid capability value");
  }
  OneValueContainer container;
  if (container.handle() == nullptr) return Outcome(entry, "failed", "GlobalAlloc failed");
  if (!container.Fill(*item_type, item)) return Outcome(entry, "failed", "GlobalLock failed");

  TW_CAPABILITY capability{cap_id, TWON_ONEVALUE, container.handle()};
  const TW_UINT16 rc =
      DsmEntry(&session->identity, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
  // Freed after the call whatever rc is.
  container.Release();
  // TWRC_CHECKSTATUS also counts as applied. entry.value echoes the requested value, not the one
  // the source settled on.
  if (rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS) {
    entry.value = setting.value_json;
    return Outcome(entry, "applied",
                   rc == TWRC_SUCCESS ? "ok" : "applied with source adjustment");
  }
  // The failure message comes from DescribeTwainStatus for the source's identity.
  return Outcome(entry, "failed", DescribeTwainStatus(&session->identity));
}

}  // namespace editor::module::twain
