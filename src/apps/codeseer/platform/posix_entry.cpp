// On POSIX the program's arguments arrive as UTF-8 bytes: they are widened
// and handed to the same wmain that Windows calls directly.
#include <string>
#include <vector>

#include "entry_point.h"
#include "utf_text.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(codeseer::platform::Utf8ToWide(argv[i]));
  std::vector<wchar_t*> pointers;
  for (std::wstring& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return wmain(argc, pointers.data());
}
