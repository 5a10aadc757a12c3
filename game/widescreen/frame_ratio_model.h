#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ks2 {

// How much a 4:3 element must be narrowed (x) or flattened (y) so that it keeps its shape once the
// display stretches the picture. At most one factor is below 1; the other is exactly 1.
struct AspectScale {
  float x = 1.0f;
  float y = 1.0f;
  uint8_t active = 0;  // 1 when the picture is not 4:3
};

// The picture's width / height: the "aspect" setting, or the window's for "auto"; 4/3 without a
// window or when the window reports nothing.
float PictureAspect();
// The picture aspect over 4/3, with pictures wider than 5:1 counted as 5:1 and narrower than 0.5:1
// as 0.5:1.
float AspectFactor();
// The scale for the picture as it is now. Nothing caches it: every caller evaluates it afresh, so
// a change of the setting or the window counts from the next call. "EE" thread: each call also
// publishes the scale for PublishedAspectScale.
AspectScale AspectScaleNow();
// The scale the "EE" thread evaluated last (4:3 before the first evaluation). Any thread: the VIF1
// worker reads this instead of asking the window.
AspectScale PublishedAspectScale();
// The same model for a given picture aspect (tests, and the callers above).
AspectScale AspectScaleOf(float pictureAspect);
// True whenever the picture is not 4:3 (narrower pictures included).
bool PictureIsNot43(float pictureAspect);

// "hud_layout": false only for exactly "centered". "menu_layout": false only for exactly
// "centered".
bool HudLayoutCorners();
bool MenuLayoutExtended();

// The ASPECT RATIO row's values and labels, in row order; built before main.
const std::vector<std::string>& AspectValues();
const std::vector<std::string>& AspectLabels();

}  // namespace ks2
