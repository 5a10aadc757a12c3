#pragma once

#include <cstdint>
#include <vector>

namespace ps2gpu {

// The OS cursor's height for a drawn picture of that height: about 1/22 of it, 20 to 128.
uint32_t GameCursorHeight(int pictureHeight);

struct CursorPixels {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Scales the game's RGBA pointer image to targetHeight, averaging up to 8 x 8 bilinear samples
// per pixel with colours weighted by their alpha, so transparent texels do not darken the edges.
// The image must hold width x height pixels.
CursorPixels ScaleCursorImage(const uint8_t* rgba, uint32_t width, uint32_t height,
                              uint32_t targetHeight);

}  // namespace ps2gpu
