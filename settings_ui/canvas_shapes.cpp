/*
 * Paints the launcher's and settings panel's decorations straight onto a Canvas, building them
 * from its fills and lines, from the text helpers and from DrawRing, which blends its own pixels.
 * Later shapes cover earlier ones, so each routine paints fills first, then outlines, then text. A
 * button prompt is made in two steps, a face and a caption, which both switch on the same family
 * number and have to agree on which families carry text.
 */
#include "settings_ui/canvas_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "canvas/canvas.h"
#include "canvas/launcher_text.h"
#include "canvas/pixel_blend.h"
#include "prompts/button_prompt_atlas.h"
#include "settings_ui/panel_metrics.h"

namespace ks2 {

namespace {

constexpr uint32_t kBadgeFill = 0xFF281A0B;
constexpr uint32_t kFrameBlue = 0xFFC49F2C;
constexpr uint32_t kBadgeText = 0xFFF5ECD6;
constexpr uint32_t kCircleRed = 0xFF5C4BFF;
constexpr uint32_t kTriangleGreen = 0xFF9AE03F;
constexpr uint32_t kCrossBlue = 0xFFFFB05A;
// The top byte is the alpha: 0xD2 is 210 of 255, so what lies behind a panel shows through a
// little.
constexpr uint32_t kFrameFill = 0xD22C2009;
constexpr uint32_t kAlertBorder = 0xFF2F6AFF;
constexpr uint32_t kAlertText = 0xFFC0D3FF;
constexpr uint32_t kFrameText = 0xFFFAF4E7;

// DrawBackdrop divides by 13, one less than this count, to spread its colour ramp over the rings;
// change the two together.
constexpr int kRingCount = 14;

// The prompt atlas's face buttons and key caps, in canvas colour words.
constexpr uint32_t kXboxDiscOuter = 0xFF8C847E;
constexpr uint32_t kXboxDiscInner = 0xFF2E2824;
constexpr uint32_t kNintendoDiscOuter = 0xFFD2C8C2;
constexpr uint32_t kNintendoDiscInner = 0xFF342C28;
constexpr uint32_t kKeyCapFace = 0xFF322A26;
constexpr uint32_t kKeyCapRim = 0xFFBCB0A8;
constexpr uint32_t kCaptionWhite = 0xFFFFFCFA;

struct FaceLetters {
  const char* cross;
  const char* circle;
  const char* triangle;
};

// An unknown glyph gives an empty string rather than null, so callers can build a std::string from
// the result.
const char* PickLetter(const FaceLetters& letters, char glyph) {
  switch (glyph) {
    case 'x':
      return letters.cross;
    case 'o':
      return letters.circle;
    case 't':
      return letters.triangle;
    default:
      return "";
  }
}

// The inner disc covers all but a rim of the outer one: with r = 10 and s = 1 the rim is 1.3 wide
// and the inner radius 8.7. The inner radius stays at least 1 however small r is.
void DrawFaceDisc(Canvas& canvas, float cx, float cy, float r, uint32_t outer, uint32_t inner,
                  float s) {
  canvas.FillCircle(cx, cy, r, outer);
  canvas.FillCircle(cx, cy, std::max(r - std::max(1.3f * s, 1.0f), 1.0f), inner);
}

// DrawRing writes through raw row pointers, so the buffer must really hold width * height pixels.
// The product is taken in size_t because it could overflow an int.
bool Drawable(const Canvas& canvas) {
  return canvas.pixels != nullptr && canvas.width > 0 && canvas.height > 0 &&
         canvas.pixels->size() >=
             static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height);
}

}  // namespace

void DrawBackdrop(Canvas& canvas, float phase) {
  const float sx = static_cast<float>(canvas.width) / 1280.0f;
  const float sy = static_cast<float>(canvas.height) / 720.0f;
  const float cx = 860.0f * sx;
  const float cy = 330.0f * sy;
  // Subtracting the floor keeps the fraction in range for negative phases too: 2.25 gives 0.25 and
  // -0.25 gives 0.75.
  const float p = phase - std::floor(phase);
  // Ring i grows during a cycle to the size ring i + 1 had at its start, so the wrap from 1 to 0
  // shows no jump in size.
  for (int i = 0; i < kRingCount; ++i) {
    const float g = static_cast<float>(i) + p;
    // In double and rounded once, so that the ring sizes do not hang on the float pow's last bit.
    const float f =
        static_cast<float>(std::pow(static_cast<double>(1.32f), static_cast<double>(g)));
    // The innermost ring has no predecessor to grow from, so it fades in while g goes from 0 to 1.
    // At phase 0 the fade is off and that ring shows at full strength.
    const float fade = phase > 0.0f ? std::min(1.0f, g) : 1.0f;
    const float a = std::max(0.0f, 0.7f - 0.045f * g) * 0.55f * fade;
    // Skips a ring that is still almost invisible. A NaN phase also ends here, since std::max then
    // yields 0 for the strength.
    if (!(a > 0.005f)) continue;
    const float v = std::clamp(g / 13.0f, 0.0f, 1.0f);
    const auto red = static_cast<uint32_t>(29.0f + 5.0f * v);
    const auto green = static_cast<uint32_t>(79.0f + 116.0f * v);
    const auto blue = static_cast<uint32_t>(216.0f + 39.0f * v);
    const auto alpha = static_cast<uint32_t>(std::clamp(255.0f * a, 0.0f, 255.0f));
    const uint32_t colour = alpha << 24 | blue << 16 | green << 8 | red;
    // The two axes scale separately, so the hexagons stretch with a canvas that is not 16:9. At
    // scale 1 and f = 1 the corners lie at (±43.3, ±20) and (0, ±40) from the centre.
    const float dx = 43.3f * f * sx;
    const float dy = 20.0f * f * sy;
    const CanvasPoint corners[6] = {{cx + dx, cy + dy}, {cx, cy + 2.0f * dy}, {cx - dx, cy + dy},
                                    {cx - dx, cy - dy}, {cx, cy - 2.0f * dy}, {cx + dx, cy - dy}};
    const float width = std::max((0.3f * g + 1.0f) * std::min(sx, sy), 1.0f);
    for (int k = 0; k < 6; ++k) {
      const CanvasPoint& from = corners[k];
      const CanvasPoint& to = corners[(k + 1) % 6];
      canvas.DrawLine(from.x, from.y, to.x, to.y, colour, width);
    }
  }
}

void DrawOctagonBadge(Canvas& canvas, const CanvasRect& rect, const std::string& label, float s) {
  const float x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  // The corner cut is held to 0.38 of the height, so two cuts leave at least 0.24 of each upright
  // side: h = 10 at s = 1 cuts 3.8, not 6, and leaves 2.4.
  const float c = std::min(6.0f * s, 0.38f * h);
  const CanvasPoint octagon[8] = {{x + c, y},         {x + w - c, y},     {x + w, y + c},
                                  {x + w, y + h - c}, {x + w - c, y + h}, {x + c, y + h},
                                  {x, y + h - c},     {x, y + c}};
  canvas.FillPolygon(octagon, 8, kBadgeFill);
  for (int k = 0; k < 8; ++k) {
    const CanvasPoint& from = octagon[k];
    const CanvasPoint& to = octagon[(k + 1) % 8];
    canvas.DrawLine(from.x, from.y, to.x, to.y, kFrameBlue, 1.1f);
  }
  DrawCenteredText(canvas, 0, PixelSize(10.0f, s, 8), 0.5f * s, label, x, y, w, h, kBadgeText);
}

void DrawButtonGlyph(Canvas& canvas, float cx, float cy, float r, char glyph, float s) {
  canvas.FillCircle(cx, cy, r, kBadgeFill);
  DrawRing(canvas, cx, cy, r, kFrameBlue, std::max(1.1f * s, 1.0f));
  const float w = std::max(2.0f * s, 1.5f);
  switch (glyph) {
    case 'o':
      DrawRing(canvas, cx, cy, 0.47f * r, kCircleRed, w);
      return;
    case 't': {
      // The tip is farther from the centre than the base, which makes the triangle look centred: r
      // = 10 gives q = 5.2, the tip 4.94 above and the base 3.74 below.
      const float q = 0.52f * r;
      const CanvasPoint corners[3] = {
          {cx, cy - 0.95f * q}, {cx + 0.92f * q, cy + 0.72f * q}, {cx - 0.92f * q, cy + 0.72f * q}};
      for (int k = 0; k < 3; ++k) {
        const CanvasPoint& from = corners[k];
        const CanvasPoint& to = corners[(k + 1) % 3];
        canvas.DrawLine(from.x, from.y, to.x, to.y, kTriangleGreen, w);
      }
      return;
    }
    case 'x': {
      const float d = 0.42f * r;
      canvas.DrawLine(cx - d, cy - d, cx + d, cy + d, kCrossBlue, w);
      canvas.DrawLine(cx + d, cy - d, cx - d, cy + d, kCrossBlue, w);
      return;
    }
    default:
      return;
  }
}

PromptCaption PromptCaptionFor(uint8_t family, char glyph) {
  switch (family) {
    case kXboxPrompts: {
      // Xbox's letters sit where PlayStation's symbols are: A for Cross, B Circle, Y Triangle.
      const std::string text = PickLetter({"A", "B", "Y"}, glyph);
      const uint32_t colour = glyph == 'x' ? 0xFF60E05C : glyph == 'o' ? 0xFF5C5CF8 : 0xFF48D6F8;
      // The colour above is picked even for an unknown glyph, so it is zeroed here when there is
      // no letter.
      return {text, text.empty() ? 0u : colour};
    }
    case kNintendoPrompts: {
      // Nintendo's A is the right-hand button (Circle's place) and B the lower one (Cross's).
      const std::string text = PickLetter({"B", "A", "X"}, glyph);
      return {text, text.empty() ? 0u : kCaptionWhite};
    }
    case kKeyboardPrompts: {
      // The keys the launcher's pages and the settings panel take for confirm, back and default.
      const std::string text = PickLetter({"ENT", "ESC", "DEL"}, glyph);
      return {text, text.empty() ? 0u : kCaptionWhite};
    }
    default:
      return {};
  }
}

// Keyboard captions have three letters and the others one, yet both must fit the same square of
// side 2r, hence the smaller size.
int PromptCaptionSize(uint8_t family, float s) {
  return family == kKeyboardPrompts ? PixelSize(10.0f, s, 8) : PixelSize(15.0f, s, 8);
}

void DrawPromptFace(Canvas& canvas, float cx, float cy, float r, uint8_t family, char glyph,
                    float s) {
  switch (family) {
    case kXboxPrompts:
      DrawFaceDisc(canvas, cx, cy, r, kXboxDiscOuter, kXboxDiscInner, s);
      return;
    case kNintendoPrompts:
      DrawFaceDisc(canvas, cx, cy, r, kNintendoDiscOuter, kNintendoDiscInner, s);
      return;
    case kKeyboardPrompts:
      canvas.FillParallelogram(cx - r, cy - r, 2.0f * r, 2.0f * r, 0.0f, kKeyCapFace, kKeyCapRim,
                               std::max(1.4f * s, 1.0f));
      return;
    // Takes PlayStation and also every unknown family number. PromptCaptionFor returns no text for
    // the same numbers, so no letter lands on a drawn symbol. Only this branch uses glyph.
    default:
      DrawButtonGlyph(canvas, cx, cy, r, glyph, s);
      return;
  }
}

void DrawPromptGlyph(Canvas& canvas, float cx, float cy, float r, uint8_t family, char glyph,
                     float s) {
  DrawPromptFace(canvas, cx, cy, r, family, glyph, s);
  const PromptCaption caption = PromptCaptionFor(family, glyph);
  if (caption.text.empty()) return;
  DrawCenteredText(canvas, kPromptCaptionFont, PromptCaptionSize(family, s), 0.3f * s, caption.text,
                   cx - r, cy - r, 2.0f * r, 2.0f * r, caption.colour);
}

// Visits the pixels of the ring's clipped bounding box and weights each by the distance of its
// centre from the circle line, which gives soft edges without a path or polygon.
void DrawRing(Canvas& canvas, float cx, float cy, float radius, uint32_t colour, float width) {
  if (!Drawable(canvas)) return;
  const float h = width / 2.0f;
  // The box is clipped in float, so a far-off or NaN ring never reaches an int.
  const float left = std::max(std::floor(cx - h - radius - 1.0f), 0.0f);
  const float right =
      std::min(std::ceil(cx + h + radius + 1.0f), static_cast<float>(canvas.width - 1));
  const float top = std::max(std::floor(cy - h - radius - 1.0f), 0.0f);
  const float bottom =
      std::min(std::ceil(cy + h + radius + 1.0f), static_cast<float>(canvas.height - 1));
  // Written as negated comparisons so that NaN bounds return here as well as a box that lies
  // wholly off the canvas.
  if (!(left <= right) || !(top <= bottom)) return;
  const uint32_t alpha = colour >> 24;
  for (int py = static_cast<int>(top); py <= static_cast<int>(bottom); ++py) {
    uint32_t* row = canvas.pixels->data() + static_cast<size_t>(py) * canvas.width;
    for (int px = static_cast<int>(left); px <= static_cast<int>(right); ++px) {
      const float e =
          std::hypot(static_cast<float>(px) + 0.5f - cx, static_cast<float>(py) + 0.5f - cy);
      // Full inside the line, falling to 0 across one pixel at its edge. With width 2 (h = 1) a
      // centre 0.5 from the circle gets 1, one 1.0 away gets 0.5 and one 1.5 away gets 0.
      const float coverage = std::clamp(h + 0.5f - std::fabs(e - radius), 0.0f, 1.0f);
      if (!(coverage > 0.0f)) continue;
      // Coverage scales the colour's own alpha, rounded to nearest: alpha 255 at coverage 0.5
      // gives 128.
      BlendPixel(&row[px], colour, static_cast<int>(coverage * static_cast<float>(alpha) + 0.5f));
    }
  }
}

void DrawPanelFrame(Canvas& canvas, const CanvasRect& rect, const std::string& text, bool alert,
                    float s) {
  // The box is drawn in whole pixels, while the text below is placed from the unconverted
  // rectangle.
  const int x = TruncToInt(rect.x), y = TruncToInt(rect.y);
  const int w = TruncToInt(rect.width), h = TruncToInt(rect.height);
  canvas.FillRect(x, y, w, h, kFrameFill);
  if (w > 0 && h > 0) {
    const uint32_t border = alert ? kAlertBorder : kFrameBlue;
    canvas.FillRect(x, y, w, 1, border);
    canvas.FillRect(x, y + h - 1, w, 1, border);
    // The sides leave out the rows of the top and bottom lines: h = 10 makes them 8 long. The max
    // keeps the length at 0 instead of -1 when h is 1.
    canvas.FillRect(x, y + 1, 1, std::max(h, 2) - 2, border);
    canvas.FillRect(x + w - 1, y + 1, 1, std::max(h, 2) - 2, border);
  }
  const int size = PixelSize(18.0f, s, 11);
  // The text starts 18 * s in, and the width passed is less by twice that, leaving equal margins:
  // a 400 wide bar at s = 1 gives 364.
  DrawText(canvas, 2, size, 0.5f * s, text, rect.x + 18.0f * s,
           CentredBaseline(2, size, rect.y, rect.height), alert ? kAlertText : kFrameText,
           rect.width - 36.0f * s);
}

}  // namespace ks2
