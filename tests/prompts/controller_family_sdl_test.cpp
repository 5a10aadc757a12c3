// The controller family of what SDL really reports for virtual controllers, read through the SDL
// display as the prompts read it (its controller list and pad states).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/host_window.h"
#include "display/sdl_display.h"
#include "prompts/controller_family.h"
#include "tests/support/virtual_gamepad.h"
#include "tests/support/x_server.h"

namespace {

using ks2::ControllerFamily;

// One controller to attach, with the kind and family expected back. SDL works from the vendor and
// product ids, so they and the name can be set against each other.
struct VirtualPad {
  uint16_t vendor;
  uint16_t product;
  const char* name;
  uint8_t kind;  // the layout kind the display reports
  ControllerFamily family;
  // SDL maps a known Xbox id by its own table, whose triggers rest at the axes' lowest value.
  bool triggersRestLow = false;
};

// The position in this table is the key used throughout: indices_ is filled in the same order, and
// IdOf and Press take that position.
const VirtualPad kPads[] = {
    {0x054C, 0x0CE6, "Virtual DualSense", 1, ControllerFamily::PlayStation},
    {0x045E, 0x0B12, "Virtual Xbox Series", 2, ControllerFamily::Xbox, true},
    {0x057E, 0x2009, "Nintendo Switch Pro Controller", 0, ControllerFamily::Nintendo},
    // A PlayStation kind whatever the name says.
    {0x054C, 0x09CC, "Nintendo Switch Pro Controller", 1, ControllerFamily::PlayStation},
};

class ControllerFamilySdlTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Running());
    ps2gpu::SetReadControllers(true);
    // The joystick subsystem has to be up before a virtual joystick can be attached. The
    // controllers are attached before the display is made, so they are present from its first
    // pump.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    for (const VirtualPad& pad : kPads) {
      SDL_VirtualJoystickDesc desc = ks2test::GamepadDesc(pad.name);
      desc.vendor_id = pad.vendor;
      desc.product_id = pad.product;
      const int index = SDL_JoystickAttachVirtualEx(&desc);
      ASSERT_GE(index, 0) << SDL_GetError();
      indices_.push_back(index);
    }
    std::string error;
    display_ = ps2gpu::SdlDisplay::Make("prompts", 320, 240, &error);
    ASSERT_NE(display_, nullptr) << error;
    // SDL finds a joystick by instance id only once it has been opened, so the display has to pump
    // before the lookup below can succeed.
    Pump();
    for (size_t pad = 0; pad < std::size(kPads); ++pad) {
      if (!kPads[pad].triggersRestLow) continue;
      SDL_Joystick* joystick = SDL_JoystickFromInstanceID(static_cast<int>(IdOf(pad)));
      ASSERT_NE(joystick, nullptr);
      // Axes 2 and 5 are the triggers in that mapping. Left at 0 they would read as half pressed,
      // and an idle controller would look like the one in use.
      for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; ++axis) {
        SDL_JoystickSetVirtualAxis(joystick, axis, axis == 2 || axis == 5 ? -32768 : 0);
      }
    }
    // Carries the new axis values into the state before a test reads it.
    Pump();
    ps2host::SetDisplayForTests(display_.get());
  }
  // The order matters: the host lets go of the display before it is destroyed, and the display
  // goes before SDL shuts down beneath it.
  void TearDown() override {
    ps2host::SetDisplayForTests(nullptr);
    display_.reset();
    SDL_Quit();
    ps2gpu::SetReadControllers(false);
  }

  // Values set on a virtual joystick take effect at SDL's next joystick update, so each change has
  // to be followed by a pump.
  void Pump() {
    for (int i = 0; i < 2; ++i) display_->PumpEvents();
  }

  // Turns the device index from attaching into the instance id, which is the id the display lists.
  // Device indices can shift when a device is detached; none is while a test runs.
  uint32_t IdOf(size_t pad) {
    return static_cast<uint32_t>(SDL_JoystickGetDeviceInstanceID(indices_[pad]));
  }

  // A failed assertion leaves this helper but not the calling test, which then goes on to its own
  // checks.
  void Press(size_t pad, bool down) {
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(static_cast<int>(IdOf(pad)));
    ASSERT_NE(joystick, nullptr);
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, down ? 1 : 0), 0);
    Pump();
  }

  XvfbServer server_;
  std::vector<int> indices_;
  std::unique_ptr<ps2gpu::SdlDisplay> display_;
};

// Entries are matched by id and not by place in the list, so a real controller on the machine does
// no harm. The count at the end catches a virtual one that was not listed at all.
TEST_F(ControllerFamilySdlTest, WhatSdlReportsGivesTheFamily) {
  const std::vector<ps2gpu::ControllerInfo> listed = ps2host::ListControllers();
  size_t matched = 0;
  for (size_t pad = 0; pad < std::size(kPads); ++pad) {
    for (const ps2gpu::ControllerInfo& info : listed) {
      if (info.id != IdOf(pad)) continue;
      ++matched;
      SCOPED_TRACE(info.name);
      EXPECT_EQ(info.layout, kPads[pad].kind);
      EXPECT_EQ(ks2::DetectControllerFamily(info.layout, info.name), kPads[pad].family);
    }
  }
  EXPECT_EQ(matched, std::size(kPads));
}

// Each button is released before the next is pressed. Two held at once would leave the choice to
// the list order and not to the controller under test.
TEST_F(ControllerFamilySdlTest, TheControllerInUseIsTheOneWithAButtonDown) {
  ControllerFamily family = ControllerFamily::Nintendo;
  ASSERT_TRUE(ks2::FindActiveControllerFamily(&family));
  const std::vector<ps2gpu::ControllerInfo> listed = ps2host::ListControllers();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(family, ks2::DetectControllerFamily(listed[0].layout, listed[0].name))
      << "idle: the first listed";
  for (size_t pad = 0; pad < std::size(kPads); ++pad) {
    Press(pad, true);
    ASSERT_TRUE(ks2::FindActiveControllerFamily(&family));
    EXPECT_EQ(family, kPads[pad].family) << kPads[pad].name;
    Press(pad, false);
  }
}

}  // namespace
