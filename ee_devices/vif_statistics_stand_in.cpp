#include "ee_devices/vif_statistics.h"

namespace ps2host {

// Stand-in until the VIF units are modelled (their stand-in says so once): no VIF command is
// interpreted and no VU profile or native replacement runs, so there is nothing to report.
void VifStats(std::string*) {}
void VuProfileReport() {}
void VuNativeReport() {}
void VifNativeReport() {}

}  // namespace ps2host
