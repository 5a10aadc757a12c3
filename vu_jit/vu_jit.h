#pragma once

#include <cstdint>

#include "guest/vu_translation.h"

namespace ps2host {

class Vu;

class VuJit {
 public:
  // Runs compiled code for the block's pc while it covers the run and the unit allows
  // translations and JIT code; advances the block exactly as translated code does.
  static void Run(Vu& unit, VuRunBlock& block, uint64_t limit);
};

}  // namespace ps2host
