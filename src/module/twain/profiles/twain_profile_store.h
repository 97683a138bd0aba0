#pragma once
// The capability profile store: the file "profiles.json" in the work
// folder's "twain" folder, holding {"profiles": [...]} with one profile
// object per stored profile in id order, written compactly.
//
// A store that exists but cannot be read as one (held by another program,
// not JSON, nested deeper than kMaxJsonNesting, not of the store's form) is
// never shown as empty and never written over: the profile operations
// refuse to work on it, and it is left for a person to look at. Writing
// replaces the whole file at once (a temporary file beside it, then a
// rename), so a reader never meets a half-written store.
//
// Threads: the store keeps no state in the process and may be used from any
// thread; the four profile operations (twain_profiles.cpp) run on the host
// thread; see host/twain_worker.h.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "module/twain/twain_provider.h"

namespace editor::module::twain {

// Profile tables are ordered by byte-wise comparison of the ids.
using TwainProfileTable = std::map<std::string, TwainProfile>;

// The prefix of the profile ids the worker generates.
inline constexpr const char* kGeneratedProfileIdPrefix = "twain-profile-";

// The work folder joined with "twain" and "profiles.json".
std::string ProfileStorePath();

// A profile object of the store or of a child helper's reply. Members that
// are missing or of another JSON kind read as empty text; "capabilities" may
// be an array of setting objects (other elements skipped, a missing "value"
// gives an empty value text) or an object whose members become settings
// (cap = member name, empty name, value = the member's compact JSON text).
TwainProfile ParseProfileJson(const nlohmann::json& value);

// The profiles of the store file at `path`; an element without a profile id
// is skipped and a later element replaces an earlier one with the same id.
// Raises *next_profile_number (when given) above the largest number that
// follows kGeneratedProfileIdPrefix in a stored id; never lowers it. A
// store that cannot be read gives no profiles.
TwainProfileTable ReadProfileStore(std::string_view path, std::int32_t* next_profile_number);

// The store at `path` read for an operation that shows or changes it: true
// with its profiles (none when no file is there, or the file holds only
// blanks); false when the file exists but could not be read or is not a
// store, so that it is neither shown as empty nor replaced by a write of
// profiles it never gave. *next_profile_number as for ReadProfileStore.
bool ReadProfileStoreStrictly(std::string_view path, TwainProfileTable* profiles,
                              std::int32_t* next_profile_number);

// Keeps the changes that processes make to one store apart: a named mutex
// derived from the store's full path (case ignored), held from construction
// (waiting up to 10 seconds for another holder) to destruction, so that a
// reload, the change and the write of one process are never interleaved
// with another's.
class ProfileStoreLock {
 public:
  explicit ProfileStoreLock(std::string_view path);
  ~ProfileStoreLock();
  ProfileStoreLock(const ProfileStoreLock&) = delete;
  ProfileStoreLock& operator=(const ProfileStoreLock&) = delete;

  bool held() const { return held_; }

 private:
  void* mutex_ = nullptr;
  bool held_ = false;
};

// Writes the whole table to the store file at `path`, creating its folder.
// True when the complete file is in place. A file already at `path` that
// ReadProfileStoreStrictly refuses is left as it is, and the answer is false.
bool WriteProfileStore(std::string_view path, const TwainProfileTable& profiles);

// WriteProfileStore at ProfileStorePath().
bool SaveTwainProfilesToDisk(const TwainProfileTable& profiles);

}  // namespace editor::module::twain
