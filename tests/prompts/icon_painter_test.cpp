// The icon painter against the numpy model of tests/fixtures/icon_painter, scene by scene, and
// the coverage rules at their exact points.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "prompts/icon_painter.h"
#include "tests/prompts/icon_model.h"

namespace {

using ps2host::IconColour;
using ps2host::IconPainter;

// Alpha is the top byte, and full cover is 128, not 255, in these pictures.
uint32_t Alpha(uint32_t pixel) { return pixel >> 24; }

// Each scene is a command string given to both painters. The scenes gather the awkward cases:
// clipping at the borders, repeated points, both windings, a radius too large for its box and
// strokes thinner than a pixel.
TEST(IconPainterTest, EveryShapeMatchesTheFloatModel) {
  const struct {
    const char* name;
    // Has to equal the width on the scene's "painter" line, since it turns a pixel's index into
    // the coordinates that a failure names.
    int width;
    const char* commands;
  } kScenes[] = {
      {"rounded_rects", 160,
       "painter 8 160 96\n"
       "rrect 0.75 0.75 15.25 11.5 2.6 168 176 186\n"
       "rrect 1.53 1.53 14.47 10.72 1.85 44 48 56\n"
       "rrect 14 3 19.9 9.3 0 250 20 20\n"          // square corners, overlapping the first
       "rrect -3 6 4 14 1.5 20 250 20\n"            // clipped at the left edge
       "rrect 16.2 8.1 22 12.03 3 10 10 240\n"      // radius above half the height
       "rrect 0.3 10 0.9 11.7 0.2 255 255 255\n"},  // thinner than a pixel's reach
      {"discs", 160,
       "painter 8 160 96\n"
       "disc 8 8 7.25 126 132 140\n"
       "disc 8 8 6.4 36 40 46\n"
       "disc 17.3 5.1 3.33 248 214 72\n"
       "disc 19.9 11.9 1 88 170 255\n"
       "disc 2 11.5 0.05 255 255 255\n"},
      {"triangles", 160,
       "painter 8 160 96\n"
       "poly 3 1 1 9 2 4 8 92 224 96\n"     // one winding
       "poly 3 10 1 12 8 18 2 248 92 92\n"  // the other
       "poly 3 1 9 1 9 6 11.5 90 90 90\n"   // a repeated point: an edge of no length
       "arrow 0 0 10 10 0 160 166 174\n"
       "arrow 10 0 20 10 1 160 166 174\n"
       "arrow 0 6 10 12 2 72 76 84\n"
       "arrow 12 6 20 12 3 72 76 84\n"},
      {"strokes", 160,
       "painter 8 160 96\n"
       "stroke 1.05 250 252 255 2 3 1 1 8 1 8 6 2 3 3 5 10\n"
       "stroke 2.5 200 100 50 1 1 12 3\n"             // a dot
       "stroke 0.9 20 200 200 1 3 14 6 14 6 19 11\n"  // a repeated point
       "stroke 0.3 255 255 0 1 2 -1 11 30 11.5\n"},   // thin and clipped on both sides
      {"symbols", 256,
       "painter 8 256 128\n"
       "backspace 0.5 1 9.5 7 1.05 250 252 255\n"
       "space 10 1 19 7 1.05 250 252 255\n"
       "key 20 0.5 27 7.5 13 1.05 250 250 250\n"
       "key 0.5 8 7.5 15 160 1.05 250 250 250\n"
       "key 8 8 15 15 161 0.7 250 250 250\n"
       "key 16 8 20 15 37 1 250 250 250\n"
       "key 20 8 24 15 38 1 250 250 250\n"
       "key 24 8 32 12 39 1 250 250 250\n"
       "key 24 12 32 15 40 1 250 250 250\n"
       "key 28 0.5 31.5 7.5 8 0.6 250 250 250\n"
       "key 28 0 32 2 32 0.4 250 250 250\n"},
      {"text", 256,
       "painter 8 256 128\n"
       "text 0 0 10 8 0.82 1.12 246 248 252 L\n"
       "text 10 0 16 8 0.74 0.88 246 248 252 DI0\n"    // shrunk to fit, stroke by 1.4 m
       "text 16 0 32 8 0.78 0 250 250 250 LID0LID0\n"  // automatic stroke, shrunk
       "text 0 8 12 16 0.6 0 250 250 250 L?D\n"        // a glyph that only takes room
       "text 12 8 32 16 0.5 0.3 90 90 250 I\n"
       "key 0 8 6 11 68 1 250 250 250\n"},  // 'D' on a key cap
  };
  for (const auto& scene : kScenes) {
    SCOPED_TRACE(scene.name);
    const std::vector<uint32_t> ours = ks2test::PaintIconCommands(scene.commands);
    const std::vector<uint32_t> model = ks2test::RunIconModel(scene.commands, scene.name);
    ASSERT_FALSE(ours.empty());
    // Two blank pictures would match, so more than a fiftieth of the pixels must have some cover:
    // for 160 by 96 that is over 307 of 15360.
    size_t covered = 0;
    for (uint32_t p : ours) covered += Alpha(p) != 0;
    EXPECT_GT(covered, ours.size() / 50) << "the scene draws something";
    EXPECT_EQ(ks2test::CountDifferences(ours, model, scene.width), 0);
  }
}

// At scale 1 the centre of pixel 0 lies at 0.5, just where the rectangle's edge runs. Distance 0
// from the edge gives half cover, an alpha of 64 or 0x40, while full cover gives 0x80. The colour
// stays at 200 (0xC8) in both, as it is not multiplied by alpha.
TEST(IconPainterTest, AnEdgeThroughAPixelCentreCoversItHalf) {
  const IconColour red{200, 0, 0};
  IconPainter rect(1, 12, 12);
  rect.FillRoundedRect(0.5f, 0.5f, 10.5f, 10.5f, 2.0f, red);
  IconPainter disc(1, 12, 12);
  // The disc reaches from 2.5 to 8.5, so its edge passes through the centres of pixels 2 and 8.
  // Pixel 10 has its centre two pixels beyond the edge.
  disc.FillDisc(5.5f, 5.5f, 3.0f, red);
  const std::vector<uint32_t> r = rect.ToPixels();
  const std::vector<uint32_t> d = disc.ToPixels();
  EXPECT_EQ(r[5 * 12 + 0], 0x400000C8u) << "left edge, straight part";
  EXPECT_EQ(r[0 * 12 + 5], 0x400000C8u) << "top edge";
  EXPECT_EQ(r[5 * 12 + 5], 0x800000C8u) << "inside";
  EXPECT_EQ(d[5 * 12 + 8], 0x400000C8u) << "the disc's right edge";
  EXPECT_EQ(d[2 * 12 + 5], 0x400000C8u) << "the disc's top edge";
  EXPECT_EQ(d[5 * 12 + 10], 0u) << "beyond the edge's pixel";
}

// Both rectangles reach past the top and bottom, so only the left edge at 0.5 matters: pixel 0 is
// half covered and pixel 1 fully. For pixel 0, alpha is 0.5 + 0.5 * 0.5 = 0.75, stored as 96
// (0x60). Dividing the premultiplied colour by 0.75 gives red 85 (0x55) and blue 170 (0xAA).
TEST(IconPainterTest, TwoHalfCoversBlendToThreeQuarters) {
  IconPainter painter(1, 4, 1);
  painter.FillRoundedRect(0.5f, -2, 8, 3, 0, {255, 0, 0});
  painter.FillRoundedRect(0.5f, -2, 8, 3, 0, {0, 0, 255});
  const std::vector<uint32_t> pixels = painter.ToPixels();
  // Red then blue at half each: premultiplied (63.75, 0, 127.5) over 0.75.
  EXPECT_EQ(pixels[0], 0x60AA0055u);
  EXPECT_EQ(Alpha(pixels[1]), 128u);
  EXPECT_EQ(pixels[1] & 0xFFFFFF, 0xFF0000u) << "a full cover leaves only the last colour";

  // The pixel's centre at 0.5 lies 0.2 inside the edge at 0.3, which adds to the half cover and
  // makes 0.7. 0.7 * 128 is 89.6, stored as 90 (0x5A).
  IconPainter partial(1, 2, 1);
  partial.FillRoundedRect(0.3f, -2, 8, 3, 0, {101, 0, 0});
  EXPECT_EQ(partial.ToPixels()[0], 0x5A000065u) << "0.7 of 128 rounds up to 90";
}

// At scale 8 the picture is 8 by 4 units, and each shape below lies wholly outside it. Empty text
// and an empty list of lines have to be accepted too and draw nothing.
TEST(IconPainterTest, NothingDrawnGivesZerosAndOffPictureShapesAreClipped) {
  IconPainter painter(8, 64, 32);
  EXPECT_EQ(painter.ToPixels(), std::vector<uint32_t>(64 * 32, 0));
  painter.DrawStrokeText("", 0, 0, 8, 4, {255, 255, 255}, 0.8f, 1);
  painter.FillRoundedRect(20, 20, 30, 30, 1, {255, 255, 255});
  painter.FillDisc(-10, 2, 3, {255, 255, 255});
  painter.StrokePolylines({{{2, 10}, {9, 10}}}, 1, {255, 255, 255});
  painter.FillConvexPolygon({{-5, -5}, {-1, -5}, {-3, -1}}, {255, 255, 255});
  painter.StrokePolylines({}, 1, {255, 255, 255});
  EXPECT_EQ(painter.ToPixels(), std::vector<uint32_t>(64 * 32, 0));
}

// A key cap without a symbol of its own shows its caption; a keypad key "NUM" above its sign.
TEST(IconPainterTest, KeyCapsShowTheirCaptions) {
  const ps2host::IconColour white{250, 250, 250};
  const float x0 = 1, y0 = 1, x1 = 12, y1 = 10;
  // The helpers draw in the same box with the same colour, so a cap and its caption can be
  // compared pixel for pixel with no tolerance.
  const auto cap = [&](int code) {
    IconPainter painter(8, 128, 96);
    painter.DrawKeyIcon(x0, y0, x1, y1, code, white, 1.05f);
    return painter.ToPixels();
  };
  // A stroke of 0 asks for the automatic width. The caps are given 1.05 and still match, so that
  // width has no effect on a caption.
  const auto caption = [&](const std::string& text) {
    IconPainter painter(8, 128, 96);
    painter.DrawStrokeText(text, x0, y0, x1, y1, white, 0.78f, 0);
    return painter.ToPixels();
  };
  // The box is split at 36 percent of its height, here at 1 + 0.36 * 9 = 4.24, with "NUM" above
  // the line and the sign below it. The two parts use slightly different height factors.
  const auto keypad = [&](const std::string& sign) {
    IconPainter painter(8, 128, 96);
    const float split = y0 + 0.36f * (y1 - y0);
    painter.DrawStrokeText("NUM", x0, y0, x1, split, white, 0.8f, 0);
    painter.DrawStrokeText(sign, x0, split, x1, y1, white, 0.82f, 0);
    return painter.ToPixels();
  };
  // Different codes may share a caption, as 162 and 163 do with "CTRL". A code without a caption,
  // such as 27 or 255, shows "?" and is not left blank.
  const struct {
    int code;
    const char* text;
  } kCaptions[] = {{'A', "A"},   {'Z', "Z"},   {'0', "0"},   {'9', "9"},    {20, "CAPS"},
                   {33, "PGUP"}, {34, "PGDN"}, {35, "END"},  {36, "HOME"},  {45, "INS"},
                   {46, "DEL"},  {112, "F1"},  {123, "F12"}, {162, "CTRL"}, {163, "CTRL"},
                   {164, "ALT"}, {165, "ALT"}, {186, ";"},   {187, "="},    {188, ","},
                   {189, "-"},   {190, "."},   {191, "/"},   {192, "`"},    {219, "["},
                   {220, "\\"},  {221, "]"},   {222, "'"},   {27, "?"},     {255, "?"}};
  for (const auto& c : kCaptions) EXPECT_EQ(cap(c.code), caption(c.text)) << c.code;
  const struct {
    int code;
    const char* sign;
  } kKeypad[] = {{96, "0"},  {101, "5"}, {105, "9"}, {106, "*"},
                 {107, "+"}, {109, "-"}, {110, "."}, {111, "/"}};
  for (const auto& c : kKeypad) EXPECT_EQ(cap(c.code), keypad(c.sign)) << c.code;
  // Code 101 and the character '5' both show a five, and the "NUM" line is what keeps them apart.
  EXPECT_NE(cap(101), cap('5'));
}

}  // namespace
