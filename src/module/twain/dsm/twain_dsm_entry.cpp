// The one gate through which every DSM call of the worker and the bridge
// passes: no DSM, no call; a call from any thread but the host thread is
// refused and logged.
#include <windows.h>

#include <cstring>
#include <string>

#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

bool IsOpenOrCloseOfSource(TW_UINT16 dat, TW_UINT16 msg) {
  return dat == DAT_IDENTITY && (msg == MSG_OPENDS || msg == MSG_CLOSEDS);
}

// The product name of the identity a call carries, read within its field
// even when the source left no terminating zero.
std::string ProductNameOf(TW_MEMREF data) {
  if (data == nullptr) return std::string();
  const char* name = static_cast<const TW_IDENTITY*>(data)->ProductName;
  return std::string(name, strnlen(name, sizeof(TW_STR32)));
}

}  // namespace

TW_UINT16 TwainWorker::DsmEntry(TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat,
                                TW_UINT16 msg, TW_MEMREF data) {
  if (dsm_entry == nullptr) return TWRC_FAILURE;
  const DWORD current = GetCurrentThreadId();
  const DWORD host = host_thread_id.load();
  if (host == 0 || current != host) {
    TWAIN_LOG_ERROR(
        "[twain] rejected DSM call from non-host thread current={} host={} dg={} dat={} msg={}",
        current, host, dg, dat, msg);
    return TWRC_FAILURE;
  }

  const bool logged = IsOpenOrCloseOfSource(dat, msg);
  std::string source;
  if (logged) {
    source = ProductNameOf(data);
    TWAIN_LOG_INFO("[twain] dsm_call process_id={} arch={} dat={} msg={} source={}",
                   GetCurrentProcessId(), RuntimeArch(), dat, msg, source);
    WriteTwainTrace("dsm_call process_id=" + std::to_string(GetCurrentProcessId()) +
                    " arch=" + RuntimeArch() + " dat=" + std::to_string(dat) +
                    " msg=" + std::to_string(msg) + " source=" + source);
  }
  const TW_UINT16 rc = dsm_entry(&app_identity, destination, dg, dat, msg, data);
  if (logged) {
    TWAIN_LOG_INFO("[twain] dsm_result process_id={} arch={} dat={} msg={} rc={} source={}",
                   GetCurrentProcessId(), RuntimeArch(), dat, msg, rc, source);
    WriteTwainTrace("dsm_result process_id=" + std::to_string(GetCurrentProcessId()) +
                    " arch=" + RuntimeArch() + " dat=" + std::to_string(dat) +
                    " msg=" + std::to_string(msg) + " rc=" + std::to_string(rc) +
                    " source=" + source);
  }
  return rc;
}

}  // namespace editor::module::twain
