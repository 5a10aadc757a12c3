#pragma once

#include <string>

namespace ps2host {

// Appends the VIF and VU statistics of the run; the host report prints them after
// "VIF1 commands:".
void VifStats(std::string* text);

// End-of-run lines of the VU profile and of the native VU and VIF replacements, on stdout;
// nothing when their knobs are off.
void VuProfileReport();
void VuNativeReport();
void VifNativeReport();

}  // namespace ps2host
