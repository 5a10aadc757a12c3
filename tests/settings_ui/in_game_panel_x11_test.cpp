// The in-game panel on the real SDL display under an Xvfb of its own, driven by the window step
// (PumpWindow) as the game's frames drive it: xdotool keys, a virtual SDL controller, the pad
// service's report while the panel holds the game, and the panel's picture in the window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/host_window.h"
#include "display/sdl_display.h"
#include "game/panel_hooks.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"
#include "platform/clock.h"
#include "platform/fallback_window.h"
#include "platform/vblank_wait.h"
#include "settings/settings.h"
#include "settings_ui/in_game_panel.h"
#include "settings_ui/panel_layout.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"
#include "tests/support/test_bytes.h"
#include "tests/support/virtual_gamepad.h"
#include "tests/support/x_server.h"

namespace ks2::settings {
namespace {

// With this window size the layouts built below at 1248 x 702 sit centred: (1280 - 1248) / 2 = 16
// and (896 - 702) / 2 = 97. Every literal 16 and 97 in these tests comes from that, so a new
// window size means working out the panel's size and offset again.
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 896;

class InGamePanelX11Test : public ::testing::Test {
 protected:
  // The order matters. The dump folder is named in the environment before the panel is reset, the
  // virtual pad is attached before the display is made so that the display lists it, and the hooks
  // are in place before the first window step. A failed ASSERT here skips the test body, but
  // TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(server_.Running());
    folder_ = std::filesystem::path(::testing::TempDir()) / "in_game_panel_x11";
    // A folder left from an earlier run would bring its saved settings and its numbered dumps
    // along. The tests count on default values and on the first dump being panel_000.bmp.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "dumps");
    ps2host::Settings::Load((folder_ / "pc_settings.ini").string());
    setenv("PS2HOST_PANEL_DUMP", (folder_ / "dumps").c_str(), 1);
    ResetInGamePanelForTesting();
    ps2host::ResetPadStateForTests();
    // As the game layer's install does.
    ps2host::PanelTickHook = ps2host::OfferedPanelHooks().tick;
    ps2host::PanelIsOpenHook = ps2host::OfferedPanelHooks().isOpen;
    ps2host::PanelOpenHook = ps2host::OfferedPanelHooks().open;
    ps2gpu::SetReadControllers(true);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc = ks2test::GamepadDesc();
    ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0) << SDL_GetError();
    std::string error;
    display_ = ps2gpu::SdlDisplay::Make("in-game panel", kWindowWidth, kWindowHeight, &error);
    ASSERT_NE(display_, nullptr) << error;
    ps2host::platform::NativeWindow native;
    ASSERT_TRUE(ps2host::platform::NativeWindowOf(display_->Window(), &native));
    nativeWindow_ = native.window;
    window_ = std::to_string(native.window);
    ps2host::SetDisplayForTests(display_.get());
    // The point (4, 4) is inside the window but left of and above the panel's corner at (16, 97),
    // so the pointer gives the window the focus without resting on a row.
    ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", window_, "4", "4"}), 0);
    ASSERT_TRUE(Until([&] { return display_->HasInputFocus(); })) << "focus follows the pointer";
    const auto pads = display_->ListControllers();
    ASSERT_EQ(pads.size(), 1u);
    // SDL_JoystickFromInstanceID finds a joystick that is already open and takes no reference, so
    // the pointer is borrowed: it is good only while the joystick stays open, and nothing here
    // closes it.
    joystick_ = SDL_JoystickFromInstanceID(static_cast<int>(pads[0].id));
    ASSERT_NE(joystick_, nullptr);
    ASSERT_TRUE(Until([&] {
      return display_->PixelWidth() == kWindowWidth && display_->PixelHeight() == kWindowHeight;
    }));
  }
  // Undoes SetUp from the outside in: the hooks go first so that no window step reaches the panel,
  // and the global display pointer is cleared before display_ destroys what it points to. SDL_Quit
  // comes after that, because the window must be gone before SDL is.
  void TearDown() override {
    ps2host::PanelTickHook = nullptr;
    ps2host::PanelIsOpenHook = nullptr;
    ps2host::PanelOpenHook = nullptr;
    ResetInGamePanelForTesting();
    unsetenv("PS2HOST_PANEL_DUMP");
    ps2host::SetDisplayForTests(nullptr);
    display_.reset();
    SDL_Quit();
    ps2gpu::SetReadControllers(false);
    ps2host::Settings::Load("");
  }

  // Runs window steps until the condition holds; false after 5 s.
  bool Until(const std::function<bool()>& condition) {
    // The clock is read before each step and the condition after it, so the condition is never
    // judged on the state from before the call. A button set just before Until has therefore had
    // one step to arrive. With sleeps of 5 ms a failing wait takes at most about a thousand steps.
    const uint64_t end = ps2host::platform::MonotonicNs() + 5000000000ULL;
    while (ps2host::platform::MonotonicNs() < end) {
      ps2host::PumpWindow();
      if (condition()) return true;
      ps2host::platform::SleepForNs(5000000);
    }
    return false;
  }
  // SDL only stores the new value here; it takes effect when SDL next updates its joysticks, so a
  // window step must follow before anything can be expected of it. The ASSERT leaves this helper
  // alone: the calling test carries on after a failure.
  void Button(SDL_GameControllerButton button, bool down) {
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0), 0);
  }
  // A few more steps, so that a wrong change would have had time to show.
  void Settle() {
    // Ten sleeps of 5 ms make at least 50 ms, far below the 340 ms after which a held direction
    // repeats.
    for (int i = 0; i < 10; ++i) {
      ps2host::PumpWindow();
      ps2host::platform::SleepForNs(5000000);
    }
  }
  static ps2host::PadReport Report() {
    ps2host::PadReport report;
    ps2host::PadState(0, &report);
    return report;
  }
  // A reference to the live state and not a copy, so the conditions passed to Until see each
  // step's changes.
  static const PanelState& State() { return TheInGamePanel().state; }

  // Declared first and so destroyed last: members go in reverse order, and the X server has to
  // outlive whatever is connected to it.
  XvfbServer server_;
  std::filesystem::path folder_;
  std::unique_ptr<ps2gpu::SdlDisplay> display_;
  SDL_Joystick* joystick_ = nullptr;
  std::string window_;
  unsigned long nativeWindow_ = 0;
};

TEST_F(InGamePanelX11Test, AControllerOpensDrivesAndClosesThePanelWhileTheGameSeesNothing) {
  // The report at rest is the baseline for the whole test. Comparing whole reports catches any
  // button or stick that leaks through, without naming its bit.
  const ps2host::PadReport neutral = Report();
  Button(SDL_CONTROLLER_BUTTON_A, true);
  ASSERT_TRUE(Until([&] { return Report() != neutral; })) << "cross reaches the game when closed";
  Button(SDL_CONTROLLER_BUTTON_A, false);
  ASSERT_TRUE(Until([&] { return Report() == neutral; }));

  Button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true);
  Settle();
  EXPECT_FALSE(PanelIsOpen()) << "L3 alone";
  Button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
  ASSERT_TRUE(Until([&] { return TheInGamePanel().open; })) << "L3 with R3";
  // Letting go of the two sticks must leave the panel open. The chord acts when it is pressed, and
  // its release is not a second command.
  Button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false);
  Button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, false);
  Settle();
  ASSERT_TRUE(TheInGamePanel().open);

  const std::vector<VisibleTab> tabs = VisibleRows(false);
  const SettingRow& second = *tabs[0].rows[1];
  // Cross steps a value only on a row with something to step through, so the test first makes sure
  // that the second row is a choice.
  ASSERT_EQ(second.kind, SettingKind::kChoice) << second.key;
  // The settings file is new, so this is also the default value. That is why triangle, which
  // resets the row, is expected to bring it back.
  const std::string before = CurrentValue(second, false);
  struct Step {
    SDL_GameControllerButton button;
    std::function<bool()> done;
    const char* what;
  };
  // The steps build on each other and cannot be reordered: D-pad down must select the second row
  // before cross can change it, triangle undoes cross, and L1 returns to the tab that R1 left.
  const Step steps[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, [] { return State().row == 1; }, "D-pad down"},
      {SDL_CONTROLLER_BUTTON_A, [&] { return CurrentValue(second, false) != before; },
       "cross steps the row"},
      {SDL_CONTROLLER_BUTTON_Y, [&] { return CurrentValue(second, false) == before; },
       "triangle resets it"},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, [] { return State().tab == 1; }, "R1"},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, [] { return State().tab == 0; }, "L1"},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, [] { return State().row == 0; }, "D-pad up"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Button(step.button, true);
    EXPECT_TRUE(Until(step.done));
    // Read while the button is still down. After the release the report would be neutral even if
    // the press had reached the game.
    EXPECT_EQ(Report(), neutral) << "the game sees nothing of the panel's buttons";
    Button(step.button, false);
    Settle();
  }

  Button(SDL_CONTROLLER_BUTTON_B, true);
  ASSERT_TRUE(Until([&] { return !TheInGamePanel().open; })) << "circle closes";
  Settle();
  // The panel's own open flag falls at once, but PanelIsOpen stays true while the closing button
  // is held. Otherwise the game would see circle go down in the same press that closed the panel.
  EXPECT_TRUE(PanelIsOpen()) << "held until circle is up";
  EXPECT_EQ(Report(), neutral);
  Button(SDL_CONTROLLER_BUTTON_B, false);
  EXPECT_TRUE(Until([&] { return !PanelIsOpen(); }));
  Button(SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_TRUE(Until([&] { return Report() != neutral; })) << "the game has its pad back";
  Button(SDL_CONTROLLER_BUTTON_A, false);
}

TEST_F(InGamePanelX11Test, KeysOpenTheFramedPanelOverThePictureAndHeldDownRepeats) {
  // The game's picture under the panel: the whole window dark grey.
  const std::vector<uint32_t> game(640 * 448, 0xFF202020u);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(RunTool({"xdotool", "keydown", "--window", window_, "F9"}), 0);
  ASSERT_TRUE(Until([] { return TheInGamePanel().open; }));
  // F9 stays down through these steps. If the panel acted on the key's state and not on its going
  // down, it would close and open again here.
  Settle();
  EXPECT_TRUE(TheInGamePanel().open) << "held F9 does not flicker";
  ASSERT_EQ(RunTool({"xdotool", "keyup", "--window", window_, "F9"}), 0);
  Settle();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[settings] open\n"), std::string::npos);

  // The shown window holds the panel's picture (the dump) at (16, 97), the game's around it.
  ASSERT_TRUE(display_->ShowPicture(reinterpret_cast<const uint8_t*>(game.data()), 640, 448));
  const std::vector<uint8_t> dump =
      ps2host::testing::ReadFileBytes(folder_ / "dumps" / "panel_000.bmp");
  // 54 bytes of headers and four bytes for each pixel. The loops below index the dump without
  // bounds checks, so a wrong size has to stop the test here.
  ASSERT_EQ(dump.size(), 54u + 4u * 1248 * 702);
  int width = 0, height = 0;
  const std::vector<uint8_t> shown =
      CaptureWindowRgb(server_.Name(), nativeWindow_, &width, &height);
  // The same holds for the captured window: the offsets below use its width as the row length.
  ASSERT_EQ(width, kWindowWidth);
  ASSERT_EQ(height, kWindowHeight);
  int wrong = 0;
  // Every seventh pixel each way gives 101 x 179 = 18079 samples. Mismatches are counted and
  // reported once, so a shifted panel does not print thousands of failures.
  for (int y = 0; y < 702; y += 7) {
    for (int x = 0; x < 1248; x += 7) {
      const uint8_t* want = dump.data() + 54 + 4 * (static_cast<size_t>(y) * 1248 + x);
      const uint8_t* got = shown.data() + 3 * (static_cast<size_t>(y + 97) * width + x + 16);
      // The dump holds blue, green, red and the capture red, green, blue, so the first and third
      // bytes are compared crosswise. As an example, panel pixel (7, 14) is looked up at (23, 111)
      // in the window.
      wrong += got[0] != want[2] || got[1] != want[1] || got[2] != want[0];
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels of the panel not as drawn";
  const uint8_t* above = shown.data() + 3 * (static_cast<size_t>(50) * width + 640);
  EXPECT_EQ(above[0], 0x20) << "the game's picture above the panel";

  // Held Down: one row at once, the next after 340 ms, then one every 95 ms.
  const size_t rows = VisibleRows(false)[0].rows.size() + 1;
  int32_t last = State().row;
  int moves = 0;
  ASSERT_EQ(RunTool({"xdotool", "keydown", "--window", window_, "Down"}), 0);
  ASSERT_TRUE(Until([&] { return State().row != last; }));
  // The clock starts when the first move is seen, which can be a little after the panel's own
  // timer began.
  const uint64_t start = ps2host::platform::MonotonicNs();
  last = State().row;
  moves = 1;
  uint64_t elapsed = 0;
  while ((elapsed = ps2host::platform::MonotonicNs() - start) < 1000000000ULL) {
    ps2host::PumpWindow();
    const int32_t row = State().row;
    // The modulo counts a wrap from the last entry to the first as one move: with 14 entries, from
    // 13 to 0 gives (0 + 14 - 13) % 14 = 1. Several moves between two samples are counted too, as
    // long as they do not make a full round.
    moves += static_cast<int>((static_cast<size_t>(row) + rows - static_cast<size_t>(last)) % rows);
    last = row;
    ps2host::platform::SleepForNs(3000000);
  }
  ASSERT_EQ(RunTool({"xdotool", "keyup", "--window", window_, "Down"}), 0);
  // About 8 in the second; a loaded machine steps less often, never more.
  const int most = 2 + static_cast<int>((elapsed / 1000000 - 340) / 95) + 1;
  EXPECT_GE(moves, 3);
  EXPECT_LE(moves, most);

  ASSERT_EQ(RunTool({"xdotool", "keydown", "--window", window_, "F9"}), 0);
  EXPECT_TRUE(Until([] { return !TheInGamePanel().open; }));
  Settle();
  // As with circle above, the key that closes the panel counts as the panel's until it is
  // released.
  EXPECT_TRUE(PanelIsOpen()) << "F9 is still down";
  ASSERT_EQ(RunTool({"xdotool", "keyup", "--window", window_, "F9"}), 0);
  EXPECT_TRUE(Until([] { return !PanelIsOpen(); }));
}

// The panel opens on its first row wherever the pointer rested before F9; the pointer chooses a
// row once it moves on the open panel.
TEST_F(InGamePanelX11Test, ThePanelOpensOnItsFirstRowWhereverThePointerWas) {
  const PanelLayout layout(1248, 702, VisibleRows(false));
  const auto move = [&](int row) {
    // The middle of the row, with no scroll offset. That is right only while the list is at its
    // top, as it is for the low rows used here.
    const float y = 97 + layout.rowsArea.y + (static_cast<float>(row) + 0.5f) * layout.rowHeight;
    ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", window_,
                       std::to_string(static_cast<int>(16 + layout.rowsArea.x + 24)),
                       std::to_string(static_cast<int>(y))}),
              0);
  };
  move(3);
  // These steps take in the pointer's motion before F9 goes down. Without them it could arrive
  // after the panel opened and would rightly choose row 3.
  Settle();
  ASSERT_EQ(RunTool({"xdotool", "keydown", "--window", window_, "F9"}), 0);
  ASSERT_TRUE(Until([] { return TheInGamePanel().open; }));
  ASSERT_EQ(RunTool({"xdotool", "keyup", "--window", window_, "F9"}), 0);
  Settle();
  EXPECT_EQ(State().row, 0) << "motion from before the panel opened chose a row";
  move(2);
  EXPECT_TRUE(Until([] { return State().row == 2; })) << "motion on the open panel chooses";
}

// A player's mouse on the panel, which the display puts at (16, 97) in this window: clicks at the
// layout's rectangles, a slider dragged past both ends, the wheel, BACK and the right button.
TEST_F(InGamePanelX11Test, ClicksLandOnTheLayoutsRectangles) {
  constexpr float kLeft = 16, kTop = 97;
  const std::vector<VisibleTab> tabs = VisibleRows(false);
  const PanelLayout layout(1248, 702, tabs);
  const auto move = [&](float x, float y) {
    ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", window_,
                       std::to_string(static_cast<int>(kLeft + x)),
                       std::to_string(static_cast<int>(kTop + y))}),
              0);
  };
  const auto click = [&](float x, float y, const char* button) {
    move(x, y);
    // The motion has to be handled before the press, because the click goes wherever the pointer
    // then is.
    Settle();
    ASSERT_EQ(RunTool({"xdotool", "click", button}), 0);
  };
  const auto centre = [&](const CanvasRect& r, const char* button) {
    click(r.x + r.width / 2, r.y + r.height / 2, button);
  };
  // Reads the scroll at the time of the call, so a result must not be kept across a scroll. Row 12
  // with a scroll of 4 lies 8.5 row heights below the top of the area.
  const auto rowY = [&](int index) {
    return layout.rowsArea.y +
           (static_cast<float>(index - State().scroll) + 0.5f) * layout.rowHeight;
  };
  OpenPanel();
  ASSERT_TRUE(TheInGamePanel().open);

  centre(layout.nextTabBadge, "1");
  EXPECT_TRUE(Until([] { return State().tab == 1; })) << "the next-tab badge";
  centre(layout.tabs[0], "1");
  EXPECT_TRUE(Until([] { return State().tab == 0; })) << "the first tab";

  const SettingRow& aspect = *FindSetting("aspect");
  const std::string before = CurrentValue(aspect, false);
  click(layout.valueColumnX + layout.arrowWidth / 2, rowY(2), "1");
  EXPECT_TRUE(Until([&] { return CurrentValue(aspect, false) != before; })) << "the left arrow";
  EXPECT_EQ(State().row, 2);
  // The arrow stepped the value one way and a click on the label steps it the other, so the old
  // value comes back.
  click(layout.rowsArea.x + 24, rowY(2), "1");
  EXPECT_TRUE(Until([&] { return CurrentValue(aspect, false) == before; })) << "the label";

  // Down to the last row, then its slider held and dragged past either end.
  ASSERT_STREQ(tabs[0].rows[12]->key, "hdr_paper_white");
  move(layout.rowsArea.x + 24, rowY(2));
  // Stops as soon as row 12 is in view: with nine visible rows that is at a scroll of 4. The limit
  // of 20 clicks ends the loop if the wheel does nothing. X reports the wheel turned down as
  // button 5.
  for (int i = 0; i < 20 && State().scroll + layout.visibleRows <= 12; ++i) {
    ASSERT_EQ(RunTool({"xdotool", "click", "5"}), 0);
    Settle();
  }
  ASSERT_GT(State().scroll + layout.visibleRows, 12) << "the wheel scrolls to HDR paper white";
  // Taken after the scrolling is over, and valid through the drag because nothing scrolls until
  // the button is up.
  const float sliderY = rowY(12);
  move((layout.sliderLeft + layout.sliderRight) / 2, sliderY);
  Settle();
  ASSERT_EQ(RunTool({"xdotool", "mousedown", "1"}), 0);
  EXPECT_TRUE(Until([] { return State().dragging; }));
  // Once a drag has begun the pointer may leave the slider. 150 pixels past an end must give
  // exactly the limit, 100 or 400, and not a value extrapolated from the pointer.
  move(layout.sliderLeft - 150, sliderY);
  EXPECT_TRUE(Until([] { return ps2host::Settings::Get("hdr_paper_white", "") == "100"; }));
  move(layout.sliderRight + 150, sliderY);
  EXPECT_TRUE(Until([] { return ps2host::Settings::Get("hdr_paper_white", "") == "400"; }));
  ASSERT_EQ(RunTool({"xdotool", "mouseup", "1"}), 0);
  EXPECT_TRUE(Until([] { return !State().dragging; }));

  centre(layout.tabs[4], "1");
  // Waits for the scroll as well as the tab, since the first tab was left scrolled and the next
  // rowY depends on it.
  ASSERT_TRUE(Until([] { return State().tab == 4 && State().scroll == 0; })) << "KEYBOARD";
  move(layout.rowsArea.x + 24, rowY(1));
  ASSERT_EQ(RunTool({"xdotool", "click", "--repeat", "3", "5"}), 0);
  EXPECT_TRUE(Until([] { return State().scroll == 3; })) << "three wheel steps";

  centre(layout.backButton, "1");
  EXPECT_TRUE(Until([] { return !PanelIsOpen(); })) << "BACK, with nothing held";
  OpenPanel();
  click(600, 300, "3");
  EXPECT_TRUE(Until([] { return !PanelIsOpen(); })) << "the right button";
}

}  // namespace
}  // namespace ks2::settings
