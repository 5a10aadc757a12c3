// The readers of the change road: a row's value now, its text, and the binding keys.
#include <gtest/gtest.h>

#include <string>

#include "gpu_bridge/texture_switches.h"
#include "settings/settings.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"
#include "tests/settings_ui/settings_ui_fixture.h"

namespace ks2::settings::testing {
namespace {

using CurrentValueTest = SettingsUiTest;

// The live state differs from the store wherever it can: the display is in v-sync and
// fullscreen, the upscaler is on at factor 4 and the pack is off.
TEST_F(CurrentValueTest, LiveStateWinsOverTheStore) {
  // Each row sets the stored text against what CurrentValue must give in the launcher and in game.
  // The columns part only where a running game has its own state: texture_pack stored "on" reads
  // "on" in the launcher but "off" in game, because packOn is cleared below. A stored binding name
  // that isn't known falls back to the default key, so "NUMPAD 5" reads as "W", while "NUM 5" is
  // kept.
  const struct {
    const char* key;
    const char* stored;  // null: nothing stored
    const char* launcher;
    const char* game;
  } cases[] = {
      {"vsync", "off", "on", "on"},
      {"fullscreen", "off", "on", "on"},
      {"vrr", "on", "on", "on"},
      {"hdr", "yes", "on", "on"},
      {"gpu_boost", nullptr, "on", "on"},
      {"hdr_peak_nits", "50", "200", "200"},
      {"hdr_paper_white", "abc", "200", "200"},
      {"hd_textures", "off", "off", "on"},
      {"texture_pack", "on", "on", "off"},
      {"hd_texture_scale", "2x", "2x", "4x"},
      {"master_volume", "150", "150", "100"},
      {"master_volume", nullptr, "50", "50"},
      {"frame_pacing", nullptr, "on", "on"},
      // The store's own truth test takes only the lower-case words.
      {"fps_counter", "ON", "off", "off"},
      {"fast_loading", "true", "on", "on"},
      {"mouse_look", nullptr, "on", "on"},
      {"mouse_look", "0", "off", "off"},
      {"resolution", nullptr, "original", "original"},
      {"aspect", "5:4", "5:4", "5:4"},
      {"bind.keyboard.game.l3", nullptr, "NONE", "NONE"},
      {"bind.keyboard.game.l3", "NUM 5", "NUM 5", "NUM 5"},
      {"bind.keyboard.play.up", "NUMPAD 5", "W", "W"},
      {"bind.keyboard.game.select", "NONE", "NONE", "NONE"},
      {"bind.keyboard.play.cross", nullptr, "SPACE", "SPACE"},
  };
  display_.vsync = true;
  display_.fullscreen = true;
  ps2host::TheTextureSwitches().packOn = false;
  // Some keys appear twice, so each round clears its key first. Without the Reset, the second
  // master_volume row, which stores nothing, would still find the 150 of the row before it.
  for (const auto& c : cases) {
    ps2host::Settings::Reset(c.key);
    if (c.stored != nullptr) ps2host::Settings::SetForRun(c.key, c.stored);
    const SettingRow& row = Row(c.key);
    EXPECT_EQ(CurrentValue(row, true), c.launcher) << c.key << " in the launcher";
    EXPECT_EQ(CurrentValue(row, false), c.game) << c.key << " in game";
  }
}

TEST_F(CurrentValueTest, WithoutADisplayTheStoreAnswers) {
  // With no display even the in-game reading has to come from the store: vsync gives the "on" set
  // here, and fullscreen, for which this test stores nothing, gives "off".
  ps2host::SetDisplayForTests(nullptr);
  ps2host::Settings::Set("vsync", "on");
  EXPECT_EQ(CurrentValue(Row("vsync"), false), "on");
  EXPECT_EQ(CurrentValue(Row("fullscreen"), false), "off");
}

TEST_F(CurrentValueTest, ValueTexts) {
  // A unit is appended without checking that the text is a number, so "abc" becomes "abc%". Choice
  // labels need the exact stored spelling: "display" has a label, "Display" is shown as it stands.
  // Empty text becomes NONE for bindings and the pack folder but stays empty for a choice such as
  // resolution.
  const struct {
    const char* key;
    const char* value;
    const char* text;
  } cases[] = {
      {"master_volume", "50", "50%"},
      {"hdr_peak_nits", "1000", "1000 nits"},
      {"mouse_sensitivity", "abc", "abc%"},
      {"bind.keyboard.play.up", "", "NONE"},
      {"bind.keyboard.play.up", "W", "W"},
      {"texture_pack_dir", "", "NONE"},
      {"texture_pack_dir", "/srv/packs", "/srv/packs"},
      {"aspect", "auto", "Auto (fill window)"},
      {"aspect", "5:4", "5:4"},
      {"resolution", "display", "Match the screen"},
      {"resolution", "Display", "Display"},
      {"resolution", "", ""},
      {"button_prompts", "switch", "Nintendo Switch"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValueText(Row(c.key), c.value), c.text) << c.key << "=" << c.value;
  }
}

TEST(ParseBindingKeyTest, KeyboardKeysOfAnySetWithAKnownButton) {
  // The set name is free text without a dot, which is why "a.b.up" fails, and the button must be a
  // known lower-case name, which is why "R3" fails.
  const struct {
    const char* key;
    bool parsed;
    const char* set;
    int button;
  } cases[] = {
      {"bind.keyboard.play.r3", true, "play", 2},
      {"bind.keyboard.game.square", true, "game", 15},
      {"bind.keyboard.menus.select", true, "menus", 0},
      {"bind.controller.play.r3", false, "", 0},
      {"bind.keyboard.play", false, "", 0},
      {"bind.keyboard.play.", false, "", 0},
      {"bind.keyboard.play.R3", false, "", 0},
      {"bind.keyboard.a.b.up", false, "", 0},
      {"bind.keyboard", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string set;
    // Starting at -1 makes the select row meaningful: its button is 0, so an untouched output
    // can't pass for a parsed one.
    int button = -1;
    EXPECT_EQ(ParseBindingKey(c.key, &set, &button), c.parsed) << c.key;
    // After a refused key the outputs aren't looked at, so callers get no promise about what they
    // hold.
    if (!c.parsed) continue;
    EXPECT_EQ(set, c.set) << c.key;
    EXPECT_EQ(button, c.button) << c.key;
  }
}

}  // namespace
}  // namespace ks2::settings::testing
