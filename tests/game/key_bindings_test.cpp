/*
 * Checks how key bindings travel between the settings file, the 16-entry arrays indexed by pad
 * button, and the key poll. The load and save tests go through a settings file that the fixture
 * empties first, so an absent entry shows the caller's default. The swap test works on a plain
 * array, and the poll test feeds keys through the shared pad input scripts, which it has to empty
 * again at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "display/host_window.h"
#include "game/key_bindings.h"
#include "iop_services/pad_state.h"
#include "settings/settings.h"

namespace ps2host {
namespace {

// The index is the button's number: 0 select, 1 l3, 2 r3, 3 start, 14 cross, 15 square. Here 0
// means no key, which is how l3 and r3 begin.
constexpr int32_t kDefaults[16] = {8, 0, 0, 13, 38, 39, 40, 37, 49, 51, 81, 69, 86, 67, 88, 90};
// A controller button starts as itself. Since 0 is select here, an unbound entry has to be -1
// instead of the keyboard's 0.
constexpr int32_t kPadDefaults[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

class KeyBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = std::string(std::getenv("TEST_TMPDIR")) + "bindings.ini";
    // Removed before Load, or bindings saved by an earlier test would be read back in place of the
    // defaults.
    std::filesystem::remove(path);
    Settings::Load(path);
  }
  std::string path;
};

TEST_F(KeyBindingsTest, StoredTextsLoadByExactName) {
  struct Case {
    int device;
    const char* button;
    int index;
    const char* stored;
    int32_t expected;
  };
  const Case cases[] = {
      {kKeyboardBindings, "cross", 14, "SPACE", 0x20},
      {kKeyboardBindings, "cross", 14, "space", 88},  // case matters: the default stays
      {kKeyboardBindings, "l3", 1, "NONE", 0},
      {kKeyboardBindings, "start", 3, "", 13},
      {kKeyboardBindings, "square", 15, "NUM 7", 0x67},
      {kKeyboardBindings, "select", 0, "APOSTROPHE", 0xDE},
      {kKeyboardBindings, "select", 0, "F1", 8},  // not a bindable key
      {kControllerBindings, "l3", 1, "NONE", -1},
      {kControllerBindings, "up", 4, "DPAD DOWN", 6},
      {kControllerBindings, "up", 4, "DOWN", 4},
  };
  for (const Case& c : cases) {
    const std::string set = c.device == kKeyboardBindings ? "play" : "game";
    const std::string key = BindingSettingKey(c.device, set, c.index);
    EXPECT_EQ(key, std::string("bind.") + (c.device == 0 ? "keyboard." : "controller.") + set +
                       "." + c.button);
    Settings::Reset(key);
    if (*c.stored != '\0') Settings::Set(key, c.stored);
    const int32_t* defaults = c.device == kKeyboardBindings ? kDefaults : kPadDefaults;
    EXPECT_EQ(LoadKeyBindings(c.device, set, defaults)[c.index], c.expected) << c.stored;
  }
  const KeyBindingSet untouched = LoadKeyBindings(kKeyboardBindings, "nothing stored", kDefaults);
  EXPECT_TRUE(std::equal(untouched.begin(), untouched.end(), kDefaults));
}

TEST_F(KeyBindingsTest, SavingWritesEveryButtonAndReadsBack) {
  int32_t values[16];
  std::copy(std::begin(kDefaults), std::end(kDefaults), values);
  values[1] = 0x09;  // Tab is not bindable: saved as NONE
  values[2] = 0x7A;
  SaveKeyBindings(kKeyboardBindings, "play", values);
  EXPECT_EQ(Settings::Get("bind.keyboard.play.l3", ""), "NONE");
  EXPECT_EQ(Settings::Get("bind.keyboard.play.r3", ""), "F11");
  EXPECT_EQ(Settings::Get("bind.keyboard.play.select", ""), "BACKSPACE");
  EXPECT_EQ(Settings::Get("bind.keyboard.play.l2", ""), "1");
  // NONE reads back as 0, so the expected array gives up the unbindable 0x09 before the
  // comparison.
  values[1] = 0;
  const KeyBindingSet loaded = LoadKeyBindings(kKeyboardBindings, "play", kDefaults);
  EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), values));

  int32_t pad[16];
  std::copy(std::begin(kPadDefaults), std::end(kPadDefaults), pad);
  pad[0] = -1;
  // One past the last button, 15, so it is written as NONE just like -1.
  pad[5] = 16;
  SaveKeyBindings(kControllerBindings, "game", pad);
  EXPECT_EQ(Settings::Get("bind.controller.game.select", ""), "NONE");
  EXPECT_EQ(Settings::Get("bind.controller.game.right", ""), "NONE");
  EXPECT_EQ(Settings::Get("bind.controller.game.down", ""), "DPAD DOWN");
}

TEST(KeyBindings, SwapMovesTheOldKeyToTheButtonThatHadTheNewOne) {
  int32_t values[16];
  std::copy(std::begin(kDefaults), std::end(kDefaults), values);
  SwapKeyBinding(values, 14, 13);  // ENTER onto cross; start had ENTER
  EXPECT_EQ(values[14], 13);
  // Cross held 88 and start 13; the two trade, so start gets 88 and 13 does not end up on two
  // buttons.
  EXPECT_EQ(values[3], 88);
  SwapKeyBinding(values, 14, 13);  // already its key: nothing moves
  EXPECT_EQ(values[14], 13);
  EXPECT_EQ(values[3], 88);
}

TEST(KeyBindings, KnownKeyTableAndPoll) {
  const std::vector<KnownKey>& table = KnownKeyTable();
  ASSERT_EQ(table.size(), 90u);
  EXPECT_EQ(KnownKeys().size(), 90u);
  // A set drops duplicates, so 90 entries left in each proves that no code or name appears twice
  // in the table.
  std::set<int32_t> codes;
  std::set<std::string> names;
  for (const KnownKey& key : table) {
    codes.insert(key.virtualKey);
    names.insert(key.name);
  }
  EXPECT_EQ(codes.size(), 90u);
  EXPECT_EQ(names.size(), 90u);
  EXPECT_STREQ(table.front().name, "A");
  EXPECT_STREQ(table[36].name, "UP ARROW");
  EXPECT_STREQ(table.back().name, "APOSTROPHE");
  for (const int32_t excluded : {0x1B, 0x09, 0x70, 0x78, 0x79, 0x7B}) {
    EXPECT_EQ(codes.count(excluded), 0u) << excluded;
  }

  EXPECT_FALSE(PollPressedKey());
  ThePadInputScripts().keys.push_back({0x1B, 0, 10});  // Esc alone
  EXPECT_TRUE(PollPressedKey());
  ThePadInputScripts().keys = {{0x70, 0, 10}};  // F1 is neither known nor Esc
  EXPECT_FALSE(PollPressedKey());
  ThePadInputScripts().keys = {{0xDE, 0, 10}};
  EXPECT_TRUE(PollPressedKey());
  // The scripts are shared state, so a key left in them could still count as held in a later test.
  ThePadInputScripts().keys.clear();
}

}  // namespace
}  // namespace ps2host
