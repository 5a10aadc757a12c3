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

struct WindowSize {
  int width = 0;
  int height = 0;
};

// The window size to open for the asked one on a screen whose usable area is the given size: the
// asked size when it fits (or the screen is unknown: a side of 0 or less), else the largest size
// of the same shape that fits (the exact ratio in whole pixels where one fits, else rounded down).
WindowSize FitWindowToScreen(WindowSize asked, WindowSize usable);

}  // namespace ps2gpu
