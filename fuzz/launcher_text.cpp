// Texts from outside (settings values, release notes, disc paths, error texts) through every
// launcher text operation on a small canvas, at sizes 1 to 200 and at hostile positions. The first
// eight bytes pick the font, the size and the positions; the rest is the text.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "canvas/canvas.h"
#include "canvas/glyph_cache.h"
#include "canvas/launcher_text.h"
#include "canvas/utf8_code_points.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 32;
constexpr size_t kHeader = 8;
constexpr size_t kLongestText = 256;

float Pick(uint8_t byte) {
  static const float kValues[] = {0.0f,
                                  10.5f,
                                  -0.5f,
                                  31.5f,
                                  63.5f,
                                  -20.0f,
                                  1e30f,
                                  -1e30f,
                                  3e9f,
                                  -3e9f,
                                  std::numeric_limits<float>::max(),
                                  -std::numeric_limits<float>::max(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  1e-40f};
  return kValues[byte % (sizeof(kValues) / sizeof(kValues[0]))];
}

// Keeps the UTF-8 shape of the bytes (lead, continuation, stray) but folds them onto a few
// hundred code points: the glyph cache keeps every glyph it has made, and a fuzzer walking all of
// the plane at 89 sizes would only measure memory.
std::string FoldText(const uint8_t* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (b >= 0x80 && b <= 0xBF)
      b = 0x80 | (b & 0x07);
    else if (b >= 0xC0 && b <= 0xDF)
      b = 0xC0 | (b & 0x03);
    else if (b >= 0xE0 && b <= 0xEF)
      b = 0xE0 | (b & 0x02);
    text += static_cast<char>(b);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader || size > kHeader + kLongestText) return 0;
  const int font = data[0] % 5 == 4 ? -1 : data[0] % 5;  // one index that does not exist
  const int textSize = 1 + data[1] % 200;
  const float x = Pick(data[2]);
  const float y = Pick(data[3]);
  const float spacing = data[4] & 0x80 ? Pick(data[4]) : static_cast<float>(data[4] % 8) * 0.4f;
  const float maxWidth = data[5] & 0x80 ? Pick(data[5]) : static_cast<float>(data[5]);
  const float boxHeight = Pick(data[6]);
  const float lineHeight = data[7] & 0x80 ? Pick(data[7]) : static_cast<float>(data[7] % 40);
  const std::string text = FoldText(data + kHeader, size - kHeader);

  std::vector<uint32_t> pixels(kWidth * kHeight, 0xFF000000u);
  ks2::Canvas canvas{kWidth, kHeight, &pixels};
  float ascent = 0, descent = 0;
  ks2::FontMetrics(font, textSize, &ascent, &descent);
  if (!(ascent >= 0 && descent <= 0)) __builtin_trap();
  ks2::MeasureText(font, textSize, spacing, text);
  const std::string cut = ks2::EllipsizeText(font, textSize, spacing, text, maxWidth);
  if (cut != text && (cut.size() < 3 || cut.compare(cut.size() - 3, 3, "...") != 0 ||
                      text.compare(0, cut.size() - 3, cut, 0, cut.size() - 3) != 0)) {
    __builtin_trap();
  }
  ks2::DrawText(canvas, font, textSize, spacing, text, x, y, 0xC0FFFFFF, maxWidth);
  ks2::DrawText(canvas, font, textSize, spacing, text, x, y, 0xFF00FF00, -1);
  ks2::DrawCenteredText(canvas, font, textSize, spacing, text, x, y, maxWidth, boxHeight,
                        0x80FF8040);
  const float below = ks2::DrawParagraph(canvas, font, textSize, lineHeight, text, x, y, maxWidth,
                                         boxHeight, 0xFF4080FF);
  (void)below;
  for (size_t position = 0; position < text.size();) {
    const int codePoint = ks2::NextCodePoint(text, &position);
    const ks2::Glyph& glyph = ks2::GlyphCache::Instance().Get(font, textSize, codePoint);
    if (glyph.bitmap.size() != static_cast<size_t>(glyph.width) * glyph.height) __builtin_trap();
  }
  for (uint32_t p : pixels) {
    if (p >> 24 != 0xFF) __builtin_trap();
  }
  return 0;
}
