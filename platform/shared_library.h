#pragma once

#include <memory>
#include <string>

namespace ps2host::platform {

// A shared library opened at run time (a driver loader that may be missing on the machine).
class SharedLibrary final {
 public:
  // Opens the library by file name through the system's search path; null with the loader's
  // reason in *error (when not null) when it cannot be opened.
  static std::unique_ptr<SharedLibrary> Open(const char* name, std::string* error);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace ps2host::platform
