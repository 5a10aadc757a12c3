// The sound state on IOP time: the native advance and its tick, the SPU2 mode's catch-up, and the
// delivery of transfer ends, block halves and interrupts to guest and host functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "guest/guest_clock.h"
#include "iop/iop_clock.h"
#include "iop/vm.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "sound/audio_output.h"
#include "sound/sound_state.h"
#include "tests/iop/iop_test_support.h"
#include "tests/platform/scoped_environment.h"
#include "tests/sound/sound_test_support.h"
#include "tests/support/test_bytes.h"

namespace ps2host::iop {
namespace {

using namespace testing::mips;

// A mixer that makes a sine and says what it was asked.
class SineMixer final : public NativeAudioMixer {
 public:
  explicit SineMixer(uint64_t startUs) : now_(startUs) {}
  void Advance(uint64_t untilUs) override {
    ++advances;
    if (stuck) return;
    if (untilUs <= now_) return;
    const uint64_t frames = (untilUs - now_) * 48000 / 1000000;
    if (frames == 0) return;
    std::vector<int16_t> block(2 * frames);
    for (uint64_t i = 0; i < frames; ++i) {
      const auto s = static_cast<int16_t>(
          std::lround(12000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(made + i) / 48000)));
      block[2 * i] = block[2 * i + 1] = s;
    }
    made += frames;
    now_ += frames * 1000000 / 48000;
    if (sink) sink(block.data(), static_cast<unsigned>(frames));
  }
  uint64_t Now() const override { return now_; }
  void SetSink(std::function<void(const short*, unsigned)> s) override {
    sink = std::move(s);
    ++sinkChanges;
  }
  void SetCoreVolume(unsigned, unsigned) override {}

  std::function<void(const short*, unsigned)> sink;
  int advances = 0;
  int sinkChanges = 0;
  bool stuck = false;
  uint64_t made = 0;

 private:
  uint64_t now_;
};

struct SoundStateTest : ::testing::Test {
  void SetUp() override {
    SetGuestClockVirtual(true);
    NowUs();  // IOP time counts from its first reading
    TheSoundState() = SoundState{};
    // Guest functions: each adds 1 to its counter word and keeps its arguments.
    PutCounter(kHandler, 0x100);
    PutCounter(kCallback, 0x110);
    PutCounter(kIrqHandler, 0x120);
    PutCounter(kIrqCallback, 0x130);
  }
  // A test's mixer lives on its stack and is gone by now: the state is dropped, not asked.
  void TearDown() override { TheSoundState() = SoundState{}; }
  void PutCounter(uint32_t at, uint32_t word) {
    t.PutCode(at, {Lw(8, 0, word), Addiu(8, 8, 1), Sw(8, 0, word), Sw(kA0, 0, word + 4),
                   Sw(kA1, 0, word + 8), JrRa(), kNop});
  }
  uint32_t Count(uint32_t word) { return t.Get(word); }
  void MoveBy(uint64_t us) { AdvanceVirtualClock(static_cast<int64_t>(us) * 1000); }

  static constexpr uint32_t kHandler = 0x4000;
  static constexpr uint32_t kCallback = 0x4100;
  static constexpr uint32_t kIrqHandler = 0x4200;
  static constexpr uint32_t kIrqCallback = 0x4300;
  testing::TestVm t;
  testing::ScopedFreshVm fresh;
};

TEST_F(SoundStateTest, TransferEndsPreferTheHostThenTheHandlerThenTheCallback) {
  SoundState& state = TheSoundState();
  const struct {
    bool host, handler, callback;
    bool guestCalled;
    uint32_t handlerCount, callbackCount;
  } cases[] = {
      {true, true, true, false, 0, 0},
      {false, true, true, true, 1, 0},
      {false, false, true, true, 0, 1},
      {false, false, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    t.Put(0x100, 0);
    t.Put(0x110, 0);
    int hostCalls = 0;
    SetTransferCallback(3, c.host ? std::function<void(unsigned)>(
                                        [&hostCalls](unsigned core) { hostCalls += core; })
                                  : nullptr);
    state.transferHandler[1] = {c.handler ? kHandler : 0, 0x55};
    state.transferCallback[1] = c.callback ? kCallback : 0;
    EXPECT_EQ(SignalTransferDone(t.vm, 1), c.guestCalled);
    EXPECT_EQ(hostCalls, c.host ? 1 : 0);
    EXPECT_EQ(Count(0x100), c.handlerCount);
    EXPECT_EQ(Count(0x110), c.callbackCount);
  }
  t.Put(0x100, 0);
  state.transferHandler[1] = {kHandler, 0x55};
  EXPECT_TRUE(SignalTransferDone(t.vm, 1));
  EXPECT_EQ(t.Get(0x104), 1u);  // (core, argument)
  EXPECT_EQ(t.Get(0x108), 0x55u);

  // Voice-transfer ends never go to the host callback.
  SetTransferCallback(1, [](unsigned) { FAIL() << "host callback for a voice transfer"; });
  state.pendingEnds = {1};
  DeliverSoundEvents(t.vm, 0);
  EXPECT_EQ(Count(0x100), 2u);
}

TEST_F(SoundStateTest, EndsQueuedDuringDeliveryWaitForTheNextCall) {
  SoundState& state = TheSoundState();
  state.transferHandler[0] = {kHandler, 7};
  // The block half's host callback queues a voice-transfer end while delivery runs.
  SetTransferCallback(1, [&state](unsigned) { state.pendingEnds.push_back(0); });
  state.block[1] = BlockTimer{true, 0x1000, 0x800, 0, 2000, 1000};
  DeliverSoundEvents(t.vm, 5000);
  EXPECT_EQ(Count(0x100), 0u);
  EXPECT_EQ(state.pendingEnds, std::vector<uint32_t>{0});
  // A late half does not make a burst: next due one period after now, not after 1000.
  EXPECT_EQ(state.block[1].nextDueUs, 7000u);
  EXPECT_EQ(state.block[1].half, 1u);
  DeliverSoundEvents(t.vm, 5001);
  EXPECT_EQ(Count(0x100), 1u);
  EXPECT_TRUE(state.pendingEnds.empty());
  // On time, the next half is one period after the last due time.
  DeliverSoundEvents(t.vm, 7100);
  EXPECT_EQ(state.block[1].nextDueUs, 9000u);
  EXPECT_EQ(state.block[1].half, 0u);
}

TEST_F(SoundStateTest, InterruptsGoToTheHandlerElseTheCallback) {
  SoundState& state = TheSoundState();
  state.irqCallback = kIrqCallback;
  RaiseSpu2Irq(t.vm, 1);
  EXPECT_EQ(Count(0x130), 1u);
  EXPECT_EQ(t.Get(0x134), 0u);
  state.spu2Handler = {kIrqHandler, 0x99};
  RaiseSpu2Irq(t.vm, 1);
  EXPECT_EQ(Count(0x120), 1u);
  EXPECT_EQ(t.Get(0x124), 2u);  // 1 << core
  EXPECT_EQ(t.Get(0x128), 0x99u);
  EXPECT_EQ(Count(0x130), 1u);
}

TEST_F(SoundStateTest, AFinishedHalfMakesTheNativeAdvanceYieldWhenTheGuestRan) {
  SoundState& state = TheSoundState();
  std::vector<uint8_t> buffer(0x800);
  state.spu2.cores[0].inputData = buffer.data();
  state.spu2.cores[0].inputSize = 0x800;
  state.spu2.cores[0].inputPos = 256;
  CompleteSoundDma(t.vm, 0);
  EXPECT_EQ(state.block[0].half, 1u);
  EXPECT_FALSE(state.yieldToIop);
  state.transferHandler[0] = {kHandler, 0};
  state.spu2.cores[0].inputPos = 0;
  CompleteSoundDma(t.vm, 0);
  EXPECT_EQ(state.block[0].half, 0u);
  EXPECT_TRUE(state.yieldToIop);
}

TEST_F(SoundStateTest, TheModelFollowsTheIopWhileAStreamPlays) {
  SoundState& state = TheSoundState();
  MoveBy(2000000);
  const uint64_t now = NowUs();
  std::vector<uint8_t> buffer(0x40000);
  for (const bool stream : {true, false}) {
    for (const bool catchUp : {false, true}) {
      state.spu2 = Spu2{};
      state.spu2.startUs = now - 60000;
      state.spu2.cores[1].inputData = stream ? buffer.data() : nullptr;
      state.spu2.cores[1].inputSize = stream ? 0x40000 : 0;
      state.lastIopCycles = t.vm.executedInstructions;  // nothing ran since
      const bool behind = SoundInterrupts(t.vm, catchUp);
      const uint64_t expected = stream && !catchUp ? now - 50000 : now;
      EXPECT_NEAR(static_cast<double>(state.spu2.TimeUs()), static_cast<double>(expected), 21)
          << stream << catchUp;
      EXPECT_EQ(behind, stream && !catchUp);
    }
  }
  // Instructions run move the stream's target on at 36.864 per us.
  state.spu2 = Spu2{};
  state.spu2.startUs = now - 60000;
  state.spu2.cores[1].inputData = buffer.data();
  state.spu2.cores[1].inputSize = 0x40000;
  state.lastIopCycles = 0;
  t.vm.executedInstructions = 36864 * 20;  // 20 ms
  SoundInterrupts(t.vm, false);
  EXPECT_NEAR(static_cast<double>(state.spu2.TimeUs()), static_cast<double>(now - 40000), 21);
}

TEST_F(SoundStateTest, TheNativeTickRunsOnItsPeriodAndDropsWhatFellFarBehind) {
  SoundState& state = TheSoundState();
  state.native = true;
  MoveBy(1000000);
  const uint64_t base = NowUs();
  std::vector<uint64_t> ticks;
  SetSoundTick(4194671, [&ticks](uint64_t due) { ticks.push_back(due); });
  EXPECT_EQ(state.nextTickNs, base * 1000 + 4194671);
  AdvanceNative(base + 4000);
  EXPECT_TRUE(ticks.empty());
  // A tick due exactly at the target runs once.
  state.nextTickNs = (base + 5000) * 1000;
  AdvanceNative(base + 5000);
  EXPECT_EQ(ticks, std::vector<uint64_t>{base + 5000});
  AdvanceNative(base + 5000);
  EXPECT_EQ(ticks.size(), 1u);
  // Three periods due: three ticks, at their own times.
  ticks.clear();
  AdvanceNative(base + 5000 + 3 * 4195);
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks[1], (((base + 5000) * 1000 + 2 * 4194671) / 1000));
  // More than 100 ms behind: one tick at the target, the rest dropped.
  ticks.clear();
  AdvanceNative(base + 500000);
  EXPECT_EQ(ticks, std::vector<uint64_t>{base + 500000});
  EXPECT_EQ(state.nextTickNs, (base + 500000) * 1000 + 4194671);
  // The model came along with the ticks.
  EXPECT_NEAR(static_cast<double>(state.spu2.TimeUs()), static_cast<double>(base + 500000), 21);
  SetSoundTick(0, nullptr);
  EXPECT_FALSE(state.tick);
}

TEST_F(SoundStateTest, ATickThatAdvancesAgainIsNotReentered) {
  SoundState& state = TheSoundState();
  state.native = true;
  int ticks = 0;
  SetSoundTick(1000000, [&ticks](uint64_t due) {
    ++ticks;
    AdvanceNative(due + 10000000);  // an RPC server inside the tick: returns at once
  });
  AdvanceNative(NowUs() + 3500);
  EXPECT_EQ(ticks, 3);
  // A tick that replaces itself is called safely.
  SetSoundTick(1000000, [&ticks](uint64_t) {
    ++ticks;
    SetSoundTick(1000000, [&ticks](uint64_t) { ticks += 100; });
  });
  ticks = 0;
  AdvanceNative(NowUs() + 1500);
  EXPECT_EQ(ticks, 101);  // the old tick once, then its successor, due 1 ms after it was set
}

TEST_F(SoundStateTest, AMixerThatStandsStillIsAskedOnce) {
  SoundState& state = TheSoundState();
  state.native = true;
  SineMixer mixer(NowUs());
  mixer.stuck = true;
  SetNativeAudioMixer(&mixer);
  AdvanceNative(NowUs() + 50000);
  EXPECT_EQ(mixer.advances, 1);
  mixer.stuck = false;
  AdvanceNative(NowUs() + 50000);
  EXPECT_EQ(mixer.advances, 2);
  EXPECT_NEAR(static_cast<double>(mixer.Now()), static_cast<double>(NowUs() + 50000), 21);
  // In native mode the answer is the mixer's clock.
  MoveBy(80000);
  EXPECT_FALSE(SoundInterrupts(t.vm, false));
}

TEST_F(SoundStateTest, TheSinkGoesToTheMixerOrTheModel) {
  SoundState& state = TheSoundState();
  SineMixer first(0);
  SineMixer second(0);
  SetNativeAudioMixer(&first);
  EXPECT_EQ(first.sinkChanges, 0);  // no sink wanted yet
  EnableAudioSink();
  EXPECT_TRUE(first.sink);
  EXPECT_FALSE(state.spu2.output);
  SetNativeAudioMixer(&second);
  EXPECT_FALSE(first.sink);
  EXPECT_TRUE(second.sink);
  SetNativeAudioMixer(nullptr);
  EXPECT_FALSE(second.sink);
  EXPECT_TRUE(state.spu2.output);
}

TEST_F(SoundStateTest, AMixersSineReachesTheDiskDevice) {
  namespace pt = ps2host::testing;
  const std::string raw = ::testing::TempDir() + "mixer_disk.raw";
  ScopedEnvironment driver("SDL_AUDIODRIVER", "disk");
  ScopedEnvironment file("SDL_DISKAUDIOFILE", raw.c_str());
  ScopedEnvironment format("PS2HOST_AUDIO_WAVEOUT", "1");
  ScopedEnvironment latency("PS2HOST_AUDIO_LATENCY_MS", "100");
  const std::string settings = ::testing::TempDir() + "mixer_settings.ini";
  std::remove(settings.c_str());
  Settings::Load(settings);
  Settings::Set("master_volume", "100");
  ASSERT_TRUE(StartAudio());
  TheSoundState().native = true;
  SineMixer mixer(NowUs());
  SetNativeAudioMixer(&mixer);
  EnableAudioSink();
  // IOP time moves 10 ms whenever the output's ring is below its target fill.
  AudioOutput& output = AudioOutput::Instance();
  while (mixer.made < 72000) {
    if (output.written.load() - output.readPos.load() < output.target.load()) {
      MoveBy(10000);
      AdvanceNative(NowUs());
    } else {
      platform::SleepForNs(1000000);
    }
  }
  const uint64_t deadline = platform::MonotonicNs() + 5'000'000'000;
  while (output.written.load() - output.readPos.load() > 2 && platform::MonotonicNs() < deadline) {
    platform::SleepForNs(5000000);
  }
  StopAudio();
  const pt::ToolRun report =
      pt::RunTool({"sox", "-t", "raw", "-e", "signed-integer", "-b", "16", "-r", "48000", "-c", "2",
                   raw, "-n", "remix", "1", "trim", "0.5", "0.8", "stat"});
  ASSERT_EQ(report.exitCode, 0) << report.output;
  EXPECT_NEAR(pt::NumberAfter(report.output, "Rough   frequency:"), 1000, 5) << report.output;
  EXPECT_NEAR(pt::NumberAfter(report.output, "RMS     amplitude:"), 12000 / 32768.0 / M_SQRT2, 0.02)
      << report.output;
}

}  // namespace
}  // namespace ps2host::iop
