#include "ee_devices/vu_native.h"

namespace ps2host {

// The registry of host-native microprograms is empty in this system until its check mode and
// report are built: no program has a replacement.
bool VuNativeRun(Vu&, bool, uint32_t, uint64_t, uint64_t*, uint64_t, int32_t*, uint64_t*) {
  return false;
}

}  // namespace ps2host
