// Reading and writing the capability profile store "profiles.json".
#include "module/twain/profiles/twain_profile_store.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <optional>
#include <utility>

#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_file_replace.h"
#include "module/twain/twain_json.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"
#include "module/twain/twain_work_dirs.h"

namespace editor::module::twain {
namespace {

using nlohmann::json;

constexpr const char* kProfilesMember = "profiles";
// How long a profile operation waits for another process's change.
constexpr DWORD kStoreLockWaitMs = 10000;

// The "profiles" array of a store's text (empty when the member is absent);
// nullopt when the text is not JSON, not an object, or "profiles" is not an
// array.
std::optional<json> StoredProfileArray(const std::string& text) {
  json root;
  if (!TryParseJson(text, &root, nullptr) || !root.is_object()) return std::nullopt;
  const auto found = root.find(kProfilesMember);
  if (found == root.end()) return json::array();
  if (!found->is_array()) return std::nullopt;
  return *found;
}

// The number after the generated-id prefix, read as atoi reads it (leading
// digits, 0 without any); 0 for ids without the prefix.
std::int64_t GeneratedProfileNumber(const std::string& profile_id) {
  const std::string prefix = kGeneratedProfileIdPrefix;
  if (profile_id.compare(0, prefix.size(), prefix) != 0) return 0;
  // strtol saturates instead of overflowing.
  return std::strtol(profile_id.c_str() + prefix.size(), nullptr, 10);
}

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// True when nothing stands at the path.
bool IsAbsent(const std::wstring& wide_path) {
  if (GetFileAttributesW(wide_path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The profiles of a store's text; see ReadProfileStore.
TwainProfileTable ProfilesFromStoreText(const std::string& text,
                                        std::int32_t* next_profile_number) {
  TwainProfileTable profiles;
  const std::optional<json> stored = StoredProfileArray(text);
  if (!stored) return profiles;

  std::int64_t largest = 0;
  for (const json& element : *stored) {
    TwainProfile profile = ParseProfileJson(element);
    if (profile.profile_id.empty()) continue;
    largest = std::max(largest, GeneratedProfileNumber(profile.profile_id));
    const std::string id = profile.profile_id;
    profiles[id] = std::move(profile);
  }
  if (next_profile_number != nullptr && largest >= *next_profile_number) {
    // The number stays representable even for an id that holds the largest one.
    *next_profile_number = static_cast<std::int32_t>(
        std::min<std::int64_t>(largest + 1, std::numeric_limits<std::int32_t>::max()));
  }
  return profiles;
}

}  // namespace

std::string ProfileStorePath() {
  return JoinPath(JoinPath(GetTwainWorkDirectory(), "twain"), "profiles.json");
}

TwainProfile ParseProfileJson(const json& value) {
  TwainProfile profile;
  profile.profile_id = ReadJsonString(value, "profile_id", "");
  profile.source_key = ReadJsonString(value, "source_key", "");
  profile.name = ReadJsonString(value, "name", "");
  profile.created_at = ReadJsonString(value, "created_at", "");
  profile.updated_at = ReadJsonString(value, "updated_at", "");
  if (!value.is_object()) return profile;
  const auto capabilities = value.find("capabilities");
  if (capabilities == value.end()) return profile;
  if (capabilities->is_array()) {
    for (const json& element : *capabilities) {
      if (!element.is_object()) continue;
      TwainCapabilitySetting setting;
      setting.cap = ReadJsonString(element, "cap", "");
      setting.name = ReadJsonString(element, "name", "");
      if (const auto found = element.find("value"); found != element.end()) {
        setting.value_json = DumpJson(*found);
      }
      profile.capabilities.push_back(std::move(setting));
    }
  } else if (capabilities->is_object()) {
    for (const auto& [cap, setting_value] : capabilities->items()) {
      profile.capabilities.push_back({cap, std::string(), DumpJson(setting_value)});
    }
  }
  return profile;
}

TwainProfileTable ReadProfileStore(std::string_view path, std::int32_t* next_profile_number) {
  std::string text;
  if (!ReadWholeFile(path, &text)) return TwainProfileTable();
  return ProfilesFromStoreText(text, next_profile_number);
}

bool ReadProfileStoreStrictly(std::string_view path, TwainProfileTable* profiles,
                              std::int32_t* next_profile_number) {
  const std::wstring wide_path = Utf8ToWide(path);
  if (!wide_path.empty() && IsAbsent(wide_path)) {
    profiles->clear();
    return true;
  }
  std::string text;
  if (wide_path.empty() || !ReadWholeFile(path, &text)) {
    TWAIN_LOG_WARN("[twain] profile store exists but could not be read: {}", path);
    return false;
  }
  if (!IsBlank(text) && !StoredProfileArray(text)) {
    TWAIN_LOG_WARN("[twain] profile store is not a readable store: {}", path);
    return false;
  }
  *profiles = ProfilesFromStoreText(text, next_profile_number);
  return true;
}

ProfileStoreLock::ProfileStoreLock(std::string_view path) {
  std::wstring full = Utf8ToWide(path);
  wchar_t buffer[MAX_PATH * 4] = {};
  const DWORD length = GetFullPathNameW(full.c_str(), MAX_PATH * 4, buffer, nullptr);
  if (length > 0 && length < MAX_PATH * 4) full.assign(buffer, length);
  // FNV-1a of the lower-cased path: mutex names cannot hold backslashes.
  std::uint64_t hash = 14695981039346656037ull;
  for (wchar_t unit : full) {
    if (unit == L'/') unit = L'\\';
    hash = (hash ^ static_cast<std::uint64_t>(towlower(unit))) * 1099511628211ull;
  }
  wchar_t name[64] = {};
  swprintf(name, 64, L"Local\\VexoTwainProfileStore-%016llx",
           static_cast<unsigned long long>(hash));
  mutex_ = CreateMutexW(nullptr, FALSE, name);
  if (mutex_ == nullptr) return;
  const DWORD waited = WaitForSingleObject(mutex_, kStoreLockWaitMs);
  // An abandoned mutex is held all the same: its holder ended mid-change, and
  // the store it wrote is whole (writes replace the file at once).
  held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  if (!held_) TWAIN_LOG_WARN("[twain] profile store is locked by another process: {}", path);
}

ProfileStoreLock::~ProfileStoreLock() {
  if (mutex_ == nullptr) return;
  if (held_) ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}

bool WriteProfileStore(std::string_view path, const TwainProfileTable& profiles) {
  const std::string folder = ParentPath(path);
  if (!EnsureDirectories(folder)) {
    TWAIN_LOG_WARN("[twain] profile directory unavailable: {}", folder);
    return false;
  }
  json array = json::array();
  for (const auto& entry : profiles) array.push_back(ProfileToJson(entry.second));
  json root = json::object();
  root[kProfilesMember] = std::move(array);

  const std::wstring wide_path = Utf8ToWide(path);
  if (wide_path.empty()) {
    TWAIN_LOG_WARN("[twain] open profile store failed: {}", path);
    return false;
  }
  // Checked again here: a program that does not take the store's lock may
  // have changed the file since the caller read it.
  TwainProfileTable unused;
  if (!ReadProfileStoreStrictly(path, &unused, nullptr)) return false;
  if (!ReplaceFileContent(wide_path, DumpJson(root))) {
    TWAIN_LOG_WARN("[twain] open profile store failed: {}", path);
    return false;
  }
  return true;
}

bool SaveTwainProfilesToDisk(const TwainProfileTable& profiles) {
  return WriteProfileStore(ProfileStorePath(), profiles);
}

TwainProfileTable LoadTwainProfilesFromDisk(std::int32_t* next_profile_number) {
  return ReadProfileStore(ProfileStorePath(), next_profile_number);
}

}  // namespace editor::module::twain
