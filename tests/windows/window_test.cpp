#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/vblank_wait.h"

namespace {

// A blank wait that fails (wine's DXGI outputs have no blanks) holds the caller for the time-out
// instead of answering at once, so that a watch thread that retries never spins.
TEST(WindowsDisplayTest, AFailedBlankWaitPausesForTheTimeOut) {
  std::string error;
  std::unique_ptr<ps2host::platform::VblankWaiter> waiter =
      ps2host::platform::VblankWaiter::Open(0, "", &error);
  if (!waiter) {
    EXPECT_FALSE(error.empty());
    GTEST_SKIP() << "no DXGI output: " << error;
  }
  for (int i = 0; i < 3; ++i) {
    const uint64_t start = ps2host::platform::MonotonicNs();
    const bool blank = waiter->WaitForNextBlank(250'000'000);
    const uint64_t waited = ps2host::platform::MonotonicNs() - start;
    if (blank) {
      EXPECT_LT(waited, 250'000'000u);
    } else {
      EXPECT_GE(waited, 240'000'000u);
    }
  }
}

void Silence(void*, void* frames, uint32_t count) {
  std::fill_n(static_cast<float*>(frames), count * 2, 0.0f);
}

// Without a sound device the opener answers null with a reason, which the sound layer's
// fall-back takes; with one it plays and names its driver.
TEST(WindowsDisplayTest, TheAudioDeviceOpensOrSaysWhy) {
  std::string error;
  auto device = ps2host::platform::OpenAudioDevice(ps2host::platform::AudioSampleFormat::kFloat32,
                                                   1024, &Silence, nullptr, &error);
  if (!device) {
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_FALSE(device->DriverName().empty());
  EXPECT_GT(device->BufferFrames(), 0u);
}

}  // namespace
