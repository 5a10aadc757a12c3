#pragma once

#include <cstdint>
#include <vector>

#include "canvas/canvas.h"

namespace ks2test {

// A canvas with its own pixels, all one value to start with.
struct Surface {
  Surface(int w, int h, uint32_t fill = 0xFF000000) : pixels(static_cast<size_t>(w) * h, fill) {
    canvas = ks2::Canvas{w, h, &pixels};
  }
  uint32_t At(int c, int r) const { return pixels[static_cast<size_t>(r) * canvas.width + c]; }

  std::vector<uint32_t> pixels;
  ks2::Canvas canvas;
};

// Opaque grey of one level in every channel, as a pixel word.
inline uint32_t Grey(uint32_t level) { return 0xFF000000u | level << 16 | level << 8 | level; }

}  // namespace ks2test
