// Where the private DSM lies and the check it must pass before it is loaded:
// a manifest beside it names the expected version prefix and SHA-256, and the
// library must be an image of this program's own architecture, carry those
// versions and that digest, and have a valid Authenticode signature.
//
// The 64-bit program loads "TWAINDSM.dll" beside it with the manifest
// "TWAINDSM-x64-VERSION-SHA256.txt". A 32-bit process cannot load that
// library, so the 32-bit program (started from the same folder) uses
// "x86\TWAINDSM.dll" with "TWAINDSM-x86-VERSION-SHA256.txt" beside it.
//
// Threads: the DSM is loaded, opened and called on the host thread only
// (twain_dsm.cpp, twain_dsm_entry.cpp; see host/twain_worker.h). The checks
// here, the file facts and the recovery file may be used from any thread.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace editor::module::twain {

// The PE machine a loadable DSM must have: this program's own.
std::uint16_t ExpectedDsmMachine();

// The DSM this program loads; empty when the program's folder is unknown.
std::wstring PrivateDsmPath();

// The manifest file name for a DSM profile.
std::string DsmManifestName(const std::string& profile_id);

// Reads the "TWAIN DSM Version:" and "SHA256:" lines (keys at the very start
// of a line, the last occurrence wins, values trimmed). True when both are
// non-empty; false as well when an output is absent.
bool ParseDsmManifest(std::istream& input, std::string* version, std::string* sha256);

// Runs every check in order; on failure `reason` (when given) gets the text.
bool ValidateDsmFile(const std::wstring& dsm_path, const std::string& profile_id,
                     std::string* reason);

}  // namespace editor::module::twain
