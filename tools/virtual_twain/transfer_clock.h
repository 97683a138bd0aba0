#pragma once

// Times the pages of a transfer from the DSM's side, so that a benchmark can
// tell the application's share of a page from the DSM's own: each page runs
// from the transfer-ready the application took (or the end of the previous
// page's MSG_ENDXFER) to the start of its own MSG_ENDXFER, and of that span
// the DSM's calls (their journal lines included) are its own share. One
// clock per DSM: it serves one transferring source at a time.

#include <cstdint>

#include "journal.h"

namespace virtual_twain {

class TransferClock {
 public:
  // Microseconds of a steady clock.
  static std::int64_t Now();

  // A call that entered at `entered` has ended now (its journal line
  // written); `starts_page` when it is the one from which the next page is
  // counted (the transfer-ready taken, or a MSG_ENDXFER).
  void CallEnded(std::int64_t entered, bool starts_page);

  // "page_us" (the page up to `entered`, the start of its MSG_ENDXFER) and
  // "dsm_us" (the DSM's calls within it), added to that call's fields.
  void ReportPage(std::int64_t entered, JournalLine* fields) const;

 private:
  bool counting_ = false;
  std::int64_t page_start_ = 0;
  std::int64_t dsm_time_ = 0;
};

}  // namespace virtual_twain
