/*
 * Paints anti-aliased shapes, text and key symbols into a float image and converts it to 32-bit
 * pixels. A shape first limits itself to a pixel range, then measures the signed distance from
 * each pixel centre to its outline (negative inside), turns that into coverage and blends its
 * colour over what is there. Text and icons are built from the stroke and fill shapes, so the
 * order of calls is the order of layers. ToPixels reads the image without changing it and can be
 * called at any point.
 */
#include "prompts/icon_painter.h"

#include <algorithm>
#include <cmath>

namespace ps2host {
namespace {

float Clamp01(float value) { return std::min(std::max(value, 0.0f), 1.0f); }

// The distance from (px, py) to the segment a-b; a zero-length segment is a point.
float SegmentDistance(float px, float py, StrokePoint a, StrokePoint b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float lengthSquared = dx * dx + dy * dy;
  float t = 0;
  // Projects the point onto the line and clamps to the segment's ends, which gives strokes their
  // round caps. With a equal to b, t stays 0 and the division by zero is avoided.
  if (lengthSquared > 0) t = Clamp01(((px - a.x) * dx + (py - a.y) * dy) / lengthSquared);
  const float nx = a.x + t * dx - px;
  const float ny = a.y + t * dy - py;
  return std::sqrt(nx * nx + ny * ny);
}

// The caption of a key that has no symbol of its own; "?" for keys without a name.
std::string KeyCaption(int code) {
  // For digits and capital letters the virtual-key code equals the ASCII code, so the code itself
  // is the caption.
  if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) {
    return std::string(1, static_cast<char>(code));
  }
  // 112 gives "F1" and 123 gives "F12".
  if (code >= 112 && code <= 123) return "F" + std::to_string(code - 111);
  switch (code) {
    case 20:
      return "CAPS";
    case 33:
      return "PGUP";
    case 34:
      return "PGDN";
    case 35:
      return "END";
    case 36:
      return "HOME";
    case 45:
      return "INS";
    case 46:
      return "DEL";
    case 162:
    case 163:
      return "CTRL";
    case 164:
    case 165:
      return "ALT";
    case 186:
      return ";";
    case 187:
      return "=";
    case 188:
      return ",";
    case 189:
      return "-";
    case 190:
      return ".";
    case 191:
      return "/";
    case 192:
      return "`";
    case 219:
      return "[";
    case 220:
      return "\\";
    case 221:
      return "]";
    case 222:
      return "'";
    default:
      return "?";
  }
}

// The sign of a numeric keypad key below its "NUM" caption; empty for other keys.
std::string KeypadSign(int code) {
  // Keypad digits run from 96 to 105, so 96 becomes "0" and 105 becomes "9".
  if (code >= 96 && code <= 105) return std::string(1, static_cast<char>('0' + code - 96));
  switch (code) {
    case 106:
      return "*";
    case 107:
      return "+";
    case 109:
      return "-";
    case 110:
      return ".";
    case 111:
      return "/";
    default:
      return {};
  }
}

// A square of the given side centred in the rectangle; unit points map into it.
struct UnitSquare {
  float left, top, side;
  // The shorter side sets the size, so symbols are never stretched. A 20 by 10 rectangle with
  // factor 0.8 gives side 8, left 6 and top 1.
  UnitSquare(float x0, float y0, float x1, float y1, float sideFactor) {
    side = sideFactor * std::min(x1 - x0, y1 - y0);
    left = (x0 + x1) / 2 - side / 2;
    top = (y0 + y1) / 2 - side / 2;
  }
  StrokePoint operator()(float u, float v) const { return {left + u * side, top + v * side}; }
};

}  // namespace

// Negative sizes become 0 before the product is taken, since a negative int would turn into a huge
// size_t. pixels_ depends on width_ and height_ being declared, and so initialised, before it. The
// scale is used as given and must be positive, because pixel positions are divided by it.
IconPainter::IconPainter(int scale, int width, int height)
    : scale_(scale),
      width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_)) {}

// Converts bounds in units to half-open pixel ranges, with a margin of one pixel for the soft
// edge, clipped to the image. At scale 8, x from 2 to 3 covers pixels 16 to 23 and yields columns
// 15 up to but excluding 25. Taking the maximum with 1 before subtracting 1 keeps the lower bound
// at 0 or above. A shape wholly outside gives an empty range, which callers test before they loop.
IconPainter::Range IconPainter::PixelRange(float minX, float minY, float maxX, float maxY) const {
  const float s = static_cast<float>(scale_);
  Range range;
  range.column0 = std::max(static_cast<int>(std::floor(minX * s)), 1) - 1;
  range.column1 = std::min(static_cast<int>(std::ceil(maxX * s)) + 1, width_);
  range.row0 = std::max(static_cast<int>(std::floor(minY * s)), 1) - 1;
  range.row1 = std::min(static_cast<int>(std::ceil(maxY * s)) + 1, height_);
  return range;
}

// Turns a signed distance in units into a ramp one pixel wide, centred on the outline. At scale 8,
// a distance of 0 gives 0.5, -0.0625 (half a pixel inside) gives 1 and 0.0625 gives 0.
float IconPainter::Coverage(float distance) const {
  return Clamp01(0.5f - distance * static_cast<float>(scale_));
}

// Lays the colour over the pixel in premultiplied form: red 200 at coverage 0.5 on an empty pixel
// stores 100 and 0.5. The position is not checked here, so callers must stay within PixelRange.
void IconPainter::Blend(int column, int row, float coverage, IconColour colour) {
  const float c = Clamp01(coverage);
  // Written as a negated test so that a NaN coverage also leaves the pixel alone.
  if (!(c > 0)) return;
  std::array<float, 4>& p = pixels_[static_cast<size_t>(row) * width_ + column];
  p[0] = p[0] * (1 - c) + colour.red * c;
  p[1] = p[1] * (1 - c) + colour.green * c;
  p[2] = p[2] * (1 - c) + colour.blue * c;
  p[3] = p[3] * (1 - c) + c;
}

// Takes the nearest distance over all segments and blends once per pixel, so joints and crossings
// come out as one even shape. Blending segment by segment would darken the soft edges wherever two
// of them overlap.
void IconPainter::StrokePolylines(const std::vector<StrokePolyline>& polylines, float strokeWidth,
                                  IconColour colour) {
  bool any = false;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (const StrokePolyline& line : polylines) {
    for (const StrokePoint& p : line) {
      // The bounds start from the first point found, not from 0, which would stretch the box to
      // the origin. If no line has a point, nothing is drawn.
      if (!any) {
        minX = maxX = p.x;
        minY = maxY = p.y;
        any = true;
      }
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
  }
  if (!any) return;
  const float half = strokeWidth / 2;
  const Range range = PixelRange(minX - half, minY - half, maxX + half, maxY + half);
  if (range.Empty()) return;
  const float s = static_cast<float>(scale_);
  for (int row = range.row0; row < range.row1; ++row) {
    const float cy = (static_cast<float>(row) + 0.5f) / s;
    for (int column = range.column0; column < range.column1; ++column) {
      const float cx = (static_cast<float>(column) + 0.5f) / s;
      float nearest = INFINITY;
      for (const StrokePolyline& line : polylines) {
        // A single point has no segment, so it is measured as one of zero length and becomes a
        // round dot as wide as the stroke.
        if (line.size() == 1)
          nearest = std::min(nearest, SegmentDistance(cx, cy, line[0], line[0]));
        for (size_t k = 1; k < line.size(); ++k) {
          nearest = std::min(nearest, SegmentDistance(cx, cy, line[k - 1], line[k]));
        }
      }
      Blend(column, row, Coverage(nearest - half), colour);
    }
  }
}

// Treats the outline as an intersection of half-planes: the largest signed distance to any edge
// line decides, and it is negative just when the point is inside all of them. Corners may be
// listed in either direction.
void IconPainter::FillConvexPolygon(const StrokePolyline& polygon, IconColour colour) {
  if (polygon.size() < 3) return;
  float area = 0;
  float minX = polygon[0].x, maxX = polygon[0].x, minY = polygon[0].y, maxY = polygon[0].y;
  for (size_t k = 0; k < polygon.size(); ++k) {
    const StrokePoint& p = polygon[k];
    const StrokePoint& q = polygon[(k + 1) % polygon.size()];
    area += p.x * q.y - p.y * q.x;
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // The sign of the summed cross products tells the winding and makes inside negative for both.
  // For (0,0), (1,0), (1,1) the sum is 1, and the point (0.7, 0.3) lies at -0.3 from the first
  // edge.
  const float orientation = area > 0 ? 1.0f : -1.0f;
  const Range range = PixelRange(minX, minY, maxX, maxY);
  if (range.Empty()) return;
  const float s = static_cast<float>(scale_);
  for (int row = range.row0; row < range.row1; ++row) {
    const float cy = (static_cast<float>(row) + 0.5f) / s;
    for (int column = range.column0; column < range.column1; ++column) {
      const float cx = (static_cast<float>(column) + 0.5f) / s;
      float distance = -INFINITY;
      for (size_t k = 0; k < polygon.size(); ++k) {
        const StrokePoint& p = polygon[k];
        const StrokePoint& q = polygon[(k + 1) % polygon.size()];
        const float ex = q.x - p.x;
        const float ey = q.y - p.y;
        const float length = std::sqrt(ex * ex + ey * ey);
        // Repeated corners make an edge of length 0 with no direction; skipping it avoids a
        // division by zero.
        if (!(length > 0)) continue;
        distance = std::max(distance, orientation * ((cx - p.x) * ey - (cy - p.y) * ex) / length);
      }
      // All edges were skipped. Without this test, minus infinity would count as deep inside and
      // fill the pixel.
      if (distance == -INFINITY) continue;
      Blend(column, row, Coverage(distance), colour);
    }
  }
}

// Measures the distance to an inner rectangle shrunk by the radius, then subtracts the radius to
// round the corners. For a 10 by 6 rectangle at the origin with radius 2, the corner (10, 6) has
// qx = qy = 2 and lies 2.83 - 2 = 0.83 outside. The radius should not exceed half the shorter
// side, or the inner rectangle turns inside out.
void IconPainter::FillRoundedRect(float x0, float y0, float x1, float y1, float radius,
                                  IconColour colour) {
  const Range range = PixelRange(x0, y0, x1, y1);
  if (range.Empty()) return;
  const float mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
  const float hx = (x1 - x0) / 2, hy = (y1 - y0) / 2;
  const float s = static_cast<float>(scale_);
  for (int row = range.row0; row < range.row1; ++row) {
    const float cy = (static_cast<float>(row) + 0.5f) / s;
    const float qy = std::fabs(cy - my) - (hy - radius);
    for (int column = range.column0; column < range.column1; ++column) {
      const float cx = (static_cast<float>(column) + 0.5f) / s;
      const float qx = std::fabs(cx - mx) - (hx - radius);
      const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
      const float distance =
          std::min(std::max(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy) - radius;
      Blend(column, row, Coverage(distance), colour);
    }
  }
}

void IconPainter::FillDisc(float centreX, float centreY, float radius, IconColour colour) {
  const Range range =
      PixelRange(centreX - radius, centreY - radius, centreX + radius, centreY + radius);
  if (range.Empty()) return;
  const float s = static_cast<float>(scale_);
  for (int row = range.row0; row < range.row1; ++row) {
    const float dy = (static_cast<float>(row) + 0.5f) / s - centreY;
    for (int column = range.column0; column < range.column1; ++column) {
      const float dx = (static_cast<float>(column) + 0.5f) / s - centreX;
      Blend(column, row, Coverage(std::sqrt(dx * dx + dy * dy) - radius), colour);
    }
  }
}

void IconPainter::DrawStrokeText(const std::string& text, float x0, float y0, float x1, float y1,
                                 IconColour colour, float heightFactor, float strokeWidth) {
  // Also protects the gap count below, where size() - 1 would wrap around for an empty text.
  if (text.empty()) return;
  float height = (y1 - y0) * heightFactor;
  std::vector<StrokeGlyph> glyphs;
  glyphs.reserve(text.size());
  float width = 0;
  for (const char c : text) {
    glyphs.push_back(MakeStrokeGlyph(c));
    width += glyphs.back().advance * 0.78f * height;
  }
  width += static_cast<float>(glyphs.size() - 1) * 0.22f * height;
  const float room = (x1 - x0) * 0.9f;
  // Glyphs and gaps both scale with the height, so one factor shrinks the whole line. "NUM" at
  // height 10 takes 21.7 for its glyphs and 4.4 for two gaps, 26.1 in all; in a rectangle 20 wide
  // the room is 18, so fit is 0.69 and the height becomes 6.9.
  const float fit = width > room ? room / width : 1.0f;
  height *= fit;
  const float gap = 0.22f * height;
  // A given stroke keeps its width until the text shrinks below about 0.71, then thins with it:
  // fit 0.5 leaves 0.7 of it. A chosen stroke is 0.17 of the height but at least 0.45 units, so
  // small text stays visible.
  const float stroke =
      strokeWidth > 0 ? strokeWidth * std::min(1.4f * fit, 1.0f) : std::max(0.17f * height, 0.45f);
  float x = (x0 + x1) / 2 - width * fit / 2;
  const float top = (y0 + y1) / 2 - height / 2 + stroke / 2;
  for (StrokeGlyph& glyph : glyphs) {
    const float glyphWidth = glyph.advance * 0.78f * height;
    if (!glyph.polylines.empty()) {
      // Maps the glyph's 0..1 cell into its place, inset by half a stroke on each side so that the
      // outer edge of the line, not its middle, touches the cell border. The points are changed in
      // place, which is fine because the glyphs belong to this call.
      for (StrokePolyline& line : glyph.polylines) {
        for (StrokePoint& p : line) {
          p = {x + stroke / 2 + p.x * (glyphWidth - stroke), top + p.y * (height - stroke)};
        }
      }
      StrokePolylines(glyph.polylines, stroke, colour);
    }
    x += glyphWidth + gap;
  }
}

void IconPainter::FillArrowTriangle(float x0, float y0, float x1, float y1, int direction,
                                    IconColour colour) {
  const UnitSquare square(x0, y0, x1, y1, 0.62f);
  StrokePoint unit[3] = {{0.5f, 0.1f}, {0.95f, 0.85f}, {0.05f, 0.85f}};
  // Each step is a quarter turn clockwise about the centre: the tip (0.5, 0.1) moves to (0.9,
  // 0.5), which points right. The mask wraps other directions, so -1 acts as 3.
  for (int step = 0; step < (direction & 3); ++step) {
    for (StrokePoint& p : unit) p = {1 - p.y, p.x};
  }
  FillConvexPolygon(
      {square(unit[0].x, unit[0].y), square(unit[1].x, unit[1].y), square(unit[2].x, unit[2].y)},
      colour);
}

// A left-pointing arrow, 1.19 times as long as the shorter side, so the cap has to be wider than
// tall to contain it. The shaft ends at 0.3 of the length, inside the head that reaches to 0.35,
// so no seam shows.
void IconPainter::DrawBackspaceIcon(float x0, float y0, float x1, float y1, IconColour colour,
                                    float strokeWidth) {
  const float s = 0.85f * std::min(x1 - x0, y1 - y0);
  const float boxWidth = 1.4f * s;
  const float left = (x0 + x1) / 2 - boxWidth / 2;
  const float top = (y0 + y1) / 2 - s / 2;
  const float middle = top + s / 2;
  StrokePolylines({{{left + boxWidth, middle}, {left + 0.3f * boxWidth, middle}}}, strokeWidth,
                  colour);
  FillConvexPolygon({{left, middle},
                     {left + 0.35f * boxWidth, top + 0.15f * s},
                     {left + 0.35f * boxWidth, top + 0.85f * s}},
                    colour);
}

void IconPainter::DrawSpaceBarIcon(float x0, float y0, float x1, float y1, IconColour colour,
                                   float strokeWidth) {
  // Height limits the width on wide keys and the rectangle's own width limits it on narrow ones:
  // 20 by 10 gives min(11, 17.2) = 11. The outline is left open at the top.
  const float w = std::min(1.1f * (y1 - y0), 0.86f * (x1 - x0));
  const float h = 0.32f * w;
  const float left = (x0 + x1) / 2 - w / 2, right = left + w;
  const float top = (y0 + y1) / 2 - h / 2, bottom = top + h;
  StrokePolylines({{{left, top}, {left, bottom}, {right, bottom}, {right, top}}}, strokeWidth,
                  colour);
}

// Tries a drawn symbol first, then the two-line keypad form, and last a caption. The stroke width
// affects the drawn symbols; texts choose their own from their height.
void IconPainter::DrawKeyIcon(float x0, float y0, float x1, float y1, int keyCode,
                              IconColour colour, float strokeWidth) {
  switch (keyCode) {
    case 8:
      DrawBackspaceIcon(x0, y0, x1, y1, colour, strokeWidth);
      return;
    case 13: {
      // The shaft runs down and then left, ending at 0.3, just inside the arrowhead whose base is
      // at 0.35.
      const UnitSquare square(x0, y0, x1, y1, 0.8f);
      StrokePolylines({{square(0.85f, 0.1f), square(0.85f, 0.6f), square(0.3f, 0.6f)}}, strokeWidth,
                      colour);
      FillConvexPolygon({square(0, 0.6f), square(0.35f, 0.3f), square(0.35f, 0.9f)}, colour);
      return;
    }
    case 32:
      DrawSpaceBarIcon(x0, y0, x1, y1, colour, strokeWidth);
      return;
    // Codes 37 to 40 run left, up, right, down, while directions count from up, hence 3, 0, 1, 2.
    case 37:
      FillArrowTriangle(x0, y0, x1, y1, 3, colour);
      return;
    case 38:
      FillArrowTriangle(x0, y0, x1, y1, 0, colour);
      return;
    case 39:
      FillArrowTriangle(x0, y0, x1, y1, 1, colour);
      return;
    case 40:
      FillArrowTriangle(x0, y0, x1, y1, 2, colour);
      return;
    case 160:
    case 161: {
      // Both Shift keys share one hollow arrow. Its first point is repeated at the end to close
      // the outline.
      const UnitSquare square(x0, y0, x1, y1, 0.78f);
      StrokePolylines(
          {{square(0.5f, 0.02f), square(0.98f, 0.5f), square(0.72f, 0.5f), square(0.72f, 0.98f),
            square(0.28f, 0.98f), square(0.28f, 0.5f), square(0.02f, 0.5f), square(0.5f, 0.02f)}},
          0.8f * strokeWidth, colour);
      return;
    }
    default:
      break;
  }
  const std::string sign = KeypadSign(keyCode);
  if (!sign.empty()) {
    // The upper 36% holds "NUM" and the rest the sign: on a cap from 0 to 10 the split is at 3.6.
    const float split = y0 + 0.36f * (y1 - y0);
    DrawStrokeText("NUM", x0, y0, x1, split, colour, 0.8f, 0);
    DrawStrokeText(sign, x0, split, x1, y1, colour, 0.82f, 0);
    return;
  }
  DrawStrokeText(KeyCaption(keyCode), x0, y0, x1, y1, colour, 0.78f, 0);
}

std::vector<uint32_t> IconPainter::ToPixels() const {
  std::vector<uint32_t> out(pixels_.size(), 0);
  for (size_t i = 0; i < pixels_.size(); ++i) {
    const std::array<float, 4>& p = pixels_[i];
    // Untouched pixels stay 0, which also avoids dividing by a coverage of 0.
    if (!(p[3] > 0)) continue;
    // Undoes the premultiplication: a stored 100 at coverage 0.5 returns to 200, with alpha 64.
    // The limit of 255 keeps a rounding excess from spilling into the next channel's byte.
    const auto channel = [&](float premultiplied) {
      return static_cast<uint32_t>(std::lround(std::min(premultiplied / p[3], 255.0f)));
    };
    const uint32_t alpha = static_cast<uint32_t>(std::lround(p[3] * 128.0f));
    out[i] = channel(p[0]) | channel(p[1]) << 8 | channel(p[2]) << 16 | alpha << 24;
  }
  return out;
}

}  // namespace ps2host
