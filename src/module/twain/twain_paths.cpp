/*
 * Path text helpers, folder creation and two file readers for the TWAIN module. The text helpers
 * only slice and join UTF-8 strings and never touch the disk. The file-system calls convert the
 * path to UTF-16 and then call the wide Windows or CRT functions. EnsureDirectories builds a path
 * one component at a time, using MakeFolder and AppearedMeanwhile so that a folder made at the
 * same moment by another thread or process still counts. CreateNewFolder and CreateNewFile share
 * TakenOrFailed, which turns a failed exclusive creation into kTaken or kFailed while keeping the
 * creation's last error.
 */
#include "module/twain/twain_paths.h"

#include <windows.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <direct.h>
#include <memory>

#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

std::size_t LastSeparator(std::string_view path) {
  return path.find_last_of("/\\");
}

bool IsDriveLetter(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// "D:" followed only by separators (at least one).
bool IsBareDriveRoot(std::string_view path) {
  // The size test excludes a bare "D:", which EnsureDirectories handles on its own; "D:\/" passes
  // and "D:\x" fails in the loop below.
  if (path.size() <= 2 || !IsDriveLetter(path[0]) || path[1] != ':') {
    return false;
  }
  for (std::size_t i = 2; i < path.size(); ++i) {
    if (!IsSeparator(path[i])) {
      return false;
    }
  }
  return true;
}

// Creates one folder; false leaves errno and the last error as they were.
bool MakeFolder(const std::string& folder) {
  // An empty conversion counts as a failure, and errno and the last error are set by hand so the
  // caller's message still has a reason.
  const std::wstring wide = Utf8ToWide(folder);
  if (wide.empty()) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return _wmkdir(wide.c_str()) == 0;
}

// After a failed exclusive creation: kTaken when something stands at the
// path (a folder there makes a file's creation fail with access denied),
// else kFailed with the creation's last error.
NewPathEntry TakenOrFailed(const std::wstring& wide_path) {
  // The error is read first because GetFileAttributesW may overwrite it. It is restored below so
  // that kFailed reports the creation's error, not the probe's.
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
      GetFileAttributesW(wide_path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return NewPathEntry::kTaken;
  }
  SetLastError(error);
  return NewPathEntry::kFailed;
}

// After a failed mkdir: true when the folder appeared meanwhile (another
// thread or process made it). Otherwise errno and the last error stay as
// the mkdir left them, for the caller's message.
bool AppearedMeanwhile(const std::string& folder) {
  // IsDirectory's own calls can change errno and the last error, so both are saved and put back
  // when the folder really is missing.
  const int saved_errno = errno;
  const DWORD saved_error = GetLastError();
  if (IsDirectory(folder)) {
    return true;
  }
  errno = saved_errno;
  SetLastError(saved_error);
  return false;
}

// unique_ptr calls the deleter only for a non-null pointer, so fclose never receives null.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenForReading(const std::wstring& path) {
  if (path.empty()) {
    return FilePtr();
  }
  return FilePtr(_wfopen(path.c_str(), L"rb"));
}

std::uint16_t ReadUint16(const unsigned char* bytes) {
  // Little-endian: the first byte is the low byte.
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t ReadUint32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace

// JoinPath("C:\a", "b") gives "C:\a\b"; JoinPath("x/y", "z") gives "x/y/z"; JoinPath("x/", "z")
// gives "x/z".
std::string JoinPath(std::string_view left, std::string_view right) {
  if (left.empty()) {
    return std::string(right);
  }
  if (right.empty()) {
    return std::string(left);
  }
  std::string joined(left);
  if (!IsSeparator(left.back())) {
    joined.push_back(left.find('\\') != std::string_view::npos ? '\\' : '/');
  }
  joined.append(right);
  return joined;
}

// Traces: "a/b/c" gives "a/b"; "\f" has its separator at 0 and gives "\"; "C:\f.txt" has its
// separator at 2 and gives "C:\" rather than "C:".
std::string ParentPath(std::string_view path) {
  const std::size_t separator = LastSeparator(path);
  if (path.empty() || separator == std::string_view::npos) {
    return ".";
  }
  if (separator == 0) {
    return std::string(1, path[0]);
  }
  if (separator == 2 && path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':') {
    return std::string(path.substr(0, 3));
  }
  return std::string(path.substr(0, separator));
}

std::string ContainingFolderName(std::string_view path) {
  const std::size_t separator = LastSeparator(path);
  // A separator at 0, as in "\file", means a file directly under a root, which has no folder name.
  if (separator == std::string_view::npos || separator == 0) {
    return std::string();
  }
  const std::string_view folder = path.substr(0, separator);
  const std::size_t folder_separator = LastSeparator(folder);
  if (folder_separator == std::string_view::npos) {
    return std::string(folder);
  }
  return std::string(folder.substr(folder_separator + 1));
}

std::string FileStem(std::string_view path) {
  const std::size_t separator = LastSeparator(path);
  const std::string_view name =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return std::string(name);
  }
  return std::string(name.substr(0, dot));
}

std::string ReplaceExtension(std::string_view path, std::string_view suffix) {
  if (path.empty()) {
    return std::string();
  }
  const std::size_t separator = LastSeparator(path);
  // A dot counts only after the last separator, so "C:\v1.2\scan" with ".pdf" gives
  // "C:\v1.2\scan.pdf" and the folder name stays whole.
  const std::size_t dot = path.rfind('.');
  std::string result;
  if (dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator)) {
    result.assign(path.substr(0, dot));
  } else {
    result.assign(path);
  }
  result.append(suffix);
  return result;
}

std::string DriveRootOf(std::string_view path) {
  // Nothing is checked: "D:\\" gives "D:\", and a path shorter than two characters keeps only what
  // it has.
  return std::string(path.substr(0, 2)) + "\\";
}

std::wstring ExecutableDirectory() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // A length of MAX_PATH means the name was cut short, so it is treated like a failure.
  if (length == 0 || length >= MAX_PATH) {
    return std::wstring();
  }
  const std::wstring path(buffer, length);
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) {
    return std::wstring();
  }
  return path.substr(0, separator);
}

bool IsDirectory(std::string_view path) {
  if (path.empty()) {
    return false;
  }
  const std::wstring wide = Utf8ToWide(path);
  if (wide.empty()) {
    return false;
  }
  struct _stat64 info;
  if (_wstat64(wide.c_str(), &info) != 0) {
    return false;
  }
  return (info.st_mode & 0x4000) != 0;
}

bool EnsureDirectories(std::string_view path) {
  if (path.empty()) {
    return false;
  }
  // A bare "D:" is tested as the root "D:\" and is never created.
  if (path.size() == 2 && IsDriveLetter(path[0]) && path[1] == ':') {
    return IsDirectory(std::string(path) + "\\");
  }
  if (IsBareDriveRoot(path)) {
    return IsDirectory(DriveRootOf(path));
  }
  if (IsDirectory(path)) {
    return true;
  }

  // A drive root, a leading "\\" or a single leading separator is kept whole as the starting
  // prefix, so the loop never tries to create it.
  std::string current;
  std::size_t position = 0;
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) {
    current.assign(path.substr(0, 3));
    position = 3;
  } else if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    current = "\\\\";
    position = 2;
  } else if (IsSeparator(path[0])) {
    current.assign(1, path[0]);
    position = 1;
  }

  while (position < path.size()) {
    std::size_t end = position;
    while (end < path.size() && !IsSeparator(path[end])) {
      ++end;
    }
    const std::string_view component = path.substr(position, end - position);
    // Empty components from doubled separators are skipped.
    if (!component.empty()) {
      current = current.empty() ? std::string(component) : JoinPath(current, component);
      // An existing folder is accepted first, then creation is tried, and last a folder that
      // another creator made in the meantime is accepted.
      if (!IsDirectory(current) && !MakeFolder(current) && !AppearedMeanwhile(current)) {
        return false;
      }
      // At the last component, the answer is a fresh test of the whole path as given.
      if (end == path.size()) {
        return IsDirectory(path);
      }
    }
    position = end + 1;
  }
  // The path ends in separators: the folder that was built is the answer
  // (the file system's folder test refuses a trailing separator).
  return IsDirectory(current.empty() ? std::string(path) : current);
}

NewPathEntry CreateNewFolder(std::string_view path) {
  // errno is cleared so that a stale value from earlier work does not sit next to this call's last
  // error.
  errno = 0;
  const std::wstring wide = WidenUtf8(path);
  if (CreateDirectoryW(wide.c_str(), nullptr)) return NewPathEntry::kCreated;
  return TakenOrFailed(wide);
}

NewPathEntry CreateNewFile(std::string_view path) {
  errno = 0;
  const std::wstring wide = WidenUtf8(path);
  // CREATE_NEW fails whenever anything already stands at the path, which makes the creation
  // exclusive.
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TakenOrFailed(wide);
  CloseHandle(file);
  return NewPathEntry::kCreated;
}

bool RemoveEmptyFile(std::string_view path) {
  // The size test and the delete disposition both act on this one handle, so only the file that
  // was measured can be removed. The removal takes effect when the handle is closed below.
  const HANDLE file =
      CreateFileW(WidenUtf8(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  const bool removed = GetFileSizeEx(file, &size) && size.QuadPart == 0 &&
                       SetFileInformationByHandle(file, FileDispositionInfo, &dispose,
                                                  sizeof(dispose));
  CloseHandle(file);
  return removed;
}

bool ReadWholeFile(std::string_view path, std::string* content) {
  if (content == nullptr) {
    return false;
  }
  const FilePtr file = OpenForReading(Utf8ToWide(path));
  if (!file) {
    return false;
  }
  std::string data;
  char buffer[16384];
  std::size_t read = 0;
  // Reads in 16 KiB chunks; the loop ends at the first read that yields nothing.
  while ((read = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0) {
    data.append(buffer, read);
  }
  *content = std::move(data);
  return true;
}

std::uint16_t ReadPeMachine(const std::wstring& path) {
  const FilePtr file = OpenForReading(path);
  if (!file) {
    return 0;
  }
  unsigned char dos_header[64];
  if (std::fread(dos_header, 1, sizeof(dos_header), file.get()) != sizeof(dos_header) ||
      ReadUint16(dos_header) != 0x5A4D) {
    return 0;
  }
  // The offset is read as signed, so a value with its top bit set becomes negative and is rejected
  // along with zero.
  const auto pe_offset = static_cast<std::int32_t>(ReadUint32(dos_header + 60));
  if (pe_offset <= 0 || std::fseek(file.get(), pe_offset, SEEK_SET) != 0) {
    return 0;
  }
  unsigned char signature[4];
  unsigned char file_header[20];
  if (std::fread(signature, 1, sizeof(signature), file.get()) != sizeof(signature) ||
      std::fread(file_header, 1, sizeof(file_header), file.get()) != sizeof(file_header) ||
      ReadUint32(signature) != 0x4550) {
    return 0;
  }
  // Machine is the first two bytes of the 20-byte file header that follows the signature.
  return ReadUint16(file_header);
}

}  // namespace editor::module::twain
