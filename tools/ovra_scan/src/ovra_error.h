// Throwing the library's exception with the place it was raised.
#pragma once

#include <cstdint>
#include <string>

namespace ovra {

[[noreturn]] void ThrowOvraError(std::int32_t code, const std::string& text, const char* function_name,
                                 const char* file_name, int line_number);

}  // namespace ovra

#define OVRA_THROW(code, text) ::ovra::ThrowOvraError((code), (text), __func__, __FILE__, __LINE__)
