// The worker's child helpers: one client per architecture, and the x86
// helper's DSM profile, which falls back to the older DSM when the 32-bit
// helper breaks down with the private one.
#include <string>

#include "module/twain/bridge/helper_call.h"
#include "module/twain/bridge/scanmule_pipe_client.h"
#include "module/twain/dsm/twain_dsm_profiles.h"
#include "module/twain/dsm/twain_dsm_recovery.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_logging.h"

namespace editor::module::twain {

// The map entry is taken by reference, so a newly made client is stored in place and reused on
// later calls. Only x86 takes the switchable x86_dsm_profile, while every other architecture gets
// the private profile. All clients share helper_stop.
std::shared_ptr<ScanmulePipeClient> TwainWorker::HelperForArch(const std::string& arch) {
  WriteTwainTrace("worker.helper_for_arch this=" + AddressText() + " arch=" + arch);
  std::shared_ptr<ScanmulePipeClient>& client = helper_clients[arch];
  if (!client) {
    client = std::make_shared<ScanmulePipeClient>(
        arch, arch == "x86" ? x86_dsm_profile : std::string(kPrivateDsmProfile), helper_stop);
  }
  return client;
}

// Returns false when no client for arch exists yet, because only an existing client can report a
// missing executable.
bool TwainWorker::IsHelperExecutableMissing(const std::string& arch) {
  const auto found = helper_clients.find(arch);
  return found != helper_clients.end() && !found->second->IsExecutablePresent();
}

// Applies only while x86 still uses the private profile, so it is offered once. It also needs
// reply code 1902, a written request and an ended child.
bool TwainWorker::X86FallbackApplies(const std::string& arch, const HelperReply& reply) const {
  return arch == "x86" && reply.code == 1902 && reply.child_ended && reply.request_written &&
         x86_dsm_profile == kPrivateDsmProfile;
}

// Terminate comes before erase, so the child ends even if a scan record still holds the shared
// client. The next HelperForArch then builds a fresh client.
void TwainWorker::DropX86HelperClient() {
  const auto found = helper_clients.find("x86");
  if (found == helper_clients.end()) return;
  // A scan record may still share the client; its child ends here all the same.
  found->second->Terminate();
  helper_clients.erase(found);
}

// The profile changes before the client is dropped, so the next x86 client starts on the compat
// profile. Nothing is written to disk here; EndX86Fallback decides that.
void TwainWorker::SwitchX86HelperToCompatProfile() {
  if (x86_dsm_profile == kCompatDsmProfile) return;
  x86_dsm_profile = kCompatDsmProfile;
  DropX86HelperClient();
  WriteTwainTrace("twain.helper.fallback arch=x86 profile=" + x86_dsm_profile +
                  " persisted=0 pending_recovery=1");
}

// If the recovery file cannot be written, the trace shows persisted=0, but the profile in memory
// stays compat.
void TwainWorker::PersistX86DsmProfile(const std::string& stage) {
  const bool written = WriteX86DsmRecoveryFile(x86_dsm_profile);
  WriteTwainTrace("twain.helper.fallback arch=x86 stage=" + stage + " profile=" + x86_dsm_profile +
                  " persisted=" + (written ? "1" : "0"));
}

// Restores the private profile and drops the compat client, so the next x86 call restarts on the
// private one. The trace names the compat profile that failed.
void TwainWorker::RevertX86DsmProfileAfterFailedRecovery(const std::string& stage) {
  DropX86HelperClient();
  x86_dsm_profile = kPrivateDsmProfile;
  WriteTwainTrace("twain.helper.fallback arch=x86 stage=" + stage + " profile=" +
                  std::string(kCompatDsmProfile) + " persisted=0 recovery_failed=1");
}

// A nonzero code means the retry on compat failed, so the private profile is restored. Zero
// persists compat. Example: stage "scan" with code 0 writes the recovery file and then traces
// "stage=scan from=... to=... code=0".
void TwainWorker::EndX86Fallback(const std::string& stage, std::int32_t code,
                                 const std::string& first_error) {
  if (code != 0) {
    RevertX86DsmProfileAfterFailedRecovery(stage);
  } else {
    PersistX86DsmProfile(stage);
  }
  // The listing's line names no stage.
  WriteTwainTrace("twain.helper.fallback arch=x86 " +
                  (stage == "list" ? std::string() : "stage=" + stage + " ") + "from=" +
                  kPrivateDsmProfile + " to=" + kCompatDsmProfile + " code=" +
                  std::to_string(code) + " first_error=" + first_error);
}

}  // namespace editor::module::twain
