// Sources that child helpers list: merged into the worker's own list, and
// the same-architecture helper's source for one of this process's sources.
#include <chrono>
#include <string>
#include <vector>

#include "module/twain/bridge/helper_call.h"
#include "module/twain/bridge/helper_reply_readers.h"
#include "module/twain/bridge/helper_source_merge.h"
#include "module/twain/bridge/twain_bridge_ids.h"
#include "module/twain/dsm/twain_dsm_profiles.h"
#include "module/twain/host/twain_helper_mode.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/sources/twain_identity.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

// Sent with every twain.list call in this file.
const nlohmann::json kRefreshParams = {{"refresh", true}};

void AddPart(std::string* text, const std::string& part) { *text += "; " + part; }

}  // namespace

// For each architecture, asks that helper for its sources and merges them into list, bridge_routes
// and bridge_source_keys. A helper that is missing or fails sets failed and is skipped, and the
// next architecture is still tried. A null list returns empty text without calling anyone.
std::string TwainWorker::AppendBridgeSources(std::vector<TwainSourceInfo>* list, bool include_x64,
                                             bool* failed) {
  if (failed != nullptr) *failed = false;
  if (list == nullptr) return std::string();
  std::string diagnostics = std::string("helper_mode=") + (IsHelperMode() ? "1" : "0") +
                            ", runtime_arch=" + RuntimeArch();
  const std::vector<std::string> architectures = ListBridgeArchitectures(include_x64);
  if (architectures.empty()) {
    AddPart(&diagnostics, "bridge_arches=none");
    return diagnostics;
  }
  // Read once; every list call below gets the same limit.
  const auto timeout = CurrentTwainTimeouts().helper_call;
  for (const std::string& arch : architectures) {
    const auto start = std::chrono::steady_clock::now();
    TWAIN_LOG_INFO("[ScanTiming][twain] event=scanmule_list_start arch={}", arch);
    TWAIN_LOG_INFO("[twain] helper source enumeration candidate arch={} runtime_arch={}", arch,
                   RuntimeArch());
    std::shared_ptr<ScanmulePipeClient> client = HelperForArch(arch);
    // No child is started; the end event is still logged, with zero sources.
    if (!client->IsExecutablePresent()) {
      TWAIN_LOG_INFO(
          "[ScanTiming][twain] event=scanmule_list_end arch={} code={} sources={} elapsed_ms={}",
          arch, 1710, 0, ElapsedMilliseconds(start));
      AddPart(&diagnostics, "helper_" + arch + "_unavailable");
      if (failed != nullptr) *failed = true;
      continue;
    }
    HelperReply reply = CallAnyHelper(*client, "twain.list", kRefreshParams, timeout);
    // The x86 call is retried once under the compat profile. The client is fetched again after the
    // switch rather than reused, and the first failure's message is handed to EndX86Fallback.
    if (X86FallbackApplies(arch, reply)) {
      const std::string first_error = reply.message;
      SwitchX86HelperToCompatProfile();
      client = HelperForArch("x86");
      reply = CallAnyHelper(*client, "twain.list", kRefreshParams, timeout);
      EndX86Fallback("list", reply.code, first_error);
    }
    // Taken before the code is checked, so that the end event counts sources on failure too.
    const nlohmann::json listed = ReplyMember(reply.data, "sources");
    TWAIN_LOG_INFO(
        "[ScanTiming][twain] event=scanmule_list_end arch={} code={} sources={} elapsed_ms={}",
        arch, reply.code, JsonElementCount(listed), ElapsedMilliseconds(start));
    if (reply.code != 0) {
      TWAIN_LOG_WARN("[twain] helper list failed arch={} code={} message={}", arch, reply.code,
                     reply.message);
      AddPart(&diagnostics, "helper_" + arch + "_call_failed: code=" + std::to_string(reply.code) +
                                ", message=" + reply.message);
      if (failed != nullptr) *failed = true;
      continue;
    }
    const std::vector<TwainSourceInfo> helper_sources = ParseSourceListJson(listed);
    // Used only in the log lines below.
    const std::string profile = arch == "x86" ? x86_dsm_profile : std::string(kPrivateDsmProfile);
    for (const TwainSourceInfo& source : helper_sources) {
      TWAIN_LOG_INFO(
          "[twain] helper source arch={} profile={} id={} name={} manufacturer={} family={} "
          "product={} identity={}",
          arch, profile, source.source_id, source.source_name, source.manufacturer,
          source.product_family, source.product_name, MakeSourceKey(source));
    }
    MergeHelperSources(list, arch, helper_sources, RuntimeArch(), &bridge_routes,
                       &bridge_source_keys);
  }
  return diagnostics;
}

// True when source_id has a route to a helper of this process's own architecture. It makes one if
// needed by listing that helper and matching identity keys.
bool TwainWorker::EnsureSameArchitectureBridgeFallback(const std::string& source_id) {
  const std::string arch = RuntimeArch();
  const auto start = std::chrono::steady_clock::now();
  const auto finish = [&](bool resolved) {
    TWAIN_LOG_INFO(
        "[ScanTiming][twain] event=twain_same_arch_helper_on_demand_end source={} arch={} "
        "resolved={} elapsed_ms={}",
        source_id, arch, resolved, ElapsedMilliseconds(start));
    return resolved;
  };

  const auto route = bridge_routes.find(source_id);
  std::string route_arch;
  // A route to another architecture does not count; only the runtime architecture does.
  if (route != bridge_routes.end() && ParseBridgeId(route->second, &route_arch, nullptr) &&
      route_arch == arch) {
    return finish(true);
  }
  if (IsHelperMode()) return finish(false);
  // Without an identity, no key can be built to match against the helper's list.
  const auto identity = identities.find(source_id);
  if (identity == identities.end()) return finish(false);

  TWAIN_LOG_INFO("[ScanTiming][twain] event=twain_same_arch_helper_on_demand_start source={} arch={}",
                 source_id, arch);
  const std::shared_ptr<ScanmulePipeClient> client = HelperForArch(arch);
  if (!client->IsExecutablePresent()) {
    TWAIN_LOG_WARN("[twain] same-architecture helper unavailable source={} arch={}", source_id,
                   arch);
    return finish(false);
  }
  const HelperReply reply =
      CallAnyHelper(*client, "twain.list", kRefreshParams, CurrentTwainTimeouts().helper_call);
  if (reply.code != 0) {
    TWAIN_LOG_WARN("[twain] same-architecture helper list failed source={} arch={} code={} message={}",
                   source_id, arch, reply.code, reply.message);
    return finish(false);
  }
  // An empty key matches nothing, so such a source ends unresolved.
  const std::string key = MakeSourceKey(SourceInfoFromIdentity(identity->second));
  for (const TwainSourceInfo& helper : ParseSourceListJson(ReplyMember(reply.data, "sources"))) {
    if (key.empty() || MakeSourceKey(helper) != key) continue;
    // The first matching helper source wins and replaces any earlier route of this source.
    const std::string bridge_id = MakeBridgeId(arch, helper.source_id);
    bridge_routes[source_id] = bridge_id;
    TWAIN_LOG_INFO("[twain] resolved same-architecture helper source={} arch={} helper_source={}",
                   source_id, arch, bridge_id);
    return finish(true);
  }
  TWAIN_LOG_WARN("[twain] same-architecture helper source not found source={} arch={} identity={}",
                 source_id, arch, key);
  return finish(false);
}

}  // namespace editor::module::twain
