#pragma once

// Faults scripted in the scenario: which call they hit (per source, per
// triplet, per occurrence) and what they do to it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal.h"
#include "scenario.h"

namespace virtual_twain {

class FaultBook {
 public:
  // Takes the scenario's faults; counting restarts only when the scenario
  // text changed since the last call.
  void Load(const Scenario& scenario);

  // The call's subject is a source's product name, or null for the DSM.
  // Every fault whose filters match counts the call; the first one whose
  // occurrence is reached is returned.
  std::optional<FaultScript> Match(const std::string* subject, tw::TW_UINT32 dg, tw::TW_UINT16 dat,
                                   tw::TW_UINT16 msg, std::optional<tw::TW_UINT16> cap);

 private:
  std::string text_;
  std::vector<FaultScript> faults_;
  std::vector<std::uint32_t> counts_;
};

// The fault's delay and hang, then its process exit or crash. A hang, an
// exit and a crash are journalled first (with the call's fields) so that a
// test can tell where the process stopped.
void RunFaultActions(const FaultScript& fault, const JournalLine& call_fields);

}  // namespace virtual_twain
