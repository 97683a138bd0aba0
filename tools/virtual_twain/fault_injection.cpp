/*
 * Keeps the scenario's scripted faults with one hit count each, picks the fault that applies to a
 * call, and carries out its delay, hang, exit or crash. Load runs for each scenario read and keeps
 * the counts while the text stays the same; Match runs for each call and advances the counts;
 * RunFaultActions then acts on the chosen fault, journalling before it blocks or ends the process.
 */
#include "fault_injection.h"

#include <windows.h>

namespace virtual_twain {
namespace {

void JournalAction(const char* action, const JournalLine& call_fields, const JournalLine& extra = {}) {
  JournalLine line;
  line["kind"] = "fault";
  line["action"] = action;
  for (const auto& item : call_fields.items()) {
    // The call's own "kind" is dropped so the line stays a "fault" line; extra fields are written
    // last and override.
    if (item.key() != "kind") line[item.key()] = item.value();
  }
  for (const auto& item : extra.items()) line[item.key()] = item.value();
  WriteJournal(line);
}

}  // namespace

void FaultBook::Load(const Scenario& scenario) {
  if (scenario.text == text_ && counts_.size() == scenario.faults.size()) return;
  text_ = scenario.text;
  faults_ = scenario.faults;
  counts_.assign(faults_.size(), 0);
}

namespace {

bool InHelperProcess() {
  char value[4] = {};
  const DWORD length = GetEnvironmentVariableA("VEXO_SCANMULE_MODE", value, sizeof(value));
  // Only the exact value "1" counts; a longer value does not fit the buffer and gives a larger
  // length.
  return length == 1 && value[0] == '1';
}

std::string ProcessDsmProfile() {
  char value[32] = {};
  const DWORD length = GetEnvironmentVariableA("VEXO_TWAIN_DSM_PROFILE", value, sizeof(value));
  // A missing variable gives length 0 and a value too long for the buffer gives its needed size,
  // both ending as an empty string.
  return length < sizeof(value) ? std::string(value, length) : std::string();
}

}  // namespace

std::optional<FaultScript> FaultBook::Match(const std::string* subject, tw::TW_UINT32 dg, tw::TW_UINT16 dat,
                                            tw::TW_UINT16 msg, std::optional<tw::TW_UINT16> cap) {
  std::optional<FaultScript> chosen;
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    const FaultScript& fault = faults_[i];
    // A DSM call (null subject) matches only faults whose source is empty.
    if (fault.source && (subject == nullptr ? !fault.source->empty() : *fault.source != *subject)) continue;
    if ((fault.dg && *fault.dg != dg) || (fault.dat && *fault.dat != dat) || (fault.msg && *fault.msg != msg)) {
      continue;
    }
    if (fault.cap && (!cap || *fault.cap != *cap)) continue;
    if (fault.helper_mode && *fault.helper_mode != InHelperProcess()) continue;
    if (fault.dsm_profile && *fault.dsm_profile != ProcessDsmProfile()) continue;
    // Every matching fault counts the call even after one was chosen, so later faults' occurrences
    // stay exact: a fault with occurrence 2 is skipped at count 1 and chosen at count 2.
    const std::uint32_t count = ++counts_[i];
    if (!chosen && (!fault.occurrence || *fault.occurrence == count)) chosen = fault;
  }
  return chosen;
}

void RunFaultActions(const FaultScript& fault, const JournalLine& call_fields) {
  if (fault.delay_ms > 0) Sleep(fault.delay_ms);
  if (!fault.hang_event.empty()) {
    // A manual-reset named event that another process sets to release the hang; when it cannot be
    // created the hang is journalled but the call goes on.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, fault.hang_event.c_str());
    JournalAction("hang", call_fields);
    if (release != nullptr) {
      WaitForSingleObject(release, INFINITE);
      CloseHandle(release);
    }
  }
  if (fault.exit_code) {
    JournalAction("exit", call_fields, {{"exit_code", *fault.exit_code}});
    TerminateProcess(GetCurrentProcess(), *fault.exit_code);
  }
  if (fault.crash) {
    JournalAction("crash", call_fields);
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  }
}

}  // namespace virtual_twain
