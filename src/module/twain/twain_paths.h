#pragma once
// Small path operations on UTF-8 text, folder creation and two file
// readers. Both '/' and '\' count as separators everywhere. Every call that
// reaches the file system converts the path to UTF-16 first, so paths with
// any Unicode characters work.

#include <cstdint>
#include <string>
#include <string_view>

namespace editor::module::twain {

// left + separator + right. The separator is '\' when `left` holds a
// backslash anywhere, else '/'; none is added when `left` already ends in
// one. An empty side gives the other side.
std::string JoinPath(std::string_view left, std::string_view right);

// The text before the last separator; "." without one, the separator
// alone for a root ("\file"), and "C:\" for a file in a drive's root.
std::string ParentPath(std::string_view path);

// The name of the folder that holds the file: "vendor" for
// "C:\twain_32\vendor\src.ds"; empty without a separator.
std::string ContainingFolderName(std::string_view path);

// The file name without the text from its last '.' on; empty for a name
// such as ".hidden".
std::string FileStem(std::string_view path);

// The path with its extension replaced by `suffix` (which carries its own
// '.'), or with `suffix` appended when the name has no extension. An empty
// path stays empty.
std::string ReplaceExtension(std::string_view path, std::string_view suffix);

// The first two characters of the path followed by "\".
std::string DriveRootOf(std::string_view path);

// The folder of the running program (no trailing separator); empty when
// it cannot be had.
std::wstring ExecutableDirectory();

// True when the path names an existing folder.
bool IsDirectory(std::string_view path);

// Creates every missing folder of the path. True when the whole path is a
// folder at the end; on false, errno and the thread's last error describe
// the step that failed. A folder that another thread or process creates
// meanwhile is accepted.
bool EnsureDirectories(std::string_view path);

// What an exclusive creation found at its path.
enum class NewPathEntry {
  kCreated,  // this call made it: nobody else can have it
  kTaken,    // a file or folder already stands there
  kFailed,   // nothing could be made; the thread's last error says why
};

// Creates the folder `path`, whose parent must exist, only where nothing
// stands yet. Of two processes that try the same path, one gets kCreated.
NewPathEntry CreateNewFolder(std::string_view path);

// Creates an empty file at `path` only where nothing stands yet, as
// CreateNewFolder does for folders.
NewPathEntry CreateNewFile(std::string_view path);

// Removes the file at `path` only when it is empty; the size is read from
// the very file that is removed. True when it was removed.
bool RemoveEmptyFile(std::string_view path);

// Reads the whole file into `content`. False when `content` is null or the
// file cannot be opened.
bool ReadWholeFile(std::string_view path, std::string* content);

// The Machine field of a PE image's file header; 0 on any failure.
std::uint16_t ReadPeMachine(const std::wstring& path);

}  // namespace editor::module::twain
