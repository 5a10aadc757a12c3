#pragma once

#include <atomic>
#include <cstdint>

namespace ps2host {

// Pictures dropped or shown late by the display's paced presents; only ever incremented. The
// high-frame-rate pacing reads it to ramp and cap its rate.
extern std::atomic<uint64_t> LatePresentCount;

}  // namespace ps2host
