// The host menu's painter: boxes with round corners, and the text formats against the fonts'
// own metrics.
#include <gtest/gtest.h>

#include "settings_ui/menu_painter.h"

namespace ps2host {
namespace {

// All pixels start at zero, so whatever is not zero afterwards was drawn by the painter.
MenuCanvas Blank(int width, int height) {
  return {width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, 0)};
}

// Drops the top byte, so the tests compare only red, green and blue. The coordinates are not
// checked against the canvas.
uint32_t At(const MenuCanvas& c, int x, int y) {
  return c.pixels[static_cast<size_t>(y) * c.width + x] & 0xFFFFFF;
}

TEST(MenuPainterTest, BoxesFillTheirRectangleWithCornersCut) {
  MenuCanvas c = Blank(40, 30);
  GdiFillBox(c, 5, 4, 20, 10, 0x302CCE, 0);  // GDI's 0x00BBGGRR
  // The right and bottom edges are exclusive: x runs from 5 to 24 and y from 4 to 13.
  EXPECT_EQ(At(c, 5, 4), 0xCE2C30u);
  EXPECT_EQ(At(c, 24, 13), 0xCE2C30u);
  EXPECT_EQ(At(c, 25, 13), 0u);
  EXPECT_EQ(At(c, 24, 14), 0u);

  c = Blank(40, 30);
  GdiFillBox(c, 2, 2, 16, 16, 0xFFFFFF, 16);  // a disc
  EXPECT_EQ(At(c, 2, 2), 0u) << "corner";
  EXPECT_EQ(At(c, 17, 17), 0u) << "corner";
  EXPECT_EQ(At(c, 10, 10), 0xFFFFFFu);
  EXPECT_EQ(At(c, 2, 10), 0xFFFFFFu) << "the left edge at the middle";
  EXPECT_EQ(At(c, 17, 9), 0xFFFFFFu) << "the right edge at the middle";
  EXPECT_EQ(At(c, 18, 10), 0u);
  int filled = 0;
  for (uint32_t pixel : c.pixels) filled += (pixel & 0xFFFFFF) != 0;
  // Radius 8 gives about 201 pixels; the tolerance for the stepped edge accepts 190 to 213.
  EXPECT_NEAR(filled, 3.14159 * 64, 12) << "a disc's area";

  // A radius beyond the box is the box's own; nothing is drawn outside the canvas.
  c = Blank(10, 10);
  // The box spans x from -5 to 24 on a canvas 10 wide, so both sides need clipping. The next box
  // has no width and must leave no pixel.
  GdiFillBox(c, -5, 6, 30, 8, 0x0000FF, 40);
  GdiFillBox(c, 3, 3, 0, 5, 0x0000FF, 0);
  EXPECT_EQ(At(c, 5, 9), 0xFF0000u);
  EXPECT_EQ(At(c, 5, 5), 0u);
}

TEST(MenuPainterTest, TextFormatsPlaceCutAndWrapLines) {
  const MenuFont font = MakeMenuFont(18, 600);
  ASSERT_NE(font.face, nullptr);
  const int wide = MenuTextWidth(font, "PC SETTINGS");
  EXPECT_GT(wide, 60);
  EXPECT_LT(MenuTextWidth(MakeMenuFont(18, 400), "PC SETTINGS"), wide) << "bold is wider";

  EXPECT_EQ(EndEllipsis(font, "PC SETTINGS", wide), "PC SETTINGS");
  const std::string cut = EndEllipsis(font, "PC SETTINGS", wide - 10);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  EXPECT_LE(MenuTextWidth(font, cut), wide - 10);
  // The dots are returned even when they do not fit, so a result can be wider than the limit.
  EXPECT_EQ(EndEllipsis(font, "PC SETTINGS", 0), "...");
  // UTF-8: one character, and never cut inside its bytes.
  EXPECT_EQ(MenuTextWidth(font, "\xC3\xA9"), MenuTextWidth(font, "e"));
  EXPECT_EQ(
      EndEllipsis(font, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", MenuTextWidth(font, "\xC3\xA9...")),
      "\xC3\xA9...");

  const std::vector<std::string> lines =
      WordBreakLines(font, "one two three four", MenuTextWidth(font, "one two") + 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"one two", "three", "four"}));
  // A word wider than the line stays whole on a line of its own; breaks come only at spaces.
  EXPECT_EQ(WordBreakLines(font, "unbreakable", 5), (std::vector<std::string>{"unbreakable"}));

  // Centred: 10 + (100 - 40) / 2 = 40. Right: 10 + 100 - 40 = 70. Vertically below: 10 + (50 - 20)
  // / 2 = 25.
  EXPECT_EQ(AlignedLineLeft(40, 10, 100, kTextCenter), 40);
  EXPECT_EQ(AlignedLineLeft(40, 10, 100, kTextRight), 70);
  EXPECT_EQ(AlignedLineLeft(40, 10, 100, 0), 10);
  EXPECT_EQ(AlignedLineTop(20, 10, 50, kTextSingleLine | kTextVCenter), 25);
  EXPECT_EQ(AlignedLineTop(20, 10, 50, kTextVCenter), 10) << "only a single line is centred";
}

TEST(MenuPainterTest, TextStaysInsideItsBox) {
  MenuCanvas c = Blank(200, 60);
  const MenuFont font = MakeMenuFont(30, 400);
  // The font is taller than the 20 pixel box and the text far wider than 60, so it has to be
  // clipped in both directions.
  GdiDrawText(c, font, 0xFFFFFF, "WWWWWWWWWWWWWWWW", 20, 10, 60, 20, kTextSingleLine);
  int inside = 0, outside = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const bool in = x >= 20 && x < 80 && y >= 10 && y < 30;
      (in ? inside : outside) += At(c, x, y) != 0;
    }
  }
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace ps2host
