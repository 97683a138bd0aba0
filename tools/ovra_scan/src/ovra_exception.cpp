/*
 * Defines OVRA_Exception: what() returns the text "function: message" that the constructor builds.
 */
#include "ovra/ovra_scan.h"

#include <utility>

namespace ovra {

// msg is declared first, so it is built before err and func move from the same arguments.
OVRA_Exception::OVRA_Exception(std::int32_t error_code, std::string error_text,
                               std::string function_name, std::string file_name,
                               std::int32_t line_number)
    : msg(function_name + ": " + error_text),
      code(error_code),
      err(std::move(error_text)),
      func(std::move(function_name)),
      file(std::move(file_name)),
      line(line_number) {}

OVRA_Exception::~OVRA_Exception() = default;

const char* OVRA_Exception::what() const noexcept { return msg.c_str(); }

}  // namespace ovra
