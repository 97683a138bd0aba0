/*
 * Measures page timing in microseconds from the performance counter. CallEnded restarts the page
 * span at each page-starting call and otherwise adds up the DSM's call durations; ReportPage
 * writes both values into the closing call's fields.
 */
#include "transfer_clock.h"

#include <windows.h>

namespace virtual_twain {

std::int64_t TransferClock::Now() {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER counter{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  // Splits the count into whole seconds plus a remainder so counter*1000000 cannot overflow. With
  // a frequency of 10,000,000 and a counter of 25,000,000: 2*1000000 + 5000000*1000000/10000000 =
  // 2,500,000.
  return counter.QuadPart / frequency.QuadPart * 1000000 +
         counter.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

void TransferClock::CallEnded(std::int64_t entered, bool starts_page) {
  const std::int64_t now = Now();
  if (starts_page) {
    // The page-starting call's own time is not counted: the span starts at its end.
    counting_ = true;
    page_start_ = now;
    dsm_time_ = 0;
  } else if (counting_) {
    // Before the first page start, call durations are ignored.
    dsm_time_ += now - entered;
  }
}

void TransferClock::ReportPage(std::int64_t entered, JournalLine* fields) const {
  // Before any page has started, no timing fields are added.
  if (!counting_) return;
  (*fields)["page_us"] = entered - page_start_;
  (*fields)["dsm_us"] = dsm_time_;
}

}  // namespace virtual_twain
