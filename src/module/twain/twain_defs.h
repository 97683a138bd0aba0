#pragma once

// TWAIN 2.x definitions: the types, structures and constant values of the
// published TWAIN standard, as the worker and the test tooling use them.
// Self-contained on purpose: it needs only <windows.h> and <cstdint>, so the
// virtual DSM and the product compile against exactly the same layouts.

#include "module/twain/twain_constants.h"
#include "module/twain/twain_types.h"
