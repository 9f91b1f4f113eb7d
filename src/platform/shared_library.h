#pragma once
// Shared libraries bound while the program runs rather than by the loader
// at start. A library opened here stays loaded until the process ends.
#include <string>

#include "base/result.h"

namespace qelvarn::platform {

// Opens the library by its file name (searched as the loader searches for
// the program's own libraries), binding all of its symbols now. The error
// is the system's text.
Result<void*, std::string> open_shared_library(const char* file_name);

// The address of `symbol` in a library opened above, or null when it has
// none of that name.
void* shared_library_symbol(void* library, const char* symbol);

}  // namespace qelvarn::platform
