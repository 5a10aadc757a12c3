/*
 * Sizes the game's pointer image for use as an OS cursor. GameCursorHeight derives a height from
 * the drawn picture, which can serve as ScaleCursorImage's targetHeight; the width then follows
 * from the image's shape. Colours are not premultiplied by alpha, neither in the input nor in the
 * result.
 */
#include "display/game_cursor.h"

#include <algorithm>
#include <cmath>

namespace ps2gpu {

uint32_t GameCursorHeight(int pictureHeight) {
  // A 1080-line picture gives 49.09, so 49; 448 lines give 20.36, so 20, the lower limit.
  const int height = static_cast<int>(static_cast<double>(pictureHeight) / 22.0 + 0.5);
  return static_cast<uint32_t>(std::clamp(height, 20, 128));
}

CursorPixels ScaleCursorImage(const uint8_t* rgba, uint32_t width, uint32_t height,
                              uint32_t targetHeight) {
  CursorPixels out;
  if (rgba == nullptr || width == 0 || height == 0 || targetHeight == 0) return out;
  const uint32_t c = targetHeight;
  const uint32_t w =
      std::max<uint32_t>(1, static_cast<uint32_t>(static_cast<double>(width) * c / height + 0.5));
  // Samples per axis are the reduction rounded up: 128 rows to 49 give 3, so 9 samples a pixel;
  // enlarging gives 1.
  const uint32_t s = std::clamp<uint32_t>((height + c - 1) / c, 1, 8);
  out.width = w;
  out.height = c;
  out.rgba.assign(static_cast<size_t>(w) * c * 4, 0);
  const double sampleWeight = 1.0 / (static_cast<double>(s) * s);
  auto texel = [&](int x, int y) {
    x = std::clamp(x, 0, static_cast<int>(width) - 1);
    y = std::clamp(y, 0, static_cast<int>(height) - 1);
    return rgba + (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4;
  };
  for (uint32_t y = 0; y < c; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      double colour[3] = {0, 0, 0};
      double alpha = 0;
      for (uint32_t j = 0; j < s; ++j) {
        for (uint32_t i = 0; i < s; ++i) {
          // The half offsets line up pixel centres, so an unscaled image hits its texels exactly.
          // Near the left edge u can be negative: floor keeps fu between 0 and 1, and texel()
          // clamps the index.
          const double u = (x + (i + 0.5) / s) * width / w - 0.5;
          const double v = (y + (j + 0.5) / s) * height / c - 0.5;
          const double u0 = std::floor(u);
          const double v0 = std::floor(v);
          const double fu = u - u0;
          const double fv = v - v0;
          const int x0 = static_cast<int>(u0);
          const int y0 = static_cast<int>(v0);
          const struct {
            int dx, dy;
            double weight;
          } taps[4] = {{0, 0, (1 - fu) * (1 - fv)},
                       {1, 0, fu * (1 - fv)},
                       {0, 1, (1 - fu) * fv},
                       {1, 1, fu * fv}};
          for (const auto& tap : taps) {
            const uint8_t* p = texel(x0 + tap.dx, y0 + tap.dy);
            const double a = p[3] / 255.0 * tap.weight * sampleWeight;
            for (int k = 0; k < 3; ++k) colour[k] += p[k] * a;
            alpha += a;
          }
        }
      }
      uint8_t* o = &out.rgba[(static_cast<size_t>(y) * w + x) * 4];
      for (int k = 0; k < 3; ++k) {
        // Dividing by alpha undoes the weighting: half opaque red and half transparent black stay
        // red 255, with alpha 128. A fully transparent pixel would divide by zero, so it becomes
        // black.
        o[k] = alpha > 0 ? static_cast<uint8_t>(std::min(255.0, colour[k] / alpha + 0.5)) : 0;
      }
      o[3] = static_cast<uint8_t>(std::min(255.0, alpha * 255.0 + 0.5));
    }
  }
  return out;
}

}  // namespace ps2gpu
