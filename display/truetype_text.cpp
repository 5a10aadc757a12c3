/*
 * Loads TrueType fonts through stb_truetype, measures lines of text and blends them into a buffer
 * of 32-bit pixels. A caller gets a font from LoadTrueTypeFont and a scale from FontScaleForEm,
 * then passes both to the measuring and drawing functions; measured and drawn widths agree only
 * for the same scale. The string overloads turn bytes into code points and hand over to the code
 * point overloads. The font cache is the only shared state and is guarded by a mutex.
 */
#include "display/truetype_text.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

namespace ps2host {

struct TrueTypeFont {
  // The font info points into these bytes, so they must not be changed or reallocated once it is
  // initialised.
  std::vector<unsigned char> bytes;
  stbtt_fontinfo info{};
};

const TrueTypeFont* LoadTrueTypeFont(const std::string& path) {
  // Fonts are never unloaded: pictures made on any thread may hold on to them.
  static std::mutex lock;
  // The map is never deleted, so its fonts stay usable even while static objects are destroyed at
  // exit.
  static std::map<std::string, std::unique_ptr<TrueTypeFont>>* fonts =
      new std::map<std::string, std::unique_ptr<TrueTypeFont>>;
  std::lock_guard<std::mutex> guard(lock);
  auto found = fonts->find(path);
  if (found != fonts->end()) return found->second.get();
  auto font = std::make_unique<TrueTypeFont>();
  std::ifstream in(path, std::ios::binary);
  font->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A missing, empty or unusable file is cached as null, so later calls for that path return null
  // without reading it again.
  if (font->bytes.empty() || stbtt_InitFont(&font->info, font->bytes.data(), 0) == 0) {
    font.reset();
  }
  const TrueTypeFont* loaded = font.get();
  (*fonts)[path] = std::move(font);
  return loaded;
}

float FontScaleForEm(const TrueTypeFont& font, float emPixels) {
  return stbtt_ScaleForMappingEmToPixels(&font.info, emPixels);
}

float FontAscent(const TrueTypeFont& font, float scale) {
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&font.info, &ascent, &descent, &gap);
  return static_cast<float>(ascent) * scale;
}

float FontDescent(const TrueTypeFont& font, float scale) {
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&font.info, &ascent, &descent, &gap);
  // The library gives the descent as negative below the baseline; negated, -200 at scale 0.01
  // becomes 2 pixels.
  return static_cast<float>(-descent) * scale;
}

namespace {

// Each byte becomes one code point from 0 to 255, without UTF-8 decoding. Going through unsigned
// char keeps 0xE9 at 233 where a signed char would give a negative number.
std::vector<int> ByteCodePoints(const std::string& text) {
  return std::vector<int>(reinterpret_cast<const unsigned char*>(text.data()),
                          reinterpret_cast<const unsigned char*>(text.data()) + text.size());
}

}  // namespace

float TextAdvance(const TrueTypeFont& font, float scale, const std::string& text) {
  return TextAdvance(font, scale, ByteCodePoints(text));
}

void DrawTextLine(std::vector<uint32_t>& pixels, int width, int height, const TrueTypeFont& font,
                  float scale, float x, int top, const std::string& text, uint32_t colour,
                  const PixelClip& clip) {
  DrawTextLine(pixels, width, height, font, scale, x, top, ByteCodePoints(text), colour, clip);
}

// Adds up the same advances as DrawTextLine, without kerning, so the sum is how far its pen moves.
float TextAdvance(const TrueTypeFont& font, float scale, const std::vector<int>& codePoints) {
  float width = 0;
  for (const int c : codePoints) {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&font.info, c, &advance, &bearing);
    width += static_cast<float>(advance) * scale;
  }
  return width;
}

uint32_t BlendCoverage(uint32_t background, uint32_t colour, unsigned coverage) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const unsigned b = (background >> shift) & 0xFF;
    const unsigned c = (colour >> shift) & 0xFF;
    // Adding 127 rounds to the nearest value: 200 over 100 at coverage 128 gives 38427 / 255 =
    // 150. Coverage 0 keeps the background and 255 gives the colour exactly.
    out |= ((c * coverage + b * (255 - coverage) + 127) / 255) << shift;
  }
  return out | (background & 0xFF000000u);
}

void DrawTextLine(std::vector<uint32_t>& pixels, int width, int height, const TrueTypeFont& font,
                  float scale, float x, int top, const std::vector<int>& codePoints,
                  uint32_t colour, const PixelClip& clip) {
  // Limiting the clip to the picture keeps every write below inside the buffer, which must hold
  // width x height pixels.
  const int clipLeft = std::max(clip.left, 0);
  const int clipTop = std::max(clip.top, 0);
  const int clipRight = std::min(clip.right, width);
  const int clipBottom = std::min(clip.bottom, height);
  if (clipLeft >= clipRight || clipTop >= clipBottom) return;
  const float baseline = static_cast<float>(top) + FontAscent(font, scale);
  float pen = x;
  std::vector<unsigned char> glyph;
  for (const int c : codePoints) {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&font.info, c, &advance, &bearing);
    // The fraction goes into the glyph's rendering and the whole part into its position: pen 10.3
    // draws with shift 0.3 from column 10. Floor keeps the shift non-negative left of zero too,
    // where -0.25 gives column -1 and shift 0.75.
    const float shift = pen - std::floor(pen);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointBitmapBoxSubpixel(&font.info, c, scale, scale, shift, 0, &x0, &y0, &x1, &y1);
    const int glyphWidth = x1 - x0;
    const int glyphHeight = y1 - y0;
    // A glyph without a bitmap, such as a space, draws nothing but still advances the pen.
    if (glyphWidth > 0 && glyphHeight > 0) {
      glyph.assign(static_cast<size_t>(glyphWidth) * glyphHeight, 0);
      stbtt_MakeCodepointBitmapSubpixel(&font.info, glyph.data(), glyphWidth, glyphHeight,
                                        glyphWidth, scale, scale, shift, 0, c);
      const int left = static_cast<int>(std::floor(pen)) + x0;
      const int row0 = static_cast<int>(std::lround(baseline)) + y0;
      for (int gy = 0; gy < glyphHeight; ++gy) {
        const int y = row0 + gy;
        if (y < clipTop || y >= clipBottom) continue;
        for (int gx = 0; gx < glyphWidth; ++gx) {
          const int px = left + gx;
          const unsigned coverage = glyph[static_cast<size_t>(gy) * glyphWidth + gx];
          if (px < clipLeft || px >= clipRight || coverage == 0) continue;
          uint32_t& pixel = pixels[static_cast<size_t>(y) * width + px];
          pixel = BlendCoverage(pixel, colour, coverage);
        }
      }
    }
    pen += static_cast<float>(advance) * scale;
  }
}

}  // namespace ps2host
