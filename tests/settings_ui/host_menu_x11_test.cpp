// The host's fallback menu on the real SDL display under an Xvfb of its own, with no panel hooks,
// driven by the window step: xdotool keys and clicks, a virtual SDL controller, the keyboard
// layout's key names, and the pad service's report while the menu holds the game.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/host_window.h"
#include "display/sdl_display.h"
#include "game/key_bindings.h"
#include "game/panel_hooks.h"
#include "game/pc_menu_registry.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"
#include "platform/clock.h"
#include "platform/fallback_window.h"
#include "platform/vblank_wait.h"
#include "settings/settings.h"
#include "settings_ui/host_menu.h"
#include "sound/audio_output.h"
#include "tests/support/virtual_gamepad.h"
#include "tests/support/x_server.h"

namespace ps2host {
namespace {

// Input moves in window steps: what xdotool or the virtual joystick sends takes effect once
// PumpWindow runs, which here happens inside Until and Settle. The tests then compare the menu's
// state, its stderr lines, the report of pad 0 or the key names. The settings store, hooks,
// registries and current display are globals, so SetUp resets them before the window exists, and
// TearDown detaches the display before destroying it. An input has to be seen before its release
// is sent, or a step could miss it.
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;

class HostMenuX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp skips the test body but not TearDown, which therefore has to cope
    // with a display_ that is still null.
    ASSERT_TRUE(server_.Running());
    folder_ = std::filesystem::path(::testing::TempDir()) / "host_menu_x11";
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    Settings::Load((folder_ / "pc_settings.ini").string());
    PanelTickHook = nullptr;
    PanelIsOpenHook = nullptr;
    PanelOpenHook = nullptr;
    PadKeyboardHook = nullptr;
    PadReadingHook = nullptr;
    ResetPcMenuRegistriesForTesting();
    ResetPcMenuForTesting();
    ResetPadStateForTests();
    ThePadInputScripts().keys.clear();
    ps2gpu::SetReadControllers(true);
    // The joystick subsystem must be up before a virtual pad can be attached, and the pad is
    // attached before Make so that it is there when the display starts.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc = ks2test::GamepadDesc();
    ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0) << SDL_GetError();
    std::string error;
    display_ = ps2gpu::SdlDisplay::Make("host menu", kWindowWidth, kWindowHeight, &error);
    ASSERT_NE(display_, nullptr) << error;
    platform::NativeWindow native;
    ASSERT_TRUE(platform::NativeWindowOf(display_->Window(), &native));
    window_ = std::to_string(native.window);
    SetDisplayForTests(display_.get());
    // The point (4, 4) is inside the window but outside the centred menu panel, which starts at
    // (248, 129).
    ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", window_, "4", "4"}), 0);
    ASSERT_TRUE(Until([&] { return display_->HasInputFocus(); })) << "focus follows the pointer";
    const auto pads = display_->ListControllers();
    ASSERT_EQ(pads.size(), 1u);
    // SDL_JoystickFromInstanceID finds only a joystick that is already open. Nothing here opens
    // it, so a non-null result also shows that the display did.
    joystick_ = SDL_JoystickFromInstanceID(static_cast<int>(pads[0].id));
    ASSERT_NE(joystick_, nullptr);
    // The click test works out its position from the constant window size, so the real size has to
    // match before a test begins.
    ASSERT_TRUE(Until([&] {
      return display_->PixelWidth() == kWindowWidth && display_->PixelHeight() == kWindowHeight;
    }));
  }
  void TearDown() override {
    ResetPcMenuRegistriesForTesting();
    ResetPcMenuForTesting();
    // The global pointer is cleared while the display still exists, so it never points at a
    // destroyed one. SDL_Quit comes last because the display still needs SDL while it is
    // destroyed.
    SetDisplayForTests(nullptr);
    display_.reset();
    SDL_Quit();
    ps2gpu::SetReadControllers(false);
    Settings::Load("");
  }

  // Runs window steps until the condition holds; false after 5 s.
  bool Until(const std::function<bool()>& condition) {
    const uint64_t end = platform::MonotonicNs() + 5000000000ULL;
    while (platform::MonotonicNs() < end) {
      // Pumping comes before the check, so the condition sees input that has just arrived, and at
      // least one step runs before a wait can succeed.
      PumpWindow();
      if (condition()) return true;
      platform::SleepForNs(5000000);
    }
    return false;
  }
  // For moments with no condition to wait for, such as showing that nothing changes: ten steps
  // over at least 50 ms.
  void Settle() {
    for (int i = 0; i < 10; ++i) {
      PumpWindow();
      platform::SleepForNs(5000000);
    }
  }
  // A key held until the condition holds, then released and the release seen.
  void Key(const std::string& name, const std::function<bool()>& done) {
    SCOPED_TRACE(name);
    ASSERT_EQ(RunTool({"xdotool", "keydown", "--window", window_, name}), 0);
    // EXPECT and not ASSERT, so that the key is still released when the condition fails.
    EXPECT_TRUE(Until(done));
    ASSERT_EQ(RunTool({"xdotool", "keyup", "--window", window_, name}), 0);
    Settle();
  }
  void Button(SDL_GameControllerButton button, bool down) {
    // The controller enum value is used as the raw joystick button index, which works only while
    // the virtual pad lists its buttons in that same order.
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0), 0);
  }
  static PadReport Report() {
    PadReport report;
    PadState(0, &report);
    return report;
  }
  // Keeps the menu's own lines, in order and without their ten-character prefix: "[pc menu] tab
  // AUDIO" becomes "tab AUDIO". Other stderr output is dropped.
  static std::vector<std::string> MenuLines(const std::string& output) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < output.size()) {
      size_t end = output.find('\n', at);
      // A last line without a newline still counts: end becomes the size, and the next start lies
      // past it, which ends the loop.
      if (end == std::string::npos) end = output.size();
      const std::string line = output.substr(at, end - at);
      if (line.rfind("[pc menu] ", 0) == 0) lines.push_back(line.substr(10));
      at = end + 1;
    }
    return lines;
  }

  // Declared first and so destroyed last: the X server outlives the display that is connected to
  // it.
  XvfbServer server_;
  std::filesystem::path folder_;
  std::unique_ptr<ps2gpu::SdlDisplay> display_;
  // Borrowed: never closed here, and usable only until TearDown.
  SDL_Joystick* joystick_ = nullptr;
  std::string window_;
};

TEST_F(HostMenuX11Test, KeysAndClicksRunTheMenuAndTheKeyboardTab) {
  // Starts below 100 so that Right has a change to make and logs one volume line.
  SetMasterVolume(95);
  const PcMenuState& state = ThePcMenuState();
  ::testing::internal::CaptureStderr();
  Key("F9", [] { return PcMenuOpen; });
  Key("Next", [&] { return state.tab == 1; });
  Key("Right", [] { return GetMasterVolume() == 100; });
  Key("Prior", [&] { return state.tab == 0; });
  Key("Prior", [&] { return state.tab == 2; });  // wraps to KEYBOARD
  // capture holds the index of the row waiting for a key, here the first, and -1 when none waits.
  Key("Return", [&] { return state.capture == 0; });
  Key("b", [&] { return state.capture == -1; });
  // The key b is stored as the upper-case code 'B'. Index 4 is the DPAD UP entry, as the log lines
  // below confirm.
  EXPECT_EQ(MenuKeyTable()[4], 'B');
  // A click on the first tab: the panel (784 x 462) sits centred at (248, 129).
  const PcMenuGeometry g = CurrentPcMenuGeometry();
  ASSERT_EQ(g.W, 784);
  const int left = (kWindowWidth - g.W) / 2, top = (kWindowHeight - g.H) / 2;
  // With left = (1280 - 784) / 2 = 248, the click lands at x = 288. The menu is on tab 2 at this
  // point, so reaching tab 0 is a real change.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", window_, std::to_string(left + 40),
                     std::to_string(top + g.Lt + 10), "click", "1"}),
            0);
  EXPECT_TRUE(Until([&] { return state.tab == 0; }));
  Key("Escape", [] { return !PcMenuOpen; });
  const std::vector<std::string> lines = MenuLines(::testing::internal::GetCapturedStderr());
  EXPECT_THAT(lines, ::testing::ElementsAre(
                         "open", "tab AUDIO", "AUDIO: master volume 100%", "tab DISPLAY",
                         "tab KEYBOARD", "DPAD UP: waiting for its key", "DPAD UP: B", "closed"));
}

TEST_F(HostMenuX11Test, ControllerOpensAndCapturesOnAControllerPage) {
  PcMenuKeyPage page;
  page.title = "PAD";
  page.bindingSet = "pad";
  page.device = kControllerBindings;
  // Each slot starts bound to its own number, so a rebinding stands out: slot 14 starts at 14 and
  // ends at 15.
  for (int i = 0; i < 16; ++i) page.defaults[static_cast<size_t>(i)] = i;
  page.actions = {{14, "Jump"}};
  AddPcMenuKeyPage(page);
  const PcMenuState& state = ThePcMenuState();
  const auto press = [&](SDL_GameControllerButton button, const std::function<bool()>& done) {
    Button(button, true);
    EXPECT_TRUE(Until(done));
    Button(button, false);
    Settle();
  };
  ::testing::internal::CaptureStderr();
  // Both sticks stay down until the menu is open, since it is the pair that opens it.
  Button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true);
  Button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
  ASSERT_TRUE(Until([] { return PcMenuOpen; })) << "L3 with R3";
  Button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false);
  Button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, false);
  Settle();
  press(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, [&] { return state.tab == 1; });
  // The registered page takes tab 2, where the test above finds KEYBOARD.
  press(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, [&] { return state.tab == 2; });
  press(SDL_CONTROLLER_BUTTON_A, [&] { return state.capture == 0; });
  // SDL's X is the left face button, which the menu names SQUARE.
  press(SDL_CONTROLLER_BUTTON_X, [&] { return state.capture == -1; });
  press(SDL_CONTROLLER_BUTTON_B, [] { return !PcMenuOpen; });
  const std::vector<std::string> lines = MenuLines(::testing::internal::GetCapturedStderr());
  EXPECT_THAT(lines, ::testing::ElementsAre("open", "tab AUDIO", "tab PAD",
                                            "Jump: waiting for its key", "Jump: SQUARE", "closed"));
  // Read back through the loader, so the new binding is shown to be stored under the "pad" set and
  // not just held by the menu.
  EXPECT_EQ(LoadKeyBindings(kControllerBindings, "pad", page.defaults.data())[14], 15);
}

TEST_F(HostMenuX11Test, PadReportStaysNeutralUntilEveryInputIsUp) {
  const PadReport neutral = Report();
  ASSERT_EQ(RunTool({"xdotool", "keydown", "--window", window_, "Right"}), 0);
  ASSERT_TRUE(Until([&] { return Report() != neutral; })) << "Right is the D-pad when closed";
  ASSERT_EQ(RunTool({"xdotool", "keyup", "--window", window_, "Right"}), 0);
  ASSERT_TRUE(Until([&] { return Report() == neutral; }));
  Key("F9", [] { return PcMenuOpen; });
  // Right goes down while the menu is open and stays down past its closing, which is the case the
  // release hold exists for.
  ASSERT_EQ(RunTool({"xdotool", "keydown", "--window", window_, "Right"}), 0);
  Settle();
  EXPECT_EQ(Report(), neutral);
  ASSERT_EQ(RunTool({"xdotool", "keydown", "--window", window_, "Escape"}), 0);
  ASSERT_TRUE(Until([] { return !PcMenuOpen; }));
  ASSERT_EQ(RunTool({"xdotool", "keyup", "--window", window_, "Escape"}), 0);
  Settle();
  EXPECT_EQ(Report(), neutral) << "Right is still down";
  ASSERT_EQ(RunTool({"xdotool", "keyup", "--window", window_, "Right"}), 0);
  // The hold ends only once Right is up too; Escape's release alone did not end it.
  EXPECT_TRUE(Until([] { return !PcMenuReleaseHold; }));
  ASSERT_EQ(RunTool({"xdotool", "keydown", "--window", window_, "Right"}), 0);
  EXPECT_TRUE(Until([&] { return Report() != neutral; })) << "the game has its keys back";
  ASSERT_EQ(RunTool({"xdotool", "keyup", "--window", window_, "Right"}), 0);
}

std::string UpperSdlName(SDL_Scancode scancode) {
  std::string name = SDL_GetKeyName(SDL_GetKeyFromScancode(scancode));
  // The cast matters: toupper on a negative char, as in a non-ASCII UTF-8 name, is undefined.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

TEST_F(HostMenuX11Test, LettersAndDigitsAreNamedByTheLayout) {
  ASSERT_EQ(RunTool({"setxkbmap", "-display", server_.Name(), "fr"}), 0);
  // The argument names a key by its US position, and the French layout has A there. The wait gives
  // SDL window steps in which to learn of the new layout.
  EXPECT_TRUE(Until([] { return KeyDisplayName('Q') == "A"; })) << KeyDisplayName('Q');
  EXPECT_EQ(KeyDisplayName('W'), "Z");
  // SDL names the number row by its digits in every layout.
  EXPECT_EQ(KeyDisplayName('1'), UpperSdlName(SDL_SCANCODE_1));
  EXPECT_EQ(KeyDisplayName(0x0D), "ENTER") << "other keys from the table (SDL says Return)";
  EXPECT_EQ(KeyDisplayName(0x26), "UP ARROW");
  SetDisplayForTests(nullptr);
  EXPECT_EQ(KeyDisplayName('Q'), "Q") << "no display: the table";
  SetDisplayForTests(display_.get());
  ASSERT_EQ(RunTool({"setxkbmap", "-display", server_.Name(), "us"}), 0);
}

}  // namespace
}  // namespace ps2host
