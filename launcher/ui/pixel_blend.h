#pragma once

#include <cstdint>

namespace ks2 {

// A colour word (red in the low byte, 0xAABBGGRR) as an opaque pixel word (0xFFRRGGBB, which lies
// in memory as blue, green, red, alpha: the display's picture order).
inline uint32_t ColourWordToPixel(uint32_t colour) {
  return 0xFF000000u | (colour & 0xFFu) << 16 | (colour & 0xFF00u) | (colour >> 16 & 0xFFu);
}

// Blends the colour word's red, green and blue into the pixel with the effective alpha a
// (0..255); the result is opaque. The destination's alpha byte is never read.
inline void BlendPixel(uint32_t* pixel, uint32_t colour, int a) {
  if (a <= 0) return;
  if (a >= 255) {
    *pixel = ColourWordToPixel(colour);
    return;
  }
  const uint32_t source = ColourWordToPixel(colour);
  const uint32_t destination = *pixel;
  const uint32_t keep = 255u - static_cast<uint32_t>(a);
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t s = source >> shift & 0xFFu;
    const uint32_t d = destination >> shift & 0xFFu;
    out |= ((s * static_cast<uint32_t>(a) + d * keep + 127u) / 255u) << shift;
  }
  *pixel = out;
}

}  // namespace ks2
