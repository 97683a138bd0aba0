#pragma once

// The call journal: one JSON object per line, appended to the file named by
// VIRTUAL_TWAIN_JOURNAL, so that tests can see which calls came, in which
// order and from which thread. Without the variable nothing is written.

#include <nlohmann/json.hpp>

namespace virtual_twain {

using JournalLine = nlohmann::ordered_json;

// Adds "seq", "pid" and "tid" in front of the given fields and appends the
// line. Safe from any thread and across processes sharing one journal.
void WriteJournal(const JournalLine& fields);

}  // namespace virtual_twain
