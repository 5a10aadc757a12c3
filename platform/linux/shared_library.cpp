/*
 * Loads a shared library, looks up its symbols and unloads it on destruction, after which pointers
 * obtained from it must not be used.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace ps2host::platform {

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const char* name, std::string* error) {
  // RTLD_NOW makes unresolved functions fail here instead of at their first call.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      const char* reason = dlerror();
      *error = reason != nullptr ? reason : "cannot open the library";
    }
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, name));
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void* SharedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace ps2host::platform
