#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/truetype_text.h"

namespace ps2host {

// The host menu's small painter: the few GDI drawing calls it was first written against, over a
// plain W x H vector of 32-bit pixels (0x00RRGGBB in memory as blue, green, red, alpha).
struct MenuCanvas {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// Colours as GDI colour values, 0x00BBGGRR; the pixel form is 0x00RRGGBB.
uint32_t PixelOfGdiColour(uint32_t colour);

// A font asked for by character height: Segoe UI's place taken by DejaVu Sans (weight 400) and
// DejaVu Sans Bold (600 and above). A missing font file draws no text.
struct MenuFont {
  const TrueTypeFont* face = nullptr;
  float scale = 0;
};
MenuFont MakeMenuFont(int pixelSize, int weight);
// Ascent plus descent, rounded: the height of a line.
int MenuFontLineHeight(const MenuFont& font);
int MenuTextWidth(const MenuFont& font, const std::string& text);

// The DrawText formats the menu uses; any may be combined.
enum MenuTextFormat : unsigned {
  kTextSingleLine = 1u << 0,
  kTextVCenter = 1u << 1,
  kTextCenter = 1u << 2,
  kTextRight = 1u << 3,
  kTextEndEllipsis = 1u << 4,
  kTextWordBreak = 1u << 5,
};

// The text cut at its end with "..." so that it fits the width; unchanged when it fits.
std::string EndEllipsis(const MenuFont& font, const std::string& text, int width);
// The text broken at blanks into lines that fit the width; a word wider than the width stands
// alone on its line.
std::vector<std::string> WordBreakLines(const MenuFont& font, const std::string& text, int width);
// Where a line of the given width starts in [x, x + width): left, centred or right.
int AlignedLineLeft(int lineWidth, int x, int width, unsigned format);
// The top of a single line in [y, y + height): centred with kTextVCenter on a single line.
int AlignedLineTop(int lineHeight, int y, int height, unsigned format);

// FillRect with radius <= 0; else a RoundRect with corner ellipses of that diameter and no pen,
// covering the same width x height box. Clipped to the canvas.
void GdiFillBox(MenuCanvas& canvas, int left, int top, int width, int height, uint32_t colour,
                int radius);
// DrawText into the box (x, y, width, height), clipped to it; the text is read as UTF-8.
void GdiDrawText(MenuCanvas& canvas, const MenuFont& font, uint32_t colour, const std::string& text,
                 int x, int y, int width, int height, unsigned format);

}  // namespace ps2host
