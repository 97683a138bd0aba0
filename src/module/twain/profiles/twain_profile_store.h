#pragma once
// The capability profile store: the file "profiles.json" in the work
// folder's "twain" folder, holding {"profiles": [...]} with one profile
// object per stored profile in id order, written compactly.
//
// Reading is tolerant: a missing, unreadable or malformed store reads as no
// profiles. Writing replaces the whole file at once (a temporary file beside
// it, then a rename), so a reader never meets a half-written store; a store
// that exists but could not be read as one is kept beside it under another
// name before it is replaced, so the profiles in it are never silently lost.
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
// follows kGeneratedProfileIdPrefix in a stored id; never lowers it.
TwainProfileTable ReadProfileStore(std::string_view path, std::int32_t* next_profile_number);

// The store at `path` read for a change that will be written back: true
// with its profiles (none for a store that does not exist, or one that is
// malformed, as ReadProfileStore reads it); false when the store exists but
// could not be read (another program may hold it without sharing), so that
// no write replaces profiles it never saw. *next_profile_number as for
// ReadProfileStore.
bool ReadProfileStoreForChange(std::string_view path, TwainProfileTable* profiles,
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
// True when the complete file is in place. A file already at `path` that is
// not a readable store is first copied to `path` + ".damaged-" + Unix seconds
// (with "-n" appended should that name be taken); when it cannot be read or
// kept, nothing is written and the answer is false.
bool WriteProfileStore(std::string_view path, const TwainProfileTable& profiles);

// WriteProfileStore at ProfileStorePath().
bool SaveTwainProfilesToDisk(const TwainProfileTable& profiles);

}  // namespace editor::module::twain
