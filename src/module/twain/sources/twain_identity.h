#pragma once
// The identity rules by which the worker names a data source and
// recognises the same device again: the decoding of TW_IDENTITY texts,
// the source record built from an identity, source ids and their stable
// part, identity keys and fingerprints.
//
// Threads: these rules, the device quirks and the installed data source
// files keep no state and may be used from any thread; listing the DSM's
// sources (twain_sources.cpp) runs on the host thread; see
// host/twain_worker.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "module/twain/twain_defs.h"
#include "module/twain/twain_provider.h"

namespace editor::module::twain {

// The text of an identity field as UTF-8: the bytes up to the first NUL,
// never more than `limit` (a field that fills its 34 bytes without a NUL is
// taken whole and nothing beyond it is read); kept as they are when they
// are valid UTF-8, else decoded from the identity's code page, the
// system's default ANSI page or the process's ANSI page, else escaped.
std::string DecodeIdentityText(const char* field, std::size_t limit, std::uint16_t language,
                               std::uint16_t country);

// The decoding of DecodeIdentityText with its code pages given: the page
// the identity names (0 for none), the system default ANSI page and the
// process ANSI page.
std::string DecodeTextWithCodePages(std::string_view bytes, unsigned int identity_page,
                                    unsigned int system_page, unsigned int process_page);

// The code page an identity's Language and Country name: 950 for the
// traditional Chinese languages, 936 for the other Chinese languages and
// for China; 0 for none.
unsigned int IdentityCodePage(std::uint16_t language, std::uint16_t country);

// The source record of a DSM identity: id "twain:<slug of the name>:<Id>",
// texts decoded, protocol version, status "online", openable.
TwainSourceInfo SourceInfoFromIdentity(const TW_IDENTITY& identity);

// Every field of the identity joined by '|', the texts as their full 34
// bytes; two identities the DSM returns twice have equal fingerprints.
std::string IdentityFingerprint(const TW_IDENTITY& identity);

// Lower-case slugs of manufacturer, product family and product name
// joined by '|': the key that recognises a device across runtimes.
std::string MakeSourceKey(const TwainSourceInfo& source);

// The part of a "twain:<slug>:<number>" id before its last ':', which
// survives the DSM renumbering the source; empty for any other id.
std::string StableSourceId(std::string_view source_id);

// The one entry of a map keyed by source id whose key has the same
// non-empty stable id as `source_id`; null when there is none or more
// than one.
template <typename Map>
const typename Map::value_type* FindSourceByStableId(const Map& sources,
                                                     std::string_view source_id) {
  const std::string wanted = StableSourceId(source_id);
  if (wanted.empty()) return nullptr;
  const typename Map::value_type* candidate = nullptr;
  for (const auto& entry : sources) {
    if (StableSourceId(entry.first) != wanted) continue;
    if (candidate) return nullptr;  // ambiguous
    candidate = &entry;
  }
  return candidate;
}

}  // namespace editor::module::twain
