#include "platform/shared_library.h"

#include <windows.h>

#include <cstdio>

namespace ps2host::platform {

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const char* name, std::string* error) {
  HMODULE module = LoadLibraryA(name);
  if (module == nullptr) {
    if (error != nullptr) {
      char text[96];
      std::snprintf(text, sizeof(text), "LoadLibrary(%s) failed (%lu)", name, GetLastError());
      *error = text;
    }
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(module, name));
}

SharedLibrary::~SharedLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* SharedLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace ps2host::platform
