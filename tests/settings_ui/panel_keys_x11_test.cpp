// PollPanelInput on the real SDL display under an Xvfb of its own: the ten keys typed with
// xdotool and a virtual SDL controller's buttons and stick. Only real key and controller state
// counts (SDL_PushEvent would change neither), so both come from outside SDL's event queue.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/host_window.h"
#include "display/sdl_display.h"
#include "platform/clock.h"
#include "platform/fallback_window.h"
#include "platform/vblank_wait.h"
#include "settings_ui/panel_keys.h"
#include "tests/support/virtual_gamepad.h"
#include "tests/support/x_server.h"

namespace ks2::settings {
namespace {

using Field = bool PanelKeys::*;

// The fields that are set, by name, so that a failure shows which keys came through.
std::string Held(const PanelKeys& keys) {
  // The order here is the order of the words in the text, so an expected text with several names
  // would have to follow it.
  const std::pair<Field, const char*> names[] = {{&PanelKeys::toggle, "toggle"},
                                                 {&PanelKeys::up, "up"},
                                                 {&PanelKeys::down, "down"},
                                                 {&PanelKeys::left, "left"},
                                                 {&PanelKeys::right, "right"},
                                                 {&PanelKeys::confirm, "confirm"},
                                                 {&PanelKeys::back, "back"},
                                                 {&PanelKeys::defaultValue, "default"},
                                                 {&PanelKeys::previousTab, "previous"},
                                                 {&PanelKeys::nextTab, "next"}};
  std::string text;
  for (const auto& [field, name] : names) {
    if (keys.*field) text += (text.empty() ? "" : " ") + std::string(name);
  }
  return text;
}

// Sets up a private X server, one virtual controller and the real display for each test. Members
// are destroyed in reverse order, so server_, declared first, outlives the display that is
// connected to it.
class PanelKeysX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Running());
    // A process-wide switch, which TearDown turns off again.
    ps2gpu::SetReadControllers(true);
    // The joystick subsystem has to be up before a virtual device can be attached. The device is
    // attached before the display is made, so it is already there when the display looks for
    // controllers.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc = ks2test::GamepadDesc();
    ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0) << SDL_GetError();
    std::string error;
    display_ = ps2gpu::SdlDisplay::Make("panel keys", 320, 240, &error);
    ASSERT_NE(display_, nullptr) << error;
    ps2host::platform::NativeWindow native;
    ASSERT_TRUE(ps2host::platform::NativeWindowOf(display_->Window(), &native));
    // xdotool takes the window id as decimal text.
    window_ = std::to_string(native.window);
    ps2host::SetDisplayForTests(display_.get());
    // The middle of the 320x240 window. The panel's keys are read only with the focus, so the
    // pointer has to bring it here first.
    ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", window_, "160", "120"}), 0);
    ASSERT_TRUE(Until([&] { return display_->HasInputFocus(); })) << "focus follows the pointer";
    const auto pads = display_->ListControllers();
    // Exactly one controller, so that pads[0] is surely the virtual one and not a pad plugged into
    // the machine.
    ASSERT_EQ(pads.size(), 1u);
    // SDL finds a joystick by instance id only once it has been opened. The display opened it, so
    // this pointer is borrowed and is not closed by the test.
    joystick_ = SDL_JoystickFromInstanceID(static_cast<int>(pads[0].id));
    ASSERT_NE(joystick_, nullptr);
  }
  void TearDown() override {
    // Unhooked first, so that nothing can reach the display once it is destroyed. The display in
    // turn has to go before SDL_Quit ends the library under its window.
    ps2host::SetDisplayForTests(nullptr);
    display_.reset();
    SDL_Quit();
    ps2gpu::SetReadControllers(false);
  }

  // Pumps until the condition holds; false after 3 s.
  bool Until(const std::function<bool()>& condition) {
    const uint64_t end = ps2host::platform::MonotonicNs() + 3000000000ULL;
    while (ps2host::platform::MonotonicNs() < end) {
      // SDL's key and controller state moves only when events are pumped, so each look at the
      // condition has to follow a pump.
      display_->PumpEvents();
      if (condition()) return true;
      ps2host::platform::SleepForNs(5000000);
    }
    return false;
  }
  // Waits for the held keys to read exactly the names.
  void Expect(const std::string& names, const std::string& what) {
    // Keeps the last reading, so a timeout can report what was held instead.
    std::string last;
    EXPECT_TRUE(Until([&] { return (last = Held(PollPanelInput())) == names; }))
        << what << ": held \"" << last << "\", wanted \"" << names << "\"";
  }

  XvfbServer server_;
  std::unique_ptr<ps2gpu::SdlDisplay> display_;
  // Borrowed from the display; valid only while display_ lives.
  SDL_Joystick* joystick_ = nullptr;
  std::string window_;
};

TEST_F(PanelKeysX11Test, KeyboardKeysAndTheFirstGamepad) {
  Expect("", "at rest");
  struct Key {
    const char* keysym;
    const char* held;
  };
  // Some fields have two keys: Delete and BackSpace, Prior and q, Next and e. Prior and Next are
  // the X names of Page Up and Page Down.
  const Key keys[] = {{"F9", "toggle"},      {"Up", "up"},          {"Down", "down"},
                      {"Left", "left"},      {"Right", "right"},    {"Return", "confirm"},
                      {"Escape", "back"},    {"Delete", "default"}, {"BackSpace", "default"},
                      {"Prior", "previous"}, {"q", "previous"},     {"Next", "next"},
                      {"e", "next"}};
  for (const Key& key : keys) {
    // Press and release are sent apart, because the poll reads what is held at that moment and a
    // quick tap could fall between two polls.
    ASSERT_EQ(RunTool({"xdotool", "keydown", "--window", window_, key.keysym}), 0);
    Expect(key.held, key.keysym);
    ASSERT_EQ(RunTool({"xdotool", "keyup", "--window", window_, key.keysym}), 0);
    // The key was just seen held, so an empty reading here means that the release has arrived.
    Expect("", std::string(key.keysym) + " released");
  }

  struct Button {
    std::vector<SDL_GameControllerButton> buttons;
    const char* held;
  };
  // The left stick button alone does nothing; it takes both stick buttons together to toggle. X
  // has no use in the panel.
  const Button buttons[] = {
      {{SDL_CONTROLLER_BUTTON_LEFTSTICK}, ""},
      {{SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK}, "toggle"},
      {{SDL_CONTROLLER_BUTTON_DPAD_UP}, "up"},
      {{SDL_CONTROLLER_BUTTON_DPAD_DOWN}, "down"},
      {{SDL_CONTROLLER_BUTTON_DPAD_LEFT}, "left"},
      {{SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, "right"},
      {{SDL_CONTROLLER_BUTTON_A}, "confirm"},
      {{SDL_CONTROLLER_BUTTON_B}, "back"},
      {{SDL_CONTROLLER_BUTTON_Y}, "default"},
      {{SDL_CONTROLLER_BUTTON_LEFTSHOULDER}, "previous"},
      {{SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}, "next"},
      {{SDL_CONTROLLER_BUTTON_X}, ""}};
  for (const Button& b : buttons) {
    // All buttons of a row go down before the next pump, so the pair arrives as one chord.
    for (SDL_GameControllerButton button : b.buttons) {
      ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick_, button, 1), 0);
    }
    Expect(b.held, std::string("button ") + b.held);
    for (SDL_GameControllerButton button : b.buttons) {
      ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick_, button, 0), 0);
    }
    Expect("", "buttons released");
  }

  // The stick's byte is (value + 32768) / 256: 63 and 193 reach, 64 and 192 do not.
  struct Stick {
    SDL_GameControllerAxis axis;
    int16_t value;
    const char* held;
  };
  // (-16640 + 32768) / 256 = 63 and (16640 + 32768) / 256 = 193, while -16384 and 16384 give
  // exactly 64 and 192. The last row pushes the right stick all the way to byte 0, and still
  // nothing is held.
  const Stick sticks[] = {
      {SDL_CONTROLLER_AXIS_LEFTY, -16640, "up"},   {SDL_CONTROLLER_AXIS_LEFTY, -16384, ""},
      {SDL_CONTROLLER_AXIS_LEFTY, 16384, ""},      {SDL_CONTROLLER_AXIS_LEFTY, 16640, "down"},
      {SDL_CONTROLLER_AXIS_LEFTX, -16640, "left"}, {SDL_CONTROLLER_AXIS_LEFTX, -16384, ""},
      {SDL_CONTROLLER_AXIS_LEFTX, 16384, ""},      {SDL_CONTROLLER_AXIS_LEFTX, 16640, "right"},
      {SDL_CONTROLLER_AXIS_RIGHTX, -32768, ""}};
  for (const Stick& s : sticks) {
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick_, s.axis, s.value), 0);
    // Give the pump time to take the value in before a "nothing held" answer counts.
    ASSERT_TRUE(Until([&] {
      ps2gpu::PadState pad;
      // In sticks, left X is byte 2, left Y byte 3 and right X byte 0, the one other axis in the
      // table.
      return display_->FirstPadState(&pad) &&
             pad.sticks[s.axis == SDL_CONTROLLER_AXIS_LEFTX
                            ? 2
                            : (s.axis == SDL_CONTROLLER_AXIS_LEFTY ? 3 : 0)] ==
                 static_cast<uint8_t>((s.value + 32768) >> 8);
    })) << s.value;
    Expect(s.held, "stick " + std::to_string(s.value));
    // Back to the centre, byte 128, or this direction would still be held when the next row tries
    // another axis.
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick_, s.axis, 0), 0);
  }
}

TEST_F(PanelKeysX11Test, NothingWithoutTheFocus) {
  // The button is never released in this test, so what empties the reading later is the change of
  // focus.
  ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick_, SDL_CONTROLLER_BUTTON_A, 1), 0);
  // Shows first that the button does come through; without this, the empty reading at the end
  // would prove nothing.
  Expect("confirm", "cross with the focus");
  std::string error;
  auto other = ps2host::platform::FallbackWindow::Open("other", 100, 100, &error);
  ASSERT_NE(other, nullptr) << error;
  const std::string id = std::to_string(other->Handle());
  // Tried again until it succeeds, because X refuses the focus to a window that is not yet
  // viewable.
  ASSERT_TRUE(Until([&] { return RunTool({"xdotool", "windowfocus", id}) == 0; }));
  // The display learns of the loss through its events, so the reading has to wait until it has
  // seen it.
  ASSERT_TRUE(Until([&] { return !display_->HasInputFocus(); }));
  Expect("", "cross without the focus");
}

}  // namespace
}  // namespace ks2::settings
