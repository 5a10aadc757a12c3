/*
 * Runs the per-frame step against recorded stages instead of a renderer, then checks the frame
 * buffer choice and timing of the in-between picture. Each stage lambda reads or writes one
 * StepLog, so the order of its calls list is the order in which the step ran them. The device-lost
 * flag, the environment and the settings are shared by the whole process, so the tests put back
 * what they change.
 */
#include "gpu_bridge/gpu_frame_step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu_status.h"
#include "gpu_bridge/gpu_recovery.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace ps2host {
namespace {

class StillClock final : public SteadyClock {
 public:
  int64_t NowNanoseconds() override { return 0; }
  void SleepMilliseconds(uint32_t) override {}
};

// The lambdas capture this, so the log must outlive the stages made from it. They read the fields
// when called, not when made.
struct StepLog {
  std::vector<std::string> calls;
  uint32_t scale = 1;
  size_t held = 0;
  int height = 0;
  int supersampling = 1;

  GpuFrameStages Stages() {
    GpuFrameStages stages;
    stages.heldMeshCount = [this] { return held; };
    stages.recover = [this](uint64_t frame) {
      // The step's own recovery is replaced here, so the stage has to clear the lost flag itself.
      ps2gpu::ClearDeviceLost();
      calls.push_back("recover " + std::to_string(frame));
    };
    stages.inBetween = [this](uint64_t) { calls.push_back("in-between"); };
    stages.frameReport = [this](uint64_t frame) {
      calls.push_back("report " + std::to_string(frame));
    };
    stages.clearEffectFlag = [this] { calls.push_back("effects"); };
    stages.rendererScale = [this] { return scale; };
    stages.setInternalResolution = [this](uint32_t s) {
      scale = s;
      calls.push_back("resolution " + std::to_string(s));
    };
    stages.displayPixelHeight = [this] { return height; };
    stages.supersampling = [this] { return supersampling; };
    stages.pace = [this](uint64_t frame) { calls.push_back("pace " + std::to_string(frame)); };
    return stages;
  }
};

RendererMakers NoMakers() { return {}; }

TEST(GpuFrameStep, StagesRunInOrderAndTheForcedLossLeadsToRecovery) {
  // The variable is unset again before any step runs, so the loss at frame 3 shows that the
  // constructor reads it.
  platform::SetEnvironment("PS2HOST_GPU_LOSE_AT_FRAME", "3");
  StillClock clock;
  GpuRecovery recovery(clock, NoMakers());
  platform::SetEnvironment("PS2HOST_GPU_LOSE_AT_FRAME", nullptr);
  Settings::SetForRun("resolution", "original");
  StepLog log;
  // Enough meshes for the forced loss, which is refused below 200.
  log.held = 250;
  RunGpuFrameStep(2, recovery, log.Stages());
  EXPECT_EQ(log.calls, (std::vector<std::string>{"in-between", "report 2", "effects", "pace 2"}));
  log.calls.clear();
  ::testing::internal::CaptureStderr();
  RunGpuFrameStep(3, recovery, log.Stages());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{"recover 3", "in-between", "report 3", "effects", "pace 3"}));
  ps2gpu::ClearDeviceLost();
}

TEST(GpuFrameStep, InternalResolutionChangesOnlyWhenTheScaleDiffers) {
  StillClock clock;
  GpuRecovery recovery(clock, NoMakers());
  StepLog log;
  log.height = 1080;
  log.supersampling = 2;
  Settings::SetForRun("resolution", "display");
  RunGpuFrameStep(1, recovery, log.Stages());
  // A height of 1080 gives factor 2, and supersampling 2 doubles it to 4.
  EXPECT_EQ(log.scale, 4u);
  const size_t calls = log.calls.size();
  RunGpuFrameStep(2, recovery, log.Stages());
  EXPECT_EQ(log.calls.size(), calls + 4);  // no second resolution change
  Settings::SetForRun("resolution", "3x");
  RunGpuFrameStep(3, recovery, log.Stages());
  EXPECT_EQ(log.scale, 6u);
  Settings::SetForRun("resolution", "original");
}

TEST(InBetweenPicture, FrameBufferOfTheShownCircuit) {
  struct Case {
    uint64_t pmode, dispfb1, dispfb2;
    bool shown;
    uint32_t fbp;
  };
  const uint64_t one = 0x20 | (10 << 9);  // FBP 0x20, FBW 10
  const uint64_t two = 0x1A0 | (10 << 9);
  // With both circuits on, or neither, the second is preferred; pmode 0 falls back to the first
  // when dispfb2 is 0. A chosen circuit with zero width shows nothing, even if the other is
  // usable.
  const Case cases[] = {
      {3, one, two, true, 0x1A0}, {1, one, two, true, 0x20}, {0, one, two, true, 0x1A0},
      {0, one, 0, true, 0x20},    {0, 0, 0, false, 0},       {2, one, 0x1A0, false, 0},
      {1, 0x20, two, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t fbp = 0;
    EXPECT_EQ(InBetweenFrameBuffer(c.pmode, c.dispfb1, c.dispfb2, &fbp), c.shown) << c.pmode;
    if (c.shown) {
      EXPECT_EQ(fbp, c.fbp);
    }
  }
}

TEST(InBetweenPicture, DueHalfAFrameAfterTheLastOrAtOnce) {
  EXPECT_EQ(FramePeriodNs(2, 0), 8341500u);
  EXPECT_EQ(FramePeriodNs(1, 6944444), 6944444u);
  EXPECT_EQ(FramePeriodNs(0, 0), 16683000u);
  // Half of 16683000 is 8341500, added to the last time; a last time of 0 means due at once.
  EXPECT_EQ(InBetweenDueNs(1000000000, 16683000), 1008341500u);
  EXPECT_EQ(InBetweenDueNs(0, 16683000), 0u);
}

}  // namespace
}  // namespace ps2host
