#include "ee_devices/vif_statistics.h"

namespace ps2host {

// Stand-ins until the VU profile and the native VU programs' check mode are built: neither has
// anything to report yet.
void VuProfileReport() {}

}  // namespace ps2host
