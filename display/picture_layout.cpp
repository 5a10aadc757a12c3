#include "display/picture_layout.h"

#include <algorithm>

namespace ps2gpu {

PixelRect LetterboxPicture(int windowWidth, int windowHeight, float aspect) {
  PixelRect rect{0, 0, windowWidth, windowHeight};
  if (aspect > 0) {
    const double wide = static_cast<double>(windowHeight) * aspect;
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

PixelPoint PlaceOverlay(int windowWidth, int windowHeight, uint32_t overlayWidth,
                        uint32_t overlayHeight, const OverlayPlacement& placement) {
  const int64_t w = overlayWidth;
  const int64_t h = overlayHeight;
  int64_t x = 16;
  int64_t y = 16;
  if (placement.topRight && w + 32 < windowWidth) x = windowWidth - w - 16;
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
