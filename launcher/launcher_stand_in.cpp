#include <cstdio>

#include "launcher/launcher.h"

namespace ks2 {

// The launcher is not built yet: it shows nothing and reports that the player left.
bool RunLauncher(LaunchRequest&) {
  static const bool said = [] {
    std::fprintf(stderr, "[launcher] stand-in: no launcher in this build; leaving\n");
    return true;
  }();
  (void)said;
  return false;
}

}  // namespace ks2
