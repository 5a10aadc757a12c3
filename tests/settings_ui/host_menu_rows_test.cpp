// The host menu's own rows against the live switches and a recording window.
#include "display/window_settings.h"
#include "gpu_bridge/texture_switches.h"
#include "settings/settings.h"
#include "settings_ui/pc_menu_settings.h"
#include "tests/settings_ui/host_menu_fixture.h"

namespace ks2::settings::testing {
namespace {

// Labels are compared exactly, trailing space included, since "Frame rate" and "Frame rate " are
// two different rows. A miss records a failure and hands back the first row, because a reference
// must be returned and FAIL() can't be used in a function with a result.
const ps2host::PcMenuSetting& HostRow(const std::string& label) {
  for (const ps2host::PcMenuSetting& row : ps2host::PcMenuSettings()) {
    if (row.label == label) return row;
  }
  ADD_FAILURE() << "no row " << label;
  return ps2host::PcMenuSettings()[0];
}

// The position of the host row among the DISPLAY tab's items, or -1 when it is hidden.
int ListedAt(const std::string& label) {
  // Switching to the first tab is a side effect StepRow depends on: ChangePcMenuItem acts on the
  // current tab. The result counts only the items listed at this moment, so it isn't an index into
  // PcMenuSettings and has to be looked up again after a condition changes.
  ps2host::ThePcMenuState().tab = 0;
  const std::vector<ps2host::PcMenuItem> items = ps2host::PcMenuItems();
  for (size_t i = 0; i < items.size(); ++i) {
    if (ps2host::DescribePcMenuItem(items[i]).label == label) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> ListedLabels() {
  std::vector<std::string> labels;
  ps2host::ThePcMenuState().tab = 0;
  for (const ps2host::PcMenuItem& item : ps2host::PcMenuItems()) {
    labels.push_back(ps2host::DescribePcMenuItem(item).label);
  }
  return labels;
}

void StepRow(const std::string& label, int delta) {
  // A hidden row would put -1 into the selection, so a test must first meet the row's condition,
  // as the HDR rows need "hdr" to be on.
  ps2host::ThePcMenuState().selection = ListedAt(label);
  ps2host::ChangePcMenuItem(delta);
}

TEST_F(HostMenuTest, TableHasSeventeenRowsOfMatchingLengths) {
  const std::vector<ps2host::PcMenuSetting>& rows = ps2host::PcMenuSettings();
  ASSERT_EQ(rows.size(), 17u);
  // The three lists are parallel, one index naming a value, its label and its short label, so a
  // value added to one needs an entry in the other two.
  for (const ps2host::PcMenuSetting& row : rows) {
    EXPECT_EQ(row.values.size(), row.valueLabels.size()) << row.label;
    EXPECT_EQ(row.values.size(), row.shortValueLabels.size()) << row.label;
  }
  EXPECT_EQ(HostRow("HDR peak brightness").valueLabels.back(), "2000 nits");
  EXPECT_EQ(HostRow("HDR paper white").values.size(), 13u);
}

TEST_F(HostMenuTest, OnlyTheExactTextOnSwitchesOn) {
  // "On" with a capital isn't the text "on" and so switches v-sync off, which the first recorded
  // call shows.
  HostRow("V-sync").set("On");
  HostRow("V-sync").set("on");
  EXPECT_EQ(menu_.calls, (std::vector<std::string>{"SetVsync 0", "SetVsync 1"}));
  EXPECT_EQ(ps2host::Settings::Get("vsync", ""), "on");
}

TEST_F(HostMenuTest, UnknownStoredValueShowsAsIsAndStepsFromTheFirst) {
  ps2host::Settings::Set("resolution", "7x");
  ps2host::ThePcMenuState().selection = ListedAt("Resolution");
  EXPECT_EQ(ps2host::DescribePcMenuItem(ps2host::PcMenuItems()[0]).value, "7x");
  // A value missing from the list counts as position 0, "original". One step forward gives
  // position 1, "2x", and one step back wraps to the last, "display".
  StepRow("Resolution", +1);
  EXPECT_EQ(ps2host::Settings::Get("resolution", ""), "2x");
  ps2host::Settings::Set("resolution", "7x");
  StepRow("Resolution", -1);
  EXPECT_EQ(ps2host::Settings::Get("resolution", ""), "display");
  // The peak brightness row is listed only while HDR is on, and StepRow needs it listed. The 250
  // isn't one of its choices, so the step starts from the first choice and lands on the second,
  // 500.
  ps2host::Settings::Set("hdr", "on");
  ps2host::Settings::Set("hdr_peak_nits", "250");
  EXPECT_EQ(HostRow("HDR peak brightness").get(), "250");
  StepRow("HDR peak brightness", +1);
  EXPECT_EQ(ps2host::HdrPeakNitsSetting(), 500);
}

TEST_F(HostMenuTest, TextureRowsMoveTheGenerationOnlyOnARealChange) {
  ps2host::TextureSwitches& switches = ps2host::TheTextureSwitches();
  switches.hdOn = false;
  // The scale reaches both the live switch and the store even while HD textures are off.
  HostRow("HD texture scale").set("2x");
  EXPECT_EQ(switches.hdScale.load(), 2u);
  EXPECT_EQ(ps2host::Settings::Get("hd_texture_scale", ""), "2x");
  EXPECT_EQ(switches.generation.load(), 1u);
  // Setting the value it already has still writes the store but leaves the generation alone.
  HostRow("Texture pack").set("on");  // already on
  EXPECT_EQ(switches.generation.load(), 1u);
  EXPECT_EQ(ps2host::Settings::Get("texture_pack", ""), "on");
  HostRow("Texture pack").set("off");
  EXPECT_EQ(switches.generation.load(), 2u);
  // Two real changes, off to on and 2x to 4x, each move the generation by one, from 2 to 4.
  HostRow("HD textures").set("on");
  HostRow("HD texture scale").set("4x");
  EXPECT_EQ(switches.generation.load(), 4u);
}

TEST_F(HostMenuTest, FrameRateRowsAskForDesktopFullscreen) {
  ps2host::Settings::Set("fullscreen_mode", "exclusive");
  ps2host::Settings::SetBool("vrr", false);
  // In exclusive mode with VRR off, 144, "display" and "unlocked" ask for desktop fullscreen and
  // 30, 60 and 120 ask to leave it. Each set sends a request even when the answer is the same as
  // before. The last value, 120, is the one left in the store.
  for (const char* value : {"144", "display", "unlocked", "30", "60", "120"}) {
    HostRow("Frame rate").set(value);
  }
  EXPECT_EQ(menu_.calls,
            (std::vector<std::string>{"SetDesktopFullscreen 1", "SetDesktopFullscreen 1",
                                      "SetDesktopFullscreen 1", "SetDesktopFullscreen 0",
                                      "SetDesktopFullscreen 0", "SetDesktopFullscreen 0"}));
  EXPECT_EQ(ps2host::Settings::Get("frame_rate", ""), "120");
  ps2host::Settings::Set("fullscreen_mode", "borderless");
  menu_.calls.clear();
  // In borderless mode the same 60 that asked for 0 above asks for 1.
  HostRow("Frame rate ").set("60");
  EXPECT_EQ(menu_.calls, (std::vector<std::string>{"SetDesktopFullscreen 1"}));
}

TEST_F(HostMenuTest, RowsAreListedByTheirConditions) {
  EXPECT_EQ(ListedLabels(),
            (std::vector<std::string>{"Resolution", "Aspect ratio", "Fullscreen", "Fullscreen mode",
                                      "V-sync", "Frame pacing", "VRR", "GPU boost",
                                      "Native renderer", "HDR"}));
  ps2host::HighFpsTrackConfig config;
  ps2host::TheHighFps().config = config;
  // A configured high frame rate puts one of the two frame rate rows at position 6, where VRR
  // stood before: the one with the trailing space for the default config, the other once the
  // multiplier is 0.5.
  ps2host::TheHighFps().configured = true;
  EXPECT_EQ(ListedAt("Frame rate"), -1);
  EXPECT_EQ(ListedAt("Frame rate "), 6);
  ps2host::TheHighFps().config.multiplier = 0.5;
  EXPECT_EQ(ListedAt("Frame rate"), 6);
  EXPECT_EQ(ListedAt("Frame rate "), -1);
  // The HD rows follow the game's offer, not this run's renderer: a run without the upscaler
  // still keeps the choice for the next, and an upscaler the game does not offer gets none.
  ps2host::TheTextureSwitches().hdAvailable = true;
  EXPECT_EQ(ListedAt("HD textures"), -1);
  EXPECT_EQ(ListedAt("HD texture scale"), -1);
  ps2host::TheTextureSwitches().hdAvailable = false;
  ps2host::TheTextureSwitches().hdOffered = true;
  EXPECT_NE(ListedAt("HD textures"), -1);
  EXPECT_NE(ListedAt("HD texture scale"), -1);
  ps2host::TheTextureSwitches().packLoaded = true;
  ps2host::Settings::SetBool("hdr", true);
  // Ten basic rows, one frame rate row, two HD rows, the texture pack and two HDR rows make 16.
  // The table's 17th is the other frame rate row, which this config keeps hidden.
  EXPECT_EQ(ListedLabels().size(), 16u);
  EXPECT_NE(ListedAt("HDR paper white"), -1);
}

}  // namespace
}  // namespace ks2::settings::testing
