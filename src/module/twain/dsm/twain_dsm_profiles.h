// The DSM profiles. This program only ever loads the private DSM beside it;
// the compat profile is what the 32-bit helper falls back to, and here it
// only selects another manifest and is kept in the recovery file.
#pragma once

namespace editor::module::twain {

inline constexpr const char* kPrivateDsmProfile = "private-2.5.1";
inline constexpr const char* kCompatDsmProfile = "compat-2.3.0";

}  // namespace editor::module::twain
