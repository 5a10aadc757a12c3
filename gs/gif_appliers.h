#pragma once

#include <cstdint>

#include "gs/gs_model.h"

namespace ps2host {

// How GIF data reaches the model, the same on the GS thread and on the direct path. Single
// quadwords and words are recorded as 4- and 1-word 'W' records first, so that a replay or a
// recording sees the path without holes.
//
// One quadword (words 0-1 low, 2-3 high).
void ApplyGifQuadword(gs::Gs& gs, int path, const uint32_t* words);
// One word into the path's partial quadword; the fourth sends the quadword on.
void ApplyGifWord(gs::Gs& gs, int path, uint32_t word);
// A run, inside the PATH1 bracket when a native draw armed it: the packet's registers are
// written and its primitives not drawn again.
void ApplyGifRun(gs::Gs& gs, int path, const uint32_t* words, uint32_t count,
                 uint32_t sourceAddress);

}  // namespace ps2host
