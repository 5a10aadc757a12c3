#pragma once

#include <string>

namespace ps2host {

class VifStream;

// The VIF and VU statistics of a stream: its command counts and its VU's run counters. Starts with
// a space when the stream saw any command; the host report prints it after "VIF1 commands:".
std::string VifStats(const VifStream& stream);

// End-of-run lines of the VU profile and of the native VU and VIF replacements, on stderr;
// nothing when their knobs are off.
void VuProfileReport();
void VuNativeReport();
void VifNativeReport();

}  // namespace ps2host
