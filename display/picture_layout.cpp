/*
 * Computes where pictures, overlays and the window itself go, in whole pixels. The functions keep
 * no state and do not depend on one another, so they can be called in any order. Sizes that cannot
 * be used get a defined answer instead of an error.
 */
#include "display/picture_layout.h"

#include <algorithm>
#include <numeric>

namespace ps2gpu {

PixelRect LetterboxPicture(int windowWidth, int windowHeight, float aspect) {
  PixelRect rect{0, 0, windowWidth, windowHeight};
  if (aspect > 0) {
    const double wide = static_cast<double>(windowHeight) * aspect;
    // The window is wider than the picture, so height bounds it: 4:3 in 1920x1080 gives 1440x1080
    // at x = 240.
    if (static_cast<double>(windowWidth) > wide) {
      rect.width = static_cast<int>(wide + 0.5);
      rect.height = windowHeight;
    } else {
      rect.width = windowWidth;
      rect.height = static_cast<int>(static_cast<double>(windowWidth) / aspect + 0.5);
    }
    rect.x = (windowWidth - rect.width) / 2;
    rect.y = (windowHeight - rect.height) / 2;
  }
  rect.width = std::max(rect.width, 1);
  rect.height = std::max(rect.height, 1);
  return rect;
}

WindowSize FitWindowToScreen(WindowSize asked, WindowSize usable) {
  if (asked.width <= 0 || asked.height <= 0 || usable.width <= 0 || usable.height <= 0 ||
      (asked.width <= usable.width && asked.height <= usable.height)) {
    return asked;
  }
  // Whole multiples of the reduced ratio keep the shape exact: 1920x1080 reduces to 16x9, and a
  // usable 1366x768 holds 85 steps, giving 1360x765.
  const int common = std::gcd(asked.width, asked.height);
  const int stepWidth = asked.width / common;
  const int stepHeight = asked.height / common;
  const int steps = std::min(usable.width / stepWidth, usable.height / stepHeight);
  if (steps >= 1) return {stepWidth * steps, stepHeight * steps};
  // Whole-number arithmetic: the bounding side is exact, the other rounded down.
  const int64_t w = asked.width, h = asked.height;
  // Cross-multiplying in 64 bits finds the tighter side without division. For 1001x1000 on 800x600
  // the height bounds, giving 600x600.
  if (int64_t{usable.width} * h <= int64_t{usable.height} * w) {
    return {usable.width, std::max(1, static_cast<int>(h * usable.width / w))};
  }
  return {std::max(1, static_cast<int>(w * usable.height / h)), usable.height};
}

PixelPoint PlaceOverlay(int windowWidth, int windowHeight, uint32_t overlayWidth,
                        uint32_t overlayHeight, const OverlayPlacement& placement) {
  // Signed 64-bit copies keep the sums and differences below from wrapping for huge overlays.
  const int64_t w = overlayWidth;
  const int64_t h = overlayHeight;
  int64_t x = 16;
  int64_t y = 16;
  if (placement.topRight && w + 32 < windowWidth) x = windowWidth - w - 16;
  // Centring overrides the corner chosen above, but only for an overlay smaller than the window
  // both ways.
  if (placement.showCursor && w < windowWidth && h < windowHeight) {
    x = (windowWidth - w) / 2;
    y = (windowHeight - h) / 2;
  }
  if (placement.farEdgeCorrection) {
    if (!(x + 16 < windowWidth)) x = 16;
    if (!(y + 16 < windowHeight)) y = 16;
  }
  return {static_cast<int>(x), static_cast<int>(y)};
}

}  // namespace ps2gpu
