#include "ovra_error.h"

#include "ovra/ovra_scan.h"

namespace ovra {

void ThrowOvraError(std::int32_t code, const std::string& text, const char* function_name,
                    const char* file_name, int line_number) {
  // Only the file's own name: build paths say nothing to the caller.
  const char* base = file_name;
  for (const char* p = file_name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  throw OVRA_Exception(code, text, function_name, base, line_number);
}

}  // namespace ovra
