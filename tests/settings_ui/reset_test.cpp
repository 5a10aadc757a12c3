// DEFAULT and RESET TAB: the default in force, no entry left in the file, and the notice.
#include <gtest/gtest.h>

#include <string>

#include "game/entry_point_calls.h"
#include "settings/settings.h"
#include "settings_ui/panel_state.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"
#include "tests/settings_ui/settings_ui_fixture.h"

namespace ks2::settings::testing {
namespace {

using ResetTest = SettingsUiTest;

// The result points into the vector passed in, so the caller must keep that vector in a named
// variable while using the tab. An unknown title records a failure but does not stop the test: the
// first tab comes back instead, which needs a list with at least one tab.
const VisibleTab& TabTitled(const std::vector<VisibleTab>& tabs, const std::string& title) {
  for (const VisibleTab& tab : tabs) {
    if (title == tab.tab->title) return tab;
  }
  ADD_FAILURE() << "no tab " << title;
  return tabs.front();
}

TEST_F(ResetTest, ResetRowPutsTheDefaultInForceAndLeavesNoEntry) {
  const struct {
    const char* key;
    const char* changed;
    bool inLauncher;
    const char* calls;  // after the reset
  } cases[] = {
      {"vsync", "on", false, "SetVsync 0"},
      {"hdr_peak_nits", "1500", false, "SetHdr 0 1000 200"},
      {"aspect", "21:9", false, "SetAspect 1.333"},
      {"master_volume", "80", false, ""},
      {"master_volume", "80", true, ""},
      {"resolution", "4x", true, ""},
      {"texture_pack_dir", "/srv/packs", true, ""},
  };
  // All cases share one store. Because every reset must leave just the header in the file, the
  // next case starts with nothing set, which lets master_volume appear twice.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const SettingRow& row = Row(c.key);
    ChangeSetting(row, c.changed, c.inLauncher);
    // Drops the calls made by the change itself, so the comparison below sees the reset's calls
    // alone.
    display_.calls.clear();
    ResetRow(row, c.inLauncher);
    EXPECT_EQ(FileText(), kHeader);
    EXPECT_EQ(display_.Calls(), c.calls);
    EXPECT_EQ(CurrentValue(row, c.inLauncher), row.defaultValue);
  }
  // The gain is the square of the volume: 50 gives 0.5 * 0.5 = 0.25. The fixture starts it at 1.0,
  // so the value must have been applied during the loop.
  EXPECT_FLOAT_EQ(ps2host::AudioOutput::Instance().gain.load(), 0.25f) << "the volume back at 50";
}

TEST_F(ResetTest, ResettingALiveSwitchInGameTurnsItBackOn) {
  ChangeSetting(Row("hd_textures"), "off", false);
  ResetRow(Row("hd_textures"), false);
  EXPECT_TRUE(ps2host::TheTextureSwitches().hdOn);
  // The fixture starts the generation at 1; the change to off makes it 2 and the reset makes it 3.
  EXPECT_EQ(ps2host::TheTextureSwitches().generation, 3u);
  EXPECT_EQ(FileText(), kHeader);
}

TEST_F(ResetTest, BindingResetTakesNoOtherButtonsKey) {
  // Up took E, so circle (which had E) was given up's old W; resetting up leaves circle on W.
  ps2host::Settings::Set("bind.keyboard.play.up", "E");
  ps2host::Settings::Set("bind.keyboard.play.circle", "W");
  ps2host::Settings::Set("bind.keyboard.game.up", "W");
  ResetRow(Row("bind.keyboard.play.up"), false);
  EXPECT_EQ(CurrentValue(Row("bind.keyboard.play.up"), false), "W");
  EXPECT_EQ(CurrentValue(Row("bind.keyboard.play.circle"), false), "W");
  // The entry for game.up comes before play.circle although it was set later, so the expected text
  // must not follow the order of the Set calls.
  EXPECT_EQ(FileText(),
            std::string(kHeader) + "bind.keyboard.game.up=W\nbind.keyboard.play.circle=W\n");
  // Setting the store directly above reloads nothing; the single count comes from ResetRow, and
  // only for the set that the row belongs to.
  EXPECT_EQ(TheEntryPointCalls().reloadPlayBindings, 1);
  EXPECT_EQ(TheEntryPointCalls().reloadMenuBindings, 0);
  ResetRow(Row("bind.keyboard.game.up"), true);
  EXPECT_EQ(TheEntryPointCalls().reloadMenuBindings, 1);
}

TEST_F(ResetTest, LauncherGraphicsTabResetsItsThreeRows) {
  for (const char* key : {"antialiasing", "msaa", "gpu_boost", "hd_textures", "texture_pack"}) {
    // Goes straight to the store, not through ChangeSetting. One text serves all five keys, since
    // what matters here is which entries survive.
    ps2host::Settings::Set(key, "smaa");
  }
  const std::vector<VisibleTab> tabs = VisibleRows(true);
  const VisibleTab& graphics = TabTitled(tabs, "GRAPHICS");
  PanelState state;
  state.now = 1000;
  // Rows count from 0, so the index one past the last row, 3 here, selects the whole tab.
  state.row = static_cast<int32_t>(graphics.rows.size());  // the RESET TAB entry
  ::testing::internal::CaptureStderr();
  ResetSelectedRow(state, graphics, true);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[settings] antialiasing = off\n[settings] msaa = off\n[settings] gpu_boost = on\n"
            "[settings] reset tab GRAPHICS\n");
  EXPECT_EQ(FileText(), std::string(kHeader) + "hd_textures=smaa\ntexture_pack=smaa\n")
      << "the texture options are hidden in the launcher";
  EXPECT_EQ(state.noticeText, "GRAPHICS settings are back to their defaults.");
  EXPECT_FALSE(state.noticeAlert);
  // A notice expires 240 after now: 1000 + 240 = 1240.
  EXPECT_EQ(state.noticeExpiry, 1240u);
}

TEST_F(ResetTest, ResetSelectedRowNamesTheRow) {
  const std::vector<VisibleTab> tabs = VisibleRows(false);
  const VisibleTab& display = TabTitled(tabs, "DISPLAY");
  PanelState state;
  state.now = 7;
  // This is an index into the visible rows, so a row added or hidden ahead of V-sync shifts it.
  state.row = 7;  // V-sync
  // Starts as an alert so that the check below proves the reset clears the flag.
  state.noticeAlert = true;
  ps2host::Settings::Set("vsync", "on");
  ResetSelectedRow(state, display, false);
  EXPECT_EQ(state.noticeText, "V-sync reset to default.");
  EXPECT_FALSE(state.noticeAlert);
  EXPECT_EQ(state.noticeExpiry, 247u);
  EXPECT_EQ(FileText(), kHeader);

  // A selection outside the tab from below resets nothing.
  ps2host::Settings::Set("resolution", "2x");
  state.row = -1;
  // Without this the text from the first reset would still be there and hide whether a new notice
  // was written.
  state.noticeText.clear();
  ResetSelectedRow(state, display, false);
  EXPECT_EQ(ps2host::Settings::Get("resolution", ""), "2x");
  EXPECT_EQ(state.noticeText, "");
}

}  // namespace
}  // namespace ks2::settings::testing
