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

  // Sets *slot to the exported function name; false (and a reason naming the library and the
  // function in *error, when not null) when the library lacks it.
  template <typename Function>
  bool Bind(Function*& slot, const char* name, std::string* error) const {
    slot = reinterpret_cast<Function*>(Symbol(name));
    if (slot == nullptr && error != nullptr) *error = name_ + " has no " + name;
    return slot != nullptr;
  }

  // Opens the library on the first call for its name and keeps it open for the rest of the run,
  // for a dependency that only some runs need; every later call gives the same answer. Null
  // with "<name> could not be loaded (<reason>)" in *error (when not null) when it is missing.
  static const SharedLibrary* OpenOnce(const char* name, std::string* error);

 private:
  SharedLibrary(void* handle, const char* name) : handle_(handle), name_(name) {}
  void* handle_;
  std::string name_;
};

}  // namespace ps2host::platform
