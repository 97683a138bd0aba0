// Facts about a file on disk that the DSM check compares with its manifest.
// None of them fails towards the caller: a failure reads as "unknown" or false.
#pragma once

#include <string>

namespace editor::module::twain {

// SHA-256 of the whole file as 64 upper-case hexadecimal digits, read in
// 16 KiB blocks; "unknown" on any failure.
std::string ComputeFileSha256(const std::wstring& path);

// The file version (product false) or product version (product true) of the
// file's version resource as "a.b.c.d"; "unknown" without one.
std::string ReadFileVersions(const std::wstring& path, bool product);

// True when the file's Authenticode signature verifies.
bool VerifyFileSignature(const std::wstring& path);

}  // namespace editor::module::twain
