#pragma once

#include <cstdint>

#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/word_pixel_table.h"
#include "gs/gs_model.h"

namespace ps2host {

// A sprite that copies depth texels one to one into a 16-bit view of a 32-bit colour target is
// done inside the GPU by the renderer's Shuffle. True when the sprite is dealt with (shuffled, or
// dropped because it covers nothing); false sends it down the normal road. Mode Instead only.
bool TargetShuffle(GpuBridge& bridge, const gs::Gs::DrawCall& call);

// The verdicts of the per-pixel test, kept for the run; started again once it holds more than
// 4096 of them.
TexelCoverageCache& ShuffleVerdicts();

// The 16-bit mask of the pixel bits FBMSK lets through.
uint32_t ShuffleWriteMask(uint32_t fbmsk);

}  // namespace ps2host
