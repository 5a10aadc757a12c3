#pragma once

#include <cstdint>

#include "guest/context.h"

namespace ks2 {

// The game's 2D kick routines and the HUD sprite builders whose packets they send.
inline constexpr uint32_t kHudStFix = 0x1144A0;
inline constexpr uint32_t kHudSheetClamp = 0x1146D8;
inline constexpr uint32_t kGlyphStFix = 0x114800;
inline constexpr uint32_t kScaledSpriteStFix = 0x114A98;
inline constexpr uint32_t kHeaderText = 0x232B90;
inline constexpr uint32_t kHudKick = 0x10A980;
inline constexpr uint32_t kMenuKick = 0x232688;
inline constexpr uint32_t kMenuScissor = 0x232440;
inline constexpr uint32_t kSubmenuKick = 0x248778;

// The longest packet a kick rewrites, in quadwords; longer ones go out as built.
inline constexpr uint32_t kMaxKickQuadwords = 4096;

// Override handlers. The sprite builders fix texels whatever the aspect: texture coordinates one
// texel too far, 256 x 256 sheets sampled with wrap-around. The kicks re-lay the packet in place
// for the current placement while the game sends it, and put the game's own copy back after.
void HudStFixOverride(lifted::Context& context);
void HudSheetClampOverride(lifted::Context& context);
void GlyphStFixOverride(lifted::Context& context);
void ScaledSpriteStFixOverride(lifted::Context& context);
void HeaderTextOverride(lifted::Context& context);
void HudKickOverride(lifted::Context& context);
void MenuKickOverride(lifted::Context& context);
void MenuScissorOverride(lifted::Context& context);
void SubmenuKickOverride(lifted::Context& context);

// Above 0 while the exact-divisor sprite builder (the HUD kick then fixes CLAMP) or the menu's
// header text (the menu kick then fixes its UVs) runs.
int32_t StFixDepth();
int32_t HeaderTextDepth();

}  // namespace ks2
