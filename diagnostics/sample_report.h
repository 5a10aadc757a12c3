#pragma once

#include <string>

namespace ps2host {

// Stops the sampler and turns its samples into a report of top lines per section, or, with
// PS2HOST_SAMPLE_RAW set, writes the raw samples to that file and says so; empty when no sampler
// ran.
std::string SampleReport(int top);

}  // namespace ps2host
