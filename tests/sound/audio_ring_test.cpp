// The output ring as pure code: a producer and a consumer on one thread, with a fake clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.h"
#include "sound/audio_output.h"

namespace ps2host {
namespace {

using ::testing::HasSubstr;

int CountOf(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The source signal: a sample for each absolute frame number and channel.
using Signal = int16_t (*)(uint64_t frame, int channel);

class AudioRingTest : public ::testing::Test {
 protected:
  static int16_t Constant(uint64_t, int) { return 16384; }
  static int16_t SlowSine(uint64_t frame, int channel) {
    const double t = static_cast<double>(frame) / 48000.0;
    return static_cast<int16_t>(
        std::lround(16000 * std::sin(2 * std::numbers::pi * (channel ? 150 : 100) * t)));
  }
  static int16_t Tone997(uint64_t frame, int channel) {
    const double t = static_cast<double>(frame) / 48000.0;
    return static_cast<int16_t>(
        std::lround((channel ? 12000 : 20000) * std::sin(2 * std::numbers::pi * 997 * t)));
  }

  void Submit(uint64_t count) {
    std::vector<int16_t> block(2 * count);
    for (uint64_t i = 0; i < count; ++i) {
      block[2 * i] = signal_(produced_ + i, 0);
      block[2 * i + 1] = signal_(produced_ + i, 1);
    }
    const uint64_t before = out_->written.load();
    out_->Produce(block.data(), static_cast<unsigned>(count), NextTime(), 7);
    produced_ += out_->written.load() - before;
  }

  std::vector<float> Pull(unsigned count) {
    std::vector<float> frames(2 * count, -9.0f);
    out_->Pull(frames.data(), count);
    return frames;
  }

  uint64_t Fill() const { return out_->written.load() - out_->readPos.load(); }

  // Tops the ring up to `level` frames, then pulls a device buffer.
  std::vector<float> KeepFill(uint64_t level, unsigned count = 480) {
    if (Fill() < level) Submit(level - Fill());
    return Pull(count);
  }

  // Runs the consumer dry: no more frames until it has faded out.
  void Starve() {
    while (!out_->dry) Pull(480);
  }

  uint64_t NextTime() { return clockNs_ += 10000000; }  // a submit every 10 ms

  std::unique_ptr<AudioOutput> out_ = std::make_unique<AudioOutput>();
  Signal signal_ = Constant;
  uint64_t produced_ = 0;
  uint64_t clockNs_ = 1000000000;
};

TEST_F(AudioRingTest, SilentUntilTheTargetFillThenFadesIn) {
  Submit(kAudioDefaultTarget - 1);
  for (const float sample : Pull(480)) ASSERT_EQ(sample, 0.0f);
  Submit(1);
  const std::vector<float> frames = Pull(200);
  for (unsigned k = 0; k < 200; ++k) {
    const float expected = k < 96 ? 0.5f * (static_cast<float>(k) / 96) : 0.5f;
    ASSERT_FLOAT_EQ(frames[2 * k], expected) << "frame " << k;
    ASSERT_FLOAT_EQ(frames[2 * k + 1], expected) << "frame " << k;
  }
  EXPECT_FALSE(out_->dry);
}

TEST(AudioKnobTest, LatencyTargetsAndDeviceSamples) {
  const struct {
    const char* text;
    uint32_t frames;
  } latencies[] = {{"5", 960},       {"1000", 12000}, {"x", 960},    {"", 960},
                   {"  +100", 4800}, {"-30", 960},    {"37ms", 1776}};
  for (const auto& c : latencies) EXPECT_EQ(LatencyTargetFrames(c.text), c.frames) << c.text;

  const struct {
    float sample;
    int16_t device;
  } samples[] = {{1.5f, 32767}, {-1.5f, -32767}, {1.0f, 32767}, {-1.0f, -32767},
                 {0.5f, 16384}, {-0.5f, -16384}, {0.0f, 0},     {0.25f, 8192}};
  for (const auto& c : samples) EXPECT_EQ(DeviceSample16(c.sample), c.device) << c.sample;
}

TEST_F(AudioRingTest, AFullRingKeepsWhatFitsAndCountsTheRest) {
  out_->log = true;
  Submit(30000);
  Submit(4000);
  EXPECT_EQ(out_->written.load(), 32764u);
  EXPECT_EQ(out_->droppedFrames.load(), 1236u);
  Submit(1);  // no room at all
  EXPECT_EQ(out_->written.load(), 32764u);
  EXPECT_EQ(out_->droppedFrames.load(), 1237u);
}

TEST_F(AudioRingTest, AStallFadesOutAndARefillRaisesTheTarget) {
  out_->log = true;
  Submit(3000);
  Pull(480);  // refill and fade-in
  // Pull until the ring runs out inside a buffer: the last frame fades over 96 frames.
  std::vector<float> frames;
  do {
    frames = Pull(480);
  } while (!out_->dry);
  // The fade's first frame is the last frame itself.
  unsigned first = 0;
  while (first < 480 && frames[2 * first] == 0.5f) ++first;
  ASSERT_GT(first, 0u);
  for (unsigned k = 0; first - 1 + k < 480; ++k) {
    const float expected = k < 96 ? 0.5f * static_cast<float>(96 - k) / 96 : 0.0f;
    ASSERT_FLOAT_EQ(frames[2 * (first - 1 + k)], expected) << "frame " << k << " of the fade";
  }
  EXPECT_EQ(out_->dryCount.load(), 1u);

  // A refill soon after running dry raises the target by 480, up to the start + 2880.
  const uint32_t start = kAudioDefaultTarget;
  for (uint32_t round = 1; round <= 8; ++round) {
    Pull(480);  // a little silence
    Submit(out_->target.load() + 480);
    Pull(480);
    EXPECT_EQ(out_->target.load(), std::min(start + 480 * round, start + 2880)) << round;
    Starve();
  }
  // A refill long after running dry (more than 12000 silent frames) keeps the target.
  const uint32_t before = out_->target.load();
  for (int i = 0; i < 26; ++i) Pull(480);
  Submit(before + 480);
  Pull(480);
  EXPECT_EQ(out_->target.load(), before);
}

TEST_F(AudioRingTest, ARingTooFullForAWindowSkipsAheadWithACrossFade) {
  signal_ = SlowSine;
  Submit(6000);
  Pull(480);  // the refill; windows start with the next buffer
  ::testing::internal::CaptureStderr();
  float previous = 0;
  float largestStep = 0;
  bool checkedFirst = false;
  for (int window = 0; window < 22; ++window) {
    if (Fill() < 6000) Submit(6000 - Fill());
    for (int buffer = 0; buffer < 30; ++buffer) {
      const uint32_t skipsBefore = out_->skipCount.load();
      const std::vector<float> frames = Pull(480);
      if (out_->skipCount.load() != skipsBefore) {
        // The skip happened at the start of this buffer: its first frame is the old one.
        EXPECT_LE(Fill(), out_->target.load() + 480u);
        if (!checkedFirst) {
          checkedFirst = true;
          EXPECT_FLOAT_EQ(frames[0], out_->ring[2 * (out_->skipFrom % kAudioRingFrames)]);
        }
      }
      for (unsigned k = 0; k < 480; ++k) {
        largestStep = std::max(largestStep, std::fabs(frames[2 * k] - previous));
        previous = frames[2 * k];
      }
      Submit(480);
    }
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out_->skipCount.load(), 22u);
  EXPECT_EQ(CountOf(log, " ms behind: skipped to 45 ms\n"), 20) << log;
  EXPECT_EQ(out_->skipHold.load(), ~uint64_t{0});
  // The sine moves at most 0.007 per frame; a jump without the cross-fade would be far larger.
  EXPECT_LT(largestStep, 0.02f);
}

TEST_F(AudioRingTest, ACrossFadeKeepsTheProducerOffTheOldFrames) {
  Submit(6000);
  Pull(480);
  while (out_->skipCount.load() == 0) KeepFill(6000, 100);
  // The cross-fade still reads frames from the skip point: the producer's room counts from there.
  ASSERT_GT(out_->crossFade, 0u);
  ASSERT_EQ(out_->skipHold.load(), out_->skipFrom);
  Submit(40000);
  EXPECT_EQ(out_->written.load() - out_->skipFrom, kAudioRingFrames - 4);
  Pull(300);  // the cross-fade ends and lets go of the old frames
  EXPECT_EQ(out_->skipHold.load(), ~uint64_t{0});
  Submit(40000);
  EXPECT_EQ(out_->written.load() - out_->readPos.load(), kAudioRingFrames - 4);
}

TEST_F(AudioRingTest, TwoSecondsWithoutRunningDryLowerTheTarget) {
  Submit(3000);
  Pull(480);
  Starve();
  Submit(3000);
  Pull(480);  // refill: the target rises to 2640
  ASSERT_EQ(out_->target.load(), kAudioDefaultTarget + 480);
  for (int buffer = 1; buffer < 200; ++buffer) KeepFill(out_->target.load());
  EXPECT_EQ(out_->target.load(), kAudioDefaultTarget + 480);
  KeepFill(out_->target.load());  // 96000 frames
  EXPECT_EQ(out_->target.load(), kAudioDefaultTarget + 432);
  for (int buffer = 0; buffer < 2000; ++buffer) KeepFill(out_->target.load());
  EXPECT_EQ(out_->target.load(), kAudioDefaultTarget);  // never below the start
  EXPECT_FALSE(out_->dry);
}

TEST_F(AudioRingTest, TheSwitchToRealTimeJumpsToTheTargetFill) {
  Submit(3000);
  Pull(480);
  Submit(10000);
  out_->realTime.store(true);
  const std::vector<float> frames = Pull(100);
  EXPECT_FALSE(out_->realTime.load());
  EXPECT_NEAR(static_cast<double>(Fill()), kAudioDefaultTarget - 100, 2);
  EXPECT_FLOAT_EQ(frames[0], 0.0f);  // faded in again
  EXPECT_FLOAT_EQ(frames[2 * 48], 0.25f);
}

TEST_F(AudioRingTest, GainAndMuteApplyToTheOutput) {
  Submit(3000);
  Pull(100);
  out_->gain.store(0.25f);
  for (const float sample : Pull(100)) ASSERT_FLOAT_EQ(sample, 0.125f);
  out_->mute = true;
  for (const float sample : Pull(100)) ASSERT_EQ(sample, 0.0f);
}

TEST(MasterVolumeTest, SquareLawGainAndTheStoredSetting) {
  const std::string path = ::testing::TempDir() + "volume_settings.ini";
  std::remove(path.c_str());
  Settings::Load(path);
  EXPECT_EQ(GetMasterVolume(), 50);  // the default
  const struct {
    int request;
    float gain;
    const char* stored;
  } cases[] = {{50, 0.25f, nullptr}, {0, 0.0f, "0"},     {100, 1.0f, "100"},
               {-5, 0.0f, "0"},      {150, 1.0f, "100"}, {30, 0.09f, "30"}};
  for (const auto& c : cases) {
    SetMasterVolume(c.request);
    EXPECT_FLOAT_EQ(AudioOutput::Instance().gain.load(), c.gain) << c.request;
    if (c.stored) {
      EXPECT_EQ(Settings::Get("master_volume", ""), c.stored) << c.request;
      std::ifstream file(path);
      const std::string text((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
      EXPECT_THAT(text, HasSubstr(std::string("master_volume=") + c.stored)) << c.request;
    } else {
      // Asking for the value the store already has writes nothing.
      EXPECT_EQ(Settings::Get("master_volume", "unset"), "unset");
    }
  }
  Settings::Set("master_volume", " 70 ");
  EXPECT_EQ(GetMasterVolume(), 70);
  Settings::Set("master_volume", "loud");
  EXPECT_EQ(GetMasterVolume(), 0);
}

TEST_F(AudioRingTest, GapMessagesAndStatisticsLines) {
  std::vector<int16_t> block(2 * 10, 0);
  ::testing::internal::CaptureStderr();
  out_->Produce(block.data(), 10, 1000000000, 3);
  out_->Produce(block.data(), 10, 1100000000, 3);  // exactly 100 ms: no message
  uint64_t now = 1100000000;
  for (int i = 0; i < 15; ++i) out_->Produce(block.data(), 10, now += 250000000, 3);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(log, "[audio] no sound from the game for 250 ms (frame 3)\n"), 12) << log;
  EXPECT_EQ(CountOf(log, "[audio]"), 12);

  auto logged = std::make_unique<AudioOutput>();
  logged->log = true;
  ::testing::internal::CaptureStderr();
  for (uint64_t t = 1; t <= 21; ++t) logged->Produce(block.data(), 10, t * 100000000, 0);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[audio] 21 batches, longest wait 100.0 ms; ring 0-0 ms (target 45), ran dry 0 "
            "times, 0 skipped, 0 frames dropped, rate 1.0000-1.0000\n");
  EXPECT_EQ(logged->batches.load(), 0u);
}

// Double-precision Catmull-Rom over the frames the test submitted.
double Reference(Signal signal, double position, int channel) {
  const auto at = [&](int64_t n) { return signal(n < 0 ? 0 : n, channel) / 32768.0; };
  const auto i = static_cast<int64_t>(std::floor(position));
  const double x = position - static_cast<double>(i);
  const double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
  return p1 +
         0.5 * x *
             ((p2 - p0) + x * ((2 * p0 - 5 * p1 + 4 * p2 - p3) + x * (3 * (p1 - p2) + p3 - p0)));
}

TEST_F(AudioRingTest, ResamplesASineAtTheRateLimits) {
  signal_ = Tone997;
  const struct {
    double rate;
    uint64_t fill;  // held far enough from the target that the rate sits at its limit
  } cases[] = {{1.005, 3800}, {0.995, 600}};
  for (const auto& c : cases) {
    out_ = std::make_unique<AudioOutput>();
    out_->log = true;
    produced_ = 0;
    Submit(kAudioDefaultTarget);
    Pull(480);
    for (int i = 0; i < 150; ++i) KeepFill(c.fill);
    out_->rateMin.store(1.0);
    out_->rateMax.store(1.0);
    double position = static_cast<double>(out_->readPos.load()) + out_->phase;
    double worst = 0;
    for (int buffer = 0; buffer < 20; ++buffer) {
      const std::vector<float> frames = KeepFill(c.fill);
      for (unsigned k = 0; k < 480; ++k) {
        for (int channel = 0; channel < 2; ++channel) {
          worst = std::max(
              worst, std::fabs(frames[2 * k + channel] - Reference(signal_, position, channel)));
        }
        position += c.rate;
      }
    }
    EXPECT_DOUBLE_EQ(c.rate < 1 ? out_->rateMin.load() : out_->rateMax.load(), c.rate);
    EXPECT_DOUBLE_EQ(c.rate < 1 ? out_->rateMax.load() : out_->rateMin.load(), 1.0);
    EXPECT_LT(worst, 2e-6) << "rate " << c.rate;
    EXPECT_EQ(out_->dryCount.load() + out_->skipCount.load(), 0u);
  }
}

TEST_F(AudioRingTest, SteeringHoldsTheFillNearTheTarget) {
  // A producer 0.3% faster than the device: the fill settles where the rate matches,
  // (fill - target) / target = 0.3, with no skip and no dry run.
  signal_ = Tone997;
  Submit(kAudioDefaultTarget);
  double owed = 0;
  uint64_t lowest = ~uint64_t{0}, highest = 0;
  for (int buffer = 0; buffer < 3000; ++buffer) {
    Pull(480);
    owed += 480 * 1.003;
    const auto whole = static_cast<uint64_t>(owed);
    Submit(whole);
    owed -= static_cast<double>(whole);
    if (buffer >= 2500) {
      lowest = std::min(lowest, Fill());
      highest = std::max(highest, Fill());
    }
  }
  EXPECT_GT(lowest, kAudioDefaultTarget * 1.25);
  EXPECT_LT(highest, kAudioDefaultTarget * 1.35);
  EXPECT_EQ(out_->skipCount.load(), 0u);
  EXPECT_FALSE(out_->dry);
}

// Producer and consumer on their own threads, as the game and the device run them; the suite's
// ThreadSanitizer build runs this for races on the ring.
TEST_F(AudioRingTest, ProducerAndConsumerOnTwoThreads) {
  signal_ = SlowSine;
  out_->log = true;
  std::atomic<bool> done{false};
  ::testing::internal::CaptureStderr();  // the statistics lines
  std::thread consumer([&] {
    std::vector<float> frames(2 * 256);
    while (!done.load()) {
      out_->Pull(frames.data(), 256);
      for (const float sample : frames) {
        if (!(std::fabs(sample) <= 0.5f)) {
          ADD_FAILURE() << "sample " << sample;
          return;
        }
      }
      std::this_thread::yield();
    }
  });
  for (int block = 0; block < 4000; ++block) {
    Submit(128);
    std::this_thread::yield();
  }
  done.store(true);
  consumer.join();
  ::testing::internal::GetCapturedStderr();
  EXPECT_GT(produced_, 0u);
  EXPECT_LE(out_->written.load() - out_->readPos.load(), kAudioRingFrames - 4);
}

}  // namespace
}  // namespace ps2host
