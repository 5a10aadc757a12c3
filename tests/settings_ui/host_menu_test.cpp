// The host's fallback menu driven through the window step on a fake window: tabs from the
// registries, the keys and their log lines, key capture, the pointer and the input hold.
#include <gmock/gmock.h>

#include <climits>

#include "game/key_bindings.h"
#include "settings/settings.h"
#include "settings_ui/pc_menu_settings.h"
#include "sound/audio_output.h"
#include "tests/settings_ui/host_menu_fixture.h"

namespace ks2::settings::testing {
namespace {

using ::testing::ElementsAre;

TEST_F(HostMenuTest, TabsFollowTheRegistriesAndTheKeyboardHook) {
  EXPECT_EQ(TabNames(), (std::vector<std::string>{"DISPLAY", "AUDIO", "KEYBOARD"}));
  FillRegistries(true);
  // The game layer's DISPLAY rows get a tab of their own beside the host's tab of the same name,
  // so a tab can't be told by its name alone. The host's own KEYBOARD tab is absent while the
  // keyboard hook is set and comes back last once the hook is null.
  EXPECT_EQ(TabNames(), (std::vector<std::string>{"DISPLAY", "AUDIO", "CONTROLS", "DISPLAY",
                                                  "KEYBOARD (PLAY)", "KEYBOARD (MENUS)"}));
  ps2host::ThePcMenuState().tab = 2;
  EXPECT_EQ(ps2host::PcMenuItems().size(), 6u);
  ps2host::ThePcMenuState().tab = 3;
  EXPECT_EQ(ps2host::DescribePcMenuItem(ps2host::PcMenuItems()[1]).label, "HUD LAYOUT");
  // A page lists its actions, then its defaults; the tab index is clamped into the list.
  ps2host::ThePcMenuState().tab = 99;
  EXPECT_EQ(ps2host::CurrentPcMenuTab().name, "KEYBOARD (MENUS)");
  const std::vector<ps2host::PcMenuItem> items = ps2host::PcMenuItems();
  // Sixteen actions and the Defaults item after them.
  ASSERT_EQ(items.size(), 17u);
  const ps2host::PcMenuItemText last = ps2host::DescribePcMenuItem(items.back());
  EXPECT_EQ(last.label + " " + last.value, "Defaults RESET");
  EXPECT_EQ(ps2host::DescribePcMenuItem(items[0]).value, "UP ARROW");
  ps2host::PadKeyboardHook = nullptr;
  EXPECT_EQ(TabNames().back(), "KEYBOARD");
}

TEST_F(HostMenuTest, KeysOpenNavigateChangeCaptureAndClose) {
  FillRegistries(false);
  // Already at the top, so the two presses of Right can't raise the volume, but each still logs
  // its line with 100%.
  ps2host::SetMasterVolume(100);
  ::testing::internal::CaptureStderr();
  Step({kVkF9});
  Step({kVkF9});  // held: opens once
  Step();
  Press(kVkPageDown);  // AUDIO
  Press(kVkRight);
  Press(kVkRight);
  Press(kVkPageDown);  // CONTROLS
  Press(kVkPageDown);  // DISPLAY of the game layer
  Press(kVkPageDown);  // KEYBOARD (PLAY)
  Press(kVkEnter);
  Press(kVkEscape);  // leaves the capture, not the menu
  // Enter is pressed again after the cancelled capture and kept down for two steps. Only a key
  // that goes down after the capture began may be taken, otherwise Enter would bind itself.
  Step({kVkEnter});
  Step({kVkEnter, 'A'});  // the key that started it is still down: nothing taken
  Step();
  Press('A');
  // The selection is on the first item, so one step up wraps to the last and saves walking down
  // the whole page.
  Press(kVkUp);  // the last item: the page's defaults
  Press(kVkEnter);
  Step({kVkEscape});
  const std::vector<std::string> lines = MenuLines(::testing::internal::GetCapturedStderr());
  EXPECT_THAT(lines,
              ElementsAre("open", "tab AUDIO", "AUDIO: master volume 100%",
                          "AUDIO: master volume 100%", "tab CONTROLS", "tab DISPLAY",
                          "tab KEYBOARD (PLAY)", "Move forward: waiting for its key",
                          "Move forward: left as it was", "Move forward: waiting for its key",
                          "Move forward: A", "KEYBOARD (PLAY): the defaults again", "closed"));
  // The capture had stored A for button 4. Restoring the defaults leaves a readable "W" in the
  // store; the empty fallback would show if the entry had only been removed.
  EXPECT_EQ(
      ps2host::Settings::Get(ps2host::BindingSettingKey(ps2host::kKeyboardBindings, "play", 4), ""),
      "W");
}

TEST_F(HostMenuTest, CaptureStoresTheSwapAndCallsTheReload) {
  // A static can be used by the reload lambda without a capture. It is set to 0 again because it
  // would keep its count if the test ran twice in one process.
  static int reloads = 0;
  reloads = 0;
  ps2host::PcMenuKeyPage page;
  page.title = "KEYS";
  page.bindingSet = "test";
  page.defaults[4] = 'W';
  page.defaults[6] = 'S';
  page.actions = {{4, "Forward"}, {6, "Back"}};
  page.reload = [] { ++reloads; };
  ps2host::AddPcMenuKeyPage(page);
  ::testing::internal::CaptureStderr();
  Press(kVkF9);
  Press(kVkPageDown);
  Press(kVkPageDown);  // KEYS
  Step({kVkEnter});
  Step({kVkEnter});
  EXPECT_EQ(ps2host::DescribePcMenuItem(ps2host::PcMenuItems()[0]).value, "PRESS A KEY");
  Step();
  Press('S');
  const std::vector<std::string> lines = MenuLines(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(lines.back(), "Forward: S");
  // The bindings are read back through the store, with the page's defaults for anything not
  // stored, so this sees what a reload would see.
  const ps2host::KeyBindingSet bound =
      ps2host::LoadKeyBindings(ps2host::kKeyboardBindings, "test", page.defaults.data());
  EXPECT_EQ(bound[4], 'S');
  EXPECT_EQ(bound[6], 'W') << "the action that had S takes the old key";
  // Two bindings changed in the swap, but the reload runs once for the whole capture.
  EXPECT_EQ(reloads, 1);
}

TEST_F(HostMenuTest, CaptureGivesUpAfterItsStepsOrARightClick) {
  FillRegistries(false);
  ::testing::internal::CaptureStderr();
  Press(kVkF9);
  Press(kVkPageDown);
  Press(kVkPageDown);
  Press(kVkPageDown);
  Press(kVkPageDown);
  Press(kVkEnter);
  // The capture started 300 steps before the last of these.
  for (int i = 0; i < 299; ++i) Step();
  EXPECT_EQ(ps2host::ThePcMenuState().capture, 0) << "still waiting at its 300th step";
  Step();
  EXPECT_EQ(ps2host::ThePcMenuState().capture, -1);
  Press(kVkEnter);
  ps2gpu::PointerState right;
  right.valid = true;
  right.pressed = 4;
  // The fake display hands a pointer reading out once and then drops it, so this click lasts
  // exactly one step.
  menu_.pointer = right;
  Step();
  EXPECT_TRUE(ps2host::PcMenuOpen) << "a right click ends the capture, not the menu";
  const std::vector<std::string> lines = MenuLines(::testing::internal::GetCapturedStderr());
  // The index size - 3 below is unsigned and would wrap on a short list, so the length is asserted
  // first. The last three lines are the timeout, the new wait and the right click's cancel.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 3], "Move forward: left as it was");
  EXPECT_EQ(lines.back(), "Move forward: left as it was");
}

TEST_F(HostMenuTest, ControllerPageTakesTheLowestHeldButton) {
  ps2host::PcMenuKeyPage page;
  page.title = "PAD";
  page.bindingSet = "pad";
  page.device = ps2host::kControllerBindings;
  // Each button starts bound to itself, so any swap shows up as two entries that differ from their
  // index.
  for (int i = 0; i < 16; ++i) page.defaults[static_cast<size_t>(i)] = i;
  page.actions = {{14, "Jump"}};
  ps2host::AddPcMenuKeyPage(page);
  menu_.pad = ps2gpu::PadState{};
  ::testing::internal::CaptureStderr();
  Press(kVkF9);
  Press(kVkPageDown);
  Press(kVkPageDown);
  Press(kVkEnter);
  EXPECT_EQ(ps2host::DescribePcMenuItem(ps2host::PcMenuItems()[0]).value, "PRESS A BUTTON");
  // Both buttons go down in the same step. The lower bit wins, so 12, triangle, is taken and 15 is
  // ignored.
  menu_.pad->buttons = 1u << 15 | 1u << 12;  // square and triangle
  Step();
  menu_.pad->buttons = 0;
  const std::vector<std::string> lines = MenuLines(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(lines.back(), "Jump: TRIANGLE");
  const ps2host::KeyBindingSet bound =
      ps2host::LoadKeyBindings(ps2host::kControllerBindings, "pad", page.defaults.data());
  EXPECT_EQ(bound[14], 12);
  // Button 12 isn't among the page's actions, yet it still receives the old value 14: the swap
  // covers the whole set of 16, not just the rows that are shown.
  EXPECT_EQ(bound[12], 14);
  // A stored value outside 0..15 shows as no button.
  ps2host::Settings::Set(ps2host::BindingSettingKey(ps2host::kControllerBindings, "pad", 14),
                         "NONE");
  EXPECT_EQ(ps2host::DescribePcMenuItem(ps2host::PcMenuItems()[0]).value, "NONE");
}

TEST_F(HostMenuTest, HostKeyTableBindsThroughThePadService) {
  Press(kVkF9);
  Press(kVkPageUp);  // wraps to KEYBOARD
  ASSERT_EQ(ps2host::CurrentPcMenuTab().name, "KEYBOARD");
  EXPECT_EQ(ps2host::DescribePcMenuItem(ps2host::PcMenuItems()[0]).label, "DPAD UP");
  Press(kVkEnter);
  Press('B');
  // With no hook and no game pages the tab edits the pad service's own table, so the new key is in
  // force there at once. Entry 4 is the one shown as DPAD UP.
  EXPECT_EQ(ps2host::MenuKeyTable()[4], 'B');
  EXPECT_EQ(ps2host::DescribePcMenuItem(ps2host::PcMenuItems()[0]).value, "B");
}

TEST_F(HostMenuTest, ClosingKeyHoldsTheGameUntilEveryInputIsUp) {
  Press(kVkF9);
  EXPECT_TRUE(ps2host::SettingsPanelOpen());
  // Escape closes the menu while Left is down as well. The pad stays held until both are up, and
  // SettingsPanelOpen goes on answering true during that time although PcMenuOpen is already
  // false, so the two aren't interchangeable.
  Step({kVkEscape, kVkLeft});
  EXPECT_FALSE(ps2host::PcMenuOpen);
  EXPECT_TRUE(ps2host::MenuHoldsPadInput());
  Step({kVkLeft});
  EXPECT_TRUE(ps2host::SettingsPanelOpen());
  Step();
  EXPECT_FALSE(ps2host::SettingsPanelOpen());
  EXPECT_FALSE(ps2host::MenuHoldsPadInput());
  // Without the focus nothing acts.
  menu_.focus = false;
  Press(kVkF9);
  EXPECT_FALSE(ps2host::PcMenuOpen);
}

TEST_F(HostMenuTest, ScriptedKeysDriveTheMenuWithoutFocus) {
  menu_.focus = false;
  // "--key" entries by frame: F9, Down, Right (Aspect ratio: 4:3 to 16:9), Esc.
  ps2host::ThePadInputScripts().keys = {
      {kVkF9, 1, 1}, {kVkDown, 3, 3}, {kVkRight, 5, 5}, {kVkEscape, 7, 8}};
  ::testing::internal::CaptureStderr();
  for (uint64_t frame = 0; frame < 12; ++frame) {
    // The frame number must be set before the step, since the step looks up which scripted keys
    // are down in that frame. Twelve frames leave room after Esc's release for the hold to end.
    ps2host::PadFrameCounter = frame;
    Step();
    if (frame == 7) {
      EXPECT_TRUE(ps2host::MenuHoldsPadInput()) << "Esc still down";
    }
  }
  // The counter is global and the fixture's TearDown doesn't put it back, so later tests would
  // start at frame 11.
  ps2host::PadFrameCounter = 0;
  EXPECT_FALSE(ps2host::MenuHoldsPadInput());
  EXPECT_THAT(MenuLines(::testing::internal::GetCapturedStderr()),
              ElementsAre("open", "Aspect ratio: 16:9", "closed"));
  EXPECT_EQ(ps2host::Settings::Get("aspect", ""), "16:9");
}

TEST_F(HostMenuTest, NavigationWrapsBothWays) {
  Press(kVkF9);
  Press(kVkUp);
  const int n = static_cast<int>(ps2host::PcMenuItems().size());
  EXPECT_EQ(ps2host::ThePcMenuState().selection, n - 1);
  Press(kVkDown);
  EXPECT_EQ(ps2host::ThePcMenuState().selection, 0);
  Press(kVkPageDown);  // AUDIO, one item
  // In a tab of one item the next item is the same one, so the selection stays at 0.
  Press(kVkDown);
  EXPECT_EQ(ps2host::ThePcMenuState().selection, 0);
  Press(kVkPageDown);
  Press(kVkPageDown);  // past the last tab: the first
  EXPECT_EQ(ps2host::CurrentPcMenuTab().name, "DISPLAY");
}

// Pointer positions in window pixels for a panel position at 1920 x 1080 (panel 1120 x 660).
ps2gpu::PointerState PointerAt(float panelX, float panelY, uint32_t pressed, uint32_t held) {
  ps2gpu::PointerState p;
  p.valid = true;
  // The panel is centred in the window: (1920 - 1120) / 2 = 400 and (1080 - 660) / 2 = 210. The
  // offsets hold for this window size alone.
  p.x = panelX + 400;
  p.y = panelY + 210;
  p.pressed = pressed;
  p.held = held;
  return p;
}

TEST_F(HostMenuTest, PointerPicksTabsStepsRowsAndDragsTheVolume) {
  // The size must match the fake window's 1920 x 1080, or the points computed from it would miss
  // the drawn rows.
  const ps2host::PcMenuGeometry g = ps2host::PcMenuGeometryFor(1920, 1080);
  Press(kVkF9);
  ::testing::internal::CaptureStderr();
  // The first row, "Resolution": the "<" end steps back, the label forward.
  const float rowY = static_cast<float>(g.Lt + g.Rh / 2);
  // Resolution starts at "original", the first choice, so the step back wraps to "display" and the
  // click on the label then wraps forward to "original" again.
  menu_.pointer = PointerAt(static_cast<float>(g.VL + 10), rowY, 1, 1);
  Step();
  menu_.pointer = PointerAt(static_cast<float>(g.Tw + 60), rowY, 1, 1);
  Step();
  // The AUDIO tab in the tab column.
  menu_.pointer = PointerAt(40, static_cast<float>(g.Lt + 44 + 20), 1, 1);
  Step();
  ASSERT_EQ(ps2host::CurrentPcMenuTab().name, "AUDIO");
  // Starting from 50 makes the click at the bar's left end a visible change to 0.
  ps2host::SetMasterVolume(50);
  menu_.pointer = PointerAt(static_cast<float>(g.BL), rowY, 1, 1);
  Step();
  // Here the button is held but not newly pressed, so only the running drag can act. The position
  // past the right end is clamped to 100.
  menu_.pointer = PointerAt(static_cast<float>(g.BR + 200), rowY, 0, 1);
  Step();
  // Further out the clamped value is still 100, and no second line is logged for it.
  menu_.pointer = PointerAt(static_cast<float>(g.BR + 300), rowY, 0, 1);
  Step();
  menu_.pointer = PointerAt(static_cast<float>(g.BL - 200), rowY, 0, 1);
  Step();
  // Nothing held ends the drag. The position still stands for 0, which is already set, so no line
  // follows.
  menu_.pointer = PointerAt(static_cast<float>(g.BL - 200), rowY, 0, 0);
  Step();
  EXPECT_FALSE(ps2host::ThePcMenuState().dragging);
  const std::vector<std::string> lines = MenuLines(::testing::internal::GetCapturedStderr());
  EXPECT_THAT(lines,
              ElementsAre("Resolution: display", "Resolution: original", "AUDIO: master volume 0%",
                          "AUDIO: master volume 100%", "AUDIO: master volume 0%"));
}

TEST_F(HostMenuTest, GameRowsWrapTheirIndexAndIgnoreIncompleteRows) {
  // The row callbacks are lambdas without captures, so what they read and write has to be static.
  // The values are set again below so that a repeated run starts the same.
  static int current = 0;
  static int chosen = -5;
  current = INT_MAX;
  chosen = -5;
  ps2host::AddPcMenuRows({
      {"GAME", "WIDE", "", {"A", "B", "C"}, [] { return current; }, [](int i) { chosen = i; }},
      {"GAME", "EMPTY", "", {}, [] { return 0; }, [](int i) { chosen = i; }},
  });
  ps2host::ThePcMenuState().tab = 2;
  // INT_MAX is no index into three labels, so the row shows "?" instead of reading past the list.
  EXPECT_EQ(ps2host::DescribePcMenuItem(ps2host::PcMenuItems()[0]).value, "?");
  ps2host::ChangePcMenuItem(+1);
  // 2147483647 + 1 = 2147483648, and the remainder by 3 is 2, so C is chosen. The sum needs 64
  // bits because it would overflow an int.
  EXPECT_EQ(chosen, static_cast<int>((int64_t{INT_MAX} + 1) % 3));
  current = -7;
  ps2host::ChangePcMenuItem(-1);
  EXPECT_EQ(chosen, 1);  // (-8 rem 3 + 3) rem 3
  // No row can choose -5, so finding it unchanged proves that the callback wasn't called. A row
  // without values has nothing to step to, and its remainder would be a division by zero.
  chosen = -5;
  ps2host::ThePcMenuState().selection = 1;
  ps2host::ChangePcMenuItem(+1);
  EXPECT_EQ(chosen, -5);
  EXPECT_EQ(ps2host::DescribePcMenuItem(ps2host::PcMenuItems()[1]).value, "?");
}

TEST_F(HostMenuTest, KeyNamesWithoutADisplayComeFromTheTable) {
  // With no display there is nothing to ask for a key's name, so the built-in table answers. A
  // code without an entry, such as 0x07, gives the same NONE as the unbound key 0.
  ps2host::SetDisplayForTests(nullptr);
  EXPECT_EQ(ps2host::KeyDisplayName('Q'), "Q");
  EXPECT_EQ(ps2host::KeyDisplayName(0x0D), "ENTER");
  EXPECT_EQ(ps2host::KeyDisplayName(0), "NONE");
  EXPECT_EQ(ps2host::KeyDisplayName(0x07), "NONE");
}

}  // namespace
}  // namespace ks2::settings::testing
