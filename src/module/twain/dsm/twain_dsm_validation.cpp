/*
 * Checks, before loading, that the DSM library beside the executable matches the manifest for its
 * profile. ValidateDsmFile finds the manifest in the DLL's folder by profile and parses its
 * version and SHA-256 lines. It then compares the PE machine, the file version prefix, the
 * SHA-256, the signature and the product version. It stops at the first mismatch with a reason
 * text. The DLL path and the manifest name depend on whether the build is 32- or 64-bit.
 */
#include "module/twain/dsm/twain_dsm_validation.h"

#include <windows.h>

#include <sstream>

#include "module/twain/dsm/twain_dsm_profiles.h"
#include "module/twain/dsm/twain_file_checks.h"
#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

// Keys are matched case-sensitively at the very start of a line.
constexpr char kVersionKey[] = "TWAIN DSM Version:";
constexpr char kShaKey[] = "SHA256:";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// This is called only on lines that begin with a key ending in ':', so the find always succeeds.
// For example, "SHA256: ab" yields " ab", which is trimmed later.
std::string AfterFirstColon(const std::string& line) { return line.substr(line.find(':') + 1); }

// A plain text prefix: the first n characters of `actual` (n = the expected
// length, or fewer when `actual` is shorter) must equal `expected`.
bool HasVersionPrefix(const std::string& actual, const std::string& expected) {
  return actual.substr(0, expected.size()) == expected;
}

std::wstring ManifestPathFor(const std::wstring& dsm_path, const std::string& profile_id) {
  // Without any separator the folder is empty, and the manifest name is joined to a leading
  // backslash alone.
  const std::size_t separator = dsm_path.find_last_of(L"\\/");
  const std::wstring folder =
      separator == std::wstring::npos ? std::wstring() : dsm_path.substr(0, separator);
  return folder + L"\\" + Utf8ToWide(DsmManifestName(profile_id));
}

bool Fail(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return false;
}

}  // namespace

std::uint16_t ExpectedDsmMachine() {
#if defined(_M_IX86) || defined(__i386__)
  return IMAGE_FILE_MACHINE_I386;
#else
  return IMAGE_FILE_MACHINE_AMD64;
#endif
}

std::wstring PrivateDsmPath() {
  const std::wstring directory = ExecutableDirectory();
  if (directory.empty()) return std::wstring();
#if defined(_M_IX86) || defined(__i386__)
  return directory + L"\\x86\\TWAINDSM.dll";
#else
  return directory + L"\\TWAINDSM.dll";
#endif
}

std::string DsmManifestName(const std::string& profile_id) {
  // The compat profile always uses its fixed x86 manifest. Every other profile, including unknown
  // ones, takes the build's architecture.
  if (profile_id == kCompatDsmProfile) return "TWAINDSM-x86-2.3.0-VERSION-SHA256.txt";
  return "TWAINDSM-" + ArchFromMachine(ExpectedDsmMachine()) + "-VERSION-SHA256.txt";
}

bool ParseDsmManifest(std::istream& input, std::string* version, std::string* sha256) {
  if (version == nullptr || sha256 == nullptr) return false;
  std::string found_version;
  std::string found_sha;
  std::string line;
  // A later line with the same key overrides an earlier one. Lines matching neither key are
  // ignored.
  while (std::getline(input, line)) {
    if (StartsWith(line, kVersionKey)) {
      found_version = AfterFirstColon(line);
    } else if (StartsWith(line, kShaKey)) {
      found_sha = AfterFirstColon(line);
    }
  }
  TrimWhitespace(&found_version);
  TrimWhitespace(&found_sha);
  *version = found_version;
  *sha256 = found_sha;
  // Both values must be non-empty after trimming. The outputs are written even when this returns
  // false.
  return !found_version.empty() && !found_sha.empty();
}

bool ValidateDsmFile(const std::wstring& dsm_path, const std::string& profile_id,
                     std::string* reason) {
  const std::wstring manifest_path = ManifestPathFor(dsm_path, profile_id);
  std::string manifest_text;
  // A missing file gives empty text, which fails the parse and yields the manifest error.
  ReadWholeFile(WideToUtf8(manifest_path), &manifest_text);  // unreadable reads as empty
  std::istringstream manifest(manifest_text);
  std::string expected_version;
  std::string expected_sha;
  if (!ParseDsmManifest(manifest, &expected_version, &expected_sha)) {
    return Fail(reason, "DSM manifest missing or invalid: " + WideToUtf8(manifest_path));
  }

  // All four facts are gathered before any check.
  const std::uint16_t machine = ReadPeMachine(dsm_path);
  const std::string file_version = ReadFileVersions(dsm_path, false);
  const std::string sha256 = ComputeFileSha256(dsm_path);
  const bool signature_valid = VerifyFileSignature(dsm_path);

  // Checks run in the order architecture, file version, hash, signature, product version. The
  // first failure sets the reason.
  if (machine != ExpectedDsmMachine()) {
    return Fail(reason, "DSM architecture mismatch: expected " +
                            ArchFromMachine(ExpectedDsmMachine()) + ", got " +
                            ArchFromMachine(machine));
  }
  if (!HasVersionPrefix(file_version, expected_version)) {
    return Fail(reason, "DSM file version mismatch for profile " + profile_id + ": expected " +
                            expected_version + ", got " + file_version);
  }
  // This is an exact string compare, so the manifest's hash must have the same case and format
  // that ComputeFileSha256 produces.
  if (sha256 != expected_sha) {
    return Fail(reason, "DSM SHA-256 mismatch for profile " + profile_id);
  }
  if (!signature_valid) {
    return Fail(reason, "DSM Authenticode signature validation failed for profile " + profile_id);
  }
  const std::string product_version = ReadFileVersions(dsm_path, true);
  if (!HasVersionPrefix(product_version, expected_version)) {
    return Fail(reason, "DSM product version mismatch for profile " + profile_id + ": expected " +
                            expected_version + ", got " + product_version);
  }
  return true;
}

}  // namespace editor::module::twain
