// The fixture folders the DSM check is tested with: each differs from the
// good one in exactly the property that its name says.

// clang-format off
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "dsm_harness.h"

namespace virtual_twain_test {
namespace {

// The pointer size tells whether this test binary is 64-bit, and it picks both the machine values
// and the manifest name.
constexpr bool kX64 = sizeof(void*) == 8;
// These are the PE machine values for x64 and x86; the foreign one is expected only from the
// wrong_machine fixture.
constexpr WORD kNativeMachine = kX64 ? 0x8664 : 0x014C;
constexpr WORD kForeignMachine = kX64 ? 0x014C : 0x8664;

// A missing file reads as an empty string, which the test treats as a failure.
std::string ReadAll(const std::wstring& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Reads e_lfanew at offset 0x3C of the DOS header, checks for the "PE\0\0" signature there, and
// returns the WORD that follows it. Anything too short, or without MZ or the signature, yields 0,
// which is what not_pe_image expects.
WORD PeMachine(const std::string& image) {
  if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) return 0;
  DWORD offset = 0;
  std::memcpy(&offset, image.data() + 0x3C, sizeof(offset));
  if (image.size() < offset + 6 || image.compare(offset, 4, std::string("PE\0\0", 4)) != 0) return 0;
  WORD machine = 0;
  std::memcpy(&machine, image.data() + offset + 4, sizeof(machine));
  return machine;
}

// Formats "file/product", each as four 16-bit parts taken high word first; a file MS of 0x00020005
// and LS of 0x00010003 become 2.5.1.3. It returns "unknown" when there is no version resource.
std::string Versions(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return "unknown";
  std::string block(size, '\0');
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length)) {
    return "unknown";
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u/%u.%u.%u.%u", HIWORD(info->dwFileVersionMS),
                LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS),
                HIWORD(info->dwProductVersionMS), LOWORD(info->dwProductVersionMS),
                HIWORD(info->dwProductVersionLS), LOWORD(info->dwProductVersionLS));
  return text;
}

// The digest is written as 64 upper-case hex digits, two per byte, which is the casing the good
// manifest uses.
std::string Sha256(const std::string& bytes) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  BYTE digest[32] = {};
  DWORD length = sizeof(digest);
  CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
  CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash);
  CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0);
  CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0);
  CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  std::string hex;
  for (BYTE b : digest) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02X", b);
    hex += pair;
  }
  return hex;
}

// The second WinVerifyTrust call, with WTD_STATEACTION_CLOSE, releases the state the first call
// kept. Revocation is not checked, and only a result of 0 counts as verified.
bool SignatureVerifies(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(nullptr, &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  return result == 0;
}

// The module is loaded and freed again straight away; it is only needed to look up the export.
bool ExportsDsmEntry(const std::wstring& path) {
  HMODULE module = LoadLibraryW(path.c_str());
  const bool found = module != nullptr && GetProcAddress(module, "DSM_Entry") != nullptr;
  if (module != nullptr) FreeLibrary(module);
  return found;
}

// The casing of the digest in the manifest, or kNone when the fixture has no manifest file at all.
enum class Manifest { kUpper, kLower, kNone };

struct FixtureCase {
  const char* variant;
  WORD machine;
  const char* versions;  // file/product
  bool signature;
  Manifest manifest;
};

// Every row matches the good row except in the column that its variant name refers to.
TEST(VirtualTwainFixtures, EachVariantDiffersInItsOwnProperty) {
  const FixtureCase cases[] = {
      {"good", kNativeMachine, "2.5.1.3/2.5.1.0", true, Manifest::kUpper},
      {"manifest_missing", kNativeMachine, "2.5.1.3/2.5.1.0", true, Manifest::kNone},
      {"digest_lowercase", kNativeMachine, "2.5.1.3/2.5.1.0", true, Manifest::kLower},
      {"unsigned", kNativeMachine, "2.5.1.3/2.5.1.0", false, Manifest::kUpper},
      {"file_version_mismatch", kNativeMachine, "2.5.0.9/2.5.1.0", true, Manifest::kUpper},
      {"file_version_prefix", kNativeMachine, "2.5.10.0/2.5.1.0", true, Manifest::kUpper},
      {"product_version_mismatch", kNativeMachine, "2.5.1.3/2.4.0.0", true, Manifest::kUpper},
      {"no_version_resource", kNativeMachine, "unknown", true, Manifest::kUpper},
      {"no_dsm_entry", kNativeMachine, "2.5.1.3/2.5.1.0", true, Manifest::kUpper},
      {"wrong_machine", kForeignMachine, "2.5.1.3/2.5.1.0", true, Manifest::kUpper},
      {"not_pe_image", 0, "unknown", false, Manifest::kUpper},
  };
  // The manifest file name depends on the architecture of this test binary.
  const std::wstring manifest_name = kX64 ? L"TWAINDSM-x64-VERSION-SHA256.txt" : L"TWAINDSM-x86-VERSION-SHA256.txt";
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.variant);
    const std::wstring folder = FixtureFolder(c.variant);
    const std::wstring dll = folder + L"/TWAINDSM.dll";
    const std::string image = ReadAll(dll);
    // ASSERT inside the loop ends the whole test, not just the current variant.
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(PeMachine(image), c.machine);
    EXPECT_EQ(Versions(dll), c.versions);
    EXPECT_EQ(SignatureVerifies(dll), c.signature);
    // A DLL for the other architecture cannot be loaded into this process, so the export check
    // runs only for native images.
    if (c.machine == kNativeMachine) {
      EXPECT_EQ(ExportsDsmEntry(dll), std::string(c.variant) != "no_dsm_entry");
    }
    const std::string manifest = ReadAll(folder + L"/" + manifest_name);
    if (c.manifest == Manifest::kNone) {
      // Without a manifest, the earlier read just returned an empty string; the real check is that
      // the file does not exist.
      EXPECT_EQ(GetFileAttributesW((folder + L"/" + manifest_name).c_str()), INVALID_FILE_ATTRIBUTES);
      continue;
    }
    std::string digest = Sha256(image);
    if (c.manifest == Manifest::kLower) {
      // The digest is lower-cased byte by byte, through unsigned char, so tolower never receives a
      // negative value.
      for (char& ch : digest) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    // The whole manifest must match exactly, including the fixed version line and the trailing
    // newline.
    EXPECT_EQ(manifest, "TWAIN DSM Version: 2.5.1\nSHA256: " + digest + "\n");
  }
}

}  // namespace
}  // namespace virtual_twain_test
