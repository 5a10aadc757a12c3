#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "display/host_window.h"
#include "game/button_prompts_row.h"
#include "game/controls/controls_overrides.h"
#include "game/panel_hooks.h"
#include "game/pc_menu_registry.h"
#include "gs/high_fps.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"
#include "settings_ui/host_menu.h"
#include "settings_ui/pc_menu.h"
#include "tests/settings_ui/settings_ui_fixture.h"

namespace ks2::settings::testing {

// A window of a given pixel size that has the focus, with keys held by scancode, a first pad,
// one pointer reading at a time, and every panel picture written down.
class MenuDisplay final : public ps2host::testing::FakeDisplay {
 public:
  bool PumpEvents() override { return true; }
  int PixelWidth() override { return width; }
  int PixelHeight() override { return height; }
  bool HasInputFocus() override { return focus; }
  uint8_t KeyState(int scancode) override { return held.count(scancode) != 0 ? 1 : 0; }
  bool FirstPadState(ps2gpu::PadState* out) override {
    if (!pad) return false;
    *out = *pad;
    return true;
  }
  bool TakePointerState(ps2gpu::PointerState* out) override {
    if (!pointer) return false;
    *out = *pointer;
    pointer.reset();
    return true;
  }
  void SetOverlay(std::vector<uint8_t>&& pixels, uint32_t w, uint32_t h) override {
    shown = !pixels.empty();
    if (!shown) return;
    ++pictures;
    picture = std::move(pixels);
    pictureWidth = w;
    pictureHeight = h;
  }
  void SetDesktopFullscreen(bool on) override {
    calls.push_back(std::string("SetDesktopFullscreen ") + (on ? "1" : "0"));
  }
  void SetVsync(bool on) override { calls.push_back(std::string("SetVsync ") + (on ? "1" : "0")); }

  // The picture's pixel at (x, y) as 0xRRGGBB.
  uint32_t Pixel(int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * pictureWidth + static_cast<size_t>(x)) * 4;
    return static_cast<uint32_t>(picture[at + 2]) << 16 | picture[at + 1] << 8 | picture[at];
  }

  int width = 1920;
  int height = 1080;
  bool focus = true;
  std::set<int> held;
  std::optional<ps2gpu::PadState> pad;
  std::optional<ps2gpu::PointerState> pointer;
  int pictures = 0;
  // A picture is in the overlay slot.
  bool shown = false;
  std::vector<uint8_t> picture;
  uint32_t pictureWidth = 0;
  uint32_t pictureHeight = 0;
  std::vector<std::string> calls;
};

// The host menu with no panel hooks, on the menu display, empty registries and a closed menu.
class HostMenuTest : public SettingsUiTest {
 protected:
  void SetUp() override {
    SettingsUiTest::SetUp();
    ps2host::PanelTickHook = nullptr;
    ps2host::PanelIsOpenHook = nullptr;
    ps2host::PanelOpenHook = nullptr;
    ps2host::ResetPcMenuRegistriesForTesting();
    ps2host::ResetPcMenuForTesting();
    ps2host::ResetPadStateForTests();
    ps2host::PadKeyboardHook = nullptr;
    ps2host::PadReadingHook = nullptr;
    ps2host::ThePadInputScripts().keys.clear();
    ps2host::TheHighFps().configured = false;
    ps2host::TheHighFps().config = {};
    ps2host::SetDisplayForTests(&menu_);
  }
  void TearDown() override {
    ps2host::ThePadInputScripts().keys.clear();
    ps2host::PadKeyboardHook = nullptr;
    ps2host::PadReadingHook = nullptr;
    ps2host::ResetPcMenuRegistriesForTesting();
    ps2host::ResetPcMenuForTesting();
    ps2host::TheHighFps().configured = false;
    ps2host::TheHighFps().config = {};
    SettingsUiTest::TearDown();
  }

  // The registries as the game layer's install fills them: the controls and button-prompt
  // registrars, then the widescreen rows. The game layer's keyboard hook is taken away again
  // unless kept.
  static void FillRegistries(bool keepKeyboardHook) {
    ks2::RegisterControlsOverrides();
    ks2::RegisterButtonPromptsRow();
    ps2host::AddPcMenuRows({
        {"DISPLAY",
         "ASPECT RATIO",
         "",
         {"4:3", "16:10", "16:9", "21:9", "32:9", "AUTO (FILL)"},
         nullptr,
         nullptr},
        {"DISPLAY", "HUD LAYOUT", "", {"CORNERS", "CENTERED"}, nullptr, nullptr},
        {"DISPLAY", "MENU LAYOUT", "", {"EXTENDED", "CENTERED"}, nullptr, nullptr},
    });
    ps2host::PadReadingHook = nullptr;
    if (!keepKeyboardHook) ps2host::PadKeyboardHook = nullptr;
  }

  static std::vector<std::string> TabNames() {
    std::vector<std::string> names;
    for (const ps2host::PcMenuTab& tab : ps2host::PcMenuTabs()) names.push_back(tab.name);
    return names;
  }

  // One window step with the keys (virtual keys) held.
  void Step(std::initializer_list<uint32_t> keys = {}) {
    menu_.held.clear();
    for (const uint32_t key : keys) menu_.held.insert(ps2host::ScancodeOfVirtualKey(key));
    ps2host::PumpWindow();
  }
  // A press and a release.
  void Press(uint32_t key) {
    Step({key});
    Step();
  }

  // The "[pc menu]" lines of the captured output, without the tag.
  static std::vector<std::string> MenuLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("[pc menu] ", 0) == 0) lines.push_back(line.substr(10));
    }
    return lines;
  }

  MenuDisplay menu_;
};

// Windows virtual keys.
inline constexpr uint32_t kVkF9 = 0x78, kVkUp = 0x26, kVkDown = 0x28, kVkLeft = 0x25,
                          kVkRight = 0x27, kVkEnter = 0x0D, kVkEscape = 0x1B, kVkPageUp = 0x21,
                          kVkPageDown = 0x22;

}  // namespace ks2::settings::testing
