#include <cstdio>

#include "updater/update_check.h"

namespace ps2host {

// The updater is not built yet: no release is looked for, so nothing is ever installed.
bool CheckForUpdate(const std::filesystem::path&, const UpdateGame&) {
  std::fprintf(stderr, "[update] stand-in: the updater is not built; no update check\n");
  return false;
}

}  // namespace ps2host
