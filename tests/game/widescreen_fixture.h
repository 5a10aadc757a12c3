#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "display/host_window.h"
#include "game/widescreen/frame_ratio_model.h"
#include "game/widescreen/frame_ratio_projection.h"
#include "game/widescreen/hud_editor.h"
#include "game/widescreen/hud_layout_state.h"
#include "game/widescreen/hud_placement.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"
#include "settings/settings.h"
#include "tests/support/fake_display.h"

namespace ks2::testing {

// A window of a chosen shape whose focus, held keys, title and aspect calls the test sees.
class WidescreenDisplay final : public ps2host::testing::FakeDisplay {
 public:
  float WindowAspect() override { return windowAspect; }
  void SetAspect(float aspect) override { aspects.push_back(aspect); }
  void SetTitle(const std::string& text) override { title = text; }
  bool HasInputFocus() override { return focus; }
  uint8_t KeyState(int scancode) override {
    for (const uint32_t key : keys) {
      if (ps2host::ScancodeOfVirtualKey(key) == scancode) return 1;
    }
    return 0;
  }

  float windowAspect = 0.0f;
  std::vector<float> aspects;
  std::string title;
  bool focus = true;
  std::set<uint32_t> keys;
};

// A fresh settings store, editor, placement and captures, with the display in front (or none).
class WidescreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::path(::testing::TempDir()) / "widescreen.ini").string();
    std::filesystem::remove(path_);
    ps2host::Settings::Load(path_);
    ps2host::ThePadInputScripts() = ps2host::PadInputScripts{};
    ResetHudEditorForTests();
    ResetProjectionCapturesForTests();
    ResetHudLayoutState();
    CurrentPlacement() = HudPlacement{};
    ClearMenuFrame();
    ps2host::SetDisplayForTests(&display);
  }
  void TearDown() override {
    ps2host::SetDisplayForTests(nullptr);
    SetHudEditorClock({});
    ResetHudEditorForTests();
    ResetProjectionCapturesForTests();
    ClearMenuFrame();
    ps2host::ThePadInputScripts() = ps2host::PadInputScripts{};
    ps2host::Settings::Load("");
    AspectScaleNow();  // publishes 4:3 again for whatever reads the published scale next
  }

  WidescreenDisplay display;

 private:
  std::string path_;
};

}  // namespace ks2::testing
