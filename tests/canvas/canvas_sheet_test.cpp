/*
 * Paints one tall picture in memory and saves it as a PNG, checking only that the text fits and
 * the file is written. The background fills the top rows, DrawPrimitives paints over it, and the
 * font samples run down the plain area below. All drawing goes into one pixel vector that the
 * canvas points to, so the conversion to RGB bytes has to come last.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "canvas/background_image.h"
#include "canvas/canvas.h"
#include "canvas/launcher_text.h"
#include "tests/support/test_dirs.h"

// A sheet for the eye, written to the build tree as launcher_canvas_sheet.png: the background with
// every primitive on it, then the four fonts at 10 to 44 px.
namespace {

constexpr int kWidth = 1280;
constexpr int kTop = 720;
// Leaves 840 rows below the background for 28 text lines, four fonts in seven sizes.
constexpr int kHeight = 1560;

void DrawPrimitives(ks2::Canvas& canvas) {
  canvas.FillRect(40, 40, 160, 90, 0xFF2F6AFF);
  canvas.FillRect(120, 80, 160, 90, 0x80FFFFFF);
  canvas.FillGradient(40, 200, 240, 50, 0xFF000000, 0xFFC49F2C);
  canvas.FillGradient(40, 260, 240, 50, 0x00FFFFFF, 0xFFFFFFFF);
  const ks2::CanvasPoint star[] = {{380, 40},  {400, 100}, {460, 100}, {410, 135}, {430, 200},
                                   {380, 160}, {330, 200}, {350, 135}, {300, 100}, {360, 100}};
  canvas.FillPolygon(star, 10, 0xFF5FE0FF);
  // The point order makes two sides cross, so the shape fills as two triangles.
  const ks2::CanvasPoint bowTie[] = {{300, 230}, {460, 330}, {460, 230}, {300, 330}};
  canvas.FillPolygon(bowTie, 4, 0xFFFF8040, 0xFF4080FF, 300, 460);
  for (int i = 0; i < 6; ++i) {
    // Radii grow from 2 to 22 at a spacing of 45, so even the two largest, 18 and 22, do not
    // touch.
    canvas.FillCircle(520.0f + 45.0f * i, 80, 2.0f + 4.0f * i, 0xFFFFFFFF);
    // These tiny circles, radius 0 to 2, are centred on pixel centres.
    canvas.FillCircle(520.0f + 45.0f * i + 0.5f, 150.5f, 0.4f * i, 0xFFFFFFFF);
  }
  for (int step = 0; step < 24; ++step) {
    const float angle = static_cast<float>(step) * 3.14159265f / 12.0f;
    const float width = 0.5f + 0.25f * static_cast<float>(step);
    canvas.DrawLine(650, 280, 650 + 90 * std::cos(angle), 280 + 90 * std::sin(angle), 0xE0FFFFFF,
                    width);
  }
  canvas.FillChamferedRect(800, 40, 200, 120, 16, 0xE0201408, 0xFFC49F2C, true);
  canvas.FillSlantedRect(800, 190, 220, 50, 18, 0xFF0000C0, 0xFFC04000, 0xFFFFFFFF);
  canvas.FillParallelogram(800, 260, 220, 50, 14, 0xD0301C0C, 0xFFC49F2C, 1.5f, 0xD0603818);
  std::vector<uint8_t> image;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Red grows with the column and green with the row. Alpha is 0 where r + c is a multiple of
      // 3, which makes six holes.
      image.insert(image.end(), {static_cast<uint8_t>(60 * c), static_cast<uint8_t>(60 * r), 200,
                                 static_cast<uint8_t>((r + c) % 3 == 0 ? 0 : 255)});
    }
  }
  canvas.DrawImage(1060, 40, 180, 180, image.data(), 4, 4);
  canvas.DrawImage(1060.5f, 240.5f, 60.25f, 60.75f, image.data(), 4, 4);
}

TEST(CanvasSheetTest, DrawsEveryPrimitiveTheFontsAndTheBackground) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight, 0xFF080808);
  const std::vector<uint32_t>& background = ks2::BackgroundImage(kWidth, kTop);
  // Copying keeps the drawing out of the cached picture. Both have the same row width, so the
  // pixels land in the first 720 rows.
  std::copy(background.begin(), background.end(), pixels.begin());
  ks2::Canvas canvas{kWidth, kHeight, &pixels};
  DrawPrimitives(canvas);
  const char* const kFaces[] = {"Orbitron Bold", "Orbitron Black", "Rajdhani SemiBold",
                                "Rajdhani Bold"};
  float y = kTop + 10;
  for (int font = 0; font < 4; ++font) {
    for (int size : {10, 13, 16, 21, 28, 36, 44}) {
      float ascent = 0, descent = 0;
      ks2::FontMetrics(font, size, &ascent, &descent);
      y += ascent + 4;
      // The literal is split after some escapes because a hex escape takes in every hex digit that
      // follows: joined to "ber", \x9C would swallow the b and e.
      const std::string line = std::string(kFaces[font]) + " " + std::to_string(size) +
                               " px: To Wa AV \xC3\x9C"
                               "ber \xC3\xA7"
                               "a \xE2\x82\xAC"
                               "12 "
                               "\xC2\xB7 \xE2\x80\xA2 \xE2\x80\xA6 \xE2\x80\x94 ?!";
      ks2::DrawText(canvas, font, size, 0.4f, line, 20, y, 0xFFFFFFFF, kWidth - 40);
      // A negative descent moves y down: ascent 10 and descent -3 advance it by 17, gap included.
      y -= descent;
    }
  }
  ASSERT_LT(y, kHeight);
  std::vector<uint8_t> rgb;
  rgb.reserve(pixels.size() * 3);
  for (uint32_t p : pixels) {
    // Red is the high colour byte, so 0xFFFF6A2F becomes FF, 6A, 2F; alpha is dropped.
    rgb.insert(rgb.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                           static_cast<uint8_t>(p)});
  }
  const std::string path = std::string(ks2test::BinaryDir()) + "/launcher_canvas_sheet.png";
  ASSERT_NE(stbi_write_png(path.c_str(), kWidth, kHeight, 3, rgb.data(), kWidth * 3), 0) << path;
  std::printf("canvas sheet: %s\n", path.c_str());
}

}  // namespace
