#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/launcher_text.h"

namespace ks2test {

// A colour word (red in the low byte) as the picture stores it (blue in the low byte).
inline uint32_t Pixel(uint32_t colour) {
  return (colour & 0xFF00FF00u) | (colour & 0xFFu) << 16 | (colour >> 16 & 0xFFu);
}

// The first and last column in the box holding the colour exactly, or {-1, -1}.
inline std::pair<int, int> InkColumns(const std::vector<uint32_t>& picture, int x0, int y0, int x1,
                                      int y1, uint32_t colour) {
  std::pair<int, int> span{-1, -1};
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (picture[y * 1280 + x] != Pixel(colour)) continue;
      if (span.first < 0 || x < span.first) span.first = x;
      span.second = std::max(span.second, x);
    }
  }
  return span;
}

// The columns a line of text fully inks when drawn alone at x on the baseline: a page that drew
// this very text there shows its colour in the same first and last column.
inline std::pair<int, int> TextColumns(int font, int size, float spacing, const std::string& text,
                                       float x, float baseline, uint32_t colour) {
  std::vector<uint32_t> pixels(1280 * 720, 0xFF000000u);
  ks2::Canvas canvas{1280, 720, &pixels};
  ks2::DrawText(canvas, font, size, spacing, text, x, baseline, colour, -1.0f);
  return InkColumns(pixels, 0, 0, 1280, 720, colour);
}

// The same for a line right-aligned to right.
inline std::pair<int, int> RightAlignedColumns(int font, int size, float spacing,
                                               const std::string& text, float right, float baseline,
                                               uint32_t colour) {
  return TextColumns(font, size, spacing, text, right - ks2::MeasureText(font, size, spacing, text),
                     baseline, colour);
}

}  // namespace ks2test
