#pragma once

#include <cstdint>

namespace ps2gpu {

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
};

// Where a picture of aspect (width / height) goes in a window of W x H pixels: centred, as large
// as fits, bars outside; an aspect of 0 or less fills the window. Width and height are at least 1.
PixelRect LetterboxPicture(int windowWidth, int windowHeight, float aspect);

struct OverlayPlacement {
  bool topRight = false;
  bool showCursor = false;
  // Back ends that cannot draw past the window move an overlay near its far edges back to 16.
  bool farEdgeCorrection = true;
};

struct PixelPoint {
  int x = 0;
  int y = 0;
};

// The overlay's top-left corner in a window of W x H pixels: 16 from a top corner, centred while
// the system cursor shows (a menu), and kept on screen.
PixelPoint PlaceOverlay(int windowWidth, int windowHeight, uint32_t overlayWidth,
                        uint32_t overlayHeight, const OverlayPlacement& placement);

}  // namespace ps2gpu
