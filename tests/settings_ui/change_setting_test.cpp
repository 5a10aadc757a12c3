// Every row changed in both contexts through the real store, switches and setters, with a
// recording display: the file, the log line, the display calls and each live effect.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "game/entry_point_calls.h"
#include "gpu/gpu_status.h"
#include "gpu_bridge/texture_switches.h"
#include "iop_services/host_servers.h"
#include "settings/settings.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"
#include "sound/audio_output.h"
#include "tests/settings_ui/settings_ui_fixture.h"
#include "video/native_video_picture.h"

namespace ks2::settings::testing {
namespace {

using ChangeSettingTest = SettingsUiTest;

// What one change leaves behind in one context. stored is the file's value afterwards; effects
// lists, in a fixed order, only what moved from the fixture's start state.
struct Outcome {
  // May differ from the value given: "YES" for invert_mouse_y is stored as "on", and "Off" for
  // texture_pack as "off".
  const char* stored;
  // Compared whole with the recording display's text, where several calls are joined by "; ".
  // Empty means the change must not touch the display at all.
  const char* calls;
  // The exact string Effects() must return, so both the order and the single spaces count: "hdOn=0
  // gen=2" is the upscaler switched off and the texture generation moved from 1 to 2.
  const char* effects;
};

// One row of the settings schema: the value handed to ChangeSetting and what must follow in each
// context. Many rows store the same text in both but have live effects only in game.
struct Case {
  const char* key;
  const char* value;
  Outcome launcher;
  Outcome game;
};

// Binding rows take a key name and only store it.
constexpr const char* kBindingValue = "NUM 5";
// Shared by both contexts: the key name is stored unchanged, with no display call and no live
// effect.
constexpr Outcome kBindingOutcome = {"NUM 5", "", ""};

// Looked up by key, so the order is free, but each row that is not a binding needs an entry or
// EveryRowInBothContexts fails. The values differ from the start state wherever an effect is
// expected, since an unmoved value is not listed. For master_volume, 55 gives a gain of 0.55 *
// 0.55 = 0.3025.
constexpr Case kCases[] = {
    {"resolution", "3x", {"3x", "", ""}, {"3x", "", ""}},
    {"frame_rate",
     "120",
     {"120", "SetDesktopFullscreen 1", ""},
     {"120", "SetDesktopFullscreen 1", ""}},
    {"aspect", "16:9", {"16:9", "", ""}, {"16:9", "SetAspect 1.778", ""}},
    {"hud_layout", "centered", {"centered", "", ""}, {"centered", "", "hud=1"}},
    {"menu_layout", "centered", {"centered", "", ""}, {"centered", "", ""}},
    {"fullscreen", "on", {"on", "SetFullscreen 1", ""}, {"on", "SetFullscreen 1", ""}},
    {"fullscreen_mode",
     "exclusive",
     {"exclusive", "SetDesktopFullscreen 0", ""},
     {"exclusive", "SetDesktopFullscreen 0", ""}},
    {"vsync", "on", {"on", "SetVsync 1", ""}, {"on", "SetVsync 1", ""}},
    {"vrr",
     "on",
     {"on", "SetVrr 1; SetDesktopFullscreen 1", ""},
     {"on", "SetVrr 1; SetDesktopFullscreen 1", ""}},
    {"frame_pacing", "off", {"off", "", ""}, {"off", "", ""}},
    {"hdr", "on", {"on", "SetHdr 1 1000 200", ""}, {"on", "SetHdr 1 1000 200", ""}},
    {"hdr_peak_nits", "1100", {"1100", "SetHdr 0 1100 200", ""}, {"1100", "SetHdr 0 1100 200", ""}},
    {"hdr_paper_white", "225", {"225", "SetHdr 0 1000 225", ""}, {"225", "SetHdr 0 1000 225", ""}},
    {"antialiasing", "smaa", {"smaa", "", ""}, {"smaa", "SetAntialiasing 3", ""}},
    {"msaa", "8x", {"8x", "", ""}, {"8x", "", "msaa=8"}},
    {"gpu_boost", "off", {"off", "SetGpuBoost 0", ""}, {"off", "SetGpuBoost 0", ""}},
    {"hd_textures", "off", {"off", "", ""}, {"off", "", "hdOn=0 gen=2"}},
    {"hd_texture_scale", "2x", {"2x", "", ""}, {"2x", "", "hdScale=2 gen=2"}},
    {"texture_pack", "Off", {"off", "", ""}, {"off", "", "packOn=0 gen=2"}},
    {"texture_pack_dir", "/srv/packs/ks2", {"/srv/packs/ks2", "", ""}, {"/srv/packs/ks2", "", ""}},
    {"master_volume", "55", {"55", "", ""}, {"55", "", "gain=0.3025"}},
    {"controller_layout", "modern", {"modern", "", ""}, {"modern", "", ""}},
    {"invert_look_y", "on", {"on", "", ""}, {"on", "", ""}},
    {"mouse_look", "off", {"off", "", ""}, {"off", "", "mouse=1"}},
    {"mouse_sensitivity", "150", {"150", "", ""}, {"150", "", ""}},
    {"invert_mouse_y", "YES", {"on", "", ""}, {"on", "", ""}},
    {"button_prompts", "keyboard", {"keyboard", "", ""}, {"keyboard", "", ""}},
    {"renderer", "sdl", {"sdl", "", ""}, {"sdl", "", ""}},
    {"fps_counter", "ON", {"on", "", ""}, {"on", "", ""}},
    {"fps_detail", "1", {"on", "", ""}, {"on", "", ""}},
    {"fast_loading", "on", {"on", "", ""}, {"on", "", "fast=1"}},
    {"vu_fast", "off", {"off", "", ""}, {"off", "", ""}},
    {"native_video", "off", {"off", "", ""}, {"off", "", "movie=off"}},
    {"refresh_lock", "off", {"off", "", ""}, {"off", "", ""}},
    {"update_check", "off", {"off", "", ""}, {"off", "", ""}},
};

// Returns a pointer into the constant table, valid for the whole run, or null when no entry has
// the key. With a duplicate key the first entry wins.
const Case* FindCase(const char* key) {
  for (const Case& c : kCases) {
    if (std::strcmp(c.key, key) == 0) return &c;
  }
  return nullptr;
}

// What moved from the fixture's start state, in the order of the table's effects.
std::string Effects() {
  const ps2host::TextureSwitches& switches = ps2host::TheTextureSwitches();
  const EntryPointCalls& entryCalls = TheEntryPointCalls();
  std::ostringstream out;
  // Appends the text only if the state moved. The stream position is 0 until something is written,
  // so the separating space goes before the second and later items and never leads or trails.
  auto add = [&out](bool moved, const std::string& text) {
    if (moved) out << (out.tellp() > 0 ? " " : "") << text;
  };
  add(!switches.hdOn, "hdOn=0");
  add(switches.hdScale != 4, "hdScale=" + std::to_string(switches.hdScale));
  add(!switches.packOn, "packOn=0");
  add(switches.generation != 1, "gen=" + std::to_string(switches.generation));
  add(ps2gpu::Msaa() != 1, "msaa=" + std::to_string(ps2gpu::Msaa()));
  add(ps2host::FastDisc.load(), "fast=1");
  // Four decimals hide the float error of squaring the volume, so the table can hold
  // "gain=0.3025". Whether the gain moved is still decided on the exact value.
  const float gain = ps2host::AudioOutput::Instance().gain.load();
  char gainText[32];
  std::snprintf(gainText, sizeof(gainText), "gain=%.4f", gain);
  add(gain != 1.0f, gainText);
  add(!ps2host::NativeVideoShowing(), "movie=off");
  // No expected outcome names the play or menu reload, so a change that triggered either would
  // show up here and fail its row.
  add(entryCalls.reloadPlayBindings != 0, "play=" + std::to_string(entryCalls.reloadPlayBindings));
  add(entryCalls.reloadMenuBindings != 0, "menu=" + std::to_string(entryCalls.reloadMenuBindings));
  add(entryCalls.refreshMouseCapture != 0,
      "mouse=" + std::to_string(entryCalls.refreshMouseCapture));
  add(entryCalls.resetHudLayoutState != 0, "hud=" + std::to_string(entryCalls.resetHudLayoutState));
  return out.str();
}

// The lines of the captured text that carry the settings tag.
std::string SettingsLines(const std::string& log) {
  std::istringstream in(log);
  std::string line;
  std::string lines;
  while (std::getline(in, line)) {
    // A search from the end limited to position 0 is a prefix test: a line with the tag further in
    // is dropped, as is other output on stderr.
    if (line.rfind("[settings] ", 0) == 0) lines += line + "\n";
  }
  return lines;
}

// Walks the schema rather than the table, so a newly added row is covered or reported as lacking a
// case.
TEST_F(ChangeSettingTest, EveryRowInBothContexts) {
  for (int t = 0; t < kSettingTabCount; ++t) {
    const SettingTab& tab = SettingTabs()[t];
    for (int r = 0; r < tab.rowCount; ++r) {
      const SettingRow& row = tab.rows[r];
      const bool binding = row.kind == SettingKind::kBinding;
      const Case* c = binding ? nullptr : FindCase(row.key);
      if (!binding && c == nullptr) {
        // A failure that does not stop the test, so the remaining rows are still checked.
        ADD_FAILURE() << "no case for " << row.key;
        continue;
      }
      const char* value = binding ? kBindingValue : c->value;
      for (const bool inLauncher : {true, false}) {
        const Outcome& expected = binding ? kBindingOutcome : inLauncher ? c->launcher : c->game;
        SCOPED_TRACE(std::string(row.key) + (inLauncher ? " in the launcher" : " in game"));
        // Each pass needs the fixture's start state, otherwise the file would still hold the
        // previous row's key and earlier effects would be counted again. The framework's own SetUp
        // and TearDown surround the loop, so the calls stay paired.
        TearDown();
        SetUp();
        // The launcher holds the window while it shows.
        ps2host::LauncherLock.store(inLauncher);
        ::testing::internal::CaptureStderr();
        ChangeSetting(row, value, inLauncher);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // The whole file is compared: a change writes its own key and no other.
        EXPECT_EQ(FileText(), std::string(kHeader) + row.key + "=" + expected.stored + "\n");
        // The log carries the value as given, not as stored: "invert_mouse_y = YES" although the
        // file says on.
        EXPECT_EQ(SettingsLines(log), std::string("[settings] ") + row.key + " = " + value + "\n");
        EXPECT_EQ(display_.Calls(), expected.calls);
        EXPECT_EQ(Effects(), expected.effects);
      }
    }
  }
}

TEST_F(ChangeSettingTest, MsaaIsHandedToTheRendererOnlyInGame) {
  ChangeSetting(Row("msaa"), "4x", true);
  EXPECT_EQ(ps2host::Settings::Get("msaa", ""), "4x");
  EXPECT_EQ(ps2gpu::Msaa(), 1u);
  // The store already holds 4x from the launcher, so the hand-over to the renderer cannot depend
  // on the stored text changing.
  ChangeSetting(Row("msaa"), "4x", false);
  EXPECT_EQ(ps2gpu::Msaa(), 4u);
}

TEST_F(ChangeSettingTest, TextureSwitchesMoveTheGenerationOnlyWhenTheyChange) {
  ps2host::TextureSwitches& switches = ps2host::TheTextureSwitches();
  ChangeSetting(Row("hd_textures"), "on", false);
  EXPECT_TRUE(switches.hdOn);
  EXPECT_EQ(switches.generation, 1u) << "already in force";
  EXPECT_EQ(ps2host::Settings::Get("hd_textures", ""), "on");

  // Set directly on the switch, not through ChangeSetting, so the generation stays at 1 for the
  // checks below.
  switches.hdOn = false;
  ChangeSetting(Row("hd_texture_scale"), "2x", false);
  EXPECT_EQ(switches.hdScale, 2u);
  EXPECT_EQ(switches.generation, 1u) << "the upscaler is off";
  ChangeSetting(Row("hd_texture_scale"), "8x", false);
  EXPECT_EQ(switches.hdScale, 4u) << "anything but 2x is 4";

  switches.hdOn = true;
  ChangeSetting(Row("hd_texture_scale"), "4x", false);
  EXPECT_EQ(switches.generation, 1u) << "the factor did not change";
  // "true" counts as on, which the pack already is, so the generation stays put.
  ChangeSetting(Row("texture_pack"), "true", false);
  EXPECT_EQ(switches.generation, 1u);
}

TEST_F(ChangeSettingTest, VolumeIsClampedInGameAndStoredAsGivenInTheLauncher) {
  const SettingRow& row = Row("master_volume");
  ChangeSetting(row, "150", true);
  EXPECT_EQ(ps2host::Settings::Get("master_volume", ""), "150");
  // The same stored 150 reads differently by context: raw in the launcher, limited to 100 in game.
  EXPECT_EQ(CurrentValue(row, true), "150");
  EXPECT_EQ(CurrentValue(row, false), "100");
  EXPECT_EQ(ps2host::AudioOutput::Instance().gain.load(), 1.0f) << "the launcher sets no gain";

  ChangeSetting(row, "55", false);
  EXPECT_EQ(ps2host::Settings::Get("master_volume", ""), "55");
  EXPECT_FLOAT_EQ(ps2host::AudioOutput::Instance().gain.load(), 0.55f * 0.55f);
  ChangeSetting(row, "150", false);
  EXPECT_EQ(ps2host::Settings::Get("master_volume", ""), "100");
  EXPECT_FLOAT_EQ(ps2host::AudioOutput::Instance().gain.load(), 1.0f);
}

TEST_F(ChangeSettingTest, OnlyTurningTheMouseCameraOffReleasesTheMouse) {
  ChangeSetting(Row("mouse_look"), "on", false);
  EXPECT_EQ(TheEntryPointCalls().refreshMouseCapture, 0);
  ChangeSetting(Row("mouse_look"), "off", true);
  EXPECT_EQ(TheEntryPointCalls().refreshMouseCapture, 0)
      << "nothing holds the mouse in the launcher";
  // The launcher has already stored off, yet this change still counts: the value given and the
  // context decide, not a difference from the store.
  ChangeSetting(Row("mouse_look"), "off", false);
  EXPECT_EQ(TheEntryPointCalls().refreshMouseCapture, 1);
}

TEST_F(ChangeSettingTest, FrameRateChoosesDesktopFullscreen) {
  // Exclusive fullscreen is kept only for the rates the screen need not follow, without VRR.
  for (const char* rate : {"60", "120", "144", "display", "unlocked"}) {
    for (const char* mode : {"borderless", "exclusive"}) {
      for (const bool vrr : {false, true}) {
        // The mode and VRR go straight to the store, so the frame rate change is the one under
        // test.
        ps2host::Settings::Set("fullscreen_mode", mode);
        ps2host::Settings::SetBool("vrr", vrr);
        // Drops the call recorded in the previous pass, which would otherwise be joined to this
        // one.
        display_.calls.clear();
        ChangeSetting(Row("frame_rate"), rate, false);
        const bool follows = std::strcmp(rate, "60") != 0 && std::strcmp(rate, "120") != 0;
        // True for only two of the twenty combinations: 60 and 120 in exclusive mode without VRR.
        const bool exclusive = std::strcmp(mode, "exclusive") == 0 && !vrr && !follows;
        EXPECT_EQ(display_.Calls(), exclusive ? "SetDesktopFullscreen 0" : "SetDesktopFullscreen 1")
            << rate << " " << mode << (vrr ? " vrr" : "");
      }
    }
  }
  ps2host::SetDisplayForTests(nullptr);
  ChangeSetting(Row("frame_rate"), "144", false);
  EXPECT_EQ(ps2host::Settings::Get("frame_rate", ""), "144") << "stored without a display";
}

TEST_F(ChangeSettingTest, NumbersOutsideTheIntRangeSaturate) {
  ChangeSetting(Row("hdr_peak_nits"), "99999999999", false);
  EXPECT_EQ(ps2host::Settings::Get("hdr_peak_nits", ""), "10000");
  // One below INT_MIN: saturated, it is limited to 80. Wrapped round, it would become 2147483647
  // and could not end at the lower limit.
  ChangeSetting(Row("hdr_paper_white"), "-2147483649", false);
  EXPECT_EQ(ps2host::Settings::Get("hdr_paper_white", ""), "80");
  ChangeSetting(Row("master_volume"), "99999999999", false);
  EXPECT_EQ(ps2host::Settings::Get("master_volume", ""), "100");
  // Text without digits reads as 0, which is then raised to the lowest peak, 200.
  ChangeSetting(Row("hdr_peak_nits"), "abc", false);
  EXPECT_EQ(ps2host::Settings::Get("hdr_peak_nits", ""), "200") << "no number reads as 0";
}

}  // namespace
}  // namespace ks2::settings::testing
