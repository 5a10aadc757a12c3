#pragma once

#include <atomic>
#include <cstdint>

namespace ps2host {

// Pictures a full paced queue dropped or that came late (more than 1.5 picture periods after the
// previous one); only ever incremented. The high-frame-rate pacing reads it to ramp and cap its
// rate.
extern std::atomic<uint64_t> LatePresentCount;

}  // namespace ps2host
