/*
 * Holds the process's one set of sampler settings and a mutex-guarded list of time spans, which
 * callers append to and read back as a copy.
 */
#include "diagnostics/sampler_knobs.h"

#include <mutex>

namespace ps2host {
namespace {

std::mutex spanMutex;
std::vector<std::pair<uint64_t, uint64_t>> spans;

}  // namespace

SamplerKnobs& Sampler() {
  static SamplerKnobs knobs;
  return knobs;
}

void RecordGuestSample(uint64_t beginNs, uint64_t endNs) {
  std::lock_guard lock(spanMutex);
  spans.emplace_back(beginNs, endNs);
}

std::vector<std::pair<uint64_t, uint64_t>> GuestSampleSpans() {
  std::lock_guard lock(spanMutex);
  return spans;
}

}  // namespace ps2host
