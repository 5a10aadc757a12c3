#include "gpu_bridge/texture_switches.h"

namespace ps2host {

TextureSwitches& TheTextureSwitches() {
  static TextureSwitches switches;
  return switches;
}

}  // namespace ps2host
