/*
 * Paints filled boxes and text for the host menu onto a MenuCanvas, using GDI colours and
 * DrawText-like format flags. GdiDrawText splits the text into lines, shortens them when asked,
 * places each by its measured width and passes it on with a clip box. GdiFillBox reduces plain and
 * rounded boxes to clipped row spans. A MenuFont without a face measures as zero and draws
 * nothing.
 */
#include "settings_ui/menu_painter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "canvas/utf8_code_points.h"

namespace ps2host {
namespace {

constexpr const char* kRegularFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBoldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Fills x0 up to but not including x1. The row is checked before the iterator is formed, and the
// pixel vector must hold width x height entries.
void FillSpan(MenuCanvas& canvas, int y, int x0, int x1, uint32_t pixel) {
  if (y < 0 || y >= canvas.height) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, canvas.width);
  if (x0 >= x1) return;
  const auto row = canvas.pixels.begin() + static_cast<std::ptrdiff_t>(y) * canvas.width;
  std::fill(row + x0, row + x1, pixel);
}

std::vector<int> CodePoints(const std::string& text) {
  std::vector<int> points;
  for (size_t at = 0; at < text.size();) points.push_back(ks2::NextCodePoint(text, &at));
  return points;
}

// Drops the text's last character, its UTF-8 continuation bytes with it.
void DropLastCharacter(std::string& text) {
  // Bytes of the form 10xxxxxx continue a character: for C3 A9 the loop removes A9 and the last
  // pop removes the lead byte C3.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
    text.pop_back();
  }
  if (!text.empty()) text.pop_back();
}

}  // namespace

// Swaps the outer bytes and drops the top one: 0x00112233 becomes 0x00332211.
uint32_t PixelOfGdiColour(uint32_t colour) {
  return (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

MenuFont MakeMenuFont(int pixelSize, int weight) {
  MenuFont font;
  font.face = LoadTrueTypeFont(weight >= 600 ? kBoldFont : kRegularFont);
  if (font.face != nullptr) font.scale = FontScaleForEm(*font.face, static_cast<float>(pixelSize));
  return font;
}

int MenuFontLineHeight(const MenuFont& font) {
  if (font.face == nullptr) return 0;
  return static_cast<int>(
      std::lround(FontAscent(*font.face, font.scale) + FontDescent(*font.face, font.scale)));
}

// Rounded up, so that a fraction of a pixel still counts against the width.
int MenuTextWidth(const MenuFont& font, const std::string& text) {
  if (font.face == nullptr) return 0;
  return static_cast<int>(std::ceil(TextAdvance(*font.face, font.scale, CodePoints(text))));
}

// If even the three dots are too wide, the loop ends with an empty text and the dots are returned
// alone, wider than the width.
std::string EndEllipsis(const MenuFont& font, const std::string& text, int width) {
  if (MenuTextWidth(font, text) <= width) return text;
  std::string cut = text;
  while (!cut.empty() && MenuTextWidth(font, cut + "...") > width) DropLastCharacter(cut);
  return cut + "...";
}

// Only the space character breaks a line, and a run of spaces acts as one. If "one two" fits but
// "one two three" does not, the lines are "one two" and "three".
std::vector<std::string> WordBreakLines(const MenuFont& font, const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    const size_t blank = text.find(' ', at);
    const size_t end = blank == std::string::npos ? text.size() : blank;
    const std::string word = text.substr(at, end - at);
    at = blank == std::string::npos ? text.size() : blank + 1;
    if (word.empty()) continue;
    const std::string joined = line.empty() ? word : line + " " + word;
    // The test for an empty line lets a word that is too wide start a line without an empty line
    // being pushed before it.
    if (!line.empty() && MenuTextWidth(font, joined) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = joined;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Centring wins when both flags are set. A line of 120 in a box of 100 starts 10 pixels left of
// the box, so the clip cuts both ends.
int AlignedLineLeft(int lineWidth, int x, int width, unsigned format) {
  if ((format & kTextCenter) != 0) return x + (width - lineWidth) / 2;
  if ((format & kTextRight) != 0) return x + width - lineWidth;
  return x;
}

int AlignedLineTop(int lineHeight, int y, int height, unsigned format) {
  if ((format & kTextSingleLine) != 0 && (format & kTextVCenter) != 0) {
    return y + (height - lineHeight) / 2;
  }
  return y;
}

void GdiFillBox(MenuCanvas& canvas, int left, int top, int width, int height, uint32_t colour,
                int radius) {
  if (width <= 0 || height <= 0) return;
  // The converted colour has a zero top byte; setting it makes the pixel opaque.
  const uint32_t pixel = PixelOfGdiColour(colour) | 0xFF000000u;
  if (radius <= 0) {
    for (int y = top; y < top + height; ++y) FillSpan(canvas, y, left, left + width, pixel);
    return;
  }
  // The corner ellipse never exceeds the box; each row keeps the pixels whose centres lie
  // inside the rounded outline.
  const double rx = std::min(radius, width) / 2.0;
  const double ry = std::min(radius, height) / 2.0;
  for (int y = top; y < top + height; ++y) {
    const double cy = y + 0.5;
    // dy is how far the row's centre reaches into a corner band; between the bands it stays 0 and
    // the row has its full width. In a 100-wide box at 0, 0 with rx and ry of 6, row 0 has dy 5.5
    // and an inset of about 3.6, so the span covers pixels 4 to 95.
    double dy = 0;
    if (cy < top + ry) dy = top + ry - cy;
    if (cy > top + height - ry) dy = cy - (top + height - ry);
    double inset = 0;
    if (dy > 0) {
      const double t = 1.0 - (dy * dy) / (ry * ry);
      if (t <= 0) continue;
      inset = rx - rx * std::sqrt(t);
    }
    const int x0 = static_cast<int>(std::ceil(left + inset - 0.5));
    const int x1 = static_cast<int>(std::floor(left + width - inset - 0.5)) + 1;
    FillSpan(canvas, y, x0, x1, pixel);
  }
}

void GdiDrawText(MenuCanvas& canvas, const MenuFont& font, uint32_t colour, const std::string& text,
                 int x, int y, int width, int height, unsigned format) {
  if (font.face == nullptr || text.empty() || width <= 0 || height <= 0) return;
  const uint32_t pixel = PixelOfGdiColour(colour);
  const PixelClip clip{x, y, x + width, y + height};
  const int lineHeight = MenuFontLineHeight(font);
  std::vector<std::string> lines;
  if ((format & kTextWordBreak) != 0 && (format & kTextSingleLine) == 0) {
    lines = WordBreakLines(font, text, width);
  } else {
    lines.push_back(text);
  }
  int top = AlignedLineTop(lineHeight, y, height, format);
  for (std::string line : lines) {
    // Applied after word breaking, so in broken text only a line made of one overlong word is
    // shortened.
    if ((format & kTextEndEllipsis) != 0) line = EndEllipsis(font, line, width);
    const int left = AlignedLineLeft(MenuTextWidth(font, line), x, width, format);
    DrawTextLine(canvas.pixels, canvas.width, canvas.height, *font.face, font.scale,
                 static_cast<float>(left), top, CodePoints(line), pixel, clip);
    top += lineHeight;
  }
}

}  // namespace ps2host
