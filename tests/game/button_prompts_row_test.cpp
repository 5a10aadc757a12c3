/*
 * Checks the BUTTON PROMPTS row of the PC menu and when the prompt atlas is redrawn. A choice made
 * in the row goes to the button_prompts setting, and ApplyButtonPromptStyle then rebuilds the
 * atlas if the style, the keys or a pending request call for it. The tests count rebuilds through
 * a builder of their own. Settings, bindings and prompt state are shared by the whole process, so
 * they are reset around the checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/button_prompts_row.h"
#include "game/controls/keyboard_mouse_pad.h"
#include "game/key_bindings.h"
#include "game/pc_menu_registry.h"
#include "prompts/button_prompts.h"
#include "settings/settings.h"

namespace {

int builds = 0;
// Counts the call and records family and keys as a finished build does. Without that record, a
// second ApplyButtonPromptStyle with the same keys could not tell that nothing changed.
void CountBuild(uint8_t family, const int32_t menuKeys[16]) {
  ++builds;
  ks2::ButtonPromptState& state = ks2::ButtonPrompts();
  state.atlasBuilt = true;
  state.atlasFamily = family;
  state.keysRecorded = true;
  std::copy(menuKeys, menuKeys + 16, state.recordedKeys.begin());
}

TEST(ButtonPromptsRowTest, OneRowWhoseSetClampsStoresAndRedrawsOnce) {
  // The registry is shared, so the test counts from whatever it already holds.
  const size_t before = ps2host::PcMenuRows().size();
  ks2::RegisterButtonPromptsRow();
  ASSERT_EQ(ps2host::PcMenuRows().size(), before + 1) << "one row";
  const ps2host::PcMenuRow* row = &ps2host::PcMenuRows().back();
  EXPECT_EQ(row->label, "BUTTON PROMPTS");
  EXPECT_EQ(row->section, "CONTROLS");
  EXPECT_EQ(row->options,
            (std::vector<std::string>{"AUTO", "PLAYSTATION", "XBOX", "SWITCH", "KEYBOARD"}));
  EXPECT_NE(row->description.find("AUTO switches live"), std::string::npos);
  ASSERT_NE(row->get, nullptr);
  ASSERT_NE(row->set, nullptr);

  const struct {
    int index;
    // An index past either end is clamped: 9 becomes 4, keyboard, and -3 becomes 0, auto. The last
    // entry leaves xbox in force, which the family check further down relies on.
    const char* stored;
  } kChoices[] = {{0, "auto"},     {1, "playstation"}, {2, "xbox"},  {3, "switch"},
                  {4, "keyboard"}, {9, "keyboard"},    {-3, "auto"}, {2, "xbox"}};
  for (const auto& c : kChoices) {
    row->set(c.index);
    EXPECT_EQ(ps2host::Settings::Get("button_prompts", ""), c.stored) << c.index;
    EXPECT_EQ(row->get(), std::clamp(c.index, 0, 4)) << c.index;
  }

  // Choosing the value in force again still redraws, once.
  ks2::ResetButtonPromptsForTests();
  ks2::ButtonPromptAtlasBuilder = CountBuild;
  builds = 0;
  const std::array<int32_t, 16> keys = ks2::kMenuKeyDefaults;
  ks2::ApplyButtonPromptStyle(keys.data());
  ks2::ApplyButtonPromptStyle(keys.data());
  EXPECT_EQ(builds, 1);
  // Stores the same value, so a rebuild can come only from the set itself asking for one.
  row->set(row->get());
  ks2::ApplyButtonPromptStyle(keys.data());
  ks2::ApplyButtonPromptStyle(keys.data());
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(ks2::ButtonPrompts().atlasFamily, ks2::kXboxPrompts);
  ks2::ResetButtonPromptsForTests();
}

// A changed menu binding: keyboard prompts are drawn anew at once with the new key; any other
// family is redrawn on the next pad frame.
TEST(ButtonPromptsRowTest, ReloadingTheMenuKeysRedraws) {
  ks2::ResetButtonPromptsForTests();
  ks2::ResetControlsStateForTests();
  std::array<int32_t, 16> keys = ks2::kMenuKeyDefaults;
  ps2host::SaveKeyBindings(ps2host::kKeyboardBindings, "game", keys.data());

  ps2host::Settings::SetForRun("button_prompts", "keyboard");
  ks2::ApplyButtonPromptStyle(keys.data());
  ASSERT_EQ(ks2::ButtonPrompts().atlasFamily, ks2::kKeyboardPrompts);
  keys[14] = 0x4B;  // Cross on K
  ps2host::SaveKeyBindings(ps2host::kKeyboardBindings, "game", keys.data());
  ks2::ReloadMenuBindings();
  // No ApplyButtonPromptStyle ran since the save, so the new keys can only have come from the
  // reload.
  EXPECT_EQ(ks2::ButtonPrompts().recordedKeys, keys);
  // Nothing is left pending, or the next pad frame would draw the same atlas again.
  EXPECT_FALSE(ks2::ButtonPrompts().forceRedraw);

  ps2host::Settings::SetForRun("button_prompts", "xbox");
  ks2::ButtonPromptAtlasBuilder = CountBuild;
  ks2::ApplyButtonPromptStyle(keys.data());
  // Zeroed after the switch to xbox has had its own build, so that only redraws caused by the
  // reload are counted.
  builds = 0;
  ks2::ReloadMenuBindings();
  // The reload leaves a request only; the next apply carries it out, and the one after finds it
  // used up.
  EXPECT_EQ(builds, 0);
  ks2::ApplyButtonPromptStyle(keys.data());
  EXPECT_EQ(builds, 1);
  ks2::ApplyButtonPromptStyle(keys.data());
  EXPECT_EQ(builds, 1);

  // Puts the default keys and the auto style back for tests that run later in the same process.
  ps2host::SaveKeyBindings(ps2host::kKeyboardBindings, "game", ks2::kMenuKeyDefaults.data());
  ps2host::Settings::SetForRun("button_prompts", "auto");
  ks2::ResetButtonPromptsForTests();
  ks2::ResetControlsStateForTests();
}

}  // namespace
