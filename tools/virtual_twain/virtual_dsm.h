#pragma once

// The virtual Data Source Manager: DSM states 2 and 3, the application's
// identity, source enumeration, opening and closing sources, DAT_STATUS,
// DAT_ENTRYPOINT, fault injection and the journal line of every call (with
// the timing of each transferred page on its MSG_ENDXFER).
// One instance per process, like the DLL it lives in.

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>

#include "call.h"
#include "fault_injection.h"
#include "source_session.h"
#include "transfer_clock.h"

namespace virtual_twain {

class VirtualDsm {
 public:
  static VirtualDsm& Instance();

  tw::TW_UINT16 Entry(tw::TW_IDENTITY* origin, tw::TW_IDENTITY* dest, tw::TW_UINT32 dg, tw::TW_UINT16 dat,
                      tw::TW_UINT16 msg, tw::TW_MEMREF data);

  // Thread-timer and window callbacks of the sources' UI.
  void OnTimer(UINT_PTR timer);
  void OnWindowClose(HWND window);

  // The DLL is unloading: close what the sources still show.
  void Shutdown();

 private:
  // Who a call is about: an open session, a source of the scenario that is
  // not open, or (neither) the DSM itself.
  struct Subject {
    SourceSession* session = nullptr;
    std::shared_ptr<const SourceScript> script;
    tw::TW_UINT32 id = 0;
    std::string name;
    bool is_source() const { return session != nullptr || script != nullptr; }
  };

  Subject ResolveSubject(const tw::TW_IDENTITY* dest, const Call& call);
  tw::TW_UINT16 Dispatch(tw::TW_IDENTITY* origin, tw::TW_IDENTITY* dest, Call& call, const Subject& subject);
  tw::TW_UINT16 InjectFault(const FaultScript& fault, Call& call, const Subject& subject);
  tw::TW_UINT16 DsmCall(tw::TW_IDENTITY* origin, Call& call);
  tw::TW_UINT16 OpenDsm(tw::TW_IDENTITY* origin, Call& call);
  tw::TW_UINT16 CloseDsm(Call& call);
  tw::TW_UINT16 Enumerate(Call& call);
  tw::TW_UINT16 OpenSource(Call& call);
  tw::TW_UINT16 CloseSource(Call& call);
  tw::TW_UINT16 EntryPoint(Call& call);
  tw::TW_UINT16 Status(Call& call, const Subject& subject, bool to_dsm);
  void Reload();
  // MSG_OPENDS: by Id, else by product name, else the first source.
  std::shared_ptr<const SourceScript> FindScript(const tw::TW_IDENTITY& wanted) const;
  std::shared_ptr<const SourceScript> FindScriptById(tw::TW_UINT32 id) const;
  int StateOf(const Subject& subject) const;

  std::recursive_mutex mutex_;
  int state_ = 2;  // 2: loaded, 3: open
  std::shared_ptr<const Scenario> scenario_;
  FaultBook faults_;
  tw::TW_UINT32 app_id_ = 0;
  std::size_t next_enumerated_ = 0;
  std::map<tw::TW_UINT32, std::unique_ptr<SourceSession>> sessions_;  // by source Id
  std::map<tw::TW_UINT32, tw::TW_UINT16> source_conditions_;
  tw::TW_UINT16 dsm_condition_ = tw::TWCC_SUCCESS;
  TransferClock transfer_clock_;
};

}  // namespace virtual_twain
