#include "platform/shared_library.h"

#include <dlfcn.h>

namespace qelvarn::platform {

Result<void*, std::string> open_shared_library(const char* file_name) {
  // Local: the library's symbols serve only the lookups made through its
  // handle, and never stand in for another library's.
  if (void* library = dlopen(file_name, RTLD_NOW | RTLD_LOCAL)) return library;
  const char* why = dlerror();
  return Err(std::string(why ? why : "unknown error"));
}

void* shared_library_symbol(void* library, const char* symbol) { return dlsym(library, symbol); }

}  // namespace qelvarn::platform
