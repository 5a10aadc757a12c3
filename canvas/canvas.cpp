/*
 * Draws antialiased shapes and scaled images into a caller's buffer of pixel words. Each primitive
 * rejects an unusable canvas and non-finite input, clips its bounding box to whole rows and
 * columns, and then works out for each pixel how much of it is covered. That coverage scales the
 * colour's alpha, and the pixel is blended over what is there, so later calls lie on top of
 * earlier ones. The compound shapes are made of one polygon fill followed by lines along the same
 * outline. Pixel centres lie at half coordinates throughout.
 */
#include "canvas/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "canvas/pixel_blend.h"

namespace ks2 {

namespace {

constexpr uint32_t kAccentColour = 0xFFFFE05F;
constexpr float kChamferBorderWidth = 1.15f;
constexpr float kAccentWidth = 2.0f;
constexpr float kSlantBorderWidth = 1.1f;

bool Finite(float v) { return std::isfinite(v); }

// Clips the inclusive span [first, last] (whole numbers held in floats) to 0..limit - 1. All
// clipping happens here, in float, so that no far-off or NaN coordinate reaches an int.
bool ClipSpan(float first, float last, int limit, int* clippedFirst, int* clippedLast) {
  // Written as a negated comparison so that a NaN at either end is refused too. With a limit of
  // 640, the span -3 to 1000 becomes 0 to 639, while 700 to 800 gives false and draws nothing.
  if (!(first <= last)) return false;
  first = std::max(first, 0.0f);
  last = std::min(last, static_cast<float>(limit - 1));
  if (first > last) return false;
  *clippedFirst = static_cast<int>(first);
  *clippedLast = static_cast<int>(last);
  return true;
}

// Clamps to 0..1; NaN gives 0.
float Unit(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return std::min(v, 1.0f);
}

// Rounds to nearest: alpha 255 at half coverage is 127.5 + 0.5, giving 128.
int CoverageAlpha(uint32_t colour, float coverage) {
  return static_cast<int>(static_cast<float>(colour >> 24) * coverage + 0.5f);
}

// Each channel of the two colour words run from first to second at t (0..1).
uint32_t MixColourWords(uint32_t first, uint32_t second, float t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = static_cast<int>(first >> shift & 0xFFu);
    const int b = static_cast<int>(second >> shift & 0xFFu);
    // The 0.5 makes the cast round to nearest. Going from 200 to 100 at t = 0.25 gives 175.5, cut
    // to 175; alpha is mixed like the other channels.
    const int v = static_cast<int>(static_cast<float>(a) + static_cast<float>(b - a) * t + 0.5f);
    out |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << shift;
  }
  return out;
}

}  // namespace

// The size test is what lets the drawing methods index rows and columns without checks of their
// own once they have clipped.
bool Canvas::Drawable() const {
  return pixels != nullptr && width > 0 && height > 0 &&
         pixels->size() >= static_cast<size_t>(width) * static_cast<size_t>(height);
}

void Canvas::FillRect(int x, int y, int w, int h, uint32_t colour) {
  const int alpha = static_cast<int>(colour >> 24);
  if (alpha == 0 || !Drawable()) return;
  // 64-bit sums, because x + w can overflow an int. A zero or negative width or height leaves the
  // range empty and returns below.
  const int64_t left = std::max<int64_t>(0, x);
  const int64_t right = std::min<int64_t>(int64_t{x} + w, width);
  const int64_t top = std::max<int64_t>(0, y);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + h, height);
  if (left >= right || top >= bottom) return;
  const uint32_t opaque = ColourWordToPixel(colour);
  for (int64_t r = top; r < bottom; ++r) {
    uint32_t* row = Row(static_cast<int>(r));
    if (alpha == 255) {
      std::fill(row + left, row + right, opaque);
      continue;
    }
    for (int64_t c = left; c < right; ++c) BlendPixel(&row[c], colour, alpha);
  }
}

void Canvas::FillGradient(int x, int y, int w, int h, uint32_t left, uint32_t right) {
  if (w <= 0 || h <= 0 || !Drawable()) return;
  const int64_t first = std::max<int64_t>(0, x);
  const int64_t end = std::min<int64_t>(int64_t{x} + w, width);
  const int64_t top = std::max<int64_t>(0, y);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + h, height);
  if (first >= end || top >= bottom) return;
  // Dividing by w - 1 puts the left colour exactly on the first column and the right colour on the
  // last: w = 5 gives t = 0, 0.25, 0.5, 0.75, 1. A single column would divide by zero, so it takes
  // the left colour.
  const float divisor = w == 1 ? 1.0f : static_cast<float>(w - 1);
  for (int64_t c = first; c < end; ++c) {
    // Measured from the unclipped x, so a rectangle partly off the canvas keeps its gradient in
    // place.
    const float t = static_cast<float>(c - x) / divisor;
    const uint32_t colour = MixColourWords(left, right, t);
    const int alpha = static_cast<int>(colour >> 24);
    if (alpha == 0) continue;
    for (int64_t r = top; r < bottom; ++r) BlendPixel(&Row(static_cast<int>(r))[c], colour, alpha);
  }
}

// Fills by scanline with the even-odd rule: each row is cut at its centre line and the spans
// between pairs of crossings are painted. Edges are smoothed along x only; a row is either cut or
// not. The gradient positions matter only when a second colour is given.
void Canvas::FillPolygon(const CanvasPoint* points, int count, uint32_t colour,
                         std::optional<uint32_t> second, float gradientStartX, float gradientEndX) {
  if (points == nullptr || count < 3 || !Drawable()) return;
  if (second && !(Finite(gradientStartX) && Finite(gradientEndX))) return;
  float smallestY = points[0].y;
  float largestY = points[0].y;
  for (int j = 0; j < count; ++j) {
    if (!Finite(points[j].x) || !Finite(points[j].y)) return;
    smallestY = std::min(smallestY, points[j].y);
    largestY = std::max(largestY, points[j].y);
  }
  int firstRow = 0;
  int lastRow = 0;
  if (!ClipSpan(std::floor(smallestY), std::ceil(largestY), height, &firstRow, &lastRow)) return;
  // The gradient's colour depends on the column alone: worked out once per column touched.
  std::vector<uint32_t> columnColours;
  int gradientFirst = 0;
  if (second) {
    float smallestX = points[0].x;
    float largestX = points[0].x;
    for (int j = 0; j < count; ++j) {
      smallestX = std::min(smallestX, points[j].x);
      largestX = std::max(largestX, points[j].x);
    }
    int gradientLast = 0;
    // A column wider on each side, for crossings that rounding puts just past an end point.
    if (!ClipSpan(std::floor(smallestX) - 1.0f, std::ceil(largestX) + 1.0f, width, &gradientFirst,
                  &gradientLast)) {
      return;
    }
    // At least one pixel, which avoids dividing by zero when start and end coincide.
    const float gradientSpan = std::max(gradientEndX - gradientStartX, 1.0f);
    columnColours.resize(static_cast<size_t>(gradientLast - gradientFirst + 1));
    for (int c = gradientFirst; c <= gradientLast; ++c) {
      const float t = Unit((static_cast<float>(c) - gradientStartX) / gradientSpan);
      columnColours[static_cast<size_t>(c - gradientFirst)] = MixColourWords(colour, *second, t);
    }
  }
  const auto shadeOf = [&](int c) {
    if (!second) return colour;
    const int index = std::clamp(c - gradientFirst, 0, static_cast<int>(columnColours.size()) - 1);
    return columnColours[static_cast<size_t>(index)];
  };
  std::vector<float> crossings;
  crossings.reserve(static_cast<size_t>(count));
  for (int r = firstRow; r <= lastRow; ++r) {
    const float y = static_cast<float>(r) + 0.5f;
    crossings.clear();
    for (int j = 0; j < count; ++j) {
      const CanvasPoint& a = points[j];
      const CanvasPoint& b = points[(j + 1) % count];
      // A horizontal edge never crosses the row's centre line at one point and would divide by
      // zero below.
      if (a.y == b.y) continue;
      // The lower y is included and the upper one is not, so a vertex shared by two edges going
      // the same way counts once. Counting it twice would break the pairing of the crossings.
      if (y < std::min(a.y, b.y) || y >= std::max(a.y, b.y)) continue;
      const float x = a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y);
      // Far-off finite points can overflow to inf - inf; such a crossing has no place to sort.
      if (!std::isnan(x)) crossings.push_back(x);
    }
    std::sort(crossings.begin(), crossings.end());
    uint32_t* row = Row(r);
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      const float xa = crossings[i];
      const float xb = crossings[i + 1];
      int firstColumn = 0;
      int lastColumn = 0;
      if (!ClipSpan(std::floor(xa), std::ceil(xb), width, &firstColumn, &lastColumn)) continue;
      // Columns wholly inside [xa, xb] have coverage exactly 1; only the two ends need working.
      int innerFirst = lastColumn + 1;
      int innerLast = lastColumn;
      // For xa = 2.3 and xb = 6.6 the clipped columns are 2 to 7. Columns 3 to 5 are wholly
      // inside, column 2 gets coverage 0.7 and column 6 gets 0.6. Column 7 comes out negative, and
      // edge drops it.
      const float insideFirst = std::max(std::ceil(xa), static_cast<float>(firstColumn));
      const float insideLast = std::min(std::floor(xb) - 1.0f, static_cast<float>(lastColumn));
      if (insideFirst <= insideLast) {
        innerFirst = static_cast<int>(insideFirst);
        innerLast = static_cast<int>(insideLast);
      }
      const auto edge = [&](int c) {
        const float left = static_cast<float>(c);
        const float coverage = std::min(left + 1.0f, xb) - std::max(left, xa);
        if (!(coverage > 0.0f)) return;
        const uint32_t shade = shadeOf(c);
        BlendPixel(&row[c], shade, CoverageAlpha(shade, std::min(coverage, 1.0f)));
      };
      // When no column is wholly inside, innerFirst stays one past lastColumn, so this loop
      // handles the whole span and the loop after the inner part runs zero times.
      for (int c = firstColumn; c < innerFirst; ++c) edge(c);
      if (second) {
        for (int c = innerFirst; c <= innerLast; ++c) {
          const uint32_t shade = shadeOf(c);
          BlendPixel(&row[c], shade, CoverageAlpha(shade, 1.0f));
        }
      } else {
        BlendSpan(row, innerFirst, innerLast, colour, CoverageAlpha(colour, 1.0f));
      }
      for (int c = std::max(innerLast + 1, innerFirst); c <= lastColumn; ++c) edge(c);
    }
  }
}

// Coverage is estimated from the distance between pixel centre and circle centre, falling from 1
// to 0 over one pixel. With radius 5 a distance of 4.5 is full, 5 is half and 5.5 is nothing; the
// extra pixel in the box leaves room for that fringe.
void Canvas::FillCircle(float centreX, float centreY, float radius, uint32_t colour) {
  if (!Drawable() || !Finite(centreX) || !Finite(centreY) || !Finite(radius)) return;
  int firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
  if (!ClipSpan(std::floor(centreY - radius - 1.0f), std::ceil(centreY + radius + 1.0f), height,
                &firstRow, &lastRow) ||
      !ClipSpan(std::floor(centreX - radius - 1.0f), std::ceil(centreX + radius + 1.0f), width,
                &firstColumn, &lastColumn)) {
    return;
  }
  for (int r = firstRow; r <= lastRow; ++r) {
    uint32_t* row = Row(r);
    const float dy = static_cast<float>(r) + 0.5f - centreY;
    for (int c = firstColumn; c <= lastColumn; ++c) {
      const float dx = static_cast<float>(c) + 0.5f - centreX;
      const float coverage = Unit(radius + 0.5f - std::sqrt(dx * dx + dy * dy));
      if (coverage > 0.0f) BlendPixel(&row[c], colour, CoverageAlpha(colour, coverage));
    }
  }
}

// Shades each pixel by its distance to the nearest point of the segment, which gives the line
// round ends. The box, and the band within it, only limit which pixels are tested.
void Canvas::DrawLine(float x0, float y0, float x1, float y1, uint32_t colour, float lineWidth) {
  if ((colour >> 24) == 0 || !Drawable()) return;
  if (!Finite(x0) || !Finite(y0) || !Finite(x1) || !Finite(y1) || !Finite(lineWidth)) return;
  const float dx = x1 - x0;
  const float dy = y1 - y0;
  const float lengthSquared = dx * dx + dy * dy;
  // Shorter than 0.01 pixel draws nothing; the length is a divisor further down.
  if (!(lengthSquared >= 0.0001f)) return;
  const float halfWidth = lineWidth * 0.5f;
  // Coverage reaches zero at halfWidth + 0.5, so 1.25 leaves spare room for rounding.
  const float margin = halfWidth + 1.25f;
  int boxLeft = 0, boxRight = 0, firstRow = 0, lastRow = 0;
  if (!ClipSpan(std::floor(std::min(x0, x1) - margin), std::ceil(std::max(x0, x1) + margin), width,
                &boxLeft, &boxRight) ||
      !ClipSpan(std::floor(std::min(y0, y1) - margin), std::ceil(std::max(y0, y1) + margin), height,
                &firstRow, &lastRow)) {
    return;
  }
  const float length = std::sqrt(lengthSquared);
  // For nearly level lines dx / dy grows without useful limit, so those rows scan the whole box.
  const bool narrowRows = std::fabs(dy) > 0.01f;
  for (int r = firstRow; r <= lastRow; ++r) {
    const float yc = static_cast<float>(r) + 0.5f;
    int first = boxLeft;
    int last = boxRight;
    if (narrowRows) {
      const float xl = x0 + (dx / dy) * (yc - y0);
      // A distance across the line stretches by length / |dy| when measured along a row. A 45
      // degree line of width 2 has margin 2.25, so the band is 1.414 * 2.25 + 2.25, about 5.4
      // pixels to each side of xl.
      const float band = (length / std::fabs(dy)) * margin + margin;
      const float bandLeft = std::floor(xl - band);
      const float bandRight = std::ceil(xl + band);
      // A band that overflowed (inf - inf) narrows nothing.
      if (!std::isnan(bandLeft) && !std::isnan(bandRight) &&
          !ClipSpan(std::max(bandLeft, static_cast<float>(boxLeft)),
                    std::min(bandRight, static_cast<float>(boxRight)), width, &first, &last)) {
        continue;
      }
    }
    uint32_t* row = Row(r);
    for (int c = first; c <= last; ++c) {
      const float px = static_cast<float>(c) + 0.5f;
      // The pixel's projection onto the line, 0 at the first end and 1 at the second. Clamping it
      // makes pixels past an end measure their distance to that end.
      const float t = Unit(((px - x0) * dx + (yc - y0) * dy) / lengthSquared);
      const float ex = px - (x0 + t * dx);
      const float ey = yc - (y0 + t * dy);
      const float coverage = Unit(halfWidth + 0.5f - std::sqrt(ex * ex + ey * ey));
      if (coverage > 0.0f) BlendPixel(&row[c], colour, CoverageAlpha(colour, coverage));
    }
  }
}

// The top left and bottom right corners are cut off. The order matters: the border goes over the
// fill, where it also covers the polygon's stepped edges, and the accent goes over the border.
void Canvas::FillChamferedRect(float x, float y, float w, float h, float cut, uint32_t fill,
                               uint32_t border, bool accent) {
  const CanvasPoint outline[6] = {{x + cut, y},         {x + w, y}, {x + w, y + h - cut},
                                  {x + w - cut, y + h}, {x, y + h}, {x, y + cut}};
  FillPolygon(outline, 6, fill);
  for (int i = 0; i < 6; ++i) {
    const CanvasPoint& a = outline[i];
    const CanvasPoint& b = outline[(i + 1) % 6];
    DrawLine(a.x, a.y, b.x, b.y, border, kChamferBorderWidth);
  }
  if (!accent) return;
  // The accent follows the top left cut and runs on for 1.15 times the cut along both neighbouring
  // sides: 23 pixels for a cut of 20.
  DrawLine(x + cut, y, x + cut + 1.15f * cut, y, kAccentColour, kAccentWidth);
  DrawLine(x, y + cut, x + cut, y, kAccentColour, kAccentWidth);
  DrawLine(x, y + cut, x, y + cut + 1.15f * cut, kAccentColour, kAccentWidth);
}

// Only the right side leans: its lower corner is drawn in by slant. The gradient still runs over
// the full width x to x + w, so the bottom row ends before reaching the right colour.
void Canvas::FillSlantedRect(float x, float y, float w, float h, float slant, uint32_t left,
                             uint32_t right, uint32_t border) {
  const CanvasPoint outline[4] = {{x, y}, {x + w, y}, {x + w - slant, y + h}, {x, y + h}};
  FillPolygon(outline, 4, left, right, x, x + w);
  for (int i = 0; i < 4; ++i) {
    const CanvasPoint& a = outline[i];
    const CanvasPoint& b = outline[(i + 1) % 4];
    DrawLine(a.x, a.y, b.x, b.y, border, kSlantBorderWidth);
  }
}

// Both sides lean the same way, with the top left and bottom right corners drawn in by skew.
// Without a second colour the fill is flat.
void Canvas::FillParallelogram(float x, float y, float w, float h, float skew, uint32_t fill,
                               uint32_t border, float borderWidth, std::optional<uint32_t> second) {
  const CanvasPoint outline[4] = {{x + skew, y}, {x + w, y}, {x + w - skew, y + h}, {x, y + h}};
  FillPolygon(outline, 4, fill, second, x, x + w);
  for (int i = 0; i < 4; ++i) {
    const CanvasPoint& a = outline[i];
    const CanvasPoint& b = outline[(i + 1) % 4];
    DrawLine(a.x, a.y, b.x, b.y, border, borderWidth);
  }
}

// Scales with bilinear filtering: each pixel mixes the four texels around its centre, also when
// shrinking, where texels between the samples are passed over. The image holds four bytes per
// texel in rows without padding.
void Canvas::DrawImage(float x, float y, float w, float h, const uint8_t* rgba, int imageWidth,
                       int imageHeight) {
  if (!(w > 0.0f) || !(h > 0.0f) || rgba == nullptr || imageWidth < 1 || imageHeight < 1) return;
  if (!Drawable() || !Finite(x) || !Finite(y) || !Finite(w) || !Finite(h)) return;
  int firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
  // The last index is one below the end: x = 10 and w = 5 cover columns 10 to 14.
  if (!ClipSpan(std::floor(y), std::ceil(y + h) - 1.0f, height, &firstRow, &lastRow) ||
      !ClipSpan(std::floor(x), std::ceil(x + w) - 1.0f, width, &firstColumn, &lastColumn)) {
    return;
  }
  const float scaleX = static_cast<float>(imageWidth) / w;
  const float scaleY = static_cast<float>(imageHeight) / h;
  // The first texel index clamped to the image, and the fraction towards the next one.
  const auto texel = [](float position, int size, int* first, int* next, float* fraction) {
    float index = std::floor(position);
    if (!(index > 0.0f)) index = 0.0f;
    index = std::min(index, static_cast<float>(size - 1));
    *first = static_cast<int>(index);
    *next = std::min(*first + 1, size - 1);
    *fraction = Unit(position - index);
  };
  for (int r = firstRow; r <= lastRow; ++r) {
    int j0 = 0, j1 = 0;
    float fv = 0.0f;
    // The halves line up pixel centres with texel centres. For an image 2 rows high drawn 4 high,
    // row 0 falls at -0.25 and is held to texel 0, while row 1 falls at 0.25 and takes a quarter
    // of texel 1.
    texel((static_cast<float>(r) + 0.5f - y) * scaleY - 0.5f, imageHeight, &j0, &j1, &fv);
    const uint8_t* rows[2] = {rgba + static_cast<size_t>(j0) * imageWidth * 4,
                              rgba + static_cast<size_t>(j1) * imageWidth * 4};
    uint32_t* row = Row(r);
    for (int c = firstColumn; c <= lastColumn; ++c) {
      int i0 = 0, i1 = 0;
      float fu = 0.0f;
      texel((static_cast<float>(c) + 0.5f - x) * scaleX - 0.5f, imageWidth, &i0, &i1, &fu);
      const uint8_t* texels[4] = {rows[0] + i0 * 4, rows[0] + i1 * 4, rows[1] + i0 * 4,
                                  rows[1] + i1 * 4};
      const float weights[4] = {(1.0f - fu) * (1.0f - fv), fu * (1.0f - fv), (1.0f - fu) * fv,
                                fu * fv};
      float coverage = 0.0f;
      float sums[3] = {0.0f, 0.0f, 0.0f};
      for (int i = 0; i < 4; ++i) {
        // Colours are weighted by their alpha, so that the hidden colour of a transparent texel
        // does not bleed into the edges. An opaque texel with red 255 and a transparent one, half
        // each, give coverage 0.5 and a sum of 127.5; dividing back gives red 255 at alpha 127.
        const float weight = weights[i] * (static_cast<float>(texels[i][3]) / 255.0f);
        coverage += weight;
        for (int channel = 0; channel < 3; ++channel) {
          sums[channel] += weight * static_cast<float>(texels[i][channel]);
        }
      }
      // Also keeps the division by coverage below away from zero.
      if (coverage <= 0.0001f) continue;
      const int alpha = static_cast<int>(std::clamp(coverage * 255.0f, 0.0f, 255.0f));
      if (alpha == 0) continue;
      // Red goes to the lowest byte, as in a colour word. The top byte stays 0, since the alpha is
      // passed to BlendPixel separately.
      uint32_t colour = 0;
      for (int channel = 0; channel < 3; ++channel) {
        const float value = std::clamp(sums[channel] / coverage, 0.0f, 255.0f);
        colour |= static_cast<uint32_t>(value) << (8 * channel);
      }
      BlendPixel(&row[c], colour, alpha);
    }
  }
}

}  // namespace ks2
