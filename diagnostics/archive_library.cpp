#include "diagnostics/archive_library.h"

#include "platform/shared_library.h"

namespace ps2host {

const ArchiveCalls* ArchiveLibrary(std::string* error) {
  static std::string failure;
  static const ArchiveCalls* const calls = []() -> const ArchiveCalls* {
    const platform::SharedLibrary* library =
        platform::SharedLibrary::OpenOnce(kArchiveLibrary, &failure);
    if (library == nullptr) return nullptr;
    auto* bound = new ArchiveCalls();  // kept to the end of the run, as the library is
#define KS2_ARCHIVE_BIND(name)                        \
  if (!library->Bind(bound->name, #name, &failure)) { \
    delete bound;                                     \
    return nullptr;                                   \
  }
    KS2_ARCHIVE_FUNCTIONS(KS2_ARCHIVE_BIND)
#undef KS2_ARCHIVE_BIND
    return bound;
  }();
  if (calls == nullptr && error != nullptr) *error = failure;
  return calls;
}

}  // namespace ps2host
