// Reading capabilities from an open source: the supported set, one
// capability's container, and what MSG_QUERYSUPPORT allows. Containers are
// global memory that the source allocated; each one is freed after reading,
// whatever its type, and read only within the size of its block.
#include <windows.h>

#include <algorithm>
#include <cstddef>

#include "module/twain/capabilities/twain_capability_catalog.h"
#include "module/twain/capabilities/twain_capability_query.h"
#include "module/twain/capabilities/twain_capability_values.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_logging.h"

namespace editor::module::twain {
namespace {

// The capabilities that count as read-only when no query data is given.
constexpr TW_UINT16 kReadOnlyWithoutQuery[] = {
    CAP_FEEDERLOADED,       CAP_SUPPORTEDCAPS,      CAP_PAPERDETECTABLE,
    CAP_UICONTROLLABLE,     CAP_DEVICEONLINE,       CAP_DUPLEX,
    CAP_ENABLEDSUIONLY,     ICAP_PHYSICALWIDTH,     ICAP_PHYSICALHEIGHT,
    ICAP_XNATIVERESOLUTION, ICAP_YNATIVERESOLUTION,
};

// Consulted only when ReadCapability is given no query data.
bool IsReadOnlyWithoutQuery(TW_UINT16 cap_id) {
  return std::find(std::begin(kReadOnlyWithoutQuery), std::end(kReadOnlyWithoutQuery), cap_id) !=
         std::end(kReadOnlyWithoutQuery);
}

// Owns the container handle of one capability answer: unlocks and frees it
// on every path, exceptions included.
class CapabilityContainer {
 public:
  // Takes ownership of the handle, which may be null when the source returned no container.
  explicit CapabilityContainer(TW_HANDLE handle) : handle_(static_cast<HGLOBAL>(handle)) {}
  // The block is unlocked before it is freed, and only if Lock succeeded.
  ~CapabilityContainer() {
    if (locked_ != nullptr) GlobalUnlock(handle_);
    if (handle_ != nullptr) GlobalFree(handle_);
  }
  CapabilityContainer(const CapabilityContainer&) = delete;
  CapabilityContainer& operator=(const CapabilityContainer&) = delete;

  // The locked bytes, null when the block cannot be locked.
  const unsigned char* Lock() {
    if (handle_ == nullptr) return nullptr;
    if (locked_ == nullptr) locked_ = static_cast<const unsigned char*>(GlobalLock(handle_));
    return locked_;
  }
  // The size of the block as the system reports it.
  std::size_t Size() const { return handle_ != nullptr ? GlobalSize(handle_) : 0; }

 private:
  HGLOBAL handle_;
  const unsigned char* locked_ = nullptr;
};

}  // namespace

// Only the GET, GETCURRENT and SET bits are read, and any other bits are ignored.
TwainCapabilityQuery CapabilityQueryFromFlags(std::uint32_t flags) {
  TwainCapabilityQuery query;
  query.get = (flags & TWQC_GET) != 0;
  query.get_current = (flags & TWQC_GETCURRENT) != 0;
  query.set = (flags & TWQC_SET) != 0;
  return query;
}

bool TwainWorker::ReadSupportedCapabilityIds(TwainSourceSession* session,
                                             std::set<TW_UINT16>* ids) {
  // Clearing first means every failure leaves an empty set behind.
  if (ids != nullptr) ids->clear();
  if (session == nullptr || ids == nullptr) return false;

  TW_CAPABILITY capability{CAP_SUPPORTEDCAPS, 0, nullptr};
  const TW_UINT16 rc =
      DsmEntry(&session->identity, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability);
  // The container is wrapped before rc is checked, so a container returned alongside a failure is
  // still freed.
  CapabilityContainer container(capability.hContainer);
  if (rc != TWRC_SUCCESS || capability.ConType != TWON_ARRAY) return false;
  const unsigned char* data = container.Lock();
  if (data == nullptr) return false;

  // The header is the bytes before ItemList. The item type is read at offset 0 and the count at
  // NumItems, and each UINT16 item takes 2 bytes.
  constexpr std::size_t kHeader = offsetof(TW_ARRAY, ItemList);
  const std::size_t size = container.Size();
  // Both reads are guarded by the size check, so a block shorter than the header is never read
  // past its end.
  const std::uint16_t item_type = size >= kHeader ? ReadU16(data) : 0;
  const std::uint32_t count = size >= kHeader ? ReadU32(data + offsetof(TW_ARRAY, NumItems)) : 0;
  const bool fits = size >= kHeader && ContainerItemsFit(size, kHeader, count, 2);
  if (item_type != TWTY_UINT16 || !fits) {
    TWAIN_LOG_WARN(
        "[twain] invalid CAP_SUPPORTEDCAPS container: size={} item_type={} item_count={}", size,
        item_type, count);
    return false;
  }
  for (std::uint32_t index = 0; index < count; ++index) {
    // Duplicate ids in the array collapse into one entry of the set.
    ids->insert(ReadU16(data + kHeader + std::size_t{index} * 2));
  }
  return true;
}

// *query is written only on success and stays unchanged otherwise.
bool TwainWorker::QueryCapabilitySupport(TwainSourceSession* session, TW_UINT16 cap_id,
                                         TwainCapabilityQuery* query) {
  if (session == nullptr || query == nullptr) return false;
  TW_CAPABILITY capability{cap_id, 0, nullptr};
  const TW_UINT16 rc =
      DsmEntry(&session->identity, DG_CONTROL, DAT_CAPABILITY, MSG_QUERYSUPPORT, &capability);
  CapabilityContainer container(capability.hContainer);
  if (rc != TWRC_SUCCESS || capability.ConType != TWON_ONEVALUE) return false;
  const unsigned char* data = container.Lock();
  // The whole TW_ONEVALUE must lie inside the block before Item is read.
  if (data == nullptr || container.Size() < sizeof(TW_ONEVALUE)) return false;
  *query = CapabilityQueryFromFlags(ReadU32(data + offsetof(TW_ONEVALUE, Item)));
  return true;
}

// Tries MSG_GET unless current_only is set or the query forbids it, then falls back to
// MSG_GETCURRENT. Succeeds only when the container reader filled info->value.
bool TwainWorker::ReadCapability(TwainSourceSession* session, TW_UINT16 cap_id,
                                 TwainCapabilityInfo* info, const TwainCapabilityQuery* query,
                                 bool current_only) {
  if (session == nullptr || info == nullptr) return false;

  TW_CAPABILITY capability{cap_id, 0, nullptr};
  bool read = false;
  if (!current_only && (query == nullptr || query->get)) {
    read = DsmEntry(&session->identity, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability) ==
           TWRC_SUCCESS;
  }
  if (!read) {
    // A failed call hands over no container; one that did is still freed.
    CapabilityContainer discarded(capability.hContainer);
    // With a query that rules out GETCURRENT the read stops here. With no query, GETCURRENT is
    // always tried.
    if (query != nullptr && !query->get_current) return false;
    // The struct is reset so the second call is not handed the handle just freed.
    capability = TW_CAPABILITY{cap_id, 0, nullptr};
    if (DsmEntry(&session->identity, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability) !=
        TWRC_SUCCESS) {
      CapabilityContainer failed(capability.hContainer);
      return false;
    }
  }
  CapabilityContainer container(capability.hContainer);
  if (capability.hContainer == nullptr) return false;

  info->cap = CapabilityNameFromId(cap_id);
  info->cap_id = cap_id;
  info->name = CapabilityKeyFromId(cap_id);
  info->title = info->name;
  info->advanced = false;
  // With a query, settable follows its TWQC_SET flag. Without one, the read-only list decides.
  info->settable = query != nullptr ? query->set : !IsReadOnlyWithoutQuery(cap_id);
  info->readonly = !info->settable;

  const unsigned char* data = container.Lock();
  if (data != nullptr) {
    ReadCapabilityContainer(cap_id, capability.ConType, data, container.Size(), info);
  }
  // The name fields are filled even when this returns false.
  return !info->value.empty();
}

}  // namespace editor::module::twain
