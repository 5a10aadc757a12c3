// The output on a device: SDL's disk driver writing what it plays into a file that sox reads, a
// fake device behind the platform interface for loss and reopening, and the WAV capture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_device.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "sound/audio_output.h"
#include "sound/wav_capture.h"
#include "tests/platform/scoped_environment.h"
#include "tests/sound/sound_test_support.h"
#include "tests/support/test_bytes.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::NumberAfter;
using testing::RunTool;
using testing::Soxi;
using testing::ToolRun;

std::string TempPath(const std::string& name) {
  return (fs::path(::testing::TempDir()) / name).string();
}

std::vector<int16_t> Sine(uint64_t first, unsigned count, double hz, double amplitude) {
  std::vector<int16_t> block(2 * count);
  for (unsigned i = 0; i < count; ++i) {
    const double t = static_cast<double>(first + i) / 48000.0;
    const auto sample = static_cast<int16_t>(
        std::lround(amplitude * 32768 * std::sin(2 * std::numbers::pi * hz * t)));
    block[2 * i] = sample;
    block[2 * i + 1] = sample;
  }
  return block;
}

// Feeds `total` frames of the sine as a game would: a block whenever the ring is below its
// target fill (after a pause just below it); then waits for the device to play the ring out.
void FeedSine(uint64_t total) {
  AudioOutput& output = AudioOutput::Instance();
  // Just short of the target fill first: the device keeps playing silence meanwhile.
  uint64_t sent = 0;
  while (sent + 480 < output.target.load()) {
    const std::vector<int16_t> block = Sine(sent, 480, 997, 0.5);
    SubmitAudio(block.data(), 480);
    sent += 480;
  }
  platform::SleepForNs(150000000);
  while (sent < total) {
    if (output.written.load() - output.readPos.load() < output.target.load()) {
      const std::vector<int16_t> block = Sine(sent, 480, 997, 0.5);
      SubmitAudio(block.data(), 480);
      sent += 480;
    } else {
      platform::SleepForNs(1000000);
    }
  }
  const uint64_t deadline = platform::MonotonicNs() + 5'000'000'000;
  while (output.written.load() - output.readPos.load() > 2 && platform::MonotonicNs() < deadline) {
    platform::SleepForNs(5000000);
  }
  platform::SleepForNs(100000000);
}

class DiskDeviceTest : public ::testing::TestWithParam<bool> {};

TEST_P(DiskDeviceTest, PlaysTheSineAtItsFrequencyAndLevel) {
  const bool sixteenBit = GetParam();
  const std::string raw = TempPath("disk_audio.raw");
  const std::string settings = TempPath("disk_settings.ini");
  std::remove(settings.c_str());
  Settings::Load(settings);
  Settings::Set("master_volume", "80");
  ScopedEnvironment driver("SDL_AUDIODRIVER", "disk");
  ScopedEnvironment file("SDL_DISKAUDIOFILE", raw.c_str());
  ScopedEnvironment format("PS2HOST_AUDIO_WAVEOUT", sixteenBit ? "1" : nullptr);
  // 100 ms of ring: the feeding thread may be late now and then on a busy machine.
  ScopedEnvironment latency("PS2HOST_AUDIO_LATENCY_MS", "100");

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(StartAudio());
  FeedSine(72000);  // 1.5 s
  StopAudio();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr(sixteenBit ? "[audio] playing (SDL disk 16-bit, "
                                        : "[audio] playing (SDL disk, "));
  EXPECT_THAT(log, HasSubstr("100 ms target); this program's volume in the system's mixer 100%"));

  const std::vector<uint8_t> bytes = testing::ReadFileBytes(raw);
  const size_t frameBytes = sixteenBit ? 4 : 8;
  ASSERT_GT(bytes.size(), 72000 * frameBytes);
  // Nothing but silence until the ring reached its target fill: at least 100 of the 150 ms before
  // it did (the device may start late).
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 4800 * frameBytes,
                          [](uint8_t b) { return b == 0; }));

  const ToolRun report =
      RunTool({"sox", "-t", "raw", "-e", sixteenBit ? "signed-integer" : "floating-point", "-b",
               sixteenBit ? "16" : "32", "-r", "48000", "-c", "2", raw, "-n", "remix", "1", "trim",
               "0.4", "1.0", "stat"});
  ASSERT_EQ(report.exitCode, 0) << report.output;
  const double frequency = NumberAfter(report.output, "Rough   frequency:");
  EXPECT_NEAR(frequency, 997, 997 * 0.005) << report.output;
  // A sine of amplitude 0.5 at a gain of 0.8 squared.
  const double rms = NumberAfter(report.output, "RMS     amplitude:");
  const double expected = 0.5 / std::numbers::sqrt2 * 0.64;
  EXPECT_NEAR(20 * std::log10(rms / expected), 0, 0.5) << report.output;
}

INSTANTIATE_TEST_SUITE_P(FloatAnd16Bit, DiskDeviceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Int16" : "Float32"; });

TEST(AudioDeviceTest, NoDriverMeansNoOutput) {
  ScopedEnvironment driver("SDL_AUDIODRIVER", "no_such_driver");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(StartAudio());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("no_such_driver"));
  EXPECT_FALSE(AudioOutput::Instance().running.load());
  EXPECT_EQ(AudioOutput::Instance().status.load(), -1);
  // Submits go nowhere but are harmless.
  const std::vector<int16_t> block = Sine(0, 480, 997, 0.5);
  SubmitAudio(block.data(), 480);
  EXPECT_EQ(AudioOutput::Instance().written.load(), 0u);
}

// A device the test drives: it asks for frames when the test says so and can be lost.
struct FakeDevices {
  std::mutex lock;
  std::vector<platform::AudioSampleFormat> asked;  // the format of every open attempt
  std::vector<uint64_t> openNs;                    // successful opens
  std::vector<uint64_t> closeNs;
  int failuresLeft = 0;       // attempts that fail before one succeeds
  int failuresAfterOpen = 0;  // attempts that fail after the first success
  std::atomic<bool> lost{false};
  platform::AudioRenderCallback callback = nullptr;
  void* user = nullptr;

  void Reset() {
    std::lock_guard<std::mutex> guard(lock);
    asked.clear();
    openNs.clear();
    closeNs.clear();
    failuresLeft = failuresAfterOpen = 0;
    lost.store(false);
    callback = nullptr;
    user = nullptr;
  }
};

FakeDevices& Fakes() {
  static FakeDevices fakes;
  return fakes;
}

class FakeDevice final : public platform::AudioDevice {
 public:
  ~FakeDevice() override {
    std::lock_guard<std::mutex> guard(Fakes().lock);
    Fakes().closeNs.push_back(platform::MonotonicNs());
    Fakes().callback = nullptr;
  }
  std::string DriverName() const override { return "fake"; }
  uint32_t BufferFrames() const override { return 960; }
  bool Lost() const override { return Fakes().lost.load(); }
};

std::unique_ptr<platform::AudioDevice> OpenFake(platform::AudioSampleFormat format, uint32_t,
                                                platform::AudioRenderCallback callback, void* user,
                                                std::string* error) {
  FakeDevices& fakes = Fakes();
  std::lock_guard<std::mutex> guard(fakes.lock);
  fakes.asked.push_back(format);
  const bool failing =
      fakes.openNs.empty() ? fakes.failuresLeft-- > 0 : fakes.failuresAfterOpen-- > 0;
  if (failing) {
    *error = "fake device refused";
    return nullptr;
  }
  fakes.openNs.push_back(platform::MonotonicNs());
  fakes.lost.store(false);
  fakes.callback = callback;
  fakes.user = user;
  return std::make_unique<FakeDevice>();
}

class FakeDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fakes().Reset();
    previous_ = platform::SetAudioDeviceOpener(OpenFake);
  }
  void TearDown() override {
    StopAudio();
    platform::SetAudioDeviceOpener(previous_);
  }

  // Waits (tolerantly) until the fake has seen `count` successful opens.
  static bool WaitForOpens(size_t count) {
    const uint64_t deadline = platform::MonotonicNs() + 5'000'000'000;
    while (platform::MonotonicNs() < deadline) {
      {
        std::lock_guard<std::mutex> guard(Fakes().lock);
        if (Fakes().openNs.size() >= count) return true;
      }
      platform::SleepForNs(2000000);
    }
    return false;
  }

  platform::AudioDeviceOpener previous_ = nullptr;
};

TEST_F(FakeDeviceTest, ALostDeviceIsReopenedAfterHalfASecond) {
  Fakes().failuresAfterOpen = 2;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(StartAudio());
  EXPECT_TRUE(AudioOutput::Instance().running.load());

  // The device asks for frames: the ring's frames come out once it holds its target fill.
  const std::vector<int16_t> block = Sine(0, 3000, 997, 0.5);
  SubmitAudio(block.data(), 3000);
  std::vector<float> frames(2 * 480);
  {
    std::lock_guard<std::mutex> guard(Fakes().lock);
    ASSERT_NE(Fakes().callback, nullptr);
    Fakes().callback(Fakes().user, frames.data(), 480);
  }
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](float s) { return s != 0; }));

  // Lost: closed at once, then two refused attempts and a good one, 500 ms apart.
  const uint64_t lostAt = platform::MonotonicNs();
  Fakes().lost.store(true);
  ASSERT_TRUE(WaitForOpens(2));
  StopAudio();
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::lock_guard<std::mutex> guard(Fakes().lock);
  ASSERT_EQ(Fakes().closeNs.size(), 2u);
  EXPECT_LT(Fakes().closeNs[0] - lostAt, 1'000'000'000u);
  const uint64_t reopenAfter = Fakes().openNs[1] - Fakes().closeNs[0];
  EXPECT_GE(reopenAfter, 3 * 450'000'000u);
  EXPECT_LT(reopenAfter, 10'000'000'000u);
  EXPECT_EQ(Fakes().asked.size(), 4u);  // first open, two refusals, the reopen
  // The "playing" line comes once, at the first open.
  EXPECT_EQ(log.find("[audio] playing (SDL fake, 20 ms buffer, 45 ms target)"),
            log.rfind("[audio] playing"));
}

TEST_F(FakeDeviceTest, TheKnobsReachTheOutput) {
  const std::string settings = TempPath("knob_settings.ini");
  std::remove(settings.c_str());
  Settings::Load(settings);
  Settings::Set("master_volume", "20");
  ScopedEnvironment latency("PS2HOST_AUDIO_LATENCY_MS", "1000");
  ScopedEnvironment mute("PS2HOST_AUDIO_MUTE", "");
  ScopedEnvironment format("PS2HOST_AUDIO_WAVEOUT", "");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(StartAudio());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[audio] playing (SDL fake 16-bit, 20 ms buffer, 250 ms target)"));
  AudioOutput& output = AudioOutput::Instance();
  EXPECT_EQ(output.target.load(), 12000u);
  EXPECT_FLOAT_EQ(output.gain.load(), 0.04f);
  std::lock_guard<std::mutex> guard(Fakes().lock);
  EXPECT_THAT(Fakes().asked, ::testing::ElementsAre(platform::AudioSampleFormat::kInt16));

  // Muted: a full ring still plays as silence, in 16-bit samples.
  const std::vector<int16_t> block = Sine(0, 13000, 997, 0.5);
  SubmitAudio(block.data(), 13000);
  std::vector<int16_t> samples(2 * 480, 99);
  Fakes().callback(Fakes().user, samples.data(), 480);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(FakeDeviceTest, NoDeviceAtTheFirstAttemptTriesSixteenBitThenGivesUp) {
  Fakes().failuresLeft = 2;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(StartAudio());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[audio] fake device refused"));
  std::lock_guard<std::mutex> guard(Fakes().lock);
  EXPECT_THAT(Fakes().asked, ::testing::ElementsAre(platform::AudioSampleFormat::kFloat32,
                                                    platform::AudioSampleFormat::kInt16));
  EXPECT_FALSE(AudioOutput::Instance().running.load());
}

std::vector<int16_t> Pattern(unsigned count) {
  std::vector<int16_t> samples(2 * count);
  for (unsigned i = 0; i < 2 * count; ++i) samples[i] = static_cast<int16_t>(i * 7919 + 13);
  return samples;
}

// The capture holds exactly the submitted frames, with or without a device.
void CheckCapture(const std::string& path, const std::vector<int16_t>& submitted) {
  const uint64_t frames = submitted.size() / 2;
  EXPECT_EQ(Soxi("-r", path), 48000);
  EXPECT_EQ(Soxi("-c", path), 2);
  EXPECT_EQ(Soxi("-b", path), 16);
  EXPECT_EQ(Soxi("-s", path), static_cast<long long>(frames));
  const std::vector<uint8_t> bytes = testing::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 44 + 4 * frames);
  EXPECT_EQ(std::memcmp(bytes.data() + 44, submitted.data(), 4 * frames), 0);
  uint32_t riff = 0, data = 0;
  std::memcpy(&riff, bytes.data() + 4, 4);
  std::memcpy(&data, bytes.data() + 40, 4);
  EXPECT_EQ(data, 4 * frames);
  EXPECT_EQ(riff, 36 + 4 * frames);
}

TEST(WavCaptureTest, CapturesEverySubmittedFrameWithoutADevice) {
  const std::string path = TempPath("capture_alone.wav");
  ASSERT_TRUE(StartAudioCapture(path));
  const std::vector<int16_t> samples = Pattern(5000);
  for (unsigned at = 0; at < 5000; at += 1000) SubmitAudio(samples.data() + 2 * at, 1000);
  StopAudio();
  CheckCapture(path, samples);
  EXPECT_FALSE(StartAudioCapture(TempPath("no_such_folder/capture.wav")));
}

TEST(WavCaptureTest, CapturesEverySubmittedFrameBesideADevice) {
  const std::string path = TempPath("capture_device.wav");
  ScopedEnvironment driver("SDL_AUDIODRIVER", "disk");
  ScopedEnvironment file("SDL_DISKAUDIOFILE", TempPath("capture_device.raw").c_str());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(StartAudio());
  ASSERT_TRUE(StartAudioCapture(path));
  const std::vector<int16_t> samples = Pattern(40000);
  for (unsigned at = 0; at < 40000; at += 800) {
    SubmitAudio(samples.data() + 2 * at, 800);
    platform::SleepForNs(2000000);
  }
  StopAudio();
  ::testing::internal::GetCapturedStderr();
  CheckCapture(path, samples);
}

TEST(WavCaptureTest, StopsAtTheLargestSizeTheHeaderCanState) {
  // The real limit: the largest frame count whose RIFF size still fits in 32 bits.
  constexpr uint64_t kLimit = WavCapture::kLargestFrameCount;
  static_assert(36 + 4 * kLimit <= 0xFFFFFFFFull && 36 + 4 * (kLimit + 1) > 0xFFFFFFFFull);

  const std::string path = TempPath("capture_limit.wav");
  WavCapture capture(1000);
  ASSERT_TRUE(capture.Open(path));
  const std::vector<int16_t> samples = Pattern(1200);
  ::testing::internal::CaptureStderr();
  capture.Append(samples.data(), 600);
  capture.Append(samples.data() + 2 * 600, 600);
  capture.Append(samples.data(), 100);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(capture.Frames(), 1000u);
  capture.Close();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_THAT(log, HasSubstr("[audio] the WAV capture holds as much as a WAV file can state"));
  CheckCapture(path, std::vector<int16_t>(samples.begin(), samples.begin() + 2000));
}

// The executable with the disk driver: the "playing" line, and a capture sox can read.
TEST(AudioRunTest, Ks2PlaysThroughTheDiskDriverAndCaptures) {
  const std::string ks2 = testing::kBuild + "/ks2";
  const std::string disc = testing::kBuild + "/testtitle/ks2test.iso";
  if (!fs::exists(ks2) || !fs::exists(disc)) GTEST_SKIP() << "ks2 or the disc not built";
  const std::string wav = TempPath("run_capture.wav");
  ScopedEnvironment driver("SDL_AUDIODRIVER", "disk");
  ScopedEnvironment file("SDL_DISKAUDIOFILE", TempPath("run_audio.raw").c_str());
  const ToolRun run = RunTool({ks2, "--disc", disc, "--virtual-time", "--until-frame", "20",
                               "--audio", "--audio-wav", wav});
  EXPECT_THAT(run.output, HasSubstr("[audio] playing (SDL disk, "));
  EXPECT_EQ(Soxi("-r", wav), 48000);
  EXPECT_EQ(Soxi("-c", wav), 2);
  EXPECT_EQ(Soxi("-b", wav), 16);
  // The IOP's sound pass mixes the SPU2 model (silent: the title plays no sound) into it.
  EXPECT_GT(Soxi("-s", wav), 10000);

  ScopedEnvironment none("SDL_AUDIODRIVER", "no_such_driver");
  const ToolRun silent =
      RunTool({ks2, "--disc", disc, "--virtual-time", "--until-frame", "5", "--audio"});
  EXPECT_THAT(silent.output, HasSubstr("no sound device: running silent"));
}

// Loudness of a stretch of stereo samples in -1..1: the sum of squares and the frames with a
// channel above 1%.
struct Loudness {
  double energy = 0;
  uint64_t loudFrames = 0;
};

template <typename Sample>
Loudness Measure(const std::vector<uint8_t>& bytes, size_t offset, double scale) {
  Loudness result;
  const size_t count = (bytes.size() - std::min(offset, bytes.size())) / (2 * sizeof(Sample));
  for (size_t frame = 0; frame < count; ++frame) {
    bool loud = false;
    for (size_t channel = 0; channel < 2; ++channel) {
      Sample sample;
      std::memcpy(&sample, bytes.data() + offset + (2 * frame + channel) * sizeof(Sample),
                  sizeof(Sample));
      const double value = static_cast<double>(sample) * scale;
      result.energy += value * value;
      loud = loud || std::abs(value) > 0.01;
    }
    result.loudFrames += loud ? 1 : 0;
  }
  return result;
}

// A headless run in virtual time makes the title's 4.35 s of sound in a moment: the device plays
// all of it, as the capture holds it, rather than the ring's worth that fit before the run ended
// (the producer overran the ring and the end closed the device with its sound unplayed).
TEST(AudioRunTest, AHeadlessRunPlaysWhatItCaptures) {
  const std::string ks2 = testing::kBuild + "/ks2";
  const std::string disc = testing::kBuild + "/testtitle/ks2test.iso";
  if (!fs::exists(ks2) || !fs::exists(disc)) GTEST_SKIP() << "ks2 or the disc not built";
  const std::string wav = TempPath("played_capture.wav");
  const std::string raw = TempPath("played_audio.raw");
  ScopedEnvironment driver("SDL_AUDIODRIVER", "disk");
  ScopedEnvironment file("SDL_DISKAUDIOFILE", raw.c_str());
  const ToolRun run =
      RunTool({ks2, "--disc", disc, "--virtual-time", "--memcard", TempPath("played_cards"),
               "--setting", "master_volume=100", "--audio", "--audio-wav", wav});
  ASSERT_THAT(run.output, HasSubstr("[audio] playing (SDL disk, "));
  ASSERT_THAT(run.output, HasSubstr("the guest exited with code 246"));
  const Loudness captured = Measure<int16_t>(testing::ReadFileBytes(wav), 44, 1.0 / 32768);
  const Loudness played = Measure<float>(testing::ReadFileBytes(raw), 0, 1.0);
  ASSERT_GT(captured.loudFrames, 24000u) << "the title's note and song";
  // The device's rate steering resamples by up to half a percent, and fades where it runs dry.
  EXPECT_NEAR(static_cast<double>(played.loudFrames), static_cast<double>(captured.loudFrames),
              0.03 * static_cast<double>(captured.loudFrames));
  EXPECT_NEAR(played.energy, captured.energy, 0.05 * captured.energy);
}

}  // namespace
}  // namespace ps2host
