#pragma once

// The files a file transfer writes. BMP files are real images of the page;
// the other formats are small files with their format's signature and a
// line naming the page, enough for a test to tell them apart.

#include <string>

#include "scenario.h"

namespace virtual_twain {

// The bytes of the page as a file of `format` (a TWFF_* value).
std::string PageFileContent(tw::TW_UINT16 format, const PageScript& page, int page_number);

}  // namespace virtual_twain
