/*
 * Describes capital letters, digits and a few signs as lines for a pen to follow. Coordinates run
 * from 0 to 1 across and down the glyph's cell, and an advance gives the cell's relative width. A
 * character is sent to one of three tables, which combine straight points with sampled arcs.
 * IconPainter's text drawing then scales the points and strokes them.
 */
#include "prompts/stroke_font.h"

#include <cmath>
#include <utility>

namespace ps2host {
namespace {

constexpr float kPi = 3.1415927f;

StrokeGlyph Glyph(float advance, std::vector<StrokePolyline> polylines) {
  StrokeGlyph glyph;
  glyph.advance = advance;
  glyph.polylines = std::move(polylines);
  return glyph;
}

// 36 steps of 10 degrees make 37 points; the last falls on the first, which closes the curve.
StrokePolyline Ellipse(float centreX, float centreY, float radiusX, float radiusY) {
  return ArcPoints(centreX, centreY, radiusX, radiusY, 0, 360, 36);
}

StrokeGlyph Letter(char c) {
  switch (c) {
    case 'A':
      // At height 0.62 the left leg is at x = 0.5 - 0.31 = 0.19, so a crossbar from 0.2 to 0.8
      // meets both legs.
      return Glyph(1.0f, {{{0, 1}, {0.5f, 0}, {1, 1}}, {{0.2f, 0.62f}, {0.8f, 0.62f}}});
    case 'B':
      // Two bowls meet at height 0.48: the upper arc ends at 0.24 + 0.24 and the lower one starts
      // at 0.74 - 0.26. Changing one centre or radius means changing the other.
      return Glyph(0.8f, {JoinPoints(JoinPoints({{0, 1}, {0, 0}, {0.55f, 0}},
                                                ArcPoints(0.55f, 0.24f, 0.38f, 0.24f, -90, 90, 24)),
                                     {{0, 0.48f}}),
                          JoinPoints(JoinPoints({{0, 0.48f}, {0.58f, 0.48f}},
                                                ArcPoints(0.58f, 0.74f, 0.42f, 0.26f, -90, 90, 24)),
                                     {{0, 1}})});
    case 'C':
      // The angle falls from 315 to 45, by way of the top, left and bottom, which leaves the
      // opening on the right. Swapping to a rising sweep would need 45 to 315.
      return Glyph(0.85f, {ArcPoints(0.55f, 0.5f, 0.55f, 0.5f, 315, 45, 30)});
    case 'D':
      return Glyph(0.9f, {JoinPoints(JoinPoints({{0, 0}, {0, 1}, {0.4f, 1}},
                                                ArcPoints(0.4f, 0.5f, 0.6f, 0.5f, 90, -90, 24)),
                                     {{0, 0}})});
    case 'E':
      return Glyph(0.75f, {{{1, 0}, {0, 0}, {0, 1}, {1, 1}}, {{0, 0.5f}, {0.8f, 0.5f}}});
    case 'F':
      return Glyph(0.72f, {{{0.95f, 0}, {0, 0}, {0, 1}}, {{0, 0.5f}, {0.75f, 0.5f}}});
    case 'G':
      return Glyph(0.9f, {JoinPoints(ArcPoints(0.5f, 0.5f, 0.5f, 0.5f, 315, 45, 30),
                                     {{0.95f, 0.55f}, {0.55f, 0.55f}})});
    case 'H':
      return Glyph(0.85f, {{{0, 0}, {0, 1}}, {{1, 0}, {1, 1}}, {{0, 0.5f}, {1, 0.5f}}});
    case 'I':
      return Glyph(0.5f, {{{0.5f, 0}, {0.5f, 1}}, {{0.1f, 0}, {0.9f, 0}}, {{0.1f, 1}, {0.9f, 1}}});
    case 'J':
      // The stem ends at (0.85, 0.7), exactly where the arc begins at 0 degrees; the arc then
      // passes the bottom at height 1 and finishes on the left.
      return Glyph(0.75f, {JoinPoints({{0.35f, 0}, {0.85f, 0}, {0.85f, 0.7f}},
                                      ArcPoints(0.45f, 0.7f, 0.4f, 0.3f, 0, 180, 24))});
    case 'K':
      return Glyph(0.82f, {{{0, 0}, {0, 1}}, {{0.95f, 0}, {0, 0.6f}}, {{0.3f, 0.42f}, {1, 1}}});
    case 'L':
      return Glyph(0.7f, {{{0, 0}, {0, 1}, {0.9f, 1}}});
    case 'M':
      return Glyph(1.05f, {{{0, 1}, {0, 0}, {0.5f, 0.65f}, {1, 0}, {1, 1}}});
    case 'N':
      return Glyph(0.88f, {{{0, 1}, {0, 0}, {1, 1}, {1, 0}}});
    case 'O':
      return Glyph(0.95f, {Ellipse(0.5f, 0.5f, 0.5f, 0.5f)});
    case 'P':
      return Glyph(0.8f, {JoinPoints(JoinPoints({{0, 1}, {0, 0}, {0.55f, 0}},
                                                ArcPoints(0.55f, 0.27f, 0.45f, 0.27f, -90, 90, 24)),
                                     {{0, 0.54f}})});
    case 'Q':
      // The tail ends at 1.05, slightly below the cell, so it reaches past the other letters'
      // baseline.
      return Glyph(0.95f, {Ellipse(0.5f, 0.5f, 0.5f, 0.5f), {{0.6f, 0.7f}, {1, 1.05f}}});
    case 'R':
      return Glyph(0.82f,
                   {JoinPoints(JoinPoints({{0, 1}, {0, 0}, {0.55f, 0}},
                                          ArcPoints(0.55f, 0.26f, 0.42f, 0.26f, -90, 90, 24)),
                               {{0, 0.52f}}),
                    {{0.45f, 0.52f}, {1, 1}}});
    case 'S':
      // Both arcs touch at (0.5, 0.52), as 0.26 + 0.26 and 0.76 - 0.24 agree. The first turns
      // backwards over the top and left; the second turns forwards, and its end of 510 means 150
      // degrees after passing 360.
      return Glyph(0.8f, {JoinPoints(ArcPoints(0.5f, 0.26f, 0.45f, 0.26f, 330, 90, 24),
                                     ArcPoints(0.5f, 0.76f, 0.48f, 0.24f, 270, 510, 24))});
    case 'T':
      return Glyph(0.85f, {{{0, 0}, {1, 0}}, {{0.5f, 0}, {0.5f, 1}}});
    case 'U':
      // Going from 180 down to 0 passes 90, which is the bottom because y grows downward.
      return Glyph(0.85f, {JoinPoints(JoinPoints({{0, 0}, {0, 0.6f}},
                                                 ArcPoints(0.5f, 0.6f, 0.5f, 0.4f, 180, 0, 24)),
                                      {{1, 0}})});
    case 'V':
      return Glyph(1.0f, {{{0, 0}, {0.5f, 1}, {1, 0}}});
    case 'W':
      return Glyph(1.25f, {{{0, 0}, {0.25f, 1}, {0.5f, 0.35f}, {0.75f, 1}, {1, 0}}});
    case 'X':
      return Glyph(1.0f, {{{0, 0}, {1, 1}}, {{1, 0}, {0, 1}}});
    case 'Y':
      return Glyph(1.0f, {{{0, 0}, {0.5f, 0.5f}, {1, 0}}, {{0.5f, 0.5f}, {0.5f, 1}}});
    case 'Z':
      return Glyph(1.0f, {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}});
    default:
      return {};
  }
}

StrokeGlyph Digit(char c) {
  switch (c) {
    case '0':
      return Glyph(0.75f, {Ellipse(0.5f, 0.5f, 0.5f, 0.5f)});
    case '1':
      return Glyph(0.55f, {{{0.15f, 0.2f}, {0.55f, 0}, {0.55f, 1}}, {{0.15f, 1}, {0.95f, 1}}});
    case '2':
      // The arc runs from the left over the top to 20 degrees past the right side; the join then
      // adds the slanting stroke to the lower left corner.
      return Glyph(
          0.8f, {JoinPoints(ArcPoints(0.5f, 0.3f, 0.45f, 0.3f, 180, 380, 24), {{0, 1}, {1, 1}})});
    case '3':
      // The bowls meet at (0.48, 0.52). End angles above 360 keep each sweep rising, so it goes
      // round the right side.
      return Glyph(0.8f, {JoinPoints(ArcPoints(0.48f, 0.27f, 0.45f, 0.25f, 200, 450, 24),
                                     ArcPoints(0.48f, 0.76f, 0.5f, 0.24f, 270, 520, 24))});
    case '4':
      return Glyph(0.85f, {{{0.7f, 1}, {0.7f, 0}, {0, 0.68f}, {1, 0.68f}}});
    case '5':
      // The stem has no points of its own: it is the line the join creates between (0.1, 0) and
      // the arc's start near (0.10, 0.45).
      return Glyph(0.8f, {JoinPoints({{0.9f, 0}, {0.1f, 0}},
                                     ArcPoints(0.45f, 0.68f, 0.5f, 0.32f, 225, 500, 30))});
    case '6':
      return Glyph(0.8f, {{{0.75f, 0}, {0.08f, 0.6f}}, Ellipse(0.5f, 0.68f, 0.45f, 0.32f)});
    case '7':
      return Glyph(0.8f, {{{0, 0}, {1, 0}, {0.35f, 1}}});
    case '8':
      return Glyph(0.8f, {Ellipse(0.5f, 0.24f, 0.4f, 0.24f), Ellipse(0.5f, 0.73f, 0.48f, 0.27f)});
    case '9':
      return Glyph(0.8f, {Ellipse(0.5f, 0.32f, 0.45f, 0.32f), {{0.92f, 0.4f}, {0.25f, 1}}});
    default:
      return {};
  }
}

StrokeGlyph Sign(char c) {
  // Shared by the comma and the semicolon, so both tails match; it dips to 1.05, below the
  // baseline.
  const StrokePolyline commaTail = {{0.6f, 0.85f}, {0.6f, 0.95f}, {0.3f, 1.05f}};
  switch (c) {
    case '\'':
      return Glyph(0.3f, {{{0.5f, 0}, {0.5f, 0.3f}}});
    case '.':
      // A lone point, which the painter turns into a dot as wide as the stroke. The semicolon's
      // upper dot works the same way.
      return Glyph(0.3f, {{{0.5f, 1}}});
    case ',':
      return Glyph(0.35f, {commaTail});
    case ';':
      return Glyph(0.35f, {{{0.6f, 0.35f}}, commaTail});
    case '[':
      return Glyph(0.5f, {{{0.8f, 0}, {0.2f, 0}, {0.2f, 1}, {0.8f, 1}}});
    case ']':
      return Glyph(0.5f, {{{0.2f, 0}, {0.8f, 0}, {0.8f, 1}, {0.2f, 1}}});
    case '`':
      return Glyph(0.5f, {{{0.3f, 0}, {0.7f, 0.3f}}});
    case '/':
      return Glyph(0.6f, {{{1, 0}, {0, 1}}});
    case '\\':
      return Glyph(0.6f, {{{0, 0}, {1, 1}}});
    case '-':
      return Glyph(0.7f, {{{0.1f, 0.5f}, {0.9f, 0.5f}}});
    case '*':
      return Glyph(0.8f, {{{0.5f, 0.1f}, {0.5f, 0.9f}},
                          {{0.15f, 0.3f}, {0.85f, 0.7f}},
                          {{0.15f, 0.7f}, {0.85f, 0.3f}}});
    case '+':
      return Glyph(0.8f, {{{0.5f, 0.15f}, {0.5f, 0.85f}}, {{0.1f, 0.5f}, {0.9f, 0.5f}}});
    case '=':
      return Glyph(0.8f, {{{0.1f, 0.33f}, {0.9f, 0.33f}}, {{0.1f, 0.67f}, {0.9f, 0.67f}}});
    default:
      // A glyph without lines draws nothing; a space ends up here.
      return {};
  }
}

}  // namespace

// Capitals and digits have their own tables and the rest goes to the signs. Lower-case letters are
// not converted and yield a glyph without lines, so callers pass capitals.
StrokeGlyph MakeStrokeGlyph(char c) {
  if (c >= 'A' && c <= 'Z') return Letter(c);
  if (c >= '0' && c <= '9') return Digit(c);
  return Sign(c);
}

// Samples an arc at equal angles from start to end, both included, giving one point more than
// there are segments. Angles start at the right and, with y pointing down, grow clockwise: 90 is
// the bottom and 270 the top. An end below the start runs the other way. At least one segment is
// used, which avoids dividing by zero.
StrokePolyline ArcPoints(float centreX, float centreY, float radiusX, float radiusY,
                         float startDegrees, float endDegrees, int segments) {
  StrokePolyline points;
  if (segments < 1) segments = 1;
  points.reserve(static_cast<size_t>(segments) + 1);
  for (int k = 0; k <= segments; ++k) {
    const float degrees = startDegrees + static_cast<float>(k) * (endDegrees - startDegrees) /
                                             static_cast<float>(segments);
    const float angle = degrees * kPi / 180.0f;
    points.push_back({centreX + std::cos(angle) * radiusX, centreY + std::sin(angle) * radiusY});
  }
  return points;
}

// Appends b's points to a copy of a. Nothing is merged: ends that differ are linked by a straight
// stroke, which several glyphs rely on, and ends that coincide make a zero-length segment that the
// painter accepts.
StrokePolyline JoinPoints(StrokePolyline a, const StrokePolyline& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace ps2host
