/*
 * Gathers the facts about a file on disk that the DSM check compares with its manifest. It
 * computes a SHA-256 digest with the CryptoAPI, reads the fixed version numbers from the version
 * resource, and asks WinVerifyTrust for the Authenticode verdict. Each routine works on its own,
 * and any failure comes back as "unknown" or false rather than as an error.
 */
#include "module/twain/dsm/twain_file_checks.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdint>
#include <vector>

namespace editor::module::twain {
namespace {

// A 40000-byte file is hashed in reads of 16384, 16384 and 7232 bytes; the fourth read returns 0
// and ends the loop.
constexpr DWORD kHashBlockSize = 0x4000;
constexpr DWORD kSha256Size = 32;

// Each byte becomes two digits, high nibble first, so 0xA7 gives "A7".
std::string UpperHex(const BYTE* bytes, DWORD count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 2);
  for (DWORD i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

// Owns the three handles of one hashing run and releases them on every path.
class Sha256Run {
 public:
  // The hash is destroyed before its provider is released, since the hash belongs to that context.
  ~Sha256Run() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (hash_ != 0) CryptDestroyHash(hash_);
    if (provider_ != 0) CryptReleaseContext(provider_, 0);
  }

  // Every early return of "unknown" leaves the handles acquired so far to the destructor.
  std::string Digest(const std::wstring& path) {
    if (!CryptAcquireContextW(&provider_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) ||
        !CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash_)) {
      return "unknown";
    }
    file_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return "unknown";
    std::vector<BYTE> block(kHashBlockSize);
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(file_, block.data(), kHashBlockSize, &read, nullptr)) return "unknown";
      if (read == 0) break;
      if (!CryptHashData(hash_, block.data(), read, 0)) return "unknown";
    }
    BYTE value[kSha256Size] = {};
    DWORD size = kSha256Size;
    // A digest of any size other than 32 bytes is treated as a failure.
    if (!CryptGetHashParam(hash_, HP_HASHVAL, value, &size, 0) || size != kSha256Size) {
      return "unknown";
    }
    return UpperHex(value, size);
  }

 private:
  HCRYPTPROV provider_ = 0;
  HCRYPTHASH hash_ = 0;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

std::string VersionText(DWORD most_significant, DWORD least_significant) {
  return std::to_string(HIWORD(most_significant)) + "." + std::to_string(LOWORD(most_significant)) +
         "." + std::to_string(HIWORD(least_significant)) + "." +
         std::to_string(LOWORD(least_significant));
}

}  // namespace

std::string ComputeFileSha256(const std::wstring& path) { return Sha256Run().Digest(path); }

std::string ReadFileVersions(const std::wstring& path, bool product) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return "unknown";
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return "unknown";
  void* root = nullptr;
  UINT root_size = 0;
  // The size test makes sure a whole VS_FIXEDFILEINFO lies behind the pointer before it is cast.
  if (!VerQueryValueW(data.data(), L"\\", &root, &root_size) || root == nullptr ||
      root_size < sizeof(VS_FIXEDFILEINFO)) {
    return "unknown";
  }
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(root);
  return product ? VersionText(info->dwProductVersionMS, info->dwProductVersionLS)
                 : VersionText(info->dwFileVersionMS, info->dwFileVersionLS);
}

bool VerifyFileSignature(const std::wstring& path) {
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
  const LONG status = WinVerifyTrust(nullptr, &action, &data);
  // The second call with the close action releases the state that the verify call allocated; its
  // own result does not matter.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  return status == 0;
}

}  // namespace editor::module::twain
