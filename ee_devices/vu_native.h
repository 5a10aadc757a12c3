#pragma once

#include <cstdint>

namespace ps2host {

class Vu;

// Runs a host-native replacement of the program at pc when one is registered for its code;
// false (nothing run) otherwise. The cache index and generation remember the last lookup.
bool VuNativeRun(Vu& unit, bool vu1, uint32_t pc, uint64_t limit, uint64_t* pairs,
                 uint64_t generation, int32_t* cacheIndex, uint64_t* cacheGeneration);

}  // namespace ps2host
