// Values written by hand or by another program: each reads as the row's readers promise, with
// no undefined behaviour (this suite also runs under the sanitizers), and a later change of
// another row leaves them in the file byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"
#include "tests/settings_ui/settings_ui_fixture.h"

namespace ks2::settings::testing {
namespace {

using HostileValuesTest = SettingsUiTest;

// Puts malformed and out-of-range text into the settings store and checks what the launcher
// (CurrentValue with true) and the game (with false) make of it. Settings::Set keeps the text
// exactly as given, while LoadFile goes through the file's parser, which trims values.
// ChangeSetting then shows that other lines survive a change, or which aspect reaches the
// recording display.
const std::string kMegabyte(1 << 20, 'x');
const std::string kInvalidUtf8 = "\xC3\x28\xFF\xFE";
// The length is explicit because the constructor would otherwise stop at the NUL and keep just
// "4x".
const std::string kWithNul("4x\0off", 6);

TEST_F(HostileValuesTest, StoredValuesReadSafelyAndSurviveOtherChanges) {
  // The nits are limited to 200..10000 for both readers, so " 5" gives 200, and text that is no
  // whole number, such as "1e3", gives 1000. The volume stays raw for the launcher, while the game
  // takes the leading number and limits it to 0..100: "1e3" gives 1 and "abc" gives 0.
  const struct {
    const char* key;
    std::string stored;
    std::string launcher;  // CurrentValue
    std::string game;
    std::string shown;  // ValueText of the launcher's value
  } cases[] = {
      {"hdr_peak_nits", "99999999999", "10000", "10000", "10000 nits"},
      {"hdr_peak_nits", "-2147483649", "200", "200", "200 nits"},
      {"hdr_peak_nits", "+", "1000", "1000", "1000 nits"},
      {"hdr_peak_nits", " 5", "200", "200", "200 nits"},
      {"hdr_peak_nits", "1e3", "1000", "1000", "1000 nits"},
      {"hdr_peak_nits", "abc", "1000", "1000", "1000 nits"},
      {"master_volume", "99999999999", "99999999999", "100", "99999999999%"},
      {"master_volume", "-2147483649", "-2147483649", "0", "-2147483649%"},
      {"master_volume", "+", "+", "0", "+%"},
      {"master_volume", " 5", " 5", "5", " 5%"},
      {"master_volume", "1e3", "1e3", "1", "1e3%"},
      {"master_volume", "abc", "abc", "0", "abc%"},
      {"aspect", "inf:inf", "inf:inf", "inf:inf", "inf:inf"},
      {"aspect", "5:4", "5:4", "5:4", "5:4"},
      {"texture_pack_dir", kMegabyte, kMegabyte, kMegabyte, kMegabyte},
      {"button_prompts", kInvalidUtf8, kInvalidUtf8, kInvalidUtf8, kInvalidUtf8},
      {"msaa", kWithNul, kWithNul, kWithNul, kWithNul},
      {"bind.keyboard.play.up", "space", "W", "W", "W"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored.substr(0, 16));
    // Gives each case a fresh store and file. GoogleTest's own SetUp and TearDown around the loop
    // keep the calls paired.
    TearDown();
    SetUp();
    ps2host::Settings::Set("antialiasing", "fxaa");
    ps2host::Settings::Set(c.key, c.stored);
    const std::string before = FileText();
    const SettingRow& row = Row(c.key);
    EXPECT_EQ(CurrentValue(row, true), c.launcher);
    EXPECT_EQ(CurrentValue(row, false), c.game);
    EXPECT_EQ(ValueText(row, CurrentValue(row, true)), c.shown);
    ChangeSetting(Row("vu_fast"), "off", false);
    // A plain comparison, since EXPECT_EQ would print both texts on failure, and one case holds a
    // megabyte.
    EXPECT_TRUE(FileText() == before + "vu_fast=off\n") << "the rest of the file changed";
  }
}

TEST_F(HostileValuesTest, UnreadableAspectsFallBackToFourThirds) {
  for (const char* value : {"inf:inf", "nan:1", "1:0", "-16:9", "99999999999:1"}) {
    // Cleared for each value, so the expected text is this change's call alone.
    display_.calls.clear();
    ChangeSetting(Row("aspect"), value, false);
    EXPECT_EQ(display_.Calls(), "SetAspect 1.333") << value;
  }
  display_.calls.clear();
  ChangeSetting(Row("aspect"), "5:4", false);
  // An ordinary ratio is still used as given: 5 / 4 = 1.250.
  EXPECT_EQ(display_.Calls(), "SetAspect 1.250");
}

TEST_F(HostileValuesTest, HandEditedFileIsReadAsTheStoreLoadsIt) {
  LoadFile(std::string(kHeader) + "bind.keyboard.play.up=space\nhdr_peak_nits=99999999999\n" +
           "master_volume= 5\nmsaa=" + kWithNul + "\n");
  EXPECT_EQ(CurrentValue(Row("bind.keyboard.play.up"), false), "W");
  EXPECT_EQ(CurrentValue(Row("hdr_peak_nits"), false), "10000");
  EXPECT_EQ(CurrentValue(Row("master_volume"), true), "5") << "the file's values are trimmed";
  // Compared as std::string, so the bytes after the NUL count too.
  EXPECT_EQ(CurrentValue(Row("msaa"), true), kWithNul);
}

}  // namespace
}  // namespace ks2::settings::testing
