/*
 * Checks how a lost renderer is replaced: the retries and their waits, the limit on losses within
 * a minute, and what is carried over to the new renderer. Recover works on a RecoveryTarget that
 * points at the fixture's own members, so the tests read the outcome from those members
 * afterwards. Makers that fail on request stand in for device and renderer creation, and a clock
 * moved by hand makes every duration exact. The last test covers the scale worked out from the
 * resolution setting and the window height.
 */
#include "gpu_bridge/gpu_recovery.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu/gpu_status.h"
#include "gpu_bridge/native_mesh_eval.h"
#include "platform/process.h"
#include "tests/gpu_bridge/fake_renderer.h"
#include "tests/support/fake_display.h"

namespace ps2host {
namespace {

using testing::FakeRenderer;

// Sleeping moves the time forward, so waits between attempts show up in the reported duration
// without the test really waiting.
class ManualClock final : public SteadyClock {
 public:
  int64_t now = 1'000'000'000'000;
  std::vector<uint32_t> sleeps;
  int64_t NowNanoseconds() override { return now; }
  void SleepMilliseconds(uint32_t milliseconds) override {
    sleeps.push_back(milliseconds);
    now += int64_t{milliseconds} * 1'000'000;
  }
};

class FakeGpu final : public ps2gpu::Gpu {
 public:
  std::string Describe() const override { return "fake"; }
  int Backend() const override { return 0; }
};

// Counts the attempts and offers a device only once recovers is set, so a failed recovery leaves
// no device to build a renderer on.
class RecoveringDisplay final : public testing::FakeDisplay {
 public:
  bool recovers = false;
  int recoveries = 0;
  FakeGpu gpu;
  bool RecoverDevice() override {
    ++recoveries;
    return recovers;
  }
  ps2gpu::Gpu* Gpu() override { return recovers ? &gpu : nullptr; }
};

// Makers that fail as often as told and note what they made.
struct Factory {
  // Each failure is used up by one call, so a value of 1 makes the first call fail and the second
  // succeed.
  int gpuFailures = 0;
  int rendererFailures = 0;
  int gpusMade = 0;
  int wrapped = 0;
  // Not owned: the returned pointer owns the renderer, so this is valid only while that renderer
  // is still held.
  FakeRenderer* last = nullptr;

  RendererMakers Makers() {
    RendererMakers makers;
    makers.createGpu = [this](std::string* error) -> std::unique_ptr<ps2gpu::Gpu> {
      if (gpuFailures > 0) {
        --gpuFailures;
        *error = "no device";
        return nullptr;
      }
      ++gpusMade;
      return std::make_unique<FakeGpu>();
    };
    makers.createRenderer = [this](ps2gpu::Gpu*, std::string* error) {
      if (rendererFailures > 0) {
        --rendererFailures;
        *error = "no renderer";
        return ps2gpu::GsRendererPointer();
      }
      last = new FakeRenderer;
      return ps2gpu::GsRendererPointer(last);
    };
    // Hands the renderer back unchanged, so a test can count the wrapping and still compare the
    // installed pointer with last.
    makers.makeThreaded = [this](ps2gpu::GsRendererPointer inner) {
      ++wrapped;
      return inner;
    };
    return makers;
  }
};

class GpuRecoveryTest : public ::testing::Test {
 protected:
  // Both variables are cleared first, since a value inherited from the shell would change wrapping
  // or force a loss.
  void SetUp() override {
    platform::SetEnvironment("PS2HOST_GPU_THREAD", nullptr);
    platform::SetEnvironment("PS2HOST_GPU_LOSE_AT_FRAME", nullptr);
    auto* first = new FakeRenderer;
    // A scale other than the usual 1, so that carrying it over to the new renderer can be seen.
    first->scale = 3;
    renderer.reset(first);
    gpu = std::make_unique<FakeGpu>();
    // The target holds addresses, not copies: recovery replaces the device and renderer in place,
    // and the fixture must outlive every Recover call.
    target.gpu = &gpu;
    target.renderer = &renderer;
    target.meshes = &meshes;
    target.heldKeys = &heldKeys;
    target.forgetRendererState = [this] { ++forgotten; };
    target.targetResetGeneration = &targetReset;
    target.syncGeneration = &sync;
  }
  void TearDown() override {
    ps2gpu::ClearDeviceLost();
    platform::SetEnvironment("PS2HOST_GPU_THREAD", nullptr);
    platform::SetEnvironment("PS2HOST_GPU_LOSE_AT_FRAME", nullptr);
  }

  // Recovers and gives the lines it printed; *threw when it gave up.
  std::string RecoverCapturing(GpuRecovery& recovery, bool* threw, size_t* sent = nullptr) {
    ::testing::internal::CaptureStderr();
    *threw = false;
    try {
      const size_t count = recovery.Recover(42, target);
      // Left untouched when Recover throws, so the caller's starting value remains.
      if (sent != nullptr) *sent = count;
    } catch (const std::runtime_error& error) {
      *threw = true;
      EXPECT_STREQ(error.what(), "the GPU's device was lost and could not be made again");
    }
    return ::testing::internal::GetCapturedStderr();
  }

  ManualClock clock;
  Factory factory;
  std::unique_ptr<ps2gpu::Gpu> gpu;
  ps2gpu::GsRendererPointer renderer;
  NativeMeshState meshes;
  std::unordered_set<uint64_t> heldKeys;
  RecoveryTarget target;
  int forgotten = 0;
  uint64_t targetReset = 0;
  uint64_t sync = 0;
};

TEST_F(GpuRecoveryTest, NewRendererGetsTheScaleAndEveryWholeHeldMesh) {
  // The layout is vertex count, index count, four words a vertex, then the indices: 2 + 2 * 4 + 3
  // = 13 words, so this mesh is whole.
  meshes.held[1] = {2, 3, 10, 11, 12, 13, 14, 15, 16, 17, 0, 1, 1};
  meshes.held[2] = {5, 0, 1, 2, 3, 4};      // five vertices named, one there
  meshes.held[3] = {0x40000000u, 0, 1, 2};  // 2 + 4n wraps to 2 in 32 bits
  // Too short even for the two counts, so it must be skipped before the second one is read.
  meshes.held[4] = {0xFFFFFFFFu};
  // With the top bit set in the key there are no counts in front: all eight words are vertex data,
  // and the mesh is sent without indices.
  meshes.held[(uint64_t{1} << 63) | 5] = {1, 2, 3, 4, 5, 6, 7, 8};  // vertices only
  // A key with no held mesh behind it. It must be gone afterwards, since the set has to name just
  // what the new renderer was given.
  heldKeys = {99};
  GpuRecovery recovery(clock, factory.Makers());
  bool threw = false;
  size_t sent = 0;
  const std::string lines = RecoverCapturing(recovery, &threw, &sent);
  ASSERT_FALSE(threw) << lines;
  EXPECT_NE(lines.find("[gpu] frame 42: the GPU's device lost - the renderer made again\n"),
            std::string::npos);
  EXPECT_NE(lines.find("[gpu] the renderer made again in 0 ms (2 meshes sent again)\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(sent, 2u);
  ASSERT_NE(factory.last, nullptr);
  EXPECT_EQ(renderer.get(), factory.last);
  EXPECT_EQ(factory.gpusMade, 1);
  EXPECT_EQ(factory.wrapped, 1);
  // The 3 comes from the old renderer, so it has to be read before that one is let go.
  EXPECT_EQ(factory.last->calls, (std::vector<std::string>{"SetScaleRange 0 0 0", "SetScale 3"}));
  ASSERT_EQ(factory.last->meshes.size(), 2u);
  // Matched by key, so the order in which the meshes are sent does not matter.
  for (const FakeRenderer::Mesh& mesh : factory.last->meshes) {
    if (mesh.key == 1) {
      EXPECT_EQ(mesh.vertexWords, (std::vector<uint32_t>{10, 11, 12, 13, 14, 15, 16, 17}));
      EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 1}));
    } else {
      EXPECT_EQ(mesh.key, (uint64_t{1} << 63) | 5);
      EXPECT_EQ(mesh.vertexWords.size(), 8u);
      EXPECT_FALSE(mesh.hasIndices);
    }
  }
  EXPECT_EQ(heldKeys, (std::unordered_set<uint64_t>{1, (uint64_t{1} << 63) | 5}));
  EXPECT_EQ(forgotten, 1);
  // Both generations move on by one, which lets holders of an older number notice the change.
  EXPECT_EQ(targetReset, 1u);
  EXPECT_EQ(sync, 1u);
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(GpuRecoveryTest, FiveLossesWithinAMinuteGiveUpAndAfterItRecover) {
  struct Case {
    int64_t fifthAfterFirstNs;
    bool givesUp;
  };
  for (const Case c : {Case{59'000'000'000, true}, Case{61'000'000'000, false}}) {
    SCOPED_TRACE(c.fifthAfterFirstNs);
    // A new object starts with no losses remembered. The renderer is not reset, though: the second
    // case begins with the null one left by the first giving up, so Recover must cope with that.
    GpuRecovery recovery(clock, factory.Makers());
    const int64_t first = clock.now;
    bool threw = false;
    for (int loss = 0; loss < 4; ++loss) {
      // The first four losses come at 0, 1, 2 and 3 seconds. A fifth at 59 seconds makes five
      // within the minute; at 61 seconds the first is too old to count.
      clock.now = first + int64_t{loss} * 1'000'000'000;
      const std::string earlier = RecoverCapturing(recovery, &threw);
      ASSERT_FALSE(threw) << loss << "\n" << earlier;
    }
    clock.now = first + c.fifthAfterFirstNs;
    const std::string lines = RecoverCapturing(recovery, &threw);
    EXPECT_EQ(threw, c.givesUp) << lines;
    // Reaching the limit gives up at once, with no retry or wait.
    EXPECT_EQ(lines.find("tried again") == std::string::npos, true);
    EXPECT_EQ(lines.find("[gpu] the renderer could not be made again (lost five times within a "
                         "minute): the game cannot draw\n") != std::string::npos,
              c.givesUp)
        << lines;
    EXPECT_EQ(renderer == nullptr, c.givesUp);
    clock.now += 3'600'000'000'000;
  }
}

TEST_F(GpuRecoveryTest, DisplayThatCannotRecoverIsTriedThreeTimes) {
  RecoveringDisplay display;
  target.display = &display;
  GpuRecovery recovery(clock, factory.Makers());
  bool threw = false;
  const std::string lines = RecoverCapturing(recovery, &threw);
  EXPECT_TRUE(threw);
  EXPECT_EQ(display.recoveries, 3);
  // Waits come only between attempts: one second after the first, two after the second, none after
  // the third, which gives up.
  EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{1000, 2000}));
  const std::string again = "[gpu] the device not made again (the window's device): tried again\n";
  const size_t firstAgain = lines.find(again);
  ASSERT_NE(firstAgain, std::string::npos) << lines;
  const size_t secondAgain = lines.find(again, firstAgain + 1);
  ASSERT_NE(secondAgain, std::string::npos);
  EXPECT_EQ(lines.find(again, secondAgain + 1), std::string::npos);
  EXPECT_NE(lines.find("[gpu] the renderer could not be made again (the window's device): the "
                       "game cannot draw\n",
                       secondAgain),
            std::string::npos);
  EXPECT_EQ(factory.gpusMade, 0);  // the window's device is the one in use

  // The same recovery object works again after giving up, here at the first attempt and so without
  // a wait.
  display.recovers = true;
  display.recoveries = 0;
  clock.sleeps.clear();
  RecoverCapturing(recovery, &threw);
  EXPECT_FALSE(threw);
  EXPECT_EQ(display.recoveries, 1);
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(GpuRecoveryTest, OwnDeviceFailuresAreTriedAgainAfterOneAndTwoSeconds) {
  // Attempt one fails on the device and waits 1000 ms, attempt two makes a device but no renderer
  // and waits 2000 ms, and attempt three succeeds, giving the 3000 ms reported.
  factory.gpuFailures = 1;
  factory.rendererFailures = 1;
  GpuRecovery recovery(clock, factory.Makers());
  bool threw = false;
  const std::string lines = RecoverCapturing(recovery, &threw);
  ASSERT_FALSE(threw) << lines;
  EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{1000, 2000}));
  EXPECT_NE(lines.find("(no device): tried again"), std::string::npos) << lines;
  EXPECT_NE(lines.find("(no renderer): tried again"), std::string::npos) << lines;
  EXPECT_NE(lines.find("made again in 3000 ms"), std::string::npos) << lines;
  // The attempt that made the renderer began with the loss cleared.
  EXPECT_FALSE(ps2gpu::DeviceLost());
  EXPECT_NE(gpu, nullptr);
}

TEST_F(GpuRecoveryTest, OnlyThreadZeroLeavesTheRendererUnwrapped) {
  struct Case {
    const char* value;
    int wrapped;
  };
  // The value is compared as exact text: "00" and "off" still leave the renderer wrapped.
  for (const Case c : {Case{"0", 0}, Case{"00", 1}, Case{"off", 1}, Case{nullptr, 1}}) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    platform::SetEnvironment("PS2HOST_GPU_THREAD", c.value);
    factory.wrapped = 0;
    GpuRecovery recovery(clock, factory.Makers());
    bool threw = false;
    RecoverCapturing(recovery, &threw);
    ASSERT_FALSE(threw);
    EXPECT_EQ(factory.wrapped, c.wrapped);
  }
}

TEST_F(GpuRecoveryTest, ForcedLossWaitsForTwoHundredMeshesAndHappensOnce) {
  platform::SetEnvironment("PS2HOST_GPU_LOSE_AT_FRAME", "300");
  GpuRecovery recovery(clock, factory.Makers());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(recovery.ForceLoss(299, 500));
  EXPECT_FALSE(recovery.ForceLoss(300, 199));
  EXPECT_FALSE(ps2gpu::DeviceLost());
  // The frame number is a lower bound, not an exact match: frame 300 had one mesh too few, so the
  // loss comes at 301.
  EXPECT_TRUE(recovery.ForceLoss(301, 200));
  EXPECT_TRUE(ps2gpu::DeviceLost());
  ps2gpu::ClearDeviceLost();
  // The loss is spent after one use, even though frame and mesh count would still allow it.
  EXPECT_FALSE(recovery.ForceLoss(302, 500));
  ::testing::internal::GetCapturedStderr();

  platform::SetEnvironment("PS2HOST_GPU_LOSE_AT_FRAME", nullptr);
  GpuRecovery never(clock, factory.Makers());
  EXPECT_FALSE(never.ForceLoss(100000, 100000));
}

TEST(InternalResolution, SettingAndWindowGiveTheScale) {
  struct Case {
    const char* setting;
    int height;
    int supersampling;
    uint32_t scale;
  };
  // The display factor is the height over 448, rounded: 672 / 448 = 1.5 gives 2, while 671 gives
  // 1. It stops at 6, as 9000 shows, and the product with supersampling stops at 8: 2160 gives 5,
  // times 2 is 10, cut to 8. A height of 0 and names it does not know, such as "7x" or "2X", count
  // as factor 1.
  const Case cases[] = {
      {"display", 1080, 4, 8}, {"display", 2160, 2, 8}, {"display", 671, 1, 1},
      {"display", 672, 1, 2},  {"display", 1119, 1, 2}, {"display", 1120, 1, 3},
      {"display", 0, 2, 2},    {"display", 9000, 1, 6}, {"3x", 0, 1, 3},
      {"6x", 0, 1, 6},         {"7x", 0, 1, 1},         {"1x", 0, 2, 2},
      {"2X", 0, 1, 1},         {"original", 0, 4, 4},   {"", 0, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InternalScale(ResolutionFactor(c.setting, c.height), c.supersampling), c.scale)
        << c.setting << " " << c.height << " x" << c.supersampling;
  }
}

}  // namespace
}  // namespace ps2host
