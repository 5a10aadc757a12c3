/*
 * Loads a library at most once per name and remembers the outcome, failure text included, under
 * one mutex.
 */
#include "platform/shared_library.h"

#include <map>
#include <mutex>

namespace ps2host::platform {

const SharedLibrary* SharedLibrary::OpenOnce(const char* name, std::string* error) {
  struct Opened {
    std::unique_ptr<SharedLibrary> library;
    std::string failure;
  };
  static std::mutex lock;
  static auto* const opened = new std::map<std::string, Opened>();  // kept to the very end
  // Held across Open too, so a second caller for the name waits instead of finding a half-filled
  // entry.
  const std::lock_guard<std::mutex> guard(lock);
  auto [at, fresh] = opened->try_emplace(name);
  if (fresh) {
    std::string reason;
    at->second.library = Open(name, &reason);
    if (!at->second.library) {
      at->second.failure = std::string(name) + " could not be loaded (" + reason + ")";
    }
  }
  // A failed name is not tried again.
  if (!at->second.library && error != nullptr) *error = at->second.failure;
  return at->second.library.get();
}

}  // namespace ps2host::platform
