// Replacing a whole file at once.
#pragma once

#include <string>

namespace editor::module::twain {

// Writes `text` to a temporary file beside `target` and renames it over the
// target, so the target holds either its old or its whole new content.
bool ReplaceFileContent(const std::wstring& target, const std::string& text);

}  // namespace editor::module::twain
