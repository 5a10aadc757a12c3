#pragma once

// The pacing engine under test: a fake steady clock, the guest clock real (on the fake clock) or
// virtual, a fake display, the settings store in memory, and guest memory in the EE bus's RAM.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "display/host_window.h"
#include "gs/high_fps.h"
#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "guest/guest_clock.h"
#include "guest/late_presents.h"
#include "guest/picture_pacing.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "tests/support/fake_display.h"
#include "tests/support/test_dirs.h"

namespace ps2host::testing {

inline constexpr uint64_t kMs = 1000000;

inline uint64_t& FakeSteadyNs() {
  static uint64_t now = 0;
  return now;
}
inline uint64_t FakeSteadyClock() { return FakeSteadyNs(); }

// A screen of a chosen refresh that can be minimised and can report the GPU boost.
class PacingDisplay final : public FakeDisplay {
 public:
  float RefreshRate() override { return refresh; }
  bool IsMinimized() override { return minimized; }
  bool GpuBoostActive() override { return boost; }
  float refresh = 60.0f;
  bool minimized = false;
  bool boost = false;
};

// The game's own description: steps by the clock, no ramp, settle after 16 pictures.
inline HighFpsTrackConfig GameConfig() {
  HighFpsTrackConfig config;
  config.settlePictures = 16;
  config.adaptive = false;
  config.clockSteps = true;
  return config;
}

class HighFpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHighFpsForTests();
    EeBus::Instance();
    FakeSteadyNs() = 1000000 * kMs;
    SetHighFpsSteadyClock(&FakeSteadyClock);
    SetGuestClockVirtual(false);
    TheGuestClock().realTimeOffset.store(0);
    TheGuestClock().virtualTime.store(0);
    ResetWords();
    GetKernel().frameCounter.store(0);
    Settings::SetForRun("frame_rate", "60");
    Settings::SetForRun("vrr", "off");
    SetDisplayForTests(nullptr);
  }
  void TearDown() override {
    SetDisplayForTests(nullptr);
    SetHighFpsSteadyClock(nullptr);
    SetGuestClockVirtual(false);
    ResetHighFpsForTests();
    ResetWords();
  }
  static void ResetWords() {
    BlankMultiple.store(1);
    BlankPeriodOverride.store(0);
    PicturePaced.store(false);
    LatePresentCount.store(0);
  }

  // One picture as the game layer makes it: a report, then the picture.
  void Picture() {
    HighFpsLateReport(++counter_, 1);
    HighFpsPicture();
  }
  void Pictures(int n) {
    for (int i = 0; i < n; ++i) Picture();
  }
  void StartAt(const char* rate, const HighFpsTrackConfig& config = GameConfig()) {
    HighFpsTrack(config);
    Settings::SetForRun("frame_rate", rate);
    Picture();
  }
  static HighFpsState& State() { return TheHighFps(); }

  uint32_t counter_ = 0;
};

// Guest RAM as floats.
inline float* GuestFloats(uint32_t address) {
  return reinterpret_cast<float*>(EeBus::Instance().Ram() + address);
}
inline void PutFloats(uint32_t address, const std::vector<float>& values) {
  std::memcpy(EeBus::Instance().Ram() + address, values.data(), values.size() * 4);
}
inline std::vector<float> GetFloats(uint32_t address, size_t count) {
  std::vector<float> values(count);
  std::memcpy(values.data(), EeBus::Instance().Ram() + address, count * 4);
  return values;
}

inline std::string TempPath(const std::string& name) {
  std::string folder = "/tmp/";
  platform::GetEnvironment("TEST_TMPDIR", &folder);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "high_fps_" + std::to_string(platform::CurrentProcessId()) + "_" + name;
}

// Runs tests/fixtures/high_fps/high_fps_check.py; its first output line, or "" when it did not
// run. Debian's interpreter first: it has the numpy that scripts/install-deps installs.
inline std::string RunCheck(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {
      platform::FindProgram("/usr/bin/python3").empty() ? "python3" : "/usr/bin/python3",
      std::string(ks2test::SourceDir()) + "/tests/fixtures/high_fps/high_fps_check.py"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  std::string output;
  auto child = platform::SpawnProcess(argv, options, &output);
  if (!child) return "";
  child->ReadOutput(&output);
  int code = -1;
  child->Wait(-1, &code);
  return output.substr(0, output.find('\n'));
}

}  // namespace ps2host::testing
