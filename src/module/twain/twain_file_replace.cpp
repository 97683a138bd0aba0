/*
 * Replaces a file's whole content by writing the text to a temporary file beside it, flushing that
 * file, and renaming it over the target. If any step fails, the temporary file is deleted.
 */
#include "module/twain/twain_file_replace.h"

#include <windows.h>

namespace editor::module::twain {

bool ReplaceFileContent(const std::wstring& target, const std::string& text) {
  // The process id in the name keeps two processes from writing the same temporary file.
  const std::wstring temporary =
      target + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool complete = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written,
                            nullptr) != 0 &&
                  written == text.size();
  // Each step runs only if the one before it succeeded, so the rename never moves a partly written
  // file.
  complete = complete && FlushFileBuffers(file) != 0;
  CloseHandle(file);
  complete = complete && MoveFileExW(temporary.c_str(), target.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!complete) DeleteFileW(temporary.c_str());
  return complete;
}

}  // namespace editor::module::twain
