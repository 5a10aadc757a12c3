#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas/background_image.h"
#include "canvas/canvas.h"
#include "tests/canvas/surface.h"

namespace {

using ks2test::Grey;
using ks2test::Surface;

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;

// The pixel a primitive is expected to leave at (c, r); the rest stays black.
struct Expect {
  int c;
  int r;
  uint32_t pixel;
};

void CheckPixels(const Surface& s, const std::vector<Expect>& expects, const std::string& name) {
  for (const Expect& e : expects) {
    EXPECT_EQ(s.At(e.c, e.r), e.pixel) << name << " at (" << e.c << ", " << e.r << ")";
  }
}

TEST(CanvasTest, ColourWordsBecomePixelWordsWithRedHigh) {
  Surface s(2, 1);
  s.canvas.FillRect(0, 0, 1, 1, 0xFF2F6AFF);  // orange-red: red FF, green 6A, blue 2F
  EXPECT_EQ(s.At(0, 0), 0xFFFF6A2Fu);
  // In memory the pixel lies as blue, green, red, alpha: what the display's upload takes.
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.pixels.data());
  EXPECT_EQ(bytes[0], 0x2F);
  EXPECT_EQ(bytes[1], 0x6A);
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_EQ(bytes[3], 0xFF);
}

TEST(CanvasTest, FillRectBlendsAndClips) {
  const struct {
    const char* name;
    int x, y, w, h;
    uint32_t colour;
    std::vector<Expect> expects;
  } kCases[] = {
      {"half white over black is 128",
       1,
       1,
       2,
       2,
       0x80FFFFFF,
       {{1, 1, Grey(128)}, {2, 2, Grey(128)}, {0, 0, kBlack}, {3, 3, kBlack}}},
      {"negative corner keeps the inside part",
       -3,
       -2,
       5,
       4,
       0xFF0000FF,
       {{0, 0, 0xFFFF0000}, {1, 1, 0xFFFF0000}, {2, 0, kBlack}, {0, 2, kBlack}}},
      {"alpha 0 changes nothing", 0, 0, 8, 8, 0x00FFFFFF, {{0, 0, kBlack}, {7, 7, kBlack}}},
      {"x + w past the int range draws nothing",
       std::numeric_limits<int>::max() - 1,
       0,
       100,
       8,
       kWhite,
       {{7, 0, kBlack}}},
      {"huge size clips to the canvas",
       -10,
       -10,
       std::numeric_limits<int>::max(),
       std::numeric_limits<int>::max(),
       kWhite,
       {{0, 0, kWhite}, {7, 7, kWhite}}},
      {"no area", 2, 2, 0, 3, kWhite, {{2, 2, kBlack}}},
  };
  for (const auto& c : kCases) {
    Surface s(8, 8);
    s.canvas.FillRect(c.x, c.y, c.w, c.h, c.colour);
    CheckPixels(s, c.expects, c.name);
  }
}

TEST(CanvasTest, FillGradientRunsPerColumnFromTheUnclippedRectangle) {
  const struct {
    const char* name;
    int x, w;
    uint32_t left, right;
    std::vector<Expect> expects;
  } kCases[] = {
      {"width 1 is the left colour",
       3,
       1,
       0xFF0000FF,
       0xFFFF0000,
       {{3, 0, 0xFFFF0000}, {4, 0, kBlack}}},
      // t = (c + 5) / 10: column 0 is half way, column 5 the right colour.
      {"clipped on the left keeps its values",
       -5,
       11,
       0xFF000000,
       0xFF0000FF,
       {{0, 0, 0xFF800000}, {1, 0, 0xFF990000}, {5, 0, 0xFFFF0000}, {6, 0, kBlack}}},
      {"a column of alpha 0 is skipped",
       0,
       3,
       0x00FFFFFF,
       0xFFFFFFFF,
       {{0, 0, kBlack}, {1, 0, Grey(128)}, {2, 0, kWhite}}},
  };
  for (const auto& c : kCases) {
    Surface s(8, 2);
    s.canvas.FillGradient(c.x, 0, c.w, 2, c.left, c.right);
    CheckPixels(s, c.expects, c.name);
  }
}

TEST(CanvasTest, FillPolygonSamplesRowCentresAndCoversAlongX) {
  using P = ks2::CanvasPoint;
  const struct {
    const char* name;
    std::vector<P> points;
    std::vector<Expect> expects;
  } kCases[] = {
      // Columns 10 and 20 are three quarters covered: int(255 x 0.75 + 0.5) = 191.
      {"square with fractional sides",
       {{10.25f, 10}, {20.75f, 10}, {20.75f, 20}, {10.25f, 20}},
       {{10, 10, Grey(191)},
        {11, 10, kWhite},
        {19, 19, kWhite},
        {20, 19, Grey(191)},
        {21, 15, kBlack},
        {9, 15, kBlack},
        {15, 9, kBlack},
        {15, 20, kBlack}}},
      {"horizontal top edge at y 10 fills row 10, not row 9",
       {{5, 10}, {15, 10}, {15, 14}, {5, 14}},
       {{8, 10, kWhite}, {8, 9, kBlack}, {8, 13, kWhite}, {8, 14, kBlack}}},
      {"two points draw nothing", {{0, 0}, {30, 30}}, {{5, 5, kBlack}, {15, 15, kBlack}}},
      // Row 2 (y 2.5) crosses at 0, 2.5, 7.5 and 10: two spans, the middle stays empty.
      {"bow tie fills by parity",
       {{0, 0}, {10, 10}, {10, 0}, {0, 10}},
       {{1, 2, kWhite}, {5, 2, kBlack}, {8, 2, kWhite}, {2, 2, Grey(128)}, {7, 2, Grey(128)}}},
  };
  for (const auto& c : kCases) {
    Surface s(30, 30);
    s.canvas.FillPolygon(c.points.data(), static_cast<int>(c.points.size()), kWhite);
    CheckPixels(s, c.expects, c.name);
  }
}

TEST(CanvasTest, FillPolygonGradientRunsFromStartToEnd) {
  const ks2::CanvasPoint square[] = {{0, 0}, {10, 0}, {10, 1}, {0, 1}};
  Surface s(12, 1);
  // Red 0 to 200 between x 0 and 8: column c gets int(200 c / 8 + 0.5), clamped past 8.
  s.canvas.FillPolygon(square, 4, 0xFF000000, 0xFF0000C8, 0.0f, 8.0f);
  CheckPixels(s,
              {{0, 0, 0xFF000000},
               {1, 0, 0xFF190000},
               {4, 0, 0xFF640000},
               {8, 0, 0xFFC80000},
               {9, 0, 0xFFC80000}},
              "gradient");
}

TEST(CanvasTest, FillCircleCoversByDistanceFromTheCentre) {
  const struct {
    const char* name;
    float cx, cy, radius;
    std::vector<Expect> expects;
  } kCases[] = {
      {"radius 0 on a pixel centre is half covered",
       5.5f,
       5.5f,
       0.0f,
       {{5, 5, Grey(128)}, {4, 5, kBlack}, {6, 5, kBlack}, {5, 4, kBlack}}},
      // d = 0.3: coverage 0.2, int(51 + 0.5) = 51.
      {"radius 0 beside a centre", 5.2f, 5.5f, 0.0f, {{5, 5, Grey(51)}, {4, 5, kBlack}}},
      {"radius 3",
       10.5f,
       10.5f,
       3.0f,
       {{10, 10, kWhite}, {12, 10, kWhite}, {13, 10, Grey(128)}, {14, 10, kBlack}}},
  };
  for (const auto& c : kCases) {
    Surface s(20, 20);
    s.canvas.FillCircle(c.cx, c.cy, c.radius, kWhite);
    CheckPixels(s, c.expects, c.name);
  }
}

TEST(CanvasTest, DrawLineIsACapsuleWithRoundEnds) {
  // Width 2 from (10, 10) to (20, 10): the corner pixels' centres lie 0.707 from the ends, so
  // they get 1.5 - 0.707 = 0.79 of coverage: int(255 x 0.7929 + 0.5) = 202.
  const struct {
    const char* name;
    float x0, y0, x1, y1, width;
    std::vector<Expect> expects;
  } kCases[] = {
      {"width 2 along a row",
       10,
       10,
       20,
       10,
       2,
       {{10, 9, kWhite},
        {19, 10, kWhite},
        {9, 9, Grey(202)},
        {20, 10, Grey(202)},
        {15, 8, kBlack},
        {15, 11, kBlack},
        {21, 10, kBlack}}},
      {"both ends equal draw no dot", 10, 10, 10, 10, 4, {{10, 10, kBlack}, {9, 9, kBlack}}},
      {"width 1 is full only on its axis",
       5.5f,
       2,
       5.5f,
       20,
       1,
       {{5, 10, kWhite}, {4, 10, kBlack}, {6, 10, kBlack}}},
      {"steep line narrowed per row", 2, 2, 6, 26, 3, {{4, 14, kWhite}, {12, 14, kBlack}}},
  };
  for (const auto& c : kCases) {
    Surface s(30, 30);
    s.canvas.DrawLine(c.x0, c.y0, c.x1, c.y1, kWhite, c.width);
    CheckPixels(s, c.expects, c.name);
  }
}

TEST(CanvasTest, DrawImageScalesWithAlphaWeightedBilinearFiltering) {
  const uint8_t red[] = {0xFF, 0x00, 0x00, 0xFF};
  Surface s(16, 16);
  s.canvas.DrawImage(2, 3, 10, 10, red, 1, 1);
  CheckPixels(
      s,
      {{2, 3, 0xFFFF0000}, {11, 12, 0xFFFF0000}, {1, 3, kBlack}, {12, 12, kBlack}, {2, 13, kBlack}},
      "1x1 red");

  const uint8_t clear[] = {0xFF, 0xFF, 0xFF, 0x00, 0x10, 0x20, 0x30, 0x00};
  Surface t(16, 16, 0xFF123456);
  t.canvas.DrawImage(0, 0, 16, 16, clear, 2, 1);
  for (uint32_t p : t.pixels) ASSERT_EQ(p, 0xFF123456u);

  // A transparent texel beside an opaque one does not darken the edge: the colour stays pure.
  const uint8_t edge[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF};
  Surface u(4, 1, kWhite);
  u.canvas.DrawImage(0, 0, 4, 1, edge, 2, 1);
  EXPECT_EQ(u.At(3, 0), 0xFF00FF00u);
  const uint32_t mid = u.At(2, 0);  // fu = 0.75: alpha int(0.75 x 255) = 191 of pure green
  EXPECT_EQ(mid, 0xFF40FF40u);
}

TEST(CanvasTest, PanelsAreTheirOutlinesFilledAndStroked) {
  // The chamfered panel's cut corners stay outside the fill; its accent is gold at the top left.
  Surface s(60, 40);
  s.canvas.FillChamferedRect(5, 5, 40, 20, 8, 0xFF404040, 0xFF808080, true);
  EXPECT_EQ(s.At(20, 15), Grey(0x40));
  EXPECT_EQ(s.At(5, 5), kBlack);        // cut top-left corner
  EXPECT_EQ(s.At(44, 24), kBlack);      // cut bottom-right corner
  EXPECT_EQ(s.At(16, 5), 0xFF5FE0FFu);  // accent stroke along the top: colour word 0xFFFFE05F

  // The slanted panel runs from the left to the right colour; its bottom right is cut off.
  Surface t(60, 40);
  t.canvas.FillSlantedRect(0, 0, 50, 20, 10, 0xFF0000FF, 0xFFFF0000, 0xFF000000);
  EXPECT_GT(t.At(5, 10) >> 16 & 0xFF, 0xE0u);
  EXPECT_GT(t.At(40, 10) & 0xFF, 0xC0u);
  EXPECT_EQ(t.At(48, 18), kBlack);

  // The parallelogram leans right: its top-left and bottom-right corners are empty.
  Surface u(60, 40);
  u.canvas.FillParallelogram(5, 5, 40, 20, 10, kWhite, kWhite, 1.0f);
  EXPECT_EQ(u.At(6, 6), kBlack);
  EXPECT_EQ(u.At(43, 23), kBlack);
  EXPECT_EQ(u.At(25, 15), kWhite);
}

// Outside values reach the canvas: NaN and infinite coordinates draw nothing, huge ones clip,
// and no conversion goes out of range (the sanitised build checks the last part).
TEST(CanvasTest, HostileCoordinatesDrawNothingOrClip) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float huge = 1e30f;
  const ks2::CanvasPoint nanPolygon[] = {{0, 0}, {nan, 5}, {10, 10}};
  const ks2::CanvasPoint infPolygon[] = {{0, 0}, {inf, 5}, {10, 10}};
  const ks2::CanvasPoint hugePolygon[] = {
      {-huge, -huge}, {huge, -huge}, {huge, huge}, {-huge, huge}};
  const ks2::CanvasPoint square[] = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
  const uint8_t red[] = {0xFF, 0, 0, 0xFF};
  const struct {
    const char* name;
    std::function<void(ks2::Canvas&)> draw;
    bool drawsAll;
  } kCases[] = {
      {"polygon NaN", [&](ks2::Canvas& c) { c.FillPolygon(nanPolygon, 3, kWhite); }, false},
      {"polygon inf", [&](ks2::Canvas& c) { c.FillPolygon(infPolygon, 3, kWhite); }, false},
      {"polygon gradient NaN",
       [&](ks2::Canvas& c) { c.FillPolygon(square, 4, kWhite, kBlack, nan, 4); }, false},
      {"polygon huge", [&](ks2::Canvas& c) { c.FillPolygon(hugePolygon, 4, kWhite); }, true},
      {"circle NaN", [&](ks2::Canvas& c) { c.FillCircle(nan, 4, 3, kWhite); }, false},
      {"circle inf radius", [&](ks2::Canvas& c) { c.FillCircle(4, 4, inf, kWhite); }, false},
      {"circle huge radius", [&](ks2::Canvas& c) { c.FillCircle(4, 4, huge, kWhite); }, true},
      {"circle far off", [&](ks2::Canvas& c) { c.FillCircle(-huge, huge, 3, kWhite); }, false},
      {"line NaN", [&](ks2::Canvas& c) { c.DrawLine(0, 0, nan, 8, kWhite, 2); }, false},
      {"line inf width", [&](ks2::Canvas& c) { c.DrawLine(0, 0, 8, 8, kWhite, inf); }, false},
      {"line huge width", [&](ks2::Canvas& c) { c.DrawLine(3, 3, 5, 5, kWhite, huge); }, true},
      {"line far off", [&](ks2::Canvas& c) { c.DrawLine(-huge, -huge, -huge, huge, kWhite, 3); },
       false},
      {"line huge ends", [&](ks2::Canvas& c) { c.DrawLine(-huge, 4, huge, 4.5f, kWhite, 3); },
       false},
      {"image NaN", [&](ks2::Canvas& c) { c.DrawImage(nan, 0, 8, 8, red, 1, 1); }, false},
      {"image inf size", [&](ks2::Canvas& c) { c.DrawImage(0, 0, inf, 8, red, 1, 1); }, false},
      {"image huge",
       [&](ks2::Canvas& c) { c.DrawImage(-huge, -huge, 2 * huge, 2 * huge, red, 1, 1); }, true},
      {"image tiny", [&](ks2::Canvas& c) { c.DrawImage(2, 2, 1e-40f, 1e-40f, red, 1, 1); }, false},
      {"chamfer NaN cut",
       [&](ks2::Canvas& c) { c.FillChamferedRect(0, 0, 8, 8, nan, kWhite, kWhite, true); }, false},
      {"parallelogram inf border",
       [&](ks2::Canvas& c) { c.FillParallelogram(0, 0, 8, 8, 2, 0x00FFFFFF, kWhite, inf); }, false},
  };
  for (const auto& c : kCases) {
    Surface s(8, 8);
    c.draw(s.canvas);
    int changed = 0;
    for (uint32_t p : s.pixels) changed += p != kBlack;
    if (c.drawsAll) {
      EXPECT_EQ(changed, 64) << c.name;
    } else if (std::string(c.name) != "image tiny") {
      EXPECT_EQ(changed, 0) << c.name;
    }
  }
}

TEST(CanvasTest, ACanvasWithoutEnoughPixelsIsLeftAlone) {
  std::vector<uint32_t> few(10, kBlack);
  ks2::Canvas canvas{8, 8, &few};
  canvas.FillRect(0, 0, 8, 8, kWhite);
  canvas.FillCircle(4, 4, 4, kWhite);
  for (uint32_t p : few) EXPECT_EQ(p, kBlack);
}

TEST(BackgroundImageTest, ThreeByThreeIsAllFrameButTheCentre) {
  const std::vector<uint32_t>& picture = ks2::BackgroundImage(3, 3);
  ASSERT_EQ(picture.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    if (i == 4) {
      EXPECT_NE(picture[i], 0xFF10243Au);
      EXPECT_EQ(picture[i] >> 24, 0xFFu);
    } else {
      EXPECT_EQ(picture[i], 0xFF10243Au) << i;  // colour word 0xFF3A2410
    }
  }
  EXPECT_TRUE(ks2::BackgroundImage(0, 5).empty());
  EXPECT_TRUE(ks2::BackgroundImage(-4, 5).empty());
}

TEST(BackgroundImageTest, IsComputedOncePerSize) {
  // A mark put into the cached picture survives a call with the same size and is gone once
  // another size has been asked for in between.
  const auto mark = [] {
    auto& picture = const_cast<std::vector<uint32_t>&>(ks2::BackgroundImage(1280, 720));
    picture[1000] = 0x12345678;
  };
  mark();
  const std::vector<uint32_t>* first = &ks2::BackgroundImage(1280, 720);
  EXPECT_EQ((*first)[1000], 0x12345678u);
  EXPECT_EQ(first->size(), 1280u * 720u);
  ks2::BackgroundImage(640, 360);
  EXPECT_NE(ks2::BackgroundImage(1280, 720)[1000], 0x12345678u);
  // The brightest blue lies near (0.7 W, 0.4 H), falling to near black at the corners.
  const auto& picture = ks2::BackgroundImage(1280, 720);
  const uint32_t bright = picture[289 * 1280 + 896];
  EXPECT_GE(bright & 0xFF, 50u);
  EXPECT_LE(picture[700 * 1280 + 20] & 0xFF, 20u);
}

}  // namespace
