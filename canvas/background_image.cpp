/*
 * Paints a picture in two stages and keeps the last one made. Each pixel is first computed on its
 * own from its position, as a colour ramp darkened by scanlines and a vignette. A Canvas laid over
 * the same buffer then draws the rays and a one-pixel frame on top, so the buffer must be sized
 * and filled before the drawing starts. A call with the size of the kept picture returns it
 * without any work.
 */
#include "canvas/background_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "canvas/canvas.h"

namespace ks2 {

namespace {

// Colour words for Canvas, with alpha in the top byte and red in the lowest: the rays have alpha
// 0x30, 48 of 255. BackgroundPixel instead builds finished pixel words, with red at bit 16.
constexpr uint32_t kRayColour = 0x30D86F1D;
constexpr uint32_t kFrameColour = 0xFF3A2410;

// The rays' far ends in launcher-frame pixels, all from (860, 330).
constexpr float kRayEnds[6][2] = {{3675, 1630},  {860, 2930},  {-1955, 1630},
                                  {-1955, -970}, {860, -2270}, {3675, -970}};

uint32_t BackgroundPixel(int column, int row, float w, float h) {
  const float c = static_cast<float>(column);
  const float r = static_cast<float>(row);
  const float scanline = row % 3 == 0 ? 0.86f : 1.0f;
  const float rx = (c - 0.7f * w) / (0.72f * w);
  const float ry = (r - 0.4f * h) / (0.72f * h);
  const float m = std::min(1.0f, std::sqrt(rx * rx + ry * ry));
  float red, green, blue;
  // The two ramps meet at m = 0.55, where both give (5, 13, 28), so no ring shows. The centre is
  // (11, 33, 66) and the far end (3, 7, 15).
  if (m < 0.55f) {
    const float s = m / 0.55f;
    red = 11.0f - 6.0f * s;
    green = 33.0f - 20.0f * s;
    blue = 66.0f - 38.0f * s;
  } else {
    const float s = (m - 0.55f) / 0.45f;
    red = 5.0f - 2.0f * s;
    green = 13.0f - 6.0f * s;
    blue = 28.0f - 13.0f * s;
  }
  const float vx = (c - 0.5f * w) / (0.55f * w);
  const float vy = (r - 0.5f * h) / (0.55f * h);
  const float l = std::sqrt(vx * vx + vy * vy);
  // Full brightness up to l = 0.72, then a linear fall to 0.58 at l = 1.37 and beyond.
  const float vignette = l <= 0.72f ? 1.0f : 1.0f - 0.42f * std::min((l - 0.72f) / 0.65f, 1.0f);
  const float factor = vignette * scanline;
  const auto channel = [factor](float v) {
    return static_cast<uint32_t>(std::clamp(v * factor, 0.0f, 255.0f));
  };
  return 0xFF000000u | channel(red) << 16 | channel(green) << 8 | channel(blue);
}

}  // namespace

const std::vector<uint32_t>& BackgroundImage(int width, int height) {
  static std::vector<uint32_t> picture;
  static int madeWidth = -1;
  static int madeHeight = -1;
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Multiplied as size_t, since the product of two ints could overflow.
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (width == madeWidth && height == madeHeight && picture.size() == count) return picture;
  madeWidth = width;
  madeHeight = height;
  picture.assign(count, 0);
  if (count == 0) return picture;
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  for (int r = 0; r < height; ++r) {
    uint32_t* row = picture.data() + static_cast<size_t>(r) * width;
    for (int c = 0; c < width; ++c) row[c] = BackgroundPixel(c, r, w, h);
  }
  Canvas canvas{width, height, &picture};
  // Ray positions are given for a 1280x720 picture: at 1920x1080 the origin (860, 330) becomes
  // (1290, 495). The ends lie far outside and DrawLine clips them.
  const float sx = w / 1280.0f;
  const float sy = h / 720.0f;
  for (const auto& end : kRayEnds) {
    canvas.DrawLine(860.0f * sx, 330.0f * sy, end[0] * sx, end[1] * sy, kRayColour, 1.0f);
  }
  // The sides leave out the corner rows, which the top and bottom lines already cover.
  const int sideHeight = std::max(height - 2, 0);
  canvas.FillRect(0, 0, width, 1, kFrameColour);
  canvas.FillRect(0, height - 1, width, 1, kFrameColour);
  canvas.FillRect(0, 1, 1, sideHeight, kFrameColour);
  canvas.FillRect(width - 1, 1, 1, sideHeight, kFrameColour);
  return picture;
}

}  // namespace ks2
