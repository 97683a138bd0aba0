// Brings the sources that one helper architecture listed into a worker's
// source list: a helper source that is the same device as an entry already
// listed (same DSM id, or a unique identity key on both sides) becomes a
// route to that entry; every other one is appended as a bridge source.
// Also finds a source again in a helper's new listing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "module/twain/twain_provider.h"

namespace editor::module::twain {

// `routes` maps a listed source id to the bridge id of the helper source
// that can serve it. A match by a helper of `runtime_arch` always takes the
// route; a match by another architecture only when the entry has none yet.
// `helper_keys` gets, for each appended bridge source, the identity key the
// helper reported for it (the list entry's own key carries the bridge's
// product family instead).
void MergeHelperSources(std::vector<TwainSourceInfo>* list, const std::string& arch,
                        const std::vector<TwainSourceInfo>& helper_sources,
                        const std::string& runtime_arch,
                        std::map<std::string, std::string>* routes,
                        std::map<std::string, std::string>* helper_keys);

// The helper's record as a source of the list: the bridge id, the product
// family "<arch> source via helper", and "online" when it can be opened.
TwainSourceInfo MakeBridgeSource(const TwainSourceInfo& helper_source, const std::string& arch);

// The helper's id of the source in a new listing of that helper: the entry
// with the identity key when one is known; without one, the entry with the
// helper's former id, else the only entry whose id has the same stable part
// (the DSM may have renumbered the source). Empty when none matches.
std::string FindHelperSourceAgain(const std::vector<TwainSourceInfo>& listed,
                                  const std::string& identity_key,
                                  const std::string& helper_source_id);

}  // namespace editor::module::twain
