// The codes of the TWAIN module's results that many operations share.
#pragma once

#include <cstdint>

namespace editor::module::twain {

inline constexpr std::int32_t kMissingArgumentCode = 1002;
inline constexpr std::int32_t kDsmUnavailableCode = 1710;  // also: a helper cannot be reached
inline constexpr std::int32_t kNotFoundCode = 1711;
inline constexpr std::int32_t kSessionConflictCode = 1712;
inline constexpr std::int32_t kTwainFailureCode = 1714;

// The answer (with kNotFoundCode) for a session id that names no session.
inline constexpr const char* kSessionNotFoundMessage = "TWAIN source session not found";

}  // namespace editor::module::twain
