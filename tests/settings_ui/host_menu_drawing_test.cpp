// The host menu's pictures: their geometry, colours, when one is made, and the dumps.
#include <cstdlib>
#include <filesystem>

#include "settings/settings.h"
#include "sound/audio_output.h"
#include "tests/settings_ui/host_menu_fixture.h"
#include "tests/support/test_bytes.h"

namespace ks2::settings::testing {
namespace {

// The colours are written as 0xRRGGBB, the form MenuDisplay::Pixel returns. The picture itself
// keeps blue first, so 0x16181D lies in memory as 1D 18 16 and then the fourth byte.
constexpr uint32_t kPanelRgb = 0x16181D;
constexpr uint32_t kHeaderRgb = 0x0F1014;
constexpr uint32_t kAccentRgb = 0xCE2C30;
constexpr uint32_t kBrightRgb = 0xE8E9ED;
constexpr uint32_t kTabColumnRgb = 0x121418;
constexpr uint32_t kSelectedTabRgb = 0x282C36;
constexpr uint32_t kMutedRgb = 0x969CA8;
constexpr uint32_t kSelectedRowRgb = 0x252932;
constexpr uint32_t kValueBoxRgb = 0x303540;
constexpr uint32_t kSelectedValueBoxRgb = 0x3E4452;
constexpr uint32_t kCaptureBoxRgb = 0x544018;
constexpr uint32_t kCaptureTextRgb = 0xFFC446;

struct Size {
  int windowWidth, windowHeight, width, height;
  float scale;
};

TEST_F(HostMenuTest, PanelSizeFollowsTheWindow) {
  // The small window scales both sides by 0.7: 1120 to 784 and 660 to 462. The large one has scale
  // 1.4, which would give 1568 x 924, yet the picture is expected at 1280 x 720, so the size has a
  // limit of its own that the scale doesn't share.
  for (const Size& size : {Size{1920, 1080, 1120, 660, 1.0f}, Size{3840, 2160, 1280, 720, 1.4f},
                           Size{1280, 720, 784, 462, 0.7f}}) {
    menu_.width = size.windowWidth;
    menu_.height = size.windowHeight;
    ps2host::ResetPcMenuForTesting();
    // The count runs on across the three windows, so each round compares with its own start. The
    // check after F9 is an ASSERT because the size checks would otherwise read the picture of the
    // window before.
    const int before = menu_.pictures;
    Press(kVkF9);
    ASSERT_EQ(menu_.pictures, before + 1) << size.windowWidth;
    EXPECT_EQ(menu_.pictureWidth, static_cast<uint32_t>(size.width));
    EXPECT_EQ(menu_.pictureHeight, static_cast<uint32_t>(size.height));
    EXPECT_FLOAT_EQ(ps2host::CurrentPcMenuGeometry().s, size.scale);
    Press(kVkF9);
  }
}

TEST_F(HostMenuTest, ColoursOfTheFixedParts) {
  ps2host::SetMasterVolume(50);
  Press(kVkF9);
  // The geometry is read only after F9 has opened the menu, and the probe points are built from
  // it, so they move with the layout instead of being fixed pixel numbers.
  const ps2host::PcMenuGeometry g = ps2host::CurrentPcMenuGeometry();
  const int Lx = g.Tw + g.M;
  EXPECT_EQ(menu_.Pixel(g.W - 3, 3), kHeaderRgb);
  EXPECT_EQ(menu_.Pixel(g.W - 3, g.Hh - 2), kAccentRgb);
  EXPECT_EQ(menu_.Pixel(3, g.H / 2), kTabColumnRgb);
  EXPECT_EQ(menu_.Pixel(g.Tw - 15, g.Lt + 19), kSelectedTabRgb);
  EXPECT_EQ(menu_.Pixel(12, g.Lt + 19), kAccentRgb) << "the current tab's bar";
  // The point lies 3 pixels left of Lx and must already have the selected row's colour, so that
  // fill has to begin before Lx.
  EXPECT_EQ(menu_.Pixel(Lx - 3, g.Lt + g.Rh / 2), kSelectedRowRgb);
  EXPECT_EQ(menu_.Pixel(g.VL + 3, g.Lt + g.Rh / 2), kSelectedValueBoxRgb);
  EXPECT_EQ(menu_.Pixel(g.VL + 3, g.Lt + g.Rh + g.Rh / 2), kValueBoxRgb);
  EXPECT_EQ(menu_.Pixel(g.Tw + 50, g.H - g.Fh), kValueBoxRgb) << "the footer rule at scale 1";
  EXPECT_EQ(menu_.Pixel(g.W - 8, g.Lt + 2), kPanelRgb) << "no scroll bar for ten items";

  // AUDIO: the volume bar at 50.
  Press(kVkPageDown);
  const int bw = g.BR - g.BL;
  // Integer division drops the fraction: a bar 301 pixels wide at volume 50 fills 150.
  const int fill = 50 * bw / 100;
  // A 6 pixel track and a 16 pixel knob are centred in the same inner height, g.Rh less 8 above
  // and 8 below. If g.Rh were 40, the track would start 17 below g.Lt and the knob 12 below it, so
  // both middles would lie at 20.
  const int ty1 = g.Lt + 8 + (g.Rh - 16 - 6) / 2;
  const int ty2 = g.Lt + 8 + (g.Rh - 16 - 16) / 2;
  EXPECT_EQ(menu_.Pixel(g.BL + fill / 2, ty1 + 3), kAccentRgb);
  // The knob reaches 8 pixels past the fill end, so 8 + 10 is well clear of it and shows the
  // unfilled track.
  EXPECT_EQ(menu_.Pixel(g.BL + fill + 8 + 10, ty1 + 3), kPanelRgb) << "the track past the knob";
  EXPECT_EQ(menu_.Pixel(g.BL + fill, ty2 + 8), kBrightRgb) << "the knob";
  // This point is 7 across and 7 up from the knob's middle, about 9.9 pixels away. That is inside
  // the 16 pixel square but outside a circle of radius 8, so a square knob would show the bright
  // colour here.
  EXPECT_EQ(menu_.Pixel(g.BL + fill + 7, ty2 + 1), kSelectedValueBoxRgb) << "a round knob";
}

TEST_F(HostMenuTest, CaptureBoxAndScrollBar) {
  // These three switches lengthen the DISPLAY tab from 10 items to 15: two HD rows, the texture
  // pack and two HDR rows. That is more than fits, so a scroll bar is drawn.
  ps2host::TheTextureSwitches().hdOffered = true;
  ps2host::TheTextureSwitches().packLoaded = true;
  ps2host::Settings::SetBool("hdr", true);
  Press(kVkF9);
  const ps2host::PcMenuGeometry g = ps2host::CurrentPcMenuGeometry();
  EXPECT_EQ(menu_.Pixel(g.W - 8, g.Lt + 2), kMutedRgb) << "the thumb at the top";
  // The thumb takes the visible share of the bar, g.rows out of 15 items, but never less than g.M.
  // With g.rows 12 and g.Rh 40 it would be 12 * 40 * 12 / 15 = 384 pixels long.
  const int th = std::max(g.M, g.rows * g.Rh * g.rows / 15);
  EXPECT_EQ(menu_.Pixel(g.W - 8, g.Lt + th + 2), kValueBoxRgb) << "the track below it";
  Press(kVkPageUp);  // KEYBOARD
  Press(kVkEnter);
  EXPECT_EQ(menu_.Pixel(g.VL + 3, g.Lt + g.Rh / 2), kCaptureBoxRgb);
  // Where the glyphs fall isn't fixed, so one pixel of the pure capture colour anywhere in the
  // middle of the box is enough. The 36 pixels at either end are left out.
  bool captureText = false;
  for (int y = g.Lt + 8; y < g.Lt + g.Rh - 8; ++y) {
    for (int x = g.VL + 36; x < g.VL + g.Vw - 36; ++x)
      captureText |= menu_.Pixel(x, y) == kCaptureTextRgb;
  }
  EXPECT_TRUE(captureText) << "PRESS A KEY in the capture colour";
}

TEST_F(HostMenuTest, NoFooterRuleBelowScaleOne) {
  menu_.width = 1280;
  menu_.height = 720;
  Press(kVkF9);
  const ps2host::PcMenuGeometry g = ps2host::CurrentPcMenuGeometry();
  // The same point shows the rule's colour in a 1920 x 1080 window; at scale 0.7 it must be plain
  // panel.
  EXPECT_EQ(menu_.Pixel(g.Tw + 50, g.H - g.Fh), kPanelRgb);
}

TEST_F(HostMenuTest, OnePicturePerChangeAndNoneWhileIdle) {
  Press(kVkF9);
  EXPECT_EQ(menu_.pictures, 1);
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_EQ(menu_.pictures, 1);
  ps2host::SetMasterVolume(30);  // not on the shown tab: the key is the same
  Step();
  EXPECT_EQ(menu_.pictures, 1);
  // Press is two window steps, down and up, yet only one picture is added: the release changes
  // nothing that is shown.
  Press(kVkDown);
  EXPECT_EQ(menu_.pictures, 2);
  Press(kVkPageDown);
  EXPECT_EQ(menu_.pictures, 3);
  ps2host::SetMasterVolume(40);  // a change from elsewhere shows at the next step
  Step();
  EXPECT_EQ(menu_.pictures, 4);
  Press(kVkEscape);
  // Closing hands over an empty overlay, which the fake display records in shown without counting
  // a picture, so the count is still 4 before the menu is reopened.
  EXPECT_FALSE(menu_.shown) << "closing removes the picture";
  // Reopening makes a fresh picture though nothing changed.
  Press(kVkF9);
  EXPECT_EQ(menu_.pictures, 5);
}

TEST_F(HostMenuTest, TinyWindowGivesNoPicture) {
  menu_.width = menu_.height = 20;
  Press(kVkF9);
  EXPECT_TRUE(ps2host::PcMenuOpen);
  // The menu opens and goes on taking keys with no room to draw, so code that asks whether it is
  // open can't rely on a picture being there.
  EXPECT_EQ(menu_.pictures, 0);
  Press(kVkDown);
  EXPECT_EQ(menu_.pictures, 0);
}

TEST_F(HostMenuTest, DumpsEveryPictureAndSkipsAMissingFolder) {
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / "host_menu_dumps";
  // Dumps left by an earlier run would satisfy the exists checks below, or break the one for
  // panel_002.bmp, so the folder starts empty.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  setenv("PS2HOST_PANEL_DUMP", folder.c_str(), 1);
  Press(kVkF9);
  Press(kVkDown);
  unsetenv("PS2HOST_PANEL_DUMP");
  const std::vector<uint8_t> first =
      ps2host::testing::ReadFileBytes((folder / "panel_000.bmp").string());
  // A 54 byte header and four bytes a pixel: 54 + 2956800 = 2956854. It is an ASSERT because the
  // checks after it index into these bytes.
  ASSERT_EQ(first.size(), 54u + 1120u * 660u * 4u);
  EXPECT_EQ(first[0], 'B');
  // Width and height are little-endian: 1120 is 0x460, stored as 60 04. The height is negative,
  // which in a BMP means that the rows run from the top down.
  EXPECT_EQ(first[18] | first[19] << 8, 1120);
  EXPECT_EQ(static_cast<int32_t>(first[22] | first[23] << 8 | first[24] << 16 | first[25] << 24),
            -660);
  // Fourth byte of the first pixel, its alpha, which must be opaque.
  EXPECT_EQ(first[54 + 3], 255);
  EXPECT_TRUE(std::filesystem::exists(folder / "panel_001.bmp"));
  EXPECT_FALSE(std::filesystem::exists(folder / "panel_002.bmp"));

  // The menu is still open from the first half, so without this reset F9 would close it and no
  // third picture would come.
  ps2host::ResetPcMenuForTesting();
  setenv("PS2HOST_PANEL_DUMP", (folder / "missing").c_str(), 1);
  Press(kVkF9);
  unsetenv("PS2HOST_PANEL_DUMP");
  EXPECT_EQ(menu_.pictures, 3) << "shown all the same";
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

}  // namespace
}  // namespace ks2::settings::testing
