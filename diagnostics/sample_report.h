#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ps2host {

// Stops the sampler and turns its samples into a report of top lines per section, or, with
// PS2HOST_SAMPLE_RAW set, writes the raw samples to that file and says so; empty when no sampler
// ran.
std::string SampleReport(int top);

// The samples a report is made of, parallel as the sampler keeps them (8 frames and 16 guest
// entries a sample).
struct SampleSet {
  const std::vector<uint64_t>& frames;
  const std::vector<uint64_t>& times;
  const std::vector<uint32_t>& guest;
  const std::vector<std::pair<uint64_t, uint64_t>>& spans;
};
// The report of a set: with rawPath the raw file instead; with filter (even empty) the whole
// stacks whose innermost name holds it.
std::string ReportSamples(const SampleSet& set, int top, const char* rawPath, const char* filter);

}  // namespace ps2host
