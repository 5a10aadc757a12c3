// The launcher's pages as pictures: the page frame, the main menu's status colours and labels,
// the disc page's rows, buttons and path, and fixed labels that fit their boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canvas/background_image.h"
#include "canvas/launcher_text.h"
#include "iop_services/pad_state.h"
#include "launcher/launcher_state.h"
#include "launcher/page_drawing.h"
#include "prompts/button_prompts.h"
#include "settings/settings.h"
#include "settings_ui/canvas_shapes.h"

namespace {

using ks2::DiscStatus;
using ks2::LauncherPage;
using ks2::launcher_state::QuenloLauncher;

// A colour word (red in the low byte) as the picture stores it (blue in the low byte).
uint32_t Pixel(uint32_t colour) {
  return (colour & 0xFF00FF00u) | (colour & 0xFFu) << 16 | (colour >> 16 & 0xFFu);
}

uint32_t At(const std::vector<uint32_t>& picture, int x, int y) { return picture[y * 1280 + x]; }

int CountInBox(const std::vector<uint32_t>& picture, int x0, int y0, int x1, int y1,
               uint32_t pixel) {
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) count += At(picture, x, y) == pixel;
  }
  return count;
}

class LauncherPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ps2host::Settings::Load(::testing::TempDir() + "pages.ini"); }

  std::vector<uint32_t> Draw(bool blink = true) {
    std::vector<uint32_t> picture;
    launcher.DrawPage(picture, 0.25f, blink);
    EXPECT_EQ(picture.size(), 1280u * 720u);
    return picture;
  }

  ks2::LaunchRequest request{"/tmp", "/tmp", "", "Kestrune 2", "1.2.0", "SLUS_297.61", ""};
  QuenloLauncher launcher{&request};
};

TEST_F(LauncherPagesTest, AnUnknownPageLeavesOnlyBackgroundAndBackdrop) {
  launcher.page = static_cast<LauncherPage>(7);
  std::vector<uint32_t> expected = ks2::BackgroundImage(1280, 720);
  ks2::Canvas canvas{1280, 720, &expected};
  ks2::DrawBackdrop(canvas, 0.25f);
  EXPECT_TRUE(Draw() == expected);
}

TEST_F(LauncherPagesTest, TheStatusLightAndSortieLabelFollowTheDisc) {
  struct Case {
    DiscStatus status;
    uint32_t light;
    bool sortieDimmed;
  };
  const Case cases[] = {{DiscStatus::NoDisc, 0xFF2F6AFF, true},
                        {DiscStatus::Checking, 0xFF3AD2FF, true},
                        {DiscStatus::WrongDisc, 0xFF2F6AFF, true},
                        {DiscStatus::Verified, 0xFF8AFF4C, false},
                        {static_cast<DiscStatus>(9), 0xFF2F6AFF, true}};
  launcher.menuSelection = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    launcher.disc.status = c.status;
    const std::vector<uint32_t> lit = Draw(true);
    const std::vector<uint32_t> dim = Draw(false);
    EXPECT_EQ(At(lit, 912, 460), Pixel(c.light));
    EXPECT_NE(At(dim, 912, 460), Pixel(c.light));
    // SORTIE's label box: font 1 at 21 px from x 112 in the band (151, 26).
    const int dimmedInk = CountInBox(lit, 112, 151, 260, 177, Pixel(0xFF8A7A5F));
    const int plainInk = CountInBox(lit, 112, 151, 260, 177, Pixel(0xFFF0E6CF));
    EXPECT_EQ(dimmedInk > 20, c.sortieDimmed);
    EXPECT_EQ(plainInk > 20, !c.sortieDimmed);
  }
}

TEST_F(LauncherPagesTest, TheDiscPageShowsItsRowsAndTheVerifiedButtons) {
  launcher.page = LauncherPage::Assembly;
  // No disc: neutral squares, no checksum row, no SORTIE.
  std::vector<uint32_t> picture = Draw();
  EXPECT_EQ(At(picture, 480, 224), Pixel(0xFFB5A37F));  // outline of the first row's square
  EXPECT_NE(At(picture, 485, 229), Pixel(0xFFB5A37F));  // hollow
  EXPECT_EQ(CountInBox(picture, 480, 362, 492, 374, Pixel(0xFF8AFF4C)), 0);
  EXPECT_EQ(CountInBox(picture, 1090, 550, 1210, 578, Pixel(0xFFFFFFFF)), 0);
  // Ink of the empty path's own colour in the path box.
  EXPECT_GT(CountInBox(picture, 490, 150, 980, 188, Pixel(0xFF8A7855)), 20);

  // A check running: the size and boot rows show attention.
  launcher.disc.status = DiscStatus::Checking;
  picture = Draw();
  EXPECT_EQ(At(picture, 485, 229), Pixel(0xFF3AD2FF));
  EXPECT_EQ(At(picture, 485, 275), Pixel(0xFF3AD2FF));

  // Verified, with a boot name differing only in case: every row green, SORTIE drawn.
  launcher.disc.status = DiscStatus::Verified;
  launcher.disc.hasSize = true;
  launcher.disc.sizeBytes = 3221225472;
  launcher.disc.bootExecutable = "slus_297.61";
  launcher.disc.region = "NTSC-U";
  launcher.disc.checksum = std::string(64, 'c');
  launcher.disc.path = "/discs/title.iso";
  picture = Draw();
  for (const int y : {229, 275, 321, 367}) EXPECT_EQ(At(picture, 485, y), Pixel(0xFF8AFF4C)) << y;
  EXPECT_GT(CountInBox(picture, 1090, 550, 1210, 578, Pixel(0xFFFFFFFF)), 20);
  EXPECT_GT(CountInBox(picture, 490, 150, 980, 188, Pixel(0xFFFFFFFF)), 20);

  // A wrong boot executable turns its row red and the region row neutral.
  launcher.disc.status = DiscStatus::WrongDisc;
  launcher.disc.bootExecutable = "SLES_123.45";
  picture = Draw();
  EXPECT_EQ(At(picture, 485, 275), Pixel(0xFF2F6AFF));
  EXPECT_NE(At(picture, 485, 321), Pixel(0xFF8AFF4C));
  EXPECT_EQ(At(picture, 485, 367), Pixel(0xFF2F6AFF));

  // A file that is there but incomplete or unreadable: the found row is red, not green.
  launcher.disc = {};
  launcher.disc.status = DiscStatus::Unreadable;
  launcher.disc.hasSize = true;
  launcher.disc.sizeBytes = 40960;
  picture = Draw();
  EXPECT_EQ(At(picture, 485, 229), Pixel(0xFF2F6AFF));
}

// The main menu's footer glyph (its disc 1134..1156 by 676..698) in the family the button prompts
// show: a fixed style, or under AUTO the device used last (with no window and nothing used yet,
// PlayStation). Each family is told by the colour that fills its glyph, and nothing outside the
// glyph's box changes with it.
TEST_F(LauncherPagesTest, TheFooterGlyphFollowsTheStyleAndTheLastInput) {
  enum Input { kNothing, kKey, kXboxPad, kPlayStationPad };
  struct Case {
    const char* style;
    Input input;
    int family;
  };
  // The fill of the PlayStation disc, of the Xbox and Nintendo inner discs and of the key cap.
  const uint32_t fills[4] = {Pixel(0xFF281A0B), Pixel(0xFF2E2824), Pixel(0xFF342C28),
                             Pixel(0xFF322A26)};
  const Case cases[] = {
      {"playstation", kNothing, 0}, {"xbox", kNothing, 1}, {"switch", kNothing, 2},
      {"Keyboard", kNothing, 3},    {"auto", kNothing, 0}, {"auto", kKey, 3},
      {"auto", kXboxPad, 1},        {"xbox", kKey, 1},     {"auto", kPlayStationPad, 0}};
  std::vector<uint32_t> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " after input " + std::to_string(c.input));
    ks2::ResetButtonPromptsForTests();
    ps2host::Settings::Set("button_prompts", c.style);
    ps2host::PadReading pad;
    pad.buttons = 1 << 14;
    switch (c.input) {
      case kKey:
        ks2::NoteKeyboardInput();
        break;
      case kXboxPad:
        pad.layoutKind = 2;
        ks2::NoteControllerInput(pad);
        break;
      case kPlayStationPad:
        ks2::NoteKeyboardInput();
        pad.layoutKind = 1;
        ks2::NoteControllerInput(pad);
        break;
      default:
        break;
    }
    std::vector<uint32_t> picture = Draw();
    for (int family = 0; family < 4; ++family) {
      const int count = CountInBox(picture, 1134, 676, 1157, 699, fills[family]);
      if (family == c.family) {
        EXPECT_GT(count, 100) << "family " << family;
      } else {
        EXPECT_LT(count, 10) << "family " << family;
      }
    }
    // The PlayStation rim's edge reaches a pixel past the disc.
    for (int y = 675; y < 700; ++y) {
      for (int x = 1133; x < 1158; ++x) picture[y * 1280 + x] = 0;
    }
    if (reference.empty()) reference = picture;
    EXPECT_TRUE(picture == reference);
  }
  ks2::ResetButtonPromptsForTests();
}

TEST(LauncherDiscText, LongPathsKeepTheirTailAndSizesReadInGigabytes) {
  using ks2::launcher_state::ShortenedDiscPath;
  const std::string file = "/My Game Disc (USA).iso";
  const std::string longPath = "/home/" + std::string(300 - 6 - file.size(), 'd') + file;
  ASSERT_EQ(longPath.size(), 300u);
  const std::string shown = ShortenedDiscPath(longPath);
  EXPECT_EQ(shown.rfind("...", 0), 0u);
  EXPECT_EQ(shown.substr(3), longPath.substr(longPath.size() - (shown.size() - 3)));
  EXPECT_LE(ks2::MeasureText(2, 17, 0.5f, shown), 482.0f);
  EXPECT_GT(
      ks2::MeasureText(2, 17, 0.5f, "..." + longPath.substr(longPath.size() - shown.size() + 2)),
      482.0f);
  // Bytes go one at a time: the longest tail that fits is kept.
  const std::string dashes = "/" + std::string(300, 'W');
  const std::string cut = ShortenedDiscPath(dashes);
  EXPECT_LE(ks2::MeasureText(2, 17, 0.5f, cut), 482.0f);
  EXPECT_GT(ks2::MeasureText(2, 17, 0.5f, cut + "W"), 482.0f);
  EXPECT_EQ(ShortenedDiscPath("/a.iso"), "/a.iso");
  EXPECT_EQ(ShortenedDiscPath(""), "No disc image selected (.iso, .chd, .cue, .bin)");
  EXPECT_EQ(ks2::launcher_state::GigabytesText(3221225472), "3.22 GB");
  EXPECT_EQ(ks2::launcher_state::GigabytesText(0), "0.00 GB");
}

TEST(LauncherFixedLabels, FitTheirBoxesWithoutDots) {
  struct Label {
    int font;
    int size;
    float spacing;
    const char* text;
    float width;
  };
  const Label labels[] = {
      {0, 14, 1.8f, "BROWSE", 114},
      {0, 14, 1.8f, "CHECK", 100},
      {0, 14, 1.8f, "MAIN MENU", 204},
      {0, 14, 1.8f, "SORTIE", 136},
      {1, 21, 2.6f, "ASSEMBLY", 432 - 112 - 60},
      {2, 15, 0.8f, "Display, graphics, controls", 432 - 112},
      {2, 15, 0.6f, "Requires your own disc image \xC2\xB7 no game assets included", 860},
      {2, 15, 0.6f, "The disc path is saved in pc_settings.ini beside the executable", 860},
      {2, 15, 0.6f, "Toggle automatic checks in SYSTEM \xC2\xB7 Check for updates", 860},
      {2, 18, 0.8f, "Executable checksum (SHA-256)", 1214 - 506 - 200},
      {2, 18, 0.8f, "PlayStation 2 boot executable", 1214 - 506 - 200},
      {2, 17, 0.5f, "No disc image selected (.iso, .chd, .cue, .bin)", 482},
      {2, 18, 0.0f, "The disc checks out. Press SORTIE to launch, or return to the main menu.",
       1208 - 36},
      {2, 18, 0.0f, "Texture pack changes apply when you sortie (Tab toggles live in-game).",
       1208 - 36},
      // PARTS. Its tab label fits the tab's top edge (x 64 to 272); its slanted right edge cuts
      // about 5 pixels of the last letters' lower half, as the tab was laid out.
      {3, 14, 2.2f, "BUILT-IN & CUSTOM MODS", 272 - 64},
      {1, 26, 2.0f, "MODS & TEXTURES", 360},
      {0, 10, 1.2f, "BUILT-IN", 74},
      {2, 14, 0.4f, "Upscales all decoded textures on the GPU (no extra disc assets needed).",
       1210 - 544 - 80},
      {2, 14, 0.4f, "Overrides built-in HD textures with PNG/DDS files in the pack folder.",
       1210 - 544 - 80},
      {2, 14, 0.4f, "4x is sharpest; 2x uses less VRAM", 1210 - 654 - 40},
      {2, 15, 0.4f, "Drop PNG or DDS texture replacements in this folder beside pc_settings.ini.",
       742},
      {0, 14, 1.8f, "OPEN FOLDER", 200},
      // UPDATES.
      {3, 14, 2.2f, "GITHUB RELEASES", 52 + 186 - 13 - 64},
      {1, 26, 2.0f, "PORT UPDATES", 360},
      {0, 13, 1.6f, "CANCEL", 160},
      {0, 13, 1.6f, "CHECK AGAIN", 178},
      {0, 13, 1.6f, "OPEN RELEASE", 194},
      {0, 13, 1.6f, "UPDATE NOW", 182},
      {0, 13, 1.6f, "CHECK NOW", 178},
      {0, 13, 1.6f, "CHECKING...", 178},
      {0, 13, 1.6f, "OPEN RELEASES", 204},
      {0, 13, 0.8f, "NONE FOR THIS PLATFORM", 440},
      {2, 18, 0.8f, "Latest GitHub release", 1214 - 506 - 200},
  };
  for (const Label& label : labels) {
    EXPECT_LE(ks2::MeasureText(label.font, label.size, label.spacing, label.text), label.width)
        << label.text;
  }
}

}  // namespace
