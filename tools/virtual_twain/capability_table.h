#pragma once

// The capabilities of one open source: DG_CONTROL / DAT_CAPABILITY with
// MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_SET, MSG_RESET and
// MSG_QUERYSUPPORT. Values set live as long as the source stays open.

#include <optional>
#include <vector>

#include "journal.h"
#include "scenario.h"

namespace virtual_twain {

class CapabilityTable {
 public:
  explicit CapabilityTable(const SourceScript& source);

  // One DAT_CAPABILITY call in the given source state; *cc receives the
  // condition, *detail the journal's key data.
  tw::TW_UINT16 Handle(tw::TW_UINT16 msg, tw::TW_CAPABILITY* capability, int state, tw::TW_UINT16* cc,
                       JournalLine* detail);

  // The current number of a capability the source has, else nothing.
  std::optional<double> CurrentNumber(tw::TW_UINT16 id) const;
  // Whether the capability, when the source has it, allows the number.
  bool AllowsOrLacks(tw::TW_UINT16 id, double number) const;

 private:
  const CapabilityScript* Find(tw::TW_UINT16 id) const;
  CapabilityScript* Find(tw::TW_UINT16 id);
  tw::TW_UINT16 Set(CapabilityScript* cap, tw::TW_CAPABILITY* capability, tw::TW_UINT16* cc, JournalLine* detail);

  std::vector<CapabilityScript> caps_;
};

}  // namespace virtual_twain
