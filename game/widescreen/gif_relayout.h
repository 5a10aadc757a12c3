#pragma once

#include <cstdint>

#include "game/widescreen/frame_ratio_model.h"
#include "game/widescreen/hud_placement.h"

namespace ks2 {

// Rewrites a GIF packet in place for the placement: vertices compressed towards the element's
// anchor and scissors with them (when place is set and the scale is active), and the HUD sheets'
// CLAMP and the header text's UV fixes when asked. count is in 32-bit words (whole quadwords);
// a tag whose data runs past it ends the walk.
//
// Packets may be walked on the VIF1 worker (DIRECT packets, whose placements set menuRules): with
// menuRules the walk resolves no element anchor and reports no element to the editor, so it
// touches nothing that only the "EE" thread may write.
void RewriteGifPacket(uint32_t* words, uint32_t count, const AspectScale& scale,
                      const HudPlacement& placement, bool place, bool clampFix, bool uvFix);

// A SCISSOR register value narrowed (or flattened) for the anchor.
uint64_t RescaleScissor(uint64_t value, const AspectScale& scale, uint32_t anchor);

}  // namespace ks2
