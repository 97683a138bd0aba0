/*
 * Answers DAT_CAPABILITY calls from a per-source copy of the scripted capabilities. Handle checks
 * the pointer, message and source state, finds the capability, then answers MSG_QUERYSUPPORT with
 * the query flags, passes MSG_SET to Set, or builds a container of the requested view, restoring
 * the default first on MSG_RESET. Set reads the application's one-value container and either
 * stores an allowed value or returns the scripted outcome. CurrentNumber and AllowsOrLacks let
 * other code read the negotiated values.
 */
#include "capability_table.h"

#include <cmath>

#include "capability_containers.h"
#include "twain_names.h"

namespace virtual_twain {
namespace {

using namespace editor::module::twain;

// The query flag that a message needs.
TW_UINT32 RequiredQueryFlag(TW_UINT16 msg) {
  // MSG_QUERYSUPPORT and any other message need no flag and yield 0.
  switch (msg) {
    case MSG_GET:
      return TWQC_GET;
    case MSG_GETCURRENT:
      return TWQC_GETCURRENT;
    case MSG_GETDEFAULT:
      return TWQC_GETDEFAULT;
    case MSG_SET:
      return TWQC_SET;
    case MSG_RESET:
      return TWQC_RESET;
    default:
      return 0;
  }
}

bool Allows(const CapabilityScript& cap, const CapItem& item) {
  switch (cap.container) {
    case TWON_ENUMERATION:
      for (const CapItem& allowed : cap.values) {
        if (SameItem(cap.item_type, allowed, item)) return true;
      }
      return false;
    case TWON_RANGE: {
      // Ranges check bounds, then the step: with min 100 and step 50, 175 is 1.5 steps and is
      // refused while 200 is 2 steps and allowed. A zero or negative step allows any value in
      // bounds.
      if (item.number < cap.min || item.number > cap.max) return false;
      if (cap.step <= 0) return true;
      const double steps = (item.number - cap.min) / cap.step;
      return std::fabs(steps - std::round(steps)) < 1e-6;
    }
    case TWON_ARRAY:
      return false;  // a list of facts, not a setting
    default:
      // One-value and other containers accept any value.
      return true;
  }
}

}  // namespace

CapabilityTable::CapabilityTable(const SourceScript& source) : caps_(source.capabilities) {
  // A script that lists its own supported capabilities gets no synthesized entry.
  if (source.explicit_supported_caps) return;
  CapabilityScript supported;
  supported.id = CAP_SUPPORTEDCAPS;
  supported.container = TWON_ARRAY;
  supported.item_type = TWTY_UINT16;
  supported.query = TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT;
  // The synthesized list names every scripted capability plus itself and is appended after the
  // scripted entries.
  for (const CapabilityScript& cap : caps_) supported.values.push_back(CapItem{double(cap.id), {}, {}});
  supported.values.push_back(CapItem{double(CAP_SUPPORTEDCAPS), {}, {}});
  caps_.push_back(supported);
}

TW_UINT16 CapabilityTable::Handle(TW_UINT16 msg, TW_CAPABILITY* capability, int state, TW_UINT16* cc,
                                  JournalLine* detail) {
  if (capability == nullptr) {
    *cc = TWCC_BADVALUE;
    return TWRC_FAILURE;
  }
  (*detail)["cap"] = NameOf(NameKind::kCapability, capability->Cap);
  const bool changes = msg == MSG_SET || msg == MSG_RESET;
  if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT && !changes && msg != MSG_QUERYSUPPORT) {
    *cc = TWCC_BADPROTOCOL;
    return TWRC_FAILURE;
  }
  // Negotiation happens in state 4; later states may only read.
  if (changes ? state != 4 : state < 4) {
    *cc = TWCC_SEQERROR;
    return TWRC_FAILURE;
  }
  CapabilityScript* cap = Find(capability->Cap);
  if (cap == nullptr) {
    *cc = TWCC_CAPUNSUPPORTED;
    return TWRC_FAILURE;
  }
  // Answered before the query-flag check, so it works for every capability the source has.
  if (msg == MSG_QUERYSUPPORT) {
    capability->ConType = TWON_ONEVALUE;
    capability->hContainer = BuildInt32OneValue(cap->query, cap->query_block_size);
    (*detail)["query"] = cap->query;
    if (capability->hContainer == nullptr) {
      *cc = TWCC_LOWMEMORY;
      return TWRC_FAILURE;
    }
    return TWRC_SUCCESS;
  }
  if ((cap->query & RequiredQueryFlag(msg)) == 0) {
    *cc = TWCC_CAPBADOPERATION;
    return TWRC_FAILURE;
  }
  if (msg == MSG_SET) return Set(cap, capability, cc, detail);
  // After restoring the default, MSG_RESET falls through and answers the full container like
  // MSG_GET.
  if (msg == MSG_RESET) cap->current = cap->default_value;

  const ContainerView view = msg == MSG_GETCURRENT   ? ContainerView::kCurrent
                             : msg == MSG_GETDEFAULT ? ContainerView::kDefault
                                                     : ContainerView::kFull;
  capability->hContainer = BuildCapabilityContainer(*cap, view, &capability->ConType);
  (*detail)["con_type"] = NameOf(NameKind::kContainer, capability->ConType);
  (*detail)["value"] = DescribeItem(cap->item_type, cap->current);
  if (capability->hContainer == nullptr) {
    *cc = TWCC_LOWMEMORY;
    return TWRC_FAILURE;
  }
  return TWRC_SUCCESS;
}

TW_UINT16 CapabilityTable::Set(CapabilityScript* cap, TW_CAPABILITY* capability, TW_UINT16* cc, JournalLine* detail) {
  TW_UINT16 item_type = 0;
  CapItem item;
  (*detail)["con_type"] = NameOf(NameKind::kContainer, capability->ConType);
  if (capability->ConType != TWON_ONEVALUE || capability->hContainer == nullptr ||
      !ReadOneValueContainer(capability->hContainer, &item_type, &item)) {
    *cc = TWCC_BADVALUE;
    return TWRC_FAILURE;
  }
  (*detail)["item_type"] = NameOf(NameKind::kItemType, item_type);
  (*detail)["value"] = DescribeItem(item_type, item);
  // Only a text/non-text mismatch is refused here; other differing item types go on to Allows.
  if (IsTextItemType(item_type) != IsTextItemType(cap->item_type)) {
    *cc = TWCC_BADVALUE;
    return TWRC_FAILURE;
  }
  const SetBehaviour& set = cap->set;
  if (set.rc == TWRC_SUCCESS) {
    if (!Allows(*cap, item)) {
      *cc = TWCC_BADVALUE;
      return TWRC_FAILURE;
    }
    cap->current = item;
    return TWRC_SUCCESS;
  }
  // A scripted non-success result skips Allows: TWRC_CHECKSTATUS stores the settle value or the
  // item as sent, and any other result leaves the current value unchanged.
  if (set.rc == TWRC_CHECKSTATUS) cap->current = set.settle.value_or(item);
  *cc = set.cc;
  return set.rc;
}

std::optional<double> CapabilityTable::CurrentNumber(TW_UINT16 id) const {
  const CapabilityScript* cap = Find(id);
  if (cap == nullptr) return std::nullopt;
  return cap->current.number;
}

bool CapabilityTable::AllowsOrLacks(TW_UINT16 id, double number) const {
  const CapabilityScript* cap = Find(id);
  if (cap == nullptr) return true;
  // A one-value capability allows only its current value; a missing capability allows any number.
  if (cap->container == TWON_ONEVALUE) return SameItem(cap->item_type, cap->current, CapItem{number, {}, {}});
  return Allows(*cap, CapItem{number, {}, {}});
}

const CapabilityScript* CapabilityTable::Find(TW_UINT16 id) const {
  for (const CapabilityScript& cap : caps_) {
    if (cap.id == id) return &cap;
  }
  return nullptr;
}

CapabilityScript* CapabilityTable::Find(TW_UINT16 id) {
  // The non-const overload reuses the const search and drops the const from its result.
  return const_cast<CapabilityScript*>(static_cast<const CapabilityTable*>(this)->Find(id));
}

}  // namespace virtual_twain
