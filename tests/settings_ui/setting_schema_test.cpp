// The schema against itself and against the binding tables of the change road, the controls
// and the pad service; the lookups over it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "game/controls/keyboard_mouse_pad.h"
#include "game/key_bindings.h"
#include "gpu_bridge/texture_switches.h"
#include "iop_services/pad_state.h"
#include "settings/decimal_text.h"
#include "settings/settings.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"
#include "tests/settings_ui/settings_ui_fixture.h"

namespace ks2::settings::testing {
namespace {

using SettingSchemaTest = SettingsUiTest;

// Includes the rows of both builds, so a key can occur twice. The pointers refer to the schema's
// own rows, which lets tests compare addresses as well as contents.
std::vector<const SettingRow*> AllRows() {
  std::vector<const SettingRow*> rows;
  for (int t = 0; t < kSettingTabCount; ++t) {
    for (int r = 0; r < SettingTabs()[t].rowCount; ++r) rows.push_back(&SettingTabs()[t].rows[r]);
  }
  return rows;
}

// Code 0 means unbound and gives NONE whatever the table holds, as does a code the table lacks.
// When several names share a code, the first in the table wins.
std::string KeyName(int32_t code) {
  for (const ps2host::KnownKey& key : ps2host::KnownKeyTable()) {
    if (code != 0 && key.virtualKey == code) return key.name;
  }
  return "NONE";
}

TEST(SettingSchemaRows, EveryRowIsWellFormed) {
  std::set<std::string> keys;
  for (const SettingRow* row : AllRows()) {
    SCOPED_TRACE(row->key);
    EXPECT_NE(row->key[0], '\0');
    EXPECT_NE(row->label[0], '\0');
    EXPECT_NE(row->help[0], '\0');
    // One key per row in each build.
    for (const uint8_t platform : {kWithoutD3D11, kWithD3D11}) {
      // The platforms field is a bit mask. A row for both builds is entered twice, under two
      // suffixes, so it collides with any other row of the same key in either build, while two
      // rows for different builds may share a key.
      if ((row->platforms & platform) == 0) continue;
      EXPECT_TRUE(keys.insert(row->key + std::to_string(platform)).second) << "twice";
    }
    switch (row->kind) {
      case SettingKind::kChoice: {
        // A choice needs at least two values, or there would be nothing to change it to.
        ASSERT_GT(row->count, 1);
        bool found = false;
        for (int32_t i = 0; i < row->count; ++i) {
          found = found || std::strcmp(row->values[i], row->defaultValue) == 0;
        }
        EXPECT_TRUE(found) << "default " << row->defaultValue << " is no value";
        EXPECT_EQ(row->unit[0], '\0');
        break;
      }
      case SettingKind::kRange: {
        const int value = ps2host::ParseDecimal(row->defaultValue);
        // Printing the parsed number must give back the same text, so a default written as 050
        // fails even if it parses to 50.
        EXPECT_EQ(std::to_string(value), row->defaultValue);
        EXPECT_GE(value, row->min);
        EXPECT_LE(value, row->max);
        // Must stop the test here, because a step of 0 would divide by zero in the two remainders
        // below.
        ASSERT_GT(row->step, 0);
        // Steps are counted from min, not from 0. With min 10 and step 20, a default of 50 fits
        // (40 % 20 = 0) but 60 does not (50 % 20 = 10).
        EXPECT_EQ((value - row->min) % row->step, 0) << "off the grid";
        // The top of the range must also be a whole number of steps from min, so that stepping up
        // can land on it exactly.
        EXPECT_EQ((row->max - row->min) % row->step, 0);
        EXPECT_EQ(row->values, nullptr);
        break;
      }
      // These kinds have neither a value list nor a range, and their unused fields must keep these
      // neutral values.
      case SettingKind::kBinding:
      case SettingKind::kFolder:
        EXPECT_EQ(row->values, nullptr);
        EXPECT_EQ(row->count, 0);
        EXPECT_EQ(row->min, 0);
        EXPECT_EQ(row->max, 0);
        EXPECT_EQ(row->step, 1);
        break;
    }
  }
}

TEST_F(SettingSchemaTest, BindingDefaultsAgreeEverywhere) {
  // The change road's tables are the controls' own.
  EXPECT_EQ(DefaultBindingKeys("play"), kPlayKeyDefaults);
  EXPECT_EQ(DefaultBindingKeys("game"), kMenuKeyDefaults);
  EXPECT_EQ(DefaultBindingKeys("menus"), kMenuKeyDefaults) << "every other set is the menus'";
  // The pad service's own menu table, loaded from an empty store.
  ps2host::ResetPadStateForTests();
  EXPECT_EQ(ps2host::MenuKeyTable(), kMenuKeyDefaults);

  std::set<std::string> bound;
  for (const SettingRow* row : AllRows()) {
    if (row->kind != SettingKind::kBinding) continue;
    std::string set;
    int button = -1;
    // Fills in the set and the button from the key. It has to be fatal, since button would
    // otherwise stay -1 and index outside the defaults below.
    ASSERT_TRUE(ParseBindingKey(row->key, &set, &button)) << row->key;
    EXPECT_EQ(row->defaultValue, KeyName(DefaultBindingKeys(set)[button])) << row->key;
    EXPECT_EQ(row->group[0], '\0');
    bound.insert(row->key);
  }
  // The play set lists no row for l2, r2 and r1, which stay unbound; the menus list all 16.
  for (int button = 0; button < 16; ++button) {
    const std::string play = ps2host::BindingSettingKey(ps2host::kKeyboardBindings, "play", button);
    // Compares two truth values: a play row may be missing only where the default key is 0, and
    // must be missing there. Adding a default for an unbound button therefore calls for a new row
    // too.
    EXPECT_EQ(bound.count(play) == 0, kPlayKeyDefaults[button] == 0) << play;
    const std::string menu = ps2host::BindingSettingKey(ps2host::kKeyboardBindings, "game", button);
    EXPECT_EQ(bound.count(menu), 1u) << menu;
  }
}

TEST(SettingSchemaRows, FindSettingIsExact) {
  const SettingRow* renderer = FindSetting("renderer");
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->platforms, kWithoutD3D11) << "this build has no Direct3D 11 display";
  // Copied into strings so that the comparison is by text and order, not by pointer.
  EXPECT_EQ(std::vector<std::string>(renderer->values, renderer->values + renderer->count),
            (std::vector<std::string>{"auto", "vulkan", "sdl"}));
  EXPECT_NE(std::strstr(renderer->help, "Automatic tries Vulkan first;"), nullptr);
  EXPECT_EQ(FindSetting("Renderer"), nullptr);
  EXPECT_EQ(FindSetting(""), nullptr);
  EXPECT_EQ(FindSetting(nullptr), nullptr);
  EXPECT_EQ(FindSetting("renderer "), nullptr);
  const SettingRow* select = FindSetting("bind.keyboard.game.select");
  const SettingTab& keyboard = SettingTabs()[4];
  // The lookup must return the address of the schema's own row, not of a copy. Tab 4 and its last
  // row are fixed positions, so reordering the schema means changing this.
  EXPECT_EQ(select, &keyboard.rows[keyboard.rowCount - 1]);
  for (const SettingRow* row : AllRows()) {
    // A row for the other build cannot be found here; where it shares its key, as renderer does,
    // the lookup gives this build's row.
    if ((row->platforms & kThisPlatform) == 0) continue;
    EXPECT_EQ(FindSetting(row->key), row) << row->key;
  }
}

TEST_F(SettingSchemaTest, VisibleRowsFollowTheTextureState) {
  // Collects the keys in display order. The tab is matched by its name, not its title, and a
  // missing tab gives an empty list, which matches none of the expected ones.
  auto graphics = [](bool inLauncher) {
    std::vector<std::string> keys;
    for (const VisibleTab& tab : VisibleRows(inLauncher)) {
      if (std::strcmp(tab.tab->name, "graphics") != 0) continue;
      for (const SettingRow* row : tab.rows) keys.push_back(row->key);
    }
    return keys;
  };
  using Keys = std::vector<std::string>;
  const Keys base = {"antialiasing", "msaa", "gpu_boost"};
  const Keys upscaler = {"antialiasing", "msaa", "gpu_boost", "hd_textures", "hd_texture_scale"};
  const Keys pack = {"antialiasing", "msaa", "gpu_boost", "texture_pack"};
  const Keys both = {"antialiasing",     "msaa",        "gpu_boost", "hd_textures",
                     "hd_texture_scale", "texture_pack"};
  // The HD rows follow the game's offer (hdOffered), whatever this run's renderer made of it
  // (hdAvailable): offered without an upscaler lists them, an upscaler without the offer does not.
  const struct {
    bool hdOffered;
    bool hdAvailable;
    bool packLoaded;
    const Keys& inGame;
  } cases[] = {{false, false, false, base}, {true, false, false, upscaler},
               {false, true, false, base},  {true, true, false, upscaler},
               {false, false, true, pack},  {true, false, true, both},
               {false, true, true, pack}};
  ps2host::TextureSwitches& switches = ps2host::TheTextureSwitches();
  for (const auto& c : cases) {
    // Each case sets all three switches, so none depends on what the case before it left behind.
    switches.hdOffered = c.hdOffered;
    switches.hdAvailable = c.hdAvailable;
    switches.packLoaded = c.packLoaded;
    EXPECT_EQ(graphics(false), c.inGame) << c.hdOffered << c.hdAvailable << c.packLoaded;
    // The launcher lists the base rows whatever the switches say.
    EXPECT_EQ(graphics(true), base) << c.hdOffered << c.hdAvailable << c.packLoaded;
  }
  switches.hdAvailable = false;
  switches.hdOffered = false;
}

TEST_F(SettingSchemaTest, VisibleTabsKeepSchemaOrderAndSkipHiddenRows) {
  for (const bool inLauncher : {true, false}) {
    const std::vector<VisibleTab> tabs = VisibleRows(inLauncher);
    // Fatal because the last check indexes tabs[5].
    ASSERT_EQ(tabs.size(), 6u) << "no tab is empty";
    for (size_t t = 0; t < tabs.size(); ++t) {
      EXPECT_EQ(tabs[t].tab, &SettingTabs()[t]);
      const SettingRow* last = nullptr;
      for (const SettingRow* row : tabs[t].rows) {
        EXPECT_NE(row->kind, SettingKind::kFolder);
        // Tests for the exact mask, so a row that belongs to both builds passes.
        EXPECT_NE(row->platforms, kWithD3D11) << "the other build's renderer row";
        if (last != nullptr) {
          // The rows of a tab lie in one array, so a rising address means schema order. The strict
          // comparison also rules out a row listed twice.
          EXPECT_LT(last, row) << "schema order";
        }
        last = row;
      }
    }
    EXPECT_EQ(tabs[5].rows.size(), 8u) << "SYSTEM lists one renderer row";
  }
}

}  // namespace
}  // namespace ks2::settings::testing
