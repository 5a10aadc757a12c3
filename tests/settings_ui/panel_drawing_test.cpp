// DrawSettingsPanel's pixels probed where no text falls, at rectangles from the layout, in opaque
// colours the fonts cannot make; and a picture of every tab in both contexts for the eye.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "canvas/background_image.h"
#include "canvas/canvas.h"
#include "canvas/pixel_blend.h"
#include "prompts/button_prompts.h"
#include "settings/settings.h"
#include "settings_ui/canvas_shapes.h"
#include "settings_ui/panel_layout.h"
#include "settings_ui/setting_schema.h"
#include "settings_ui/settings_panel_drawing.h"
#include "tests/settings_ui/settings_ui_fixture.h"
#include "tests/support/test_dirs.h"

namespace ks2::settings::testing {
namespace {

// The words are converted to the canvas's pixel format once, so that the probes can compare whole
// 32-bit values. The comparison is exact: a pixel blended with its neighbour does not count.
const uint32_t kCyan = ColourWordToPixel(0xFFFFE05F);
const uint32_t kGold = ColourWordToPixel(0xFF3AD2FF);
const uint32_t kAzure = ColourWordToPixel(0xFFFFB43F);
const uint32_t kFrameBlue = ColourWordToPixel(0xFFC49F2C);
const uint32_t kAlert = ColourWordToPixel(0xFF2F6AFF);
const uint32_t kDim = ColourWordToPixel(0xFFB5A37F);
const uint32_t kWhite = 0xFFFFFFFF;
// Already in pixel format, unlike the words above, so it must not be converted again.
constexpr uint32_t kDash = 0xFF5FE0FF;
constexpr uint32_t kGround = 0xFF101010;

class PanelDrawingTest : public SettingsUiTest {
 protected:
  // Draws the panel on a plain canvas of the size.
  void Draw(int w = 1280, int h = 720, bool inLauncher = true) {
    // Refills the canvas on every call, so nothing from an earlier draw in the same test can
    // satisfy a later probe.
    pixels_.assign(static_cast<size_t>(w) * h, kGround);
    canvas_ = Canvas{w, h, &pixels_};
    // Drawing writes back into state_, where it clamps the row and adjusts the scroll, and fills
    // layout_. Tests read both only after a Draw.
    DrawSettingsPanel(canvas_, state_, inLauncher, &layout_);
  }
  // Coordinates are truncated to the pixel that holds them, and there is no bounds check: a probe
  // must lie on the canvas.
  uint32_t At(float x, float y) const {
    return pixels_[static_cast<size_t>(y) * canvas_.width + static_cast<size_t>(x)];
  }
  // Points the state at the first visible row with this key. If there is none the test is marked
  // as failed and the state stays as it was.
  void Select(const char* key, bool inLauncher = true) {
    const std::vector<VisibleTab> tabs = VisibleRows(inLauncher);
    for (size_t t = 0; t < tabs.size(); ++t) {
      for (size_t r = 0; r < tabs[t].rows.size(); ++r) {
        if (std::string(tabs[t].rows[r]->key) != key) continue;
        state_.tab = static_cast<int>(t);
        state_.row = static_cast<int>(r);
        return;
      }
    }
    ADD_FAILURE() << "no visible row " << key;
  }
  int TabIndex(const char* title) {
    const std::vector<VisibleTab> tabs = VisibleRows(true);
    for (size_t t = 0; t < tabs.size(); ++t) {
      if (std::string(tabs[t].tab->title) == title) return static_cast<int>(t);
    }
    ADD_FAILURE() << title;
    // Index 0 keeps the caller's lookups in range after the failure has been recorded.
    return 0;
  }
  // Counts pixels of exactly the colour in a rectangle.
  int Count(int x, int y, int w, int h, uint32_t colour) const {
    int count = 0;
    for (int r = y; r < y + h; ++r) {
      for (int c = x; c < x + w; ++c) count += At(c, r) == colour;
    }
    return count;
  }

  std::vector<uint32_t> pixels_;
  Canvas canvas_;
  PanelState state_;
  PanelLayout layout_;
};

TEST_F(PanelDrawingTest, CurrentTabIsCyanAndASelectedResetTabHasAGoldBorderOfTwo) {
  state_.tab = 1;
  Draw();
  for (size_t t = 0; t < layout_.tabs.size(); ++t) {
    const CanvasRect& r = layout_.tabs[t];
    // Four pixels below the top edge in the middle of the tab, above its title. Comparing with t
    // == 1 also checks that no other tab is cyan.
    EXPECT_EQ(At(r.x + r.width / 2, r.y + 4) == kCyan, t == 1) << "tab " << t;
  }
  // A reference into the member layout_, so it stays valid through the next Draw and then shows
  // that draw's rectangle.
  const CanvasRect& reset = layout_.resetTabButton;
  const float mid = reset.x + reset.width / 2;
  EXPECT_NE(At(mid, reset.y), kGold);
  state_.row = 1000;  // clamped to the RESET TAB entry
  Draw();
  // The entry after the last row has the index rows.size(), and the clamped value is written back
  // to the state.
  EXPECT_EQ(state_.row, static_cast<int>(VisibleRows(true)[1].rows.size()));
  // Four probes down one column fix the border: gold at y - 1 and y, not gold at y - 2 and y + 1,
  // so it is exactly two pixels, one of them outside the rectangle.
  EXPECT_EQ(At(mid, reset.y - 1), kGold);
  EXPECT_EQ(At(mid, reset.y), kGold);
  EXPECT_NE(At(mid, reset.y - 2), kGold);
  EXPECT_NE(At(mid, reset.y + 1), kGold) << "inside: the cyan-tinted fill";
}

TEST_F(PanelDrawingTest, SliderFillAndChangedMark) {
  Select("master_volume");
  struct Case {
    const char* stored;
    int fill;
    bool mark;
  };
  // bw = 128 at s = 1: the fill is round(124 f) pixels from slider left + 2.
  const Case cases[] = {{nullptr, 62, false},     {"0", 0, true},
                        {"5", 6, true},           {"150", 124, true},
                        {"-20", 0, true},         {"2147483647", 124, true},
                        {"-2147483648", 0, true}, {"99999999999", 124, true}};
  for (const Case& c : cases) {
    if (c.stored == nullptr) {
      ps2host::Settings::Reset("master_volume");
    } else {
      ps2host::Settings::Set("master_volume", c.stored);
    }
    state_.row = 1;  // RESET TAB: the row is drawn unselected, in azure
    Draw();
    const float y = layout_.rowsArea.y;
    // The bar is 11 pixels high and centred in the row. Its fill starts two pixels in from the top
    // and left, which leaves seven rows for it.
    const int by = static_cast<int>(y + layout_.rowHeight / 2 - 5.5f);
    const int left = static_cast<int>(layout_.sliderLeft) + 2;
    // 125 columns are one more than the fullest fill, so a fill one pixel too long is noticed. The
    // next check wants every pixel of the block, so the right count with a gap in it fails too.
    EXPECT_EQ(Count(left, by + 2, 125, 1, kAzure), c.fill) << c.stored;
    EXPECT_EQ(Count(left, by + 2, c.fill, 7, kAzure), c.fill * 7) << c.stored;
    EXPECT_EQ(Count(left, by + 9, 130, 1, kAzure), 0) << "seven rows high";
    // The mark sits after the label, 6 pixels square, centred in the row.
    const int markTop = static_cast<int>(y + 19);
    EXPECT_EQ(Count(static_cast<int>(layout_.rowsArea.x), markTop, 400, 6, kGold) == 36, c.mark)
        << c.stored;
  }
  state_.row = 0;
  ps2host::Settings::Set("master_volume", "50");
  Draw();
  // Row 166 of the canvas lies within the bar's seven filled rows at this size.
  EXPECT_EQ(Count(static_cast<int>(layout_.sliderLeft) + 2, 166, 125, 1, kCyan), 62)
      << "selected: cyan";
}

TEST_F(PanelDrawingTest, ScrollBarOnlyWhereRowsOverflowAndScrollFollowsTheRow) {
  for (const char* title : {"DISPLAY", "GRAPHICS", "AUDIO", "CONTROLS", "KEYBOARD", "SYSTEM"}) {
    state_ = {};
    state_.tab = TabIndex(title);
    Draw();
    const size_t rows = VisibleRows(true)[state_.tab].rows.size();
    // The whole 4 x 30 patch at the top of the track must be the thumb's colour, which is so when
    // a bar is drawn and the list is at its top.
    const bool bar = Count(905, 150, 4, 30, kFrameBlue) == 120;
    EXPECT_EQ(bar, rows > 9) << title << " with " << rows << " rows";
  }
  state_ = {};
  state_.tab = TabIndex("KEYBOARD");
  state_.row = 9;
  Draw();
  // Nine rows are visible, so row 9 is the first one out of view and one step brings it in: 9 - 8
  // = 1. Row 28 likewise needs 28 - 8 = 20.
  EXPECT_EQ(state_.scroll, 1);
  state_.row = 28;
  state_.scroll = 0;
  Draw();
  EXPECT_EQ(state_.scroll, 20);
  EXPECT_EQ(Count(905, 150, 4, 20, kFrameBlue), 0) << "the thumb went down";
  EXPECT_EQ(Count(905, 520, 4, 20, kFrameBlue), 80);
}

TEST_F(PanelDrawingTest, NoneInDimTextAndNoticeExpiry) {
  Select("bind.keyboard.play.select");
  const auto valueBox = [&](uint32_t colour) {
    // Uses the scroll that the last Draw left in the state, so the box has to be worked out after
    // drawing.
    const float y = layout_.rowsArea.y + (state_.row - state_.scroll) * layout_.rowHeight;
    // Starts 40 pixels into the value column to count the value's text and not what is drawn at
    // the column's left end.
    return Count(static_cast<int>(layout_.valueColumnX + 40), static_cast<int>(y), 220, 44, colour);
  };
  Draw();
  EXPECT_GT(valueBox(kWhite), 0);
  EXPECT_EQ(valueBox(kDim), 0);
  ps2host::Settings::Set("bind.keyboard.play.select", "NONE");
  Draw();
  EXPECT_GT(valueBox(kDim), 0) << "NONE is dim";
  EXPECT_EQ(valueBox(kWhite), 0);
  state_.captureRow = state_.row;
  Draw();
  EXPECT_GT(valueBox(kGold), 0) << "PRESS A KEY in gold";

  state_.captureRow = -1;
  state_.noticeText = "Something went wrong.";
  state_.noticeAlert = true;
  state_.now = 500;
  state_.noticeExpiry = 500;
  Draw();
  const CanvasRect& hint = layout_.hintBar;
  // The expiry is inclusive: at 500 the notice is still up, at 501 the bar's edge has its normal
  // colour again. The probe is on the edge itself, clear of the text.
  EXPECT_EQ(At(hint.x + 3, hint.y), kAlert) << "shown on its expiry tick";
  state_.now = 501;
  Draw();
  EXPECT_EQ(At(hint.x + 3, hint.y), kFrameBlue);
}

TEST_F(PanelDrawingTest, AspectPreviewKeepsTheRatioInItsBox) {
  Select("aspect");
  // At s = 1 the box is 264 x 148 at (962, 142); dashes of 5 with gaps of 3.
  struct Case {
    const char* value;
    int x, y, w, h;
  };
  // Sizes and positions are truncated after the box is fitted. 16:10 is 148 x 1.6 = 236.8 wide, so
  // 236, and starts at 962 + 13.6, so 975. 32:9 is 264 x 9 / 32 = 74.25 high, so 74, and starts at
  // 142 + 36.875, so 178. Ratios that are not finite numbers fill the whole box; 1e39 is among
  // them because it is beyond the range of a float.
  const Case cases[] = {{"16:10", 975, 142, 236, 148},  {"32:9", 962, 178, 264, 74},
                        {"auto", 962, 142, 264, 148},   {"inf:inf", 962, 142, 264, 148},
                        {"1e39:1", 962, 142, 264, 148}, {"nan:1", 962, 142, 264, 148},
                        {"4:3", 995, 142, 197, 148}};
  for (const Case& c : cases) {
    ps2host::Settings::Set("aspect", c.value);
    Draw();
    // The left and right edges on a dashed row, the top and bottom on a dashed column.
    int first = -1, last = -1;
    // The scan starts before the box and ends after it, so an outline that is too large is found
    // and not cut off. The first and last hits give the extent whatever the dashes do in between.
    for (int x = 960; x < 1230; ++x) {
      // With a period of 8, an offset of 72 falls on the start of a dash. The column at offset 16
      // below is chosen the same way; an offset in a gap would find no edge.
      if (At(x, c.y + 72) != kDash) continue;
      if (first < 0) first = x;
      last = x;
    }
    EXPECT_EQ(first, c.x) << c.value;
    EXPECT_EQ(last - first + 1, c.w) << c.value;
    int top = -1, bottom = -1;
    for (int y = 140; y < 300; ++y) {
      if (At(c.x + 16, y) != kDash) continue;
      if (top < 0) top = y;
      bottom = y;
    }
    EXPECT_EQ(top, c.y) << c.value;
    EXPECT_EQ(bottom - top + 1, c.h) << c.value;
  }
  ps2host::Settings::Set("aspect", "auto");
  Draw();
  std::string period;
  for (int i = 0; i < 16; ++i) period += At(962, 142 + i) == kDash ? '#' : '.';
  EXPECT_EQ(period, "#####...#####...");
  EXPECT_EQ(At(962 + 100, 143), 0xFF0E2A46u) << "the gradient's top row";
}

TEST_F(PanelDrawingTest, EveryTabInBothContextsAsPictures) {
  for (const bool inLauncher : {true, false}) {
    const std::vector<VisibleTab> tabs = VisibleRows(inLauncher);
    for (size_t t = 0; t < tabs.size(); ++t) {
      state_ = {};
      state_.tab = static_cast<int>(t);
      // In the game's list row 2 of the first tab is aspect, so that picture also shows the
      // preview.
      state_.row = t == 0 ? 2 : 0;
      std::vector<uint32_t> pixels = BackgroundImage(1280, 720);
      Canvas canvas{1280, 720, &pixels};
      DrawBackdrop(canvas, 0.25f);
      DrawSettingsPanel(canvas, state_, inLauncher);
      std::vector<uint8_t> rgb;
      rgb.reserve(pixels.size() * 3);
      for (uint32_t p : pixels) {
        // Takes red, green and blue from the pixel in the order PNG wants and drops the alpha
        // byte.
        rgb.insert(rgb.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                               static_cast<uint8_t>(p)});
      }
      // The context is part of the name, so the game's pictures do not overwrite the launcher's.
      // Only the writing is checked; the pictures themselves are compared with nothing.
      const std::string path = std::string(ks2test::BinaryDir()) + "/settings_panel_" +
                               (inLauncher ? "launcher_" : "game_") +
                               std::string(tabs[t].tab->name) + ".png";
      ASSERT_NE(stbi_write_png(path.c_str(), 1280, 720, 3, rgb.data(), 1280 * 3), 0) << path;
    }
  }
}

}  // namespace
}  // namespace ks2::settings::testing

namespace ks2::settings::testing {
namespace {

// A window with controllers plugged in, none of them pressed.
class ControllersDisplay final : public ps2host::testing::FakeDisplay {
 public:
  // Returns a copy, so the test can change its list between draws.
  std::vector<ps2gpu::ControllerInfo> ListControllers() override { return controllers; }
  std::vector<ps2gpu::ControllerInfo> controllers;
};

// The bottom bar's three prompts (DEFAULT, SELECT, BACK) in the family the button prompts show: a
// fixed style, or under AUTO the controller plugged in (its family from its name) unless a key
// was used after it, and with the window open and nothing used, the keyboard. Each family is told
// by the colour that fills its glyph.
TEST_F(PanelDrawingTest, BottomBarPromptsFollowTheStyleTheControllerAndTheLastInput) {
  ControllersDisplay window;
  ps2host::SetDisplayForTests(&window);
  // The index is the family number used in the cases: 0 PlayStation, 1 Xbox, 2 Nintendo, 3
  // keyboard.
  const uint32_t fills[4] = {ColourWordToPixel(0xFF281A0B), ColourWordToPixel(0xFF2E2824),
                             ColourWordToPixel(0xFF342C28), ColourWordToPixel(0xFF322A26)};
  struct Case {
    const char* style;
    const char* controller;  // nullptr: none plugged in
    bool keyLast;
    int family;
  };
  // A fixed style wins over the controller plugged in, as with kbm beside a DualSense, and is read
  // without regard to case or, for ps4, the exact model. Under auto a name of no known family
  // gives the Xbox prompts.
  const Case cases[] = {{"PS", nullptr, false, 0},
                        {"xbox", nullptr, true, 1},
                        {"nintendo", nullptr, false, 2},
                        {"kbm", "Sony DualSense", false, 3},
                        {"auto", nullptr, false, 3},
                        {"auto", "Nintendo Switch Pro Controller", false, 2},
                        {"ps4", "Sony DualSense", false, 0},
                        {"auto", "Generic USB Gamepad", false, 1},
                        {"auto", "Nintendo Switch Pro Controller", true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + (c.controller ? c.controller : "no controller"));
    // Forgets the last input, so that a key noted in one case does not decide the next.
    ks2::ResetButtonPromptsForTests();
    window.controllers.clear();
    if (c.controller != nullptr) window.controllers.push_back({7, c.controller, 0, ""});
    ps2host::Settings::Set("button_prompts", c.style);
    if (c.keyLast) ks2::NoteKeyboardInput();
    Draw();
    const float s = layout_.scale;
    const float r = 11.0f * s;
    const CanvasRect& bar = layout_.bottomBar;
    const int top = static_cast<int>(bar.y + bar.height / 2.0f - r);
    for (const float x : {912.0f, 1038.0f, 1152.0f}) {
      const int left = static_cast<int>(x * s);
      // 23 pixels at scale 1, so a square of 529 around each glyph. More than 100 of them must
      // have the expected fill, which leaves room for the symbol on it; up to 9 of another
      // family's colour are allowed as chance matches.
      const int side = static_cast<int>(2.0f * r) + 1;
      for (int family = 0; family < 4; ++family) {
        const int count = Count(left, top, side, side, fills[family]);
        if (family == c.family) {
          EXPECT_GT(count, 100) << "at " << x << ", family " << family;
        } else {
          EXPECT_LT(count, 10) << "at " << x << ", family " << family;
        }
      }
    }
  }
  ks2::ResetButtonPromptsForTests();
  // The global pointer must leave window before the function returns and destroys it. The checks
  // above are all EXPECTs, so a failure still gets here.
  ps2host::SetDisplayForTests(&display_);
}

TEST(PanelTextTest, HintBarTextsInTheirOrder) {
  const std::vector<VisibleTab> tabs = VisibleRows(true);
  // Writes the row's place into the state and returns its tab from the outer list, so the
  // reference lasts as long as tabs does.
  const auto find = [&](const char* key, PanelState* state) -> const VisibleTab& {
    for (size_t t = 0; t < tabs.size(); ++t) {
      for (size_t r = 0; r < tabs[t].rows.size(); ++r) {
        if (std::string(tabs[t].rows[r]->key) != key) continue;
        state->tab = static_cast<int>(t);
        state->row = static_cast<int>(r);
        return tabs[t];
      }
    }
    ADD_FAILURE() << key;
    return tabs[0];
  };
  struct Case {
    const char* key;
    int captureRow;
    bool toResetTab;
    const char* text;
  };
  const Case cases[] = {
      {"master_volume", -1, false, "Master volume: 0 to 100%."},
      {"fullscreen", -1, false, "Fullscreen: Off, On."},
      {"bind.keyboard.play.up", -1, false,
       "Move forward: press Enter or click, then the key to use."},
      {"bind.keyboard.play.up", 5, false, "Press the key for Move forward. Esc cancels."},
      {"master_volume", -1, true, "RESET TAB restores every audio setting to default."}};
  for (const Case& c : cases) {
    PanelState state;
    const VisibleTab& tab = find(c.key, &state);
    state.captureRow = c.captureRow;
    if (c.toResetTab) state.row = static_cast<int>(tab.rows.size());
    // Starts as the opposite of what is expected, so the check passes only if PanelHintText writes
    // the flag even without a notice. The notice check below starts from false for the same
    // reason.
    bool alert = true;
    EXPECT_EQ(PanelHintText(state, tab, &alert), c.text);
    EXPECT_FALSE(alert);
  }
  PanelState state;
  const VisibleTab& tab = find("master_volume", &state);
  state.noticeText = "Disc missing.";
  state.noticeAlert = true;
  state.now = state.noticeExpiry = 77;
  bool alert = false;
  EXPECT_EQ(PanelHintText(state, tab, &alert), "Disc missing.");
  EXPECT_TRUE(alert);
  state.now = 78;
  EXPECT_EQ(PanelHintText(state, tab, &alert), "Master volume: 0 to 100%.");
  EXPECT_FALSE(alert);
}

TEST(PanelTextTest, SavedToShowsTheLast55BytesOfALongPath) {
  // 1 + 51 + 6 = 58 bytes, the longest path shown whole. One byte more and the text is cut to
  // three dots and the last 55 bytes, 58 again, so the line never grows past that.
  const std::string path58 = "/" + std::string(51, 'd') + "/x.ini";
  ASSERT_EQ(path58.size(), 58u);
  EXPECT_EQ(SavedToText(path58), "Saved to " + path58);
  const std::string path59 = "/a" + path58.substr(1);
  EXPECT_EQ(SavedToText(path59), "Saved to ..." + path59.substr(4));
  EXPECT_EQ(SavedToText(path59).size(), std::string("Saved to ").size() + 58);
  EXPECT_EQ(SavedToText(""), "Saved to pc_settings.ini");
}

}  // namespace
}  // namespace ks2::settings::testing
