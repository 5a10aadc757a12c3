#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ps2host {

// Text drawn with stb_truetype into 32-bit pixel vectors (0x00RRGGBB, top row first): the font
// files the host's own pictures use, read once each, and the one glyph blend they share.

struct TrueTypeFont;

// The font at the path, read on first use and kept for the process; null when it cannot be read.
const TrueTypeFont* LoadTrueTypeFont(const std::string& path);

// The scale for an em square of the given pixel size (a font asked for by character height).
float FontScaleForEm(const TrueTypeFont& font, float emPixels);
// Ascent and descent (positive, below the baseline) in pixels at the scale.
float FontAscent(const TrueTypeFont& font, float scale);
float FontDescent(const TrueTypeFont& font, float scale);
// The pen advance of the code points, or of the text read one code point a byte.
float TextAdvance(const TrueTypeFont& font, float scale, const std::vector<int>& codePoints);
float TextAdvance(const TrueTypeFont& font, float scale, const std::string& text);

// Pixels [left, right) x [top, bottom) that drawing may touch.
struct PixelClip {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Per channel: colour over background by coverage 0..255 (grey antialiasing).
uint32_t BlendCoverage(uint32_t background, uint32_t colour, unsigned coverage);

// One line with its top at top and the pen starting at x, clipped; the text form reads one code
// point a byte.
void DrawTextLine(std::vector<uint32_t>& pixels, int width, int height, const TrueTypeFont& font,
                  float scale, float x, int top, const std::vector<int>& codePoints,
                  uint32_t colour, const PixelClip& clip);
void DrawTextLine(std::vector<uint32_t>& pixels, int width, int height, const TrueTypeFont& font,
                  float scale, float x, int top, const std::string& text, uint32_t colour,
                  const PixelClip& clip);

}  // namespace ps2host
