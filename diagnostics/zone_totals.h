#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "diagnostics/zone_profiler.h"

namespace ps2host {

// The cycles arrays of the threads whose zone counters exist, in order of creation.
std::vector<uint64_t*>& LiveZoneCounters();

// What the threads that have ended had counted, per zone.
uint64_t* EndedZoneTotals();

// Guards the list and the totals (not the per-thread counters).
std::mutex& ZoneRegistryMutex();

// The run's count for the zone so far: the ended threads' total plus every live thread's entry,
// summed in a local under the registry mutex.
uint64_t ZoneTotal(int zone);

}  // namespace ps2host
