/*
 * Lays out single lines and wrapped paragraphs from cached glyphs and blends them into a canvas.
 * Measuring, cutting and drawing advance the pen by the same steps (kerning, advance, spacing),
 * and these have to change together or text will no longer fit the width measured for it.
 * Paragraphs and centred text are built from the measuring functions and end in DrawText, which
 * hands each visible glyph to BlendGlyph.
 */
#include "canvas/launcher_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "canvas/canvas.h"
#include "canvas/glyph_cache.h"
#include "canvas/pixel_blend.h"
#include "canvas/utf8_code_points.h"

namespace ks2 {

namespace {

constexpr float kParagraphSpacing = 0.2f;
constexpr char kEllipsis[] = "...";

// The width is taken before the spacing is added, so the last glyph carries none. Two glyphs of
// advance 10 with spacing 2 and no kerning give a width of 10, a pen of 12, then a width of 22.
float MeasureView(int font, int size, float spacing, std::string_view text) {
  GlyphCache& cache = GlyphCache::Instance();
  float pen = 0.0f;
  float width = 0.0f;
  int previous = 0;
  for (size_t position = 0; position < text.size();) {
    const int codePoint = NextCodePoint(text, &position);
    pen += cache.Kerning(font, size, previous, codePoint);
    width = pen + cache.Get(font, size, codePoint).advance;
    pen = width + spacing;
    previous = codePoint;
  }
  return width;
}

// Blends one glyph's bitmap with its top-left pixel at (left, top), clipped in float first so
// that a far-off pen never reaches an int.
void BlendGlyph(Canvas& canvas, const Glyph& glyph, float left, float top, uint32_t colour) {
  const float firstColumn = std::max(left, 0.0f);
  const float endColumn =
      std::min(left + static_cast<float>(glyph.width), static_cast<float>(canvas.width));
  const float firstRow = std::max(top, 0.0f);
  const float endRow =
      std::min(top + static_cast<float>(glyph.height), static_cast<float>(canvas.height));
  // Written as negated comparisons so that a NaN position, for which every comparison is false,
  // also returns before the casts to int.
  if (!(firstColumn < endColumn) || !(firstRow < endRow)) return;
  const int x0 = static_cast<int>(firstColumn);
  const int x1 = static_cast<int>(endColumn);
  const int y0 = static_cast<int>(firstRow);
  const int y1 = static_cast<int>(endRow);
  // The columns and rows cut off at the left and top are skipped in the bitmap too: with left at
  // -3 drawing starts at canvas column 0 and bitmap column 3.
  const int skipX = static_cast<int>(firstColumn - left);
  const int skipY = static_cast<int>(firstRow - top);
  const uint32_t alpha = colour >> 24;
  for (int r = y0; r < y1; ++r) {
    const uint8_t* coverage =
        glyph.bitmap.data() + static_cast<size_t>(skipY + r - y0) * glyph.width + skipX;
    uint32_t* row = canvas.pixels->data() + static_cast<size_t>(r) * canvas.width;
    for (int c = x0; c < x1; ++c) {
      const uint32_t k = coverage[c - x0];
      if (k == 0) continue;
      // Scales the colour's alpha by the coverage, rounded to nearest: alpha 200 with coverage 128
      // gives (25600 + 127) / 255 = 100.
      BlendPixel(&row[c], colour, static_cast<int>((alpha * k + 127u) / 255u));
    }
  }
}

// BlendGlyph clips to width and height only, so the vector must hold at least that many pixels.
// The product is formed in size_t because it could overflow an int.
bool CanvasDrawable(const Canvas& canvas) {
  return canvas.pixels != nullptr && canvas.width > 0 && canvas.height > 0 &&
         canvas.pixels->size() >=
             static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height);
}

}  // namespace

float FontMetrics(int font, int size, float* ascent, float* descent) {
  InitLauncherFonts();
  const float s = static_cast<float>(ClampTextSize(size));
  float up = 0.8f * s;
  float down = -0.2f * s;
  int hheaAscent = 0;
  int hheaDescent = 0;
  // Equal values would make the range below zero and the division meaningless, so the fallback
  // stays in force for them as well.
  if (GlyphCache::Instance().VerticalMetrics(font, &hheaAscent, &hheaDescent) &&
      hheaAscent != hheaDescent) {
    const float range = static_cast<float>(hheaAscent - hheaDescent);
    // Splits the size in the proportion of ascent to descent: 800 and -200 units at size 20 give
    // 16 and -4, which together span the full size.
    up = s * static_cast<float>(hheaAscent) / range;
    down = s * static_cast<float>(hheaDescent) / range;
  }
  if (ascent != nullptr) *ascent = up;
  if (descent != nullptr) *descent = down;
  return down;
}

float MeasureText(int font, int size, float spacing, const std::string& text) {
  InitLauncherFonts();
  return MeasureView(font, size, spacing, text);
}

std::string EllipsizeText(int font, int size, float spacing, const std::string& text,
                          float maxWidth) {
  InitLauncherFonts();
  // The negated test also lets a NaN maxWidth through to the unchanged text.
  if (!(maxWidth > 0.0f) || MeasureView(font, size, spacing, text) <= maxWidth) return text;
  const float ellipsisWidth = MeasureView(font, size, spacing, kEllipsis);
  // The prefix's width grows one character at a time by the same steps as MeasureView takes, so
  // each candidate measures exactly as a fresh measure would, without measuring it again.
  GlyphCache& cache = GlyphCache::Instance();
  // A byte offset that only moves past whole characters, so the cut never splits a UTF-8 sequence.
  // It stays 0 when not even the first character fits, and the result is then "..." alone.
  size_t kept = 0;
  float pen = 0.0f;
  int previous = 0;
  for (size_t position = 0; position < text.size();) {
    const int codePoint = NextCodePoint(text, &position);
    const float kerned = pen + cache.Kerning(font, size, previous, codePoint);
    const float width = kerned + cache.Get(font, size, codePoint).advance;
    // With glyphs 10 wide, no spacing, an ellipsis of 12 and a maxWidth of 40, two characters pass
    // (32) and the third stops the loop (42).
    if (width + ellipsisWidth > maxWidth) break;
    kept = position;
    pen = width + spacing;
    previous = codePoint;
  }
  return text.substr(0, kept) + kEllipsis;
}

void DrawText(Canvas& canvas, int font, int size, float spacing, const std::string& text, float x,
              float baselineY, uint32_t colour, float maxWidth) {
  InitLauncherFonts();
  const std::string cut =
      maxWidth > 0.0f ? EllipsizeText(font, size, spacing, text, maxWidth) : std::string();
  // Views either the cut copy or the caller's string; both outlive the loop, so uncut text is not
  // copied.
  const std::string_view shown = maxWidth > 0.0f ? std::string_view(cut) : std::string_view(text);
  const float baseline = std::round(baselineY);
  if (!CanvasDrawable(canvas) || !std::isfinite(baseline)) return;
  GlyphCache& cache = GlyphCache::Instance();
  float pen = x;
  int previous = 0;
  for (size_t position = 0; position < shown.size();) {
    const int codePoint = NextCodePoint(shown, &position);
    pen += cache.Kerning(font, size, previous, codePoint);
    previous = codePoint;
    const Glyph& glyph = cache.Get(font, size, codePoint);
    if (!glyph.bitmap.empty()) {
      // Only the drawing position is rounded to whole pixels. The pen keeps its fraction, so
      // rounding errors do not add up along the line.
      BlendGlyph(canvas, glyph, std::round(pen) + static_cast<float>(glyph.xOffset),
                 baseline + static_cast<float>(glyph.yOffset), colour);
    }
    pen = pen + glyph.advance + spacing;
  }
}

void DrawCenteredText(Canvas& canvas, int font, int size, float spacing, const std::string& text,
                      float x, float y, float w, float h, uint32_t colour) {
  // Cut first and measured afterwards, so that the centring uses the width really shown; the -1
  // passed to DrawText keeps it from cutting again.
  const std::string shown = EllipsizeText(font, size, spacing, text, w);
  const float textWidth = MeasureText(font, size, spacing, shown);
  float ascent = 0.0f;
  const float descent = FontMetrics(font, size, &ascent, nullptr);
  // In a box 40 high, an ascent of 16 and a descent of -4 put the baseline (40 + 16 - 2) / 2 = 27
  // below y.
  DrawText(canvas, font, size, spacing, shown, x + (w - textWidth) * 0.5f,
           y + (h + ascent + 0.5f * descent) * 0.5f, colour, -1.0f);
}

float DrawParagraph(Canvas& canvas, int font, int size, float lineHeight, const std::string& text,
                    float x, float y, float width, float maxHeight, uint32_t colour) {
  float ascent = 0.0f;
  FontMetrics(font, size, &ascent, nullptr);
  const float top = y;
  float current = y;
  std::string line;
  const auto drawLineIfItFits = [&] {
    // A line that does not fit leaves current unchanged, so every later line fails the same test
    // and the rest of the text is dropped. With a line height of 20 and a maxHeight of 40, the
    // third line would need 60 against a limit of 42.
    if (line.empty() || !(current + lineHeight <= top + maxHeight + 2.0f)) return;
    // Passing width as the limit matters for a single word wider than the paragraph: it gets a
    // line of its own and is cut with "...".
    DrawText(canvas, font, size, kParagraphSpacing, line, x, current + ascent, colour, width);
    current += lineHeight;
    line.clear();
  };
  for (size_t start = 0; start < text.size();) {
    // Skipping spaces here folds a run of them into the one space that joins two words.
    if (text[start] == ' ') {
      ++start;
      continue;
    }
    const size_t end = std::min(text.find(' ', start), text.size());
    const std::string_view word(text.data() + start, end - start);
    start = end;
    std::string candidate = line;
    if (!candidate.empty()) candidate += ' ';
    candidate += word;
    if (MeasureText(font, size, kParagraphSpacing, candidate) <= width) {
      line = std::move(candidate);
      continue;
    }
    // The word no longer fits, so the line collected so far is finished and the word begins the
    // next one. If the very first word is too wide, the line is still empty and nothing is drawn
    // yet.
    drawLineIfItFits();
    line.assign(word);
  }
  // The loop draws a line only when a further word overflows it, so the last one is still pending
  // here.
  drawLineIfItFits();
  return current;
}

}  // namespace ks2
