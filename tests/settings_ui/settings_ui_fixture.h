/*
 * Gives the settings tests a known starting state and the means to see what a change did. SetUp
 * points the store at an empty file, installs a recording display and puts the process-wide
 * switches, audio gain and call counters at fixed values. A test then changes settings through the
 * code under test and compares the display's joined calls and the file's text with what it
 * expects. That state outlives a single test, so SetUp must set whatever a test relies on, and
 * TearDown must detach the display.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "display/host_window.h"
#include "game/entry_point_calls.h"
#include "gpu/gpu_status.h"
#include "gpu_bridge/texture_switches.h"
#include "iop_services/host_servers.h"
#include "settings/settings.h"
#include "settings_ui/setting_schema.h"
#include "sound/audio_output.h"
#include "tests/support/fake_display.h"
#include "tests/support/test_bytes.h"
#include "video/native_video_picture.h"

namespace ks2::settings::testing {

// Writes down every window-side call with its argument, and answers the live v-sync and
// fullscreen state from its own fields.
class RecordingDisplay final : public ps2host::testing::FakeDisplay {
 public:
  // Only records the call: the vsync field keeps its value, so a test that needs a live state must
  // set the field itself. The same goes for fullscreen.
  void SetVsync(bool on) override { Add("SetVsync", on); }
  bool Vsync() override { return vsync; }
  void SetVrr(bool on) override { Add("SetVrr", on); }
  void SetGpuBoost(bool on) override { Add("SetGpuBoost", on); }
  void SetFullscreen(bool on) override { Add("SetFullscreen", on); }
  void SetDesktopFullscreen(bool on) override { Add("SetDesktopFullscreen", on); }
  bool IsFullscreen() override { return fullscreen; }
  void SetAspect(float aspect) override {
    char text[48];
    // Fixed decimals make the text comparable: 4/3 reads as 1.333.
    std::snprintf(text, sizeof(text), "SetAspect %.3f", aspect);
    calls.push_back(text);
  }
  void SetAntialiasing(int mode) override {
    calls.push_back("SetAntialiasing " + std::to_string(mode));
  }
  void SetHdr(const ps2gpu::HdrSettings& hdr) override {
    char text[64];
    std::snprintf(text, sizeof(text), "SetHdr %d %.0f %.0f", hdr.on ? 1 : 0, hdr.peakNits,
                  hdr.paperWhiteNits);
    calls.push_back(text);
  }

  // The calls joined with "; ".
  std::string Calls() const {
    std::string joined;
    // The separator is chosen while the text is still empty for the first call, so none leads. No
    // calls give an empty string, and two give for example "SetVsync 1; SetVrr 0".
    for (const std::string& call : calls) joined += (joined.empty() ? "" : "; ") + call;
    return joined;
  }

  std::vector<std::string> calls;
  bool vsync = false;
  bool fullscreen = false;

 private:
  void Add(const char* name, bool on) { calls.push_back(std::string(name) + (on ? " 1" : " 0")); }
};

// A fresh store in the test's own folder, a recording display as the window's, the texture
// switches at their start-up state (upscaler and pack on, factor 4), and a movie picture shown.
class SettingsUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ps2host::ResetWindowStateForTesting();
    path_ = (std::filesystem::path(::testing::TempDir()) / "pc_settings.ini").string();
    // Has to come before the load, or entries left by the previous test would be read in.
    std::filesystem::remove(path_);
    ps2host::Settings::Load(path_);
    display_.calls.clear();
    display_.vsync = display_.fullscreen = false;
    ps2host::SetDisplayForTests(&display_);
    ps2host::LauncherLock.store(false);
    ps2host::TextureSwitches& switches = ps2host::TheTextureSwitches();
    switches.hdAvailable = false;
    switches.hdOffered = false;
    switches.packLoaded = false;
    switches.hdOn = true;
    switches.packOn = true;
    switches.hdScale = 4;
    switches.generation = 1;
    ps2host::FastDisc.store(false);
    ps2host::AudioOutput::Instance().gain.store(1.0f);
    ps2gpu::SetMsaa(1);
    ShowMovie();
    ks2::TheEntryPointCalls() = {};
  }
  void TearDown() override {
    // The display is a member of this fixture and is destroyed with it, so the pointer must be
    // withdrawn first.
    ps2host::SetDisplayForTests(nullptr);
    ps2host::LauncherLock.store(false);
    ps2host::ClearNativeVideoPicture();
    ps2host::Settings::Load("");
  }

  static void ShowMovie() {
    ps2host::NativeVideoPicture picture;
    picture.width = picture.height = 16;
    picture.lumaStride = 16;
    picture.chromaStride = 8;
    // A 16 x 16 luma plane takes 256 bytes; the chroma planes are half as wide and high, 8 x 8 =
    // 64 bytes each. The value 128 is neutral in chroma, so the picture is a plain grey.
    picture.y.assign(256, 128);
    picture.u.assign(64, 128);
    picture.v.assign(64, 128);
    ps2host::PublishNativeVideoPicture(picture);
  }

  // Writes the file as a user would and loads the store from it.
  void LoadFile(const std::string& text) {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    // A failure here leaves only this function; the calling test carries on with the store as it
    // was.
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    ps2host::Settings::Load(path_);
  }

  std::string FileText() const {
    const std::vector<uint8_t> bytes = ps2host::testing::ReadFileBytes(path_);
    return {bytes.begin(), bytes.end()};
  }

  static const SettingRow& Row(const char* key) {
    const SettingRow* row = FindSetting(key);
    if (row == nullptr) ADD_FAILURE() << "no row " << key;
    // The failure above is not fatal, so a valid row must still be returned. This relies on
    // resolution being in the schema.
    return row != nullptr ? *row : *FindSetting("resolution");
  }

  // A store with no entries is written as exactly this line; entries follow it as key=value lines.
  static constexpr const char* kHeader =
      "# The PC port's settings (PC SETTINGS in the main menu).\n";

  RecordingDisplay display_;
  std::string path_;
};

}  // namespace ks2::settings::testing
