// The window settings' readers and setters over a store of the test's own file and a recording
// display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/window_settings.h"
#include "settings/settings.h"
#include "tests/display/window_fixture.h"

namespace ps2host::testing {
namespace {

using WindowSettingsTest = WindowFixture;

// Ratios from 1:1 to 4:1 are taken, both ends included. A ratio outside them, a zero part, or a
// word other than the exact "auto" falls back to 4:3; "auto" itself reads as 0, which is no ratio.
TEST_F(WindowSettingsTest, AspectReadings) {
  const struct {
    const char* value;
    float aspect;
  } cases[] = {{"16:9", 16.0f / 9.0f}, {"21:9", 21.0f / 9.0f}, {"1:2", 4.0f / 3.0f},
               {"5:1", 4.0f / 3.0f},   {"4:1", 4.0f},          {"4:3", 4.0f / 3.0f},
               {"auto", 0.0f},         {"Auto", 4.0f / 3.0f},  {"0:9", 4.0f / 3.0f},
               {"wide", 4.0f / 3.0f},  {"1:1", 1.0f}};
  EXPECT_FLOAT_EQ(AspectSetting(), 4.0f / 3.0f) << "default";
  for (const auto& c : cases) {
    Settings::SetForRun("aspect", c.value);
    EXPECT_FLOAT_EQ(AspectSetting(), c.aspect) << c.value;
  }
}

// A whole number out of range is clamped, while text that is not wholly a number gives the
// default. The peak runs from 200 to 10000 with default 1000, paper white from 80 to 1000 with
// default 200. So "-5" becomes 200 by clamping, but "800x" becomes 1000 and "3e2" becomes 200 by
// default. The twenty-digit value must clamp to the top instead of wrapping round.
TEST_F(WindowSettingsTest, HdrLuminanceReadings) {
  const struct {
    const char* key;
    const char* value;
    int nits;
  } cases[] = {{"hdr_peak_nits", "150", 200},
               {"hdr_peak_nits", "20000", 10000},
               {"hdr_peak_nits", "800x", 1000},
               {"hdr_peak_nits", "", 1000},
               {"hdr_peak_nits", " 640", 640},
               {"hdr_peak_nits", "+700", 700},
               {"hdr_peak_nits", "-5", 200},
               {"hdr_peak_nits", "x", 1000},
               {"hdr_paper_white", "79", 80},
               {"hdr_paper_white", "1001", 1000},
               {"hdr_paper_white", "300", 300},
               {"hdr_paper_white", "3e2", 200},
               {"hdr_peak_nits", "99999999999999999999", 10000}};
  for (const auto& c : cases) {
    Settings::SetForRun(c.key, c.value);
    const int read =
        std::string(c.key) == "hdr_peak_nits" ? HdrPeakNitsSetting() : HdrPaperWhiteSetting();
    EXPECT_EQ(read, c.nits) << c.key << "=" << c.value;
  }
}

// Both ssaa values share mode 2 and differ only in the factor, so the two readers have to agree on
// each value. An unknown or differently cased name means off with factor 1.
TEST_F(WindowSettingsTest, AntialiasingModesAndSupersamplingFactors) {
  const struct {
    const char* value;
    int mode;
    int factor;
  } cases[] = {{"off", 0, 1},   {"fxaa", 1, 1}, {"smaa", 3, 1}, {"ssaa2", 2, 2},
               {"ssaa4", 2, 4}, {"SMAA", 0, 1}, {"", 0, 1},     {"ssaa8", 0, 1}};
  for (const auto& c : cases) {
    Settings::SetForRun("antialiasing", c.value);
    EXPECT_EQ(AntialiasingModeSetting(), c.mode) << c.value;
    EXPECT_EQ(SupersamplingSetting(), c.factor) << c.value;
  }
}

// Exclusive mode needs three things together: the exact word "exclusive", a false argument and vrr
// off. Either a true argument or vrr on brings desktop fullscreen back.
TEST_F(WindowSettingsTest, DesktopFullscreenAndFrameRates) {
  EXPECT_TRUE(DesktopFullscreenWanted(false)) << "borderless by default";
  Settings::SetForRun("fullscreen_mode", "exclusive");
  EXPECT_FALSE(DesktopFullscreenWanted(false));
  EXPECT_TRUE(DesktopFullscreenWanted(true));
  Settings::SetForRun("vrr", "on");
  EXPECT_TRUE(DesktopFullscreenWanted(false));
  Settings::SetForRun("vrr", "off");
  Settings::SetForRun("fullscreen_mode", "Exclusive");
  EXPECT_TRUE(DesktopFullscreenWanted(false)) << "the comparison is exact";
  // Of the plain numbers 144 follows the screen, while 60 and 120 below do not.
  for (const char* rate : {"144", "display", "unlocked", "uncapped", "unlimited"}) {
    Settings::SetForRun("frame_rate", rate);
    EXPECT_TRUE(FrameRateFollowsScreen()) << rate;
  }
  for (const char* rate : {"60", "120", "Display", ""}) {
    Settings::SetForRun("frame_rate", rate);
    EXPECT_FALSE(FrameRateFollowsScreen()) << rate;
  }
}

// Both settings say on, yet the freshly installed display is neither synced nor fullscreen, and
// its state is the answer.
TEST_F(WindowSettingsTest, VsyncAndFullscreenAnswerFromTheDisplayWhileOneExists) {
  Settings::SetForRun("vsync", "on");
  Settings::SetForRun("fullscreen", "on");
  EXPECT_TRUE(VsyncSetting());
  EXPECT_TRUE(FullscreenSetting());
  Install();
  EXPECT_FALSE(VsyncSetting());
  EXPECT_FALSE(FullscreenSetting());
}

TEST_F(WindowSettingsTest, SettersSaveAndApply) {
  RecordingDisplay& display = Install();
  // The setter clamps before it stores, so the file and the display both get 200 and not the 50
  // asked for.
  SetHdrPeakNitsSetting(50);
  EXPECT_EQ(Settings::Get("hdr_peak_nits", ""), "200");
  EXPECT_FLOAT_EQ(log_->hdr.peakNits, 200);
  SetHdrPaperWhiteSetting(5000);
  EXPECT_EQ(Settings::Get("hdr_paper_white", ""), "1000");
  EXPECT_FLOAT_EQ(log_->hdr.paperWhiteNits, 1000);
  SetHdrSetting(true);
  EXPECT_TRUE(log_->hdr.on);
  SetVsyncSetting(true);
  EXPECT_TRUE(display.vsync);
  SetFullscreenSetting(true);
  EXPECT_TRUE(display.fullscreen);
  SetAntialiasingSetting("ssaa4");
  EXPECT_EQ(log_->antialiasing, 2);
  log_->calls.clear();
  // Turning vrr on also renews the kind of fullscreen, because DesktopFullscreenWanted depends on
  // it; the display is told in this order.
  SetVrrSetting(true);
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"SetVrr 1", "SetDesktopFullscreen 1"}));
  log_->calls.clear();
  // With vrr still on the mode setter would ask for desktop fullscreen again, so it is switched
  // off for this run first.
  Settings::SetForRun("vrr", "off");
  Settings::SetForRun("frame_rate", "144");
  SetFullscreenModeSetting("exclusive");
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"SetDesktopFullscreen 0"}))
      << "the mode setter looks only for the frame rate \"display\"";
  SetGpuBoostSetting(false);
  const std::string file = SettingsFile();
  // vrr=on is still expected although the run's value is off by now: SetForRun changes what is
  // read, not what is saved.
  for (const char* line :
       {"hdr_peak_nits=200", "hdr_paper_white=1000", "hdr=on", "vsync=on", "fullscreen=on",
        "antialiasing=ssaa4", "vrr=on", "fullscreen_mode=exclusive", "gpu_boost=off"}) {
    EXPECT_NE(file.find(line), std::string::npos) << line << " in\n" << file;
  }
}

TEST_F(WindowSettingsTest, LauncherLockStoresAspectAndAntialiasingWithoutApplying) {
  Install();
  LauncherLock.store(true);
  SetAspectSetting("16:9");
  SetAntialiasingSetting("fxaa");
  SetAspectOverride("21:9");
  // -1 is what the log holds until a display call overwrites it.
  EXPECT_FLOAT_EQ(log_->aspect, -1) << "not applied";
  EXPECT_EQ(log_->antialiasing, -1);
  EXPECT_NE(SettingsFile().find("aspect=16:9"), std::string::npos);
  EXPECT_EQ(SettingsFile().find("21:9"), std::string::npos) << "an override is not saved";
  // The reset hands the display what was held back. The override wins over the saved 16:9, and
  // fxaa arrives as mode 1.
  ResetWindow(false);
  EXPECT_FLOAT_EQ(log_->aspect, 21.0f / 9.0f);
  EXPECT_EQ(log_->antialiasing, 1);
  // A newly set aspect also replaces the override, or 21:9 would still be in force.
  SetAspectSetting("4:3");
  EXPECT_FLOAT_EQ(log_->aspect, 4.0f / 3.0f) << "applied once the lock is gone";
}

}  // namespace
}  // namespace ps2host::testing
