/*
 * Serves every TWAIN call made into the process. Each call is timed, its subject (an open source
 * session, a scenario source not yet open, or the DSM) is resolved, the call is matched against
 * scripted faults, then dispatched or faulted, and finally journaled. Entry takes the recursive
 * mutex twice: once to reload the scenario and match faults, and again after the fault actions
 * have run unlocked. The DSM keeps its state (2 or 3), the application Id, an enumeration cursor,
 * open sessions keyed by source Id, and the last condition codes that DAT_STATUS reports. Timer
 * and window callbacks are routed to the session whose UI owns them.
 */
#include "virtual_dsm.h"

#include <cstring>
#include <optional>
#include <stdexcept>

#include "dsm_exports.h"
#include "memory_tracker.h"
#include "twain_names.h"

namespace virtual_twain {
namespace {

using namespace editor::module::twain;

// Zero-fills the 34-byte field, then copies at most 34 bytes; input of 34 or more bytes leaves no
// terminating null, which TextOf allows for.
void CopyText(char (&field)[34], const std::string& bytes) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, bytes.data(), std::min(bytes.size(), sizeof(field)));
}

// Reads up to the first null, or all 34 bytes when there is none.
std::string TextOf(const char (&field)[34]) { return std::string(field, strnlen(field, sizeof(field))); }

TW_IDENTITY IdentityOf(const SourceScript& script) {
  const IdentityScript& from = script.identity;
  TW_IDENTITY identity{};
  identity.Id = from.id;
  identity.Version.MajorNum = from.version_major;
  identity.Version.MinorNum = from.version_minor;
  identity.Version.Language = from.language;
  identity.Version.Country = from.country;
  CopyText(identity.Version.Info, from.info);
  identity.ProtocolMajor = from.protocol_major;
  identity.ProtocolMinor = from.protocol_minor;
  identity.SupportedGroups = from.supported_groups;
  CopyText(identity.Manufacturer, from.manufacturer);
  CopyText(identity.ProductFamily, from.product_family);
  CopyText(identity.ProductName, from.product_name);
  return identity;
}

// InjectFault uses this to tell a session that a scripted cancel or done ended its transfer.
bool IsTransferTriplet(const Call& call) {
  return call.dg == DG_IMAGE &&
         (call.dat == DAT_IMAGENATIVEXFER || call.dat == DAT_IMAGEMEMXFER || call.dat == DAT_IMAGEFILEXFER);
}

// MSG_PROCESSEVENT handed the application a MSG_XFERREADY.
bool TakesTransferReady(const Call& call, TW_UINT16 rc) {
  return call.dat == DAT_EVENT && call.msg == MSG_PROCESSEVENT && rc == TWRC_DSEVENT &&
         call.data != nullptr && static_cast<const TW_EVENT*>(call.data)->TWMessage == MSG_XFERREADY;
}

// These are the calls whose data, rather than dest, names a source; ResolveSubject uses that when
// dest is null.
bool NamesSource(const Call& call) {
  return call.dat == DAT_IDENTITY && (call.msg == MSG_OPENDS || call.msg == MSG_CLOSEDS) && call.data != nullptr;
}

}  // namespace

VirtualDsm& VirtualDsm::Instance() {
  static VirtualDsm dsm;
  return dsm;
}

TW_UINT16 VirtualDsm::Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                            TW_MEMREF data) {
  // Taken before the sweep and the lock, so the call's measured time includes waiting for them.
  const std::int64_t entered = TransferClock::Now();
  MemoryTracker::Instance().Sweep();
  Call call;
  call.dg = dg;
  call.dat = dat;
  call.msg = msg;
  call.data = data;
  JournalLine fields;
  fields["kind"] = "call";
  fields["dg"] = NameOf(NameKind::kDataGroup, dg);
  fields["dat"] = NameOf(NameKind::kDataArgument, dat);
  fields["msg"] = NameOf(NameKind::kMessage, msg);

  std::optional<FaultScript> fault;
  std::string load_error;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The scenario is read when the DSM opens and at each new enumeration;
    // it is read before the faults are matched, so its own faults apply.
    const bool opens = dat == DAT_PARENT && msg == MSG_OPENDSM && state_ == 2;
    // Reloading happens only on MSG_OPENDSM in state 2 and on MSG_GETFIRST in state 3. A load
    // failure is kept in load_error instead of escaping, and then no fault is matched.
    const bool enumerates = dat == DAT_IDENTITY && msg == MSG_GETFIRST && state_ == 3;
    if (opens || enumerates) {
      try {
        Reload();
      } catch (const std::exception& error) {
        load_error = error.what();
      }
    }
    const Subject subject = ResolveSubject(dest, call);
    fields["dest"] = subject.name;
    fields["dest_id"] = subject.id;
    std::optional<TW_UINT16> cap;
    if (dat == DAT_CAPABILITY && data != nullptr) cap = static_cast<TW_CAPABILITY*>(data)->Cap;
    // Faults are matched by source name only when the call is about a source; for DSM calls the
    // name pointer is null.
    if (load_error.empty()) fault = faults_.Match(subject.is_source() ? &subject.name : nullptr, dg, dat, msg, cap);
  }
  // Delays and hangs run without the lock, as a slow driver would.
  if (fault) RunFaultActions(*fault, fields);

  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Resolved again because another thread may have opened or closed sessions while the fault
  // actions ran unlocked, which could leave the first session pointer stale.
  const Subject subject = ResolveSubject(dest, call);
  TW_UINT16 rc = TWRC_FAILURE;
  // A failed scenario load fails the call with TWCC_BUMMER and the error text, without dispatching
  // it; rc stays TWRC_FAILURE.
  if (!load_error.empty()) {
    call.cc = TWCC_BUMMER;
    call.detail["error"] = load_error;
    dsm_condition_ = call.cc;
  } else if (fault && fault->rc && !fault->after_call) {
    rc = InjectFault(*fault, call, subject);
  } else if (fault && fault->rc) {
    Dispatch(origin, dest, call, subject);
    rc = InjectFault(*fault, call, subject);
  } else {
    call.fault = fault ? &*fault : nullptr;
    rc = Dispatch(origin, dest, call, subject);
  }
  fields["rc"] = NameOf(NameKind::kReturnCode, rc);
  fields["cc"] = NameOf(NameKind::kConditionCode, call.cc);
  fields["state"] = StateOf(subject);
  // A detail key equal to one of the fixed field names overwrites that field.
  for (const auto& item : call.detail.items()) fields[item.key()] = item.value();
  fields["handles_out"] = MemoryTracker::Instance().Outstanding();
  if (fault) fields["fault"] = true;
  // Only a successful MSG_ENDXFER ends a page. ReportPage runs before the journal write so its
  // fields appear in this line; CallEnded runs after it so the write counts in the call's time.
  const bool ends_page = dat == DAT_PENDINGXFERS && msg == MSG_ENDXFER && rc == TWRC_SUCCESS;
  if (ends_page) transfer_clock_.ReportPage(entered, &fields);
  WriteJournal(fields);
  transfer_clock_.CallEnded(entered, ends_page || TakesTransferReady(call, rc));
  return rc;
}

// A given dest is looked up by Id; otherwise MSG_OPENDS/MSG_CLOSEDS name the source through data.
// When a script is found its Id replaces the given one, and the name comes from the session or
// else the script's product name.
VirtualDsm::Subject VirtualDsm::ResolveSubject(const TW_IDENTITY* dest, const Call& call) {
  Subject subject;
  if (dest != nullptr) {
    subject.id = dest->Id;
    subject.script = FindScriptById(dest->Id);
  } else if (NamesSource(call)) {
    const auto* named = static_cast<const TW_IDENTITY*>(call.data);
    subject.id = named->Id;
    // MSG_OPENDS may name the source instead of giving its Id.
    subject.script = call.msg == MSG_OPENDS ? FindScript(*named) : FindScriptById(named->Id);
  } else {
    // Neither case applies: an empty subject, meaning the DSM itself.
    return subject;
  }
  if (subject.script != nullptr) subject.id = subject.script->identity.id;
  auto it = sessions_.find(subject.id);
  if (it != sessions_.end()) subject.session = it->second.get();
  if (subject.session != nullptr) {
    subject.name = subject.session->name();
  } else if (subject.script != nullptr) {
    subject.name = TextOf(IdentityOf(*subject.script).ProductName);
  }
  return subject;
}

TW_UINT16 VirtualDsm::Dispatch(TW_IDENTITY* origin, TW_IDENTITY* dest, Call& call, const Subject& subject) {
  // DAT_STATUS is answered before any state check, so it works in state 2 and for sources that are
  // not open.
  if (call.dg == DG_CONTROL && call.dat == DAT_STATUS) return Status(call, subject, dest == nullptr);
  TW_UINT16 rc;
  if (dest == nullptr) {
    rc = DsmCall(origin, call);
    dsm_condition_ = call.cc;
    // The outcome of opening or closing a source is also recorded as that source's condition, for
    // a later DAT_STATUS sent to it.
    if (NamesSource(call) && subject.is_source()) source_conditions_[subject.id] = call.cc;
    return rc;
  }
  // A call to a source needs DSM state 3, the application's Id as origin, and an open session;
  // each of these failures is recorded as a DSM condition, not the source's.
  if (state_ != 3) {
    rc = Failure(call, TWCC_SEQERROR);
  } else if (origin == nullptr || origin->Id != app_id_) {
    rc = Failure(call, TWCC_BADVALUE);
  } else if (subject.session == nullptr) {
    rc = Failure(call, TWCC_BADDEST);
  } else {
    rc = subject.session->Handle(call);
    source_conditions_[subject.id] = call.cc;
    return rc;
  }
  dsm_condition_ = call.cc;
  return rc;
}

TW_UINT16 VirtualDsm::InjectFault(const FaultScript& fault, Call& call, const Subject& subject) {
  const TW_UINT16 rc = *fault.rc;
  // The fault's cc if given; otherwise TWCC_BUMMER for TWRC_FAILURE and TWCC_SUCCESS for any other
  // rc.
  call.cc = fault.cc.value_or(rc == TWRC_FAILURE ? TWCC_BUMMER : TWCC_SUCCESS);
  if (call.dat == DAT_STATUS) {
    // A failing DAT_STATUS leaves the conditions it would have reported alone.
    if (call.data != nullptr) static_cast<TW_STATUS*>(call.data)->ConditionCode = call.cc;
    return rc;
  }
  if (subject.session != nullptr && IsTransferTriplet(call) && (rc == TWRC_CANCEL || rc == TWRC_XFERDONE)) {
    subject.session->NoteInjectedTransferEnd();
  }
  if (subject.is_source()) source_conditions_[subject.id] = call.cc;
  // The DSM condition changes when no session is involved or when the call opens or closes a
  // source.
  if (subject.session == nullptr || NamesSource(call)) dsm_condition_ = call.cc;
  return rc;
}

TW_UINT16 VirtualDsm::DsmCall(TW_IDENTITY* origin, Call& call) {
  if (call.dg != DG_CONTROL) return Failure(call, TWCC_BADPROTOCOL);
  // MSG_OPENDSM is checked before the state test because it is the call that moves the DSM to
  // state 3.
  if (call.dat == DAT_PARENT && call.msg == MSG_OPENDSM) return OpenDsm(origin, call);
  if (state_ != 3) return Failure(call, TWCC_SEQERROR);
  if (origin == nullptr || origin->Id != app_id_) return Failure(call, TWCC_BADVALUE);
  switch (call.dat) {
    case DAT_PARENT:
      if (call.msg == MSG_CLOSEDSM) return CloseDsm(call);
      break;
    case DAT_IDENTITY:
      if (call.msg == MSG_GETFIRST || call.msg == MSG_GETNEXT) return Enumerate(call);
      if (call.msg == MSG_OPENDS) return OpenSource(call);
      if (call.msg == MSG_CLOSEDS) return CloseSource(call);
      break;
    case DAT_ENTRYPOINT:
      if (call.msg == MSG_GET) return EntryPoint(call);
      break;
    default:
      break;
  }
  return Failure(call, TWCC_BADPROTOCOL);
}

TW_UINT16 VirtualDsm::OpenDsm(TW_IDENTITY* origin, Call& call) {
  if (state_ != 2) return Failure(call, TWCC_SEQERROR);
  if (origin == nullptr || call.data == nullptr) return Failure(call, TWCC_BADVALUE);
  if (scenario_ == nullptr) return Failure(call, TWCC_BUMMER);
  // The window handle that data points to is logged as a number.
  call.detail["parent"] = reinterpret_cast<std::uintptr_t>(*static_cast<HWND*>(call.data));
  call.detail["app"] = TextOf(origin->ProductName);
  call.detail["dsm_version"] = scenario_->dsm_version;
  // The application Id is always 1; it is written back into origin, and later calls must carry it.
  app_id_ = 1;
  origin->Id = app_id_;
  // DF_DSM2 is set only when the scenario's DSM is version 2 and the application sets DF_APP2;
  // otherwise it is cleared.
  if (scenario_->dsm_version == 2 && (origin->SupportedGroups & DF_APP2) != 0) {
    origin->SupportedGroups |= DF_DSM2;
  } else {
    origin->SupportedGroups &= ~DF_DSM2;
  }
  next_enumerated_ = scenario_->sources.size();  // MSG_GETNEXT needs a MSG_GETFIRST first
  state_ = 3;
  return TWRC_SUCCESS;
}

TW_UINT16 VirtualDsm::CloseDsm(Call& call) {
  // Closing fails while any source is still open.
  if (!sessions_.empty()) return Failure(call, TWCC_SEQERROR);
  state_ = 2;
  app_id_ = 0;
  call.detail["memory"] = MemoryTracker::Instance().Totals();
  return TWRC_SUCCESS;
}

TW_UINT16 VirtualDsm::Enumerate(Call& call) {
  auto* identity = static_cast<TW_IDENTITY*>(call.data);
  if (identity == nullptr) return Failure(call, TWCC_BADVALUE);
  if (call.msg == MSG_GETFIRST) next_enumerated_ = 0;
  // With two sources, MSG_GETFIRST returns index 0, MSG_GETNEXT returns index 1, and the next
  // MSG_GETNEXT returns TWRC_ENDOFLIST with cc unchanged.
  if (next_enumerated_ >= scenario_->sources.size()) return TWRC_ENDOFLIST;
  *identity = IdentityOf(*scenario_->sources[next_enumerated_++]);
  call.detail["source"] = TextOf(identity->ProductName);
  call.detail["id"] = identity->Id;
  return TWRC_SUCCESS;
}

TW_UINT16 VirtualDsm::OpenSource(Call& call) {
  auto* identity = static_cast<TW_IDENTITY*>(call.data);
  if (identity == nullptr) return Failure(call, TWCC_BADVALUE);
  const auto script = FindScript(*identity);
  if (script == nullptr) return Failure(call, TWCC_NODS);
  // Opening the same source twice fails; on success the application's identity is overwritten with
  // the script's identity, so it learns the source Id.
  if (sessions_.count(script->identity.id) != 0) return Failure(call, TWCC_SEQERROR);
  *identity = IdentityOf(*script);
  sessions_[identity->Id] = std::make_unique<SourceSession>(script, *identity);
  call.detail["source"] = TextOf(identity->ProductName);
  call.detail["id"] = identity->Id;
  return TWRC_SUCCESS;
}

TW_UINT16 VirtualDsm::CloseSource(Call& call) {
  auto* identity = static_cast<TW_IDENTITY*>(call.data);
  if (identity == nullptr) return Failure(call, TWCC_BADVALUE);
  auto it = sessions_.find(identity->Id);
  if (it == sessions_.end()) return Failure(call, TWCC_NODS);
  call.detail["source"] = it->second->name();
  // The name is logged before the state check so a refused close still names the source; closing
  // needs source state 4.
  if (it->second->state() != 4) return Failure(call, TWCC_SEQERROR);
  sessions_.erase(it);
  return TWRC_SUCCESS;
}

TW_UINT16 VirtualDsm::EntryPoint(Call& call) {
  auto* entry = static_cast<TW_ENTRYPOINT*>(call.data);
  // DAT_ENTRYPOINT exists only when the scenario's DSM is version 2.
  if (scenario_->dsm_version != 2) return Failure(call, TWCC_BADPROTOCOL);
  if (entry == nullptr || entry->Size != sizeof(TW_ENTRYPOINT)) return Failure(call, TWCC_BADVALUE);
  entry->DSM_Entry = &DSM_Entry;
  entry->DSM_MemAllocate = &CallbackMemAllocate;
  entry->DSM_MemFree = &CallbackMemFree;
  entry->DSM_MemLock = &CallbackMemLock;
  entry->DSM_MemUnlock = &CallbackMemUnlock;
  // A fault may remove one named callback to test how the application handles it.
  if (call.fault != nullptr) {
    const std::string& missing = call.fault->null_callback;
    if (missing == "DSM_Entry") entry->DSM_Entry = nullptr;
    if (missing == "DSM_MemAllocate") entry->DSM_MemAllocate = nullptr;
    if (missing == "DSM_MemFree") entry->DSM_MemFree = nullptr;
    if (missing == "DSM_MemLock") entry->DSM_MemLock = nullptr;
    if (missing == "DSM_MemUnlock") entry->DSM_MemUnlock = nullptr;
    if (!missing.empty()) call.detail["null_callback"] = missing;
  }
  return TWRC_SUCCESS;
}

TW_UINT16 VirtualDsm::Status(Call& call, const Subject& subject, bool to_dsm) {
  auto* status = static_cast<TW_STATUS*>(call.data);
  if (call.msg != MSG_GET) return Failure(call, TWCC_BADPROTOCOL);
  if (status == nullptr) return Failure(call, TWCC_BADVALUE);
  if (!to_dsm && !subject.is_source()) return Failure(call, TWCC_BADDEST);
  // The DSM reports dsm_condition_; a source that has no recorded condition reports TWCC_SUCCESS.
  // Reading a condition does not reset it.
  TW_UINT16 condition = dsm_condition_;
  if (subject.is_source()) {
    auto it = source_conditions_.find(subject.id);
    condition = it == source_conditions_.end() ? TWCC_SUCCESS : it->second;
  }
  status->ConditionCode = condition;
  status->Data = 0;
  call.detail["status_cc"] = NameOf(NameKind::kConditionCode, condition);
  return TWRC_SUCCESS;
}

void VirtualDsm::Reload() {
  // If LoadScenario throws, scenario_ and the faults keep their previous values.
  scenario_ = LoadScenario();
  faults_.Load(*scenario_);
}

std::shared_ptr<const SourceScript> VirtualDsm::FindScript(const TW_IDENTITY& wanted) const {
  if (scenario_ == nullptr || scenario_->sources.empty()) return nullptr;
  const std::string name = TextOf(wanted.ProductName);
  for (const auto& script : scenario_->sources) {
    // A nonzero Id matches by Id alone and ignores the name; Id 0 matches by product name.
    if (wanted.Id != 0 ? script->identity.id == wanted.Id : TextOf(IdentityOf(*script).ProductName) == name) {
      return script;
    }
  }
  // No Id and no name: the default source, as a DSM opens it.
  return wanted.Id == 0 && name.empty() ? scenario_->sources.front() : nullptr;
}

std::shared_ptr<const SourceScript> VirtualDsm::FindScriptById(TW_UINT32 id) const {
  if (scenario_ == nullptr) return nullptr;
  for (const auto& script : scenario_->sources) {
    if (script->identity.id == id) return script;
  }
  return nullptr;
}

// Sources that are not open, and the DSM itself, report the DSM's state.
int VirtualDsm::StateOf(const Subject& subject) const {
  if (subject.is_source()) {
    auto it = sessions_.find(subject.id);
    if (it != sessions_.end()) return it->second->state();
  }
  return state_;
}

void VirtualDsm::OnTimer(UINT_PTR timer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& session : sessions_) {
    if (session.second->ui().OwnsTimer(timer)) {
      session.second->ui().OnTimer(timer);
      return;
    }
  }
  // A timer that no session owns is killed so it stops firing.
  KillTimer(nullptr, timer);
}

void VirtualDsm::OnWindowClose(HWND window) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& session : sessions_) {
    // Every session owning the window is asked to close, not only the first one.
    if (session.second->ui().OwnsWindow(window)) session.second->ui().Post(MSG_CLOSEDSREQ);
  }
}

void VirtualDsm::Shutdown() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Sessions are destroyed under the lock so no call or callback uses them meanwhile.
  sessions_.clear();
}

}  // namespace virtual_twain
