/*
 * Checks the outlines that captions are drawn from, first glyph by glyph and then as laid-out
 * text. A glyph is a set of polylines in a unit box, with y growing downwards, and an advance that
 * gives its width relative to the others. The fixed shapes are compared point by point with arcs
 * computed here, and all 256 byte values are tried for advance, presence of an outline and bounds.
 * The layout test rebuilds the placement from the glyphs and expects the very pixels that
 * DrawStrokeText gives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "prompts/icon_painter.h"
#include "prompts/stroke_font.h"

namespace {

using ps2host::MakeStrokeGlyph;
using ps2host::StrokeGlyph;
using ps2host::StrokePoint;
using ps2host::StrokePolyline;

// The sizes are asserted first, so the loop cannot index past the shorter line. A failed assertion
// leaves this helper only, and the test goes on.
void ExpectPoints(const StrokePolyline& got, const StrokePolyline& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_NEAR(got[k].x, want[k].x, 1e-5f) << what << " point " << k;
    EXPECT_NEAR(got[k].y, want[k].y, 1e-5f) << what << " point " << k;
  }
}

// Computes the expected arc in double and apart from the tested code. Angles are in degrees, and n
// steps give n + 1 points with both ends included.
StrokePolyline Arc(float cx, float cy, float rx, float ry, float start, float end, int n) {
  StrokePolyline points;
  for (int k = 0; k <= n; ++k) {
    const double a = (start + k * (end - start) / n) * 3.14159265358979 / 180;
    points.push_back(
        {static_cast<float>(cx + std::cos(a) * rx), static_cast<float>(cy + std::sin(a) * ry)});
  }
  return points;
}

TEST(StrokeFontTest, TheFixedGlyphsPointForPoint) {
  const StrokeGlyph l = MakeStrokeGlyph('L');
  EXPECT_FLOAT_EQ(l.advance, 0.7f);
  ASSERT_EQ(l.polylines.size(), 1u);
  ExpectPoints(l.polylines[0], {{0, 0}, {0, 1}, {0.9f, 1}}, "L");

  const StrokeGlyph d = MakeStrokeGlyph('D');
  EXPECT_FLOAT_EQ(d.advance, 0.9f);
  ASSERT_EQ(d.polylines.size(), 1u);
  // The bow starts at 90 degrees, which is (0.4, 1) again, so that point occurs twice in a row.
  // The whole line has 3 + 25 + 1 = 29 points and returns to its start.
  StrokePolyline want = {{0, 0}, {0, 1}, {0.4f, 1}};
  for (const StrokePoint& p : Arc(0.4f, 0.5f, 0.6f, 0.5f, 90, -90, 24)) want.push_back(p);
  want.push_back({0, 0});
  ExpectPoints(d.polylines[0], want, "D");
  // Index 3 + 12 is the bow's thirteenth point, where the angle is 0 and x is 0.4 + 0.6 = 1.
  EXPECT_NEAR(d.polylines[0][3 + 12].x, 1.0f, 1e-5f) << "the bow's middle on the right side";

  const StrokeGlyph i = MakeStrokeGlyph('I');
  EXPECT_FLOAT_EQ(i.advance, 0.5f);
  ASSERT_EQ(i.polylines.size(), 3u);
  ExpectPoints(i.polylines[0], {{0.5f, 0}, {0.5f, 1}}, "I stem");
  ExpectPoints(i.polylines[1], {{0.1f, 0}, {0.9f, 0}}, "I top bar");
  ExpectPoints(i.polylines[2], {{0.1f, 1}, {0.9f, 1}}, "I bottom bar");

  const StrokeGlyph zero = MakeStrokeGlyph('0');
  EXPECT_FLOAT_EQ(zero.advance, 0.75f);
  ASSERT_EQ(zero.polylines.size(), 1u) << "no slash";
  // The circle's 36 steps give 37 points, the last one falling back on the first.
  ExpectPoints(zero.polylines[0], Arc(0.5f, 0.5f, 0.5f, 0.5f, 0, 360, 36), "0");
}

// Each character in the table needs one to three polylines and its own advance. Every other byte,
// small letters included, has no outline but still takes an advance of 0.5, so unknown text keeps
// its room.
TEST(StrokeFontTest, AdvancesAndWhichBytesHaveOutlines) {
  const struct {
    const char* characters;
    float advance;
  } kAdvances[] = {{"'.", 0.3f},  {",;", 0.35f},    {"I[]`", 0.5f},
                   {"1", 0.55f},  {"/\\", 0.6f},    {"-L", 0.7f},
                   {"F", 0.72f},  {"0EJ", 0.75f},   {"*+=2356789BPS", 0.8f},
                   {"KR", 0.82f}, {"4CHTU", 0.85f}, {"N", 0.88f},
                   {"DG", 0.9f},  {"OQ", 0.95f},    {"AVXYZ", 1.0f},
                   {"M", 1.05f},  {"W", 1.25f}};
  std::string outlined;
  for (const auto& entry : kAdvances) {
    for (const char* c = entry.characters; *c != 0; ++c) {
      const StrokeGlyph glyph = MakeStrokeGlyph(*c);
      EXPECT_FLOAT_EQ(glyph.advance, entry.advance) << *c;
      EXPECT_GE(glyph.polylines.size(), 1u) << *c;
      EXPECT_LE(glyph.polylines.size(), 3u) << *c;
      outlined += *c;
    }
  }
  // 26 capitals, 10 digits and 13 signs. The count catches a character dropped from the table,
  // which the loop below would otherwise test as one without an outline.
  EXPECT_EQ(outlined.size(), 49u);
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    if (outlined.find(c) != std::string::npos && byte != 0) continue;
    const StrokeGlyph glyph = MakeStrokeGlyph(c);
    EXPECT_TRUE(glyph.polylines.empty()) << byte;
    EXPECT_FLOAT_EQ(glyph.advance, 0.5f) << byte;
  }
}

TEST(StrokeFontTest, EveryOutlineStaysInItsBox) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // These three may reach 0.05 below the box, and they have to: the check after the loop fails
    // if the tail stops short of 1.05.
    const bool tail = c == ',' || c == ';' || c == 'Q';
    // Holds the greatest y met, which is the lowest point on the picture as y grows downwards.
    float lowest = 0;
    for (const StrokePolyline& line : MakeStrokeGlyph(c).polylines) {
      EXPECT_FALSE(line.empty()) << c;
      for (const StrokePoint& p : line) {
        EXPECT_GE(p.x, -1e-5f) << c;
        EXPECT_LE(p.x, 1 + 1e-5f) << c;
        EXPECT_GE(p.y, -1e-5f) << c;
        EXPECT_LE(p.y, (tail ? 1.05f : 1.0f) + 1e-5f) << c;
        lowest = std::max(lowest, p.y);
      }
    }
    if (tail) {
      EXPECT_NEAR(lowest, 1.05f, 1e-5f) << c << " ends its tail below the box";
    }
  }
}

// With y growing downwards, increasing angles turn clockwise: the arc about (1, 2) goes from its
// right side (4, 2) at 0 degrees to its bottom (1, 6) at 90.
TEST(StrokeFontTest, ArcsTurnClockwiseAndJoin) {
  const StrokePolyline arc = ps2host::ArcPoints(1, 2, 3, 4, 0, 90, 2);
  ExpectPoints(arc, {{4, 2}, {1 + 3 * std::sqrt(0.5f), 2 + 4 * std::sqrt(0.5f)}, {1, 6}}, "arc");
  EXPECT_EQ(ps2host::ArcPoints(0, 0, 1, 1, 0, 360, 30).size(), 31u);
  ExpectPoints(ps2host::JoinPoints({{1, 1}}, {{2, 2}, {3, 3}}), {{1, 1}, {2, 2}, {3, 3}}, "join");
}

// Text lays glyphs side by side with one gap of 0.22 glyph heights between neighbours; a glyph
// without an outline still takes its advance.
TEST(StrokeFontTest, TextLaysOutGlyphsWithOneGapBetweenThem) {
  const ps2host::IconColour white{255, 255, 255};
  const float x0 = 2, y0 = 3, x1 = 30, y1 = 13, factor = 0.8f, stroke = 1;
  const float height = (y1 - y0) * factor;
  const auto expected = [&](const std::vector<char>& glyphs) {
    // Starts one gap below zero because the loop adds a gap for each glyph, one more than there
    // are neighbours. For "ZL" at height 8 that gives 6.24 + 4.368 + 1.76 = 12.368.
    float width = -0.22f * height;
    for (char c : glyphs) width += MakeStrokeGlyph(c).advance * 0.78f * height + 0.22f * height;
    // A text too wide for its box is shrunk, and the plain layout computed here would no longer
    // apply. The limit for this box is 28 * 0.9 = 25.2.
    EXPECT_LT(width, (x1 - x0) * 0.9f) << "fits without shrinking";
    ps2host::IconPainter painter(8, 256, 128);
    float x = (x0 + x1) / 2 - width / 2;
    const float top = (y0 + y1) / 2 - height / 2 + stroke / 2;
    for (char c : glyphs) {
      StrokeGlyph glyph = MakeStrokeGlyph(c);
      const float g = glyph.advance * 0.78f * height;
      for (StrokePolyline& line : glyph.polylines) {
        for (StrokePoint& p : line) {
          // The outline is scaled to the glyph's size less one stroke and moved in by half a
          // stroke, so the outer edges of the drawn line stay within the glyph's own room.
          p = {x + stroke / 2 + p.x * (g - stroke), top + p.y * (height - stroke)};
        }
      }
      if (!glyph.polylines.empty()) painter.StrokePolylines(glyph.polylines, stroke, white);
      // Moves on for glyphs without an outline too, which is what leaves the space for the 'a' in
      // "ZaL".
      x += g + 0.22f * height;
    }
    return painter.ToPixels();
  };
  const auto drawn = [&](const std::string& text) {
    ps2host::IconPainter painter(8, 256, 128);
    painter.DrawStrokeText(text, x0, y0, x1, y1, white, factor, stroke);
    return painter.ToPixels();
  };
  EXPECT_EQ(drawn("ZL"), expected({'Z', 'L'}));
  EXPECT_EQ(drawn("ZaL"), expected({'Z', 'a', 'L'}));
  EXPECT_NE(drawn("ZL"), drawn("Z L")) << "a space is a glyph's width, not nothing";
}

}  // namespace
