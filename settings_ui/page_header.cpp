/*
 * Draws a page's header band: a glowing title at the left, a prefix and upper-case subtitle ending
 * at the right, and a slanted bar in the gap between them. DrawPageHeader scales design positions
 * by s and measures the texts to place them. The title goes glyph by glyph through
 * DrawGlowingGlyph, because each letter needs its own halo, while the side texts use the shared
 * text calls. The bar comes last, as its ends depend on the measured widths of both sides.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/glyph_cache.h"
#include "canvas/launcher_text.h"
#include "canvas/pixel_blend.h"
#include "canvas/utf8_code_points.h"
#include "settings_ui/canvas_shapes.h"
#include "settings_ui/panel_metrics.h"

namespace ks2 {

namespace {

constexpr int kTitleFont = 1;
constexpr int kPrefixFont = 2;
constexpr int kSubtitleFont = 3;
constexpr uint32_t kGlow = 0xFFFFE05F;
constexpr uint32_t kLetter = 0xFF1C0E04;
constexpr uint32_t kDimText = 0xFFB5A37F;
constexpr uint32_t kSelectionCyan = 0xFFFFE05F;
constexpr uint32_t kFrameBlue = 0xFFC49F2C;
constexpr char kPrefix[] = "VESKLIN / ";
// The glow reaches two pixels out; one more keeps the maps' edges empty.
constexpr int kMargin = 3;

// One title glyph with its outline and halo: B is the 3x3 maximum of the coverage, A the maximum
// over the 5x5 neighbourhood without its corners.
void DrawGlowingGlyph(Canvas& canvas, const Glyph& glyph, int left, int top) {
  // The map is padded on all sides: a 10 x 14 glyph gets a 16 x 20 map, with its coverage copied
  // in at 3, 3.
  const int w = glyph.width + 2 * kMargin;
  const int h = glyph.height + 2 * kMargin;
  std::vector<uint8_t> coverage(static_cast<size_t>(w) * h, 0);
  for (int r = 0; r < glyph.height; ++r) {
    std::copy_n(glyph.bitmap.data() + static_cast<size_t>(r) * glyph.width, glyph.width,
                coverage.data() + static_cast<size_t>(r + kMargin) * w + kMargin);
  }
  // Reads outside the map count as empty, so the neighbourhood scan needs no special case at the
  // edges.
  const auto at = [&](int c, int r) -> int {
    if (c < 0 || r < 0 || c >= w || r >= h) return 0;
    return coverage[static_cast<size_t>(r) * w + c];
  };
  std::vector<uint8_t> near(coverage.size()), wide(coverage.size());
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      int b = 0, a = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          // Only the four corners, whose squares sum to 8, are left out; an offset of 2, 1 gives 5
          // and stays.
          if (dx * dx + dy * dy > 5) continue;
          const int v = at(c + dx, r + dy);
          a = std::max(a, v);
          if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) b = std::max(b, v);
        }
      }
      near[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(b);
      wide[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(a);
    }
  }
  // The order of blending matters: halo first, then outline, then the dark letter on top.
  for (int r = 0; r < h; ++r) {
    // Worked out in 64 bits, so that a far-off position does not overflow before it is compared
    // with the canvas.
    const int64_t py = static_cast<int64_t>(top) + r;
    if (py < 0 || py >= canvas.height) continue;
    uint32_t* row = canvas.pixels->data() + static_cast<size_t>(py) * canvas.width;
    for (int c = 0; c < w; ++c) {
      const int64_t px = static_cast<int64_t>(left) + c;
      if (px < 0 || px >= canvas.width) continue;
      const size_t i = static_cast<size_t>(r) * w + c;
      const int k = coverage[i];
      // Full coverage gives a strength of 72. A value of 1 would round to 0 and a value of 2 gives
      // 1, hence the threshold.
      if (wide[i] >= 2) BlendPixel(&row[px], kGlow, (72 * wide[i] + 127) / 255);
      // The outline is the part of the maximum that the letter does not cover: 255 just outside a
      // solid edge, nothing deep inside it.
      if (near[i] > k) BlendPixel(&row[px], kGlow, near[i] - k);
      if (k > 0) BlendPixel(&row[px], kLetter, (225 * k + 127) / 255);
    }
  }
}

void DrawTitle(Canvas& canvas, const std::string& title, int size, float s, int baseline) {
  // DrawGlowingGlyph writes through raw row pointers, so a pixel vector smaller than the stated
  // size must be turned away here.
  if (canvas.pixels == nullptr || canvas.width <= 0 || canvas.height <= 0 ||
      canvas.pixels->size() < static_cast<size_t>(canvas.width) * canvas.height) {
    return;
  }
  GlyphCache& cache = GlyphCache::Instance();
  const float spacing = 4.2f * s;
  float pen = 36.0f * s;
  int previous = 0;
  const std::string_view text = title;
  for (size_t position = 0; position < text.size();) {
    const int codePoint = NextCodePoint(text, &position);
    if (previous != 0) pen += cache.Kerning(kTitleFont, size, previous, codePoint);
    const Glyph& glyph = cache.Get(kTitleFont, size, codePoint);
    // Only the drawn position is rounded; the pen keeps its fraction, so rounding errors do not
    // add up along the title. kMargin is taken off because the map is larger than the glyph.
    const int left = RoundToInt(pen) + glyph.xOffset - kMargin;
    const int top = baseline + glyph.yOffset - kMargin;
    DrawGlowingGlyph(canvas, glyph, left, top);
    pen += glyph.advance + spacing;
    previous = codePoint;
  }
}

}  // namespace

void DrawPageHeader(Canvas& canvas, const std::string& title, const std::string& subtitle,
                    float s) {
  InitLauncherFonts();
  const float bandTop = 26.0f * s;
  const float bandHeight = 40.0f * s;
  const int titleSize = PixelSize(31.0f, s, 14);
  float ascent = 0.0f, descent = 0.0f;
  FontMetrics(kTitleFont, titleSize, &ascent, &descent);
  // At s = 1, an ascent of 25 and a descent of 6 give 26 + (40 + 25 + 3) / 2 = 60.
  const int baseline = RoundToInt(bandTop + (bandHeight + ascent + descent / 2.0f) / 2.0f);
  DrawTitle(canvas, title, titleSize, s, baseline);

  const int sideSize = PixelSize(15.5f, s, 10);
  const float sideSpacing = 2.8f * s;
  // Converted before measuring, since the width must be that of the text which is drawn.
  const std::string upperSubtitle = UpperAscii(subtitle);
  const float wp = MeasureText(kPrefixFont, sideSize, sideSpacing, kPrefix);
  const float ws = MeasureText(kSubtitleFont, sideSize, sideSpacing, upperSubtitle);
  // Both widths are taken off a right edge at 1244, which leaves 36 of a 1280-wide design, the
  // same as the title's left margin.
  const float x0 = 1244.0f * s - (wp + ws);
  DrawText(canvas, kPrefixFont, sideSize, sideSpacing, kPrefix, x0,
           CentredBaseline(kPrefixFont, sideSize, bandTop, bandHeight), kDimText, 0.0f);
  DrawText(canvas, kSubtitleFont, sideSize, sideSpacing, upperSubtitle, x0 + wp,
           CentredBaseline(kSubtitleFont, sideSize, bandTop, bandHeight), kSelectionCyan, 0.0f);

  // Uses the same letter spacing as DrawTitle; if the two differ, the bar no longer starts 16
  // units after the title.
  const float tw = title.empty() ? 0.0f : MeasureText(kTitleFont, titleSize, 4.2f * s, title);
  const float bx = 36.0f * s + tw + 16.0f * s;
  // With s = 1, a title width of 300 and x0 at 1000, the bar starts at 352 and is 630 wide. It
  // keeps at least 40 units however little room the texts leave.
  canvas.FillSlantedRect(bx, 35.0f * s, std::max(x0 - 18.0f * s - bx, 40.0f * s), 22.0f * s,
                         14.0f * s, 0x8CC49F2C, 0x26C49F2C, kFrameBlue);
}

}  // namespace ks2
