#pragma once

#include <string>

namespace ps2host {

// Samples the calling thread's guest call stack while the sampler is active.
void StartSampler();

// The sampler's report with that many top entries; empty when nothing was sampled.
void SampleReport(std::string* text, int entries);

}  // namespace ps2host
