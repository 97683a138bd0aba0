/*
 * Merges one helper architecture's listing into a worker's source list and finds helper sources
 * again later. MergeHelperSources first counts identity keys on both sides. Direct entries are
 * those that are not bridge ids and carry a DSM id; helper sources are counted only when they
 * carry a DSM id. For each helper source it then looks for a list entry with the same DSM id, then
 * for a key that is unique on both sides. A match updates `routes`; no match appends a bridge
 * source and records its helper key. FindHelperSourceAgain works against a later listing from the
 * same helper.
 */
#include "module/twain/bridge/helper_source_merge.h"

#include <cstddef>

#include "module/twain/bridge/twain_bridge_ids.h"
#include "module/twain/sources/twain_identity.h"
#include "module/twain/twain_logging.h"

namespace editor::module::twain {
namespace {

// Bridge sources already in the list, from this call or another architecture's merge, are never
// direct, so they never count toward a key.
bool IsDirectEntry(const TwainSourceInfo& entry) {
  return !ParseBridgeId(entry.source_id, nullptr, nullptr) &&
         !DsmSourceIdOf(entry.source_id).empty();
}

// Returns 0 for a key that was never counted, without inserting into the map.
template <typename Map>
std::size_t CountOf(const Map& counts, const std::string& key) {
  const auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

}  // namespace

TwainSourceInfo MakeBridgeSource(const TwainSourceInfo& helper_source, const std::string& arch) {
  TwainSourceInfo source = helper_source;
  source.source_id = MakeBridgeId(arch, helper_source.source_id);
  source.product_family = arch + " source via helper";
  if (source.openable) source.status = "online";
  return source;
}

void MergeHelperSources(std::vector<TwainSourceInfo>* list, const std::string& arch,
                        const std::vector<TwainSourceInfo>& helper_sources,
                        const std::string& runtime_arch,
                        std::map<std::string, std::string>* routes,
                        std::map<std::string, std::string>* helper_keys) {
  // Since emplace never overwrites, first_direct_ids keeps the first direct id per key. It is used
  // only in the ambiguity warning.
  std::map<std::string, std::size_t> direct_counts;
  std::map<std::string, std::string> first_direct_ids;
  for (const TwainSourceInfo& entry : *list) {
    if (!IsDirectEntry(entry)) continue;
    const std::string key = MakeSourceKey(entry);
    if (key.empty()) continue;
    ++direct_counts[key];
    first_direct_ids.emplace(key, entry.source_id);
  }
  std::map<std::string, std::size_t> helper_counts;
  for (const TwainSourceInfo& helper : helper_sources) {
    const std::string key = MakeSourceKey(helper);
    // A helper source without a DSM id is not counted, though it may still be matched by key
    // below.
    if (!DsmSourceIdOf(helper.source_id).empty() && !key.empty()) ++helper_counts[key];
  }

  for (const TwainSourceInfo& helper : helper_sources) {
    const std::string bridge_id = MakeBridgeId(arch, helper.source_id);
    const std::string dsm = DsmSourceIdOf(helper.source_id);
    const std::string key = MakeSourceKey(helper);
    const std::size_t direct_count = CountOf(direct_counts, key);
    const std::size_t helper_count = CountOf(helper_counts, key);

    // Index, not pointer: the list grows as bridge sources are appended.
    std::ptrdiff_t match = -1;
    const char* reason = "";
    // The first list entry with the same DSM id wins, bridge entries included, and this test runs
    // before any key test.
    if (!dsm.empty()) {
      for (std::size_t i = 0; i < list->size(); ++i) {
        if (DsmSourceIdOf((*list)[i].source_id) == dsm) {
          match = static_cast<std::ptrdiff_t>(i);
          reason = "stable_source_id";
          break;
        }
      }
    }
    // For example, one direct entry and one helper source both with key K match. Two direct
    // entries with key K give direct_count 2, so there is no match and the warning below is
    // logged.
    if (match < 0 && !key.empty() && direct_count == 1 && helper_count == 1) {
      for (std::size_t i = 0; i < list->size(); ++i) {
        if (IsDirectEntry((*list)[i]) && MakeSourceKey((*list)[i]) == key) {
          match = static_cast<std::ptrdiff_t>(i);
          reason = "unique_identity_key";
          break;
        }
      }
    }
    // The warning is logged only for an ambiguous key. A key with no direct entry at all is
    // appended silently.
    if (match < 0 && !key.empty() && (direct_count > 1 || helper_count > 1)) {
      const auto first = first_direct_ids.find(key);
      TWAIN_LOG_WARN(
          "[twain] helper source identity merge skipped arch={} identity={} "
          "duplicate_skipped_reason=ambiguous_identity direct_matches={} helper_matches={} "
          "direct_id={} helper_id={}",
          arch, key, direct_count, helper_count,
          first == first_direct_ids.end() ? std::string() : first->second, bridge_id);
    }

    // `helper_keys` is keyed by the new bridge id. The appended entry's own key would differ
    // because MakeBridgeSource replaces its product family.
    if (match < 0) {
      list->push_back(MakeBridgeSource(helper, arch));
      (*helper_keys)[bridge_id] = key;
      continue;
    }
    const std::string preferred_id = (*list)[static_cast<std::size_t>(match)].source_id;
    // For example, with runtime_arch "x64", an "x86" match first sets routes[E] to the x86 bridge
    // id. A later "x64" match replaces it, while a further "arm64" match leaves it as it is.
    if (routes->count(preferred_id) == 0 || arch == runtime_arch) {
      (*routes)[preferred_id] = bridge_id;
    }
    // The route exists at this point, so operator[] only reads it. The selected arch comes from
    // that route's bridge id and may differ from `arch` when an earlier route was kept.
    const std::string& selected_id = (*routes)[preferred_id];
    std::string selected_arch;
    ParseBridgeId(selected_id, &selected_arch, nullptr);
    TWAIN_LOG_INFO(
        "[twain] duplicate helper source arch={} name={} identity={} duplicate_reason={} "
        "preferred_id={} selected_arch={} selected_id={}",
        arch, helper.source_name, key, reason, preferred_id, selected_arch, selected_id);
  }
}

std::string FindHelperSourceAgain(const std::vector<TwainSourceInfo>& listed,
                                  const std::string& identity_key,
                                  const std::string& helper_source_id) {
  // With a known key, only the first entry with that key counts, and there is no fallback to ids.
  if (!identity_key.empty()) {
    for (const TwainSourceInfo& source : listed) {
      if (MakeSourceKey(source) == identity_key) return source.source_id;
    }
    return std::string();
  }
  std::map<std::string, const TwainSourceInfo*> by_id;
  // emplace keeps the first entry of any duplicated id, and the map holds pointers into `listed`
  // for this call only.
  for (const TwainSourceInfo& source : listed) by_id.emplace(source.source_id, &source);
  if (by_id.count(helper_source_id) != 0) return helper_source_id;
  const auto* renumbered = FindSourceByStableId(by_id, helper_source_id);
  return renumbered != nullptr ? renumbered->first : std::string();
}

}  // namespace editor::module::twain
