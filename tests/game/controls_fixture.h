#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "display/host_window.h"
#include "game/controls/keyboard_mouse_pad.h"
#include "iop_services/input_script.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"
#include "settings/settings.h"
#include "tests/support/fake_display.h"

namespace ks2::testing {

// A window whose focus, held keys and mouse readings the test sets, and which records the
// relative mouse mode it is told.
class ControlsDisplay final : public ps2host::testing::FakeDisplay {
 public:
  bool HasInputFocus() override { return focus; }
  uint8_t KeyState(int scancode) override {
    for (const uint32_t key : keys) {
      if (ps2host::ScancodeOfVirtualKey(key) == scancode) return 1;
    }
    return 0;
  }
  bool TakeMouseState(ps2gpu::MouseState* out) override {
    if (mouse.empty()) return false;
    *out = mouse.front();
    mouse.pop_front();
    return true;
  }
  void SetRelativeMouse(bool on) override { relative.push_back(on); }

  bool focus = true;
  std::set<uint32_t> keys;
  std::deque<ps2gpu::MouseState> mouse;
  std::vector<bool> relative;
};

// Fresh controls, pad service and store, with the display in front and focused.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::path(::testing::TempDir()) / "controls.ini").string();
    std::filesystem::remove(path_);
    ps2host::Settings::Load(path_);
    ResetControlsStateForTests();
    ps2host::ThePadInputScripts() = ps2host::PadInputScripts{};
    ps2host::TheMouseScript().clear();
    ps2host::PadFrameCounter = 100;
    ps2host::PcMenuOpen = false;
    ps2host::PcMenuReleaseHold = false;
    ps2host::SetDisplayForTests(&display);
  }
  void TearDown() override {
    ps2host::SetDisplayForTests(nullptr);
    ps2host::PcMenuOpen = false;
    ps2host::PcMenuReleaseHold = false;
    ps2host::PadFrameCounter = 0;
    ps2host::ThePadInputScripts() = ps2host::PadInputScripts{};
    ResetControlsStateForTests();
    ps2host::Settings::Load("");
  }

  ControlsDisplay display;

 private:
  std::string path_;
};

// Every action its own bit, so that each result names the actions it holds.
inline constexpr ActionTable kActionBits = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040,
                                            0x0080, 0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x2000};
inline uint16_t Act(int slot) { return kActionBits[slot]; }

}  // namespace ks2::testing
