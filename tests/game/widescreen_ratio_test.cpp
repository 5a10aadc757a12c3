/*
 * Checks the model that turns the aspect and layout settings into scales and anchors, the
 * functions behind the three menu rows, and the table of widescreen overrides. Tests write a
 * setting or call a chooser, then read the result back from the model, the settings store or the
 * fixture's display. Anchors are cached, so a changed layout shows up only after a chooser or the
 * frame step has emptied the cache.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "game/pc_menu_registry.h"
#include "game/widescreen/frame_ratio_model.h"
#include "game/widescreen/widescreen_overrides.h"
#include "guest/override_map.h"
#include "tests/game/widescreen_fixture.h"

namespace ks2 {
namespace {

using testing::WidescreenTest;

// Kept apart from 0, which stands for a display that is there but reports no shape.
constexpr float kNoDisplay = -1.0f;

struct AspectCase {
  const char* setting;
  float window;  // the display's aspect; kNoDisplay for no display
  float factor;
  float x;
  float y;
  bool active;
};

class AspectModelTest : public WidescreenTest {};

TEST_F(AspectModelTest, SettingAndWindowGiveFactorScaleAndPredicate) {
  // The factor is the picture's aspect over 4:3. For 16:9 it is 1.3333 and x shrinks to 1 / 1.3333
  // = 0.75; for 1:1 it is 0.75 and y takes that value. Under auto the aspect is held between 0.5
  // and 5: a window of 6.0 gives 5 / 1.3333 = 3.75. A window of 1.3334 still counts as 4:3, while
  // 1.3336 does not.
  const AspectCase cases[] = {
      {"4:3", 0.0f, 1.0f, 1.0f, 1.0f, false},
      {"16:9", 0.0f, 1.3333333f, 0.75f, 1.0f, true},
      {"auto", 2560.0f / 1080.0f, 1.7777778f, 0.5625f, 1.0f, true},
      {"auto", kNoDisplay, 1.0f, 1.0f, 1.0f, false},
      {"auto", 0.0f, 1.0f, 1.0f, 1.0f, false},
      {"1:1", 0.0f, 0.75f, 1.0f, 0.75f, true},
      {"auto", 6.0f, 3.75f, 0.26666668f, 1.0f, true},
      {"auto", 0.3f, 0.375f, 1.0f, 0.375f, true},
      {"auto", 1.33340f, 1.0f, 1.0f, 1.0f, false},
      {"auto", 1.3336f, 1.0002f, 1.0f / 1.0002f, 1.0f, true},
  };
  for (const AspectCase& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " window " + std::to_string(c.window));
    ps2host::Settings::Set("aspect", c.setting);
    display.windowAspect = c.window;
    ps2host::SetDisplayForTests(c.window == kNoDisplay ? nullptr : &display);
    EXPECT_NEAR(AspectFactor(), c.factor, 1e-4f);
    const AspectScale scale = AspectScaleNow();
    EXPECT_NEAR(scale.x, c.x, 1e-6f);
    EXPECT_NEAR(scale.y, c.y, 1e-6f);
    EXPECT_EQ(scale.active != 0, c.active);
    // At most one axis shrinks; the other keeps its full size.
    EXPECT_TRUE(scale.x == 1.0f || scale.y == 1.0f);
    EXPECT_EQ(PictureIsNot43(PictureAspect()), c.active);
  }
}

// The text is compared exactly: case and a trailing space matter, and an empty or unknown value
// leaves the layout switched on.
TEST_F(AspectModelTest, OnlyExactLowerCaseCenteredSwitchesALayout) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {
      {"", true}, {"corners", true}, {"CENTERED", true}, {"centered ", true}, {"centered", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ps2host::Settings::Set("hud_layout", c.value);
    ps2host::Settings::Set("menu_layout", c.value);
    EXPECT_EQ(HudLayoutCorners(), c.on);
    EXPECT_EQ(MenuLayoutExtended(), c.on);
  }
}

class WidescreenRowsTest : public WidescreenTest {};

TEST_F(WidescreenRowsTest, AspectRowShowsTheSettingAndChoosesThroughTheDisplay) {
  const struct {
    const char* setting;
    // Choice 5 stands for auto and also for text that matches no entry, such as 5:4 or 16:9 with a
    // trailing space.
    int shown;
  } shown[] = {{"4:3", 0},  {"16:10", 1}, {"16:9", 2},  {"21:9", 3}, {"32:9", 4},
               {"auto", 5}, {"5:4", 5},   {"16:9 ", 5}, {"AUTO", 5}};
  for (const auto& c : shown) {
    SCOPED_TRACE(c.setting);
    ps2host::Settings::Set("aspect", c.setting);
    EXPECT_EQ(AspectChoice(), c.shown);
  }
  ps2host::Settings::Set("aspect", "5:4");
  ChooseAspect(2);
  EXPECT_EQ(ps2host::Settings::Get("aspect", ""), "16:9");
  ASSERT_EQ(display.aspects.size(), 1u);
  EXPECT_NEAR(display.aspects[0], 16.0f / 9.0f, 1e-5f);
  // Outside 0 to 5 nothing happens: the setting stays and the display gets no second call.
  ChooseAspect(6);
  ChooseAspect(-1);
  EXPECT_EQ(ps2host::Settings::Get("aspect", ""), "16:9");
  EXPECT_EQ(display.aspects.size(), 1u);
}

TEST_F(WidescreenRowsTest, HudLayoutRowEmptiesTheAnchorCacheAtOnce) {
  HudElementKey radar{kOwnerMainHud, 0x115CA8, {'T', 'R', 0}};
  // Resolved once before the change, so that the cache holds the old anchor and the next lookup
  // proves it was emptied.
  EXPECT_EQ(radar.ResolveAnchor(), kAnchorRight);
  ChooseHudLayout(1);
  EXPECT_EQ(ps2host::Settings::Get("hud_layout", ""), "centered");
  EXPECT_EQ(HudLayoutChoice(), 1);
  EXPECT_EQ(radar.ResolveAnchor(), kAnchorCentre);
  // Unlike the aspect chooser, this one does not ignore a number out of range but falls back to
  // corners.
  ChooseHudLayout(7);
  EXPECT_EQ(ps2host::Settings::Get("hud_layout", ""), "corners");
  EXPECT_EQ(radar.ResolveAnchor(), kAnchorRight);
  ChooseMenuLayout(1);
  EXPECT_EQ(ps2host::Settings::Get("menu_layout", ""), "centered");
  EXPECT_EQ(MenuLayoutChoice(), 1);
  ChooseMenuLayout(0);
  EXPECT_EQ(MenuLayoutChoice(), 0);
}

TEST_F(WidescreenRowsTest, HudLayoutChangedElsewhereIsNoticedByTheNextFrameStep) {
  HudElementKey radar{kOwnerMainHud, 0x115CA8, {'T', 'R', 0}};
  EXPECT_EQ(radar.ResolveAnchor(), kAnchorRight);
  // Written straight to the store, past the chooser, so nothing has emptied the cache yet.
  ps2host::Settings::Set("hud_layout", "centered");
  EXPECT_EQ(radar.ResolveAnchor(), kAnchorRight);  // the cache holds until the step
  UpdateWidescreenFrame();
  EXPECT_EQ(radar.ResolveAnchor(), kAnchorCentre);
}

TEST_F(WidescreenRowsTest, RegistrationKeepsTheTableOrderAndInstallsTheBuiltRows) {
  int count = 0;
  const WidescreenOverrideRow* rows = WidescreenOverrideRows(&count);
  ASSERT_EQ(count, 83);
  EXPECT_EQ(rows[0].address, 0x28AD48u);
  EXPECT_EQ(rows[3].address, 0x115CA8u);
  EXPECT_EQ(rows[72].address, 0x232440u);
  EXPECT_EQ(rows[82].address, 0x1DFCB0u);
  // Counted first because the fixture does not empty the menu; the new rows are then checked
  // relative to this.
  const size_t rowsBefore = ps2host::PcMenuRows().size();
  RegisterWidescreenOverrides();
  // Row numbers here start at 1, so row 4 is rows[3], the radar's slot at 0x115CA8.
  const struct {
    int row;
    const char* name;
  } built[] = {{1, "KS2 arbitrary aspect 3D projection"},
               {2, "KS2 arbitrary aspect menu 3D projection"},
               {3, "KS2 arbitrary aspect cutscene FOV"},
               {74, "KS2 widescreen submenu 3D KS projection"},
               {75, "KS2 widescreen submenu 3D KS submit"},
               {83, "KS2 widescreen garage 3D KS detection"},
               {4, "KS2 widescreen HUD slot"},
               {37, "KS2 widescreen HUD slot"},
               {38, "KS2 widescreen VS HUD slot"},
               {50, "KS2 widescreen VS HUD slot"},
               {66, "KS2 HUD: exact 1/256 ST divisor and CLAMP wrap"},
               {71, "KS2 widescreen HUD/2D GIF PATH3 rewrite"},
               {76, "KS2 widescreen submenu 2D GIF PATH3 rewrite"}};
  for (const auto& b : built) {
    const ps2host::GuestOverride* entry =
        ps2host::OverrideMap::Instance().Find(rows[b.row - 1].address);
    ASSERT_NE(entry, nullptr) << b.row;
    EXPECT_STREQ(entry->name, b.name);
    EXPECT_STREQ(rows[b.row - 1].name, b.name);
  }
  // Exactly the rows with a handler are installed.
  for (int i = 0; i < count; ++i) {
    // Checks both directions: a row with a handler must be installed, and one without must leave
    // its address free.
    EXPECT_EQ(ps2host::OverrideMap::Instance().Find(rows[i].address) != nullptr,
              rows[i].handler != nullptr)
        << "row " << i + 1;
  }
  const std::vector<ps2host::PcMenuRow>& menu = ps2host::PcMenuRows();
  ASSERT_EQ(menu.size(), rowsBefore + 3);
  EXPECT_EQ(menu[rowsBefore].label, "ASPECT RATIO");
  EXPECT_EQ(menu[rowsBefore + 1].label, "HUD LAYOUT");
  EXPECT_EQ(menu[rowsBefore + 2].label, "MENU LAYOUT");
  for (size_t i = rowsBefore; i < menu.size(); ++i) EXPECT_EQ(menu[i].section, "DISPLAY");
  EXPECT_EQ(menu[rowsBefore].options.back(), "AUTO (FILL)");
  // This fixture's tear-down does not remove overrides, so the test does it itself.
  for (int i = 0; i < count; ++i) ps2host::RemoveOverride(rows[i].address);
}

}  // namespace
}  // namespace ks2
