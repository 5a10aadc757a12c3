#pragma once

#include <cstdint>

#include "guest/context.h"

namespace ks2 {

// The 2D screens, reticles and message boxes drawn outside the HUD slots: each routine runs in a
// placement of its own (its row of the screen table), put back on every exit.
inline constexpr uint32_t kRadarBlips = 0x11EA18;
inline constexpr uint32_t kTargetReticles = 0x159080;
inline constexpr uint32_t kSecondaryReticles = 0x1595D0;
inline constexpr uint32_t kReticleSprites = 0x159C30;
inline constexpr uint32_t kMessageText = 0x198D80;
inline constexpr uint32_t kMessageFrame = 0x199098;
inline constexpr uint32_t kPauseDraw = 0x1036E0;
inline constexpr uint32_t kTitleScreen = 0x107410;
inline constexpr uint32_t kTitleMenu = 0x106B40;
inline constexpr uint32_t kSplashScreen = 0x19EDE0;

inline constexpr uint32_t kVsSplitHud = 0x115250;
inline constexpr uint32_t kVsSharedHud = 0x1153F0;
inline constexpr uint32_t kReplayHud = 0x115460;
inline constexpr uint32_t kReticlePivot = 0x123CC8;
inline constexpr uint32_t kMovieRoutine = 0x269500;

// The placing handler of the screen table's row at Address (instantiated for the ten rows).
template <uint32_t Address>
void ScreenPlacementOverride(lifted::Context& context);

// Raises the VS nesting depth around the split-screen HUD; the shared and replay HUDs run as
// they are.
void VsSplitHudOverride(lifted::Context& context);
void VsSharedHudOverride(lifted::Context& context);
void ReplayHudOverride(lifted::Context& context);

// Runs the projection of a reticle's 3D point and, inside projected-sprite placement, keeps the
// screen position it stored at a1 as the placement's pivot when it lies on the field.
void ReticlePivotOverride(lifted::Context& context);

// Shows a movie as a 4:3 picture with pillarboxes (a run-only "aspect") and puts the chosen aspect
// back afterwards unless the user picked another meanwhile; no movie picture stays on screen.
void MoviePillarboxOverride(lifted::Context& context);

}  // namespace ks2
