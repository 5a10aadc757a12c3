#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace ps2host {

// The sampler's settings, from the host run's options.
struct SamplerKnobs {
  std::atomic<bool> active{false};  // samples are taken only while set
  std::atomic<int64_t> startFrame{0};
  bool sampleGsThread = false;
  bool sampleVif1Worker = false;
  bool sampleRendererThread = false;
};

SamplerKnobs& Sampler();

// Appends a span (host monotonic ns) that the sampler should look at, e.g. a late blank. Any
// thread.
void RecordGuestSample(uint64_t beginNs, uint64_t endNs);

// A copy of the spans so far.
std::vector<std::pair<uint64_t, uint64_t>> GuestSampleSpans();

}  // namespace ps2host
