#pragma once

// One DSM_Entry call as the virtual DSM's handlers see it.

#include "journal.h"
#include "scenario.h"

namespace virtual_twain {

struct Call {
  tw::TW_UINT32 dg = 0;
  tw::TW_UINT16 dat = 0;
  tw::TW_UINT16 msg = 0;
  tw::TW_MEMREF data = nullptr;
  const FaultScript* fault = nullptr;  // a data fault that the handler applies
  tw::TW_UINT16 cc = tw::TWCC_SUCCESS;  // the condition the call leaves
  JournalLine detail = JournalLine::object();  // key data for the journal
};

// Sets the call's condition and answers TWRC_FAILURE.
inline tw::TW_UINT16 Failure(Call& call, tw::TW_UINT16 cc) {
  call.cc = cc;
  return tw::TWRC_FAILURE;
}

}  // namespace virtual_twain
