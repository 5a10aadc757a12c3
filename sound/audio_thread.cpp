// The output's life on the host: the "audio" thread that keeps a device open (and reopens a lost
// one), the start and stop of the output and the capture, and the producer's entry.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/thread_registry.h"
#include "guest/ee_kernel.h"
#include "guest/guest_clock.h"
#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "sound/audio_output.h"
#include "sound/music_player.h"

namespace ps2host {

namespace {

constexpr uint32_t kDeviceBufferFrames = 960;  // 20 ms
constexpr uint64_t kReopenDelayNs = 500000000;
constexpr uint64_t kWatchStepNs = 10000000;
constexpr unsigned kScratchFrames = 1024;
constexpr uint64_t kDrainMarginNs = 300000000;
// In virtual time the game makes its sound far faster than a device plays it: the producer waits
// for the device instead of overrunning the ring, unless the device stops taking frames.
constexpr uint64_t kPaceGiveUpNs = 500000000;

void WaitForTheDevice(const AudioOutput& output) {
  uint64_t position = output.readPos.load();
  uint64_t movedAt = platform::MonotonicNs();
  while (!output.stop.load() &&
         output.written.load() - output.readPos.load() >= output.target.load()) {
    platform::SleepForNs(1000000);
    const uint64_t now = platform::MonotonicNs();
    const uint64_t read = output.readPos.load();
    if (read != position) {
      position = read;
      movedAt = now;
    } else if (now - movedAt >= kPaceGiveUpNs) {
      return;
    }
  }
}

struct AudioThreadArgs {
  AudioOutput* output = nullptr;
  bool use16Bit = false;
};

bool Exists(const char* name) {
  std::string value;
  return platform::GetEnvironment(name, &value);
}

void PullFloat(void* user, void* frames, uint32_t count) {
  static_cast<AudioOutput*>(user)->Pull(static_cast<float*>(frames), count);
}

void Pull16(void* user, void* frames, uint32_t count) {
  auto* output = static_cast<AudioOutput*>(user);
  auto* samples = static_cast<int16_t*>(frames);
  // Only the device's thread calls this, so one scratch does; it is never reallocated.
  static float scratch[2 * kScratchFrames];
  while (count > 0) {
    const uint32_t step = count < kScratchFrames ? count : kScratchFrames;
    output->Pull(scratch, step);
    for (uint32_t k = 0; k < 2 * step; ++k) samples[k] = DeviceSample16(scratch[k]);
    samples += 2 * step;
    count -= step;
  }
}

// Sleeps in short steps so that a stop request is seen soon.
void SleepUnlessStopped(const AudioOutput& output, uint64_t spanNs) {
  const uint64_t end = platform::MonotonicNs() + spanNs;
  while (!output.stop.load()) {
    const uint64_t now = platform::MonotonicNs();
    if (now >= end) return;
    platform::SleepForNs(std::min(kWatchStepNs, end - now));
  }
}

void AudioThread(std::unique_ptr<AudioThreadArgs> args) {
  RegisterThread("audio");
  platform::SetCurrentThreadPriority(platform::ThreadPriority::kTimeCritical);
  AudioOutput& output = *args->output;
  platform::AudioSampleFormat format =
      args->use16Bit ? platform::AudioSampleFormat::kInt16 : platform::AudioSampleFormat::kFloat32;
  bool opened = false;
  while (!output.stop.load()) {
    std::string error;
    const bool is16 = format == platform::AudioSampleFormat::kInt16;
    std::unique_ptr<platform::AudioDevice> device = platform::OpenAudioDevice(
        format, kDeviceBufferFrames, is16 ? Pull16 : PullFloat, &output, &error);
    if (!device) {
      if (!opened) {
        if (!is16) {
          // The 16-bit path is the fallback that older drivers take.
          format = platform::AudioSampleFormat::kInt16;
          continue;
        }
        std::fprintf(stderr, "[audio] %s\n", error.c_str());
        output.status.store(-1);
        return;
      }
      SleepUnlessStopped(output, kReopenDelayNs);
      continue;
    }
    if (!opened) {
      // There is no per-program volume to read or reset here: the program plays at 100%.
      std::fprintf(stderr,
                   "[audio] playing (SDL %s%s, %.0f ms buffer, %u ms target); this program's "
                   "volume in the system's mixer %.0f%%\n",
                   device->DriverName().c_str(), is16 ? " 16-bit" : "",
                   device->BufferFrames() * 1000.0 / 48000.0, output.target.load() * 1000 / 48000,
                   100.0);
      opened = true;
    }
    output.status.store(1);
    while (!output.stop.load() && !device->Lost()) platform::SleepForNs(kWatchStepNs);
    device.reset();
    if (!output.stop.load()) SleepUnlessStopped(output, kReopenDelayNs);
  }
}

// The stall knob "frame:milliseconds": one sleep of the producer once the frame is reached.
struct StallKnob {
  bool parsed = false;
  bool valid = false;
  unsigned long long frame = 0;
  int ms = 0;
};

void StallOnce(StallKnob& knob) {
  if (!knob.parsed) {
    knob.parsed = true;
    std::string text;
    knob.valid = platform::GetEnvironment("PS2HOST_AUDIO_TEST_STALL", &text) &&
                 std::sscanf(text.c_str(), "%llu:%d", &knob.frame, &knob.ms) == 2;
  }
  if (!knob.valid || knob.ms <= 0) return;
  if (GetKernel().frameCounter.load() < knob.frame) return;
  platform::SleepForNs(static_cast<uint64_t>(knob.ms) * 1000000);
  knob.ms = 0;
}

}  // namespace

AudioOutput& AudioOutput::Instance() {
  static AudioOutput output;
  return output;
}

bool StartAudio() {
  AudioOutput& output = AudioOutput::Instance();
  if (output.running.load()) return true;
  output.mute = Exists("PS2HOST_AUDIO_MUTE");
  output.log = Exists("PS2HOST_AUDIO_LOG");
  SetMasterVolume(GetMasterVolume());
  std::string latency;
  if (platform::GetEnvironment("PS2HOST_AUDIO_LATENCY_MS", &latency)) {
    output.target.store(LatencyTargetFrames(latency));
  }
  auto args = std::make_unique<AudioThreadArgs>();
  args->output = &output;
  args->use16Bit = Exists("PS2HOST_AUDIO_WAVEOUT");
  output.stop.store(false);
  output.status.store(0);
  output.thread = std::thread(AudioThread, std::move(args));
  while (output.status.load() == 0) platform::SleepForNs(1000000);
  if (output.status.load() == 1) {
    output.running.store(true);
    return true;
  }
  output.stop.store(true);
  output.thread.join();
  return false;
}

void StopAudio() {
  AudioOutput& output = AudioOutput::Instance();
  // What the run made before it ended is still in the ring: let the device play it out (for as
  // long as it lasts and a little more, in case the device stalls) before it is closed.
  if (output.running.load() && output.status.load() == 1) {
    const uint64_t start = platform::MonotonicNs();
    const uint64_t left = output.written.load() - output.readPos.load();
    const uint64_t deadline = start + left * 1'000'000'000 / 48000 + kDrainMarginNs;
    while (output.written.load() - output.readPos.load() > 2 &&
           platform::MonotonicNs() < deadline) {
      platform::SleepForNs(kWatchStepNs / 2);
    }
    // The device's last buffer, taken from the ring just now, is still to be heard.
    platform::SleepForNs(2 * kDeviceBufferFrames * 1'000'000'000ull / 48000);
  }
  output.stop.store(true);
  if (output.thread.joinable()) output.thread.join();
  output.running.store(false);
  output.wav.Close();
}

bool StartAudioCapture(const std::string& path) { return AudioOutput::Instance().wav.Open(path); }

void SubmitAudio(const int16_t* frames, unsigned count) {
  AudioOutput& output = AudioOutput::Instance();
  if (!output.musicTestStarted) {
    output.musicTestStarted = true;
    StartMusicTest();
  }
  const int16_t* block = frames;
  if (MusicPlayer::Instance().IsPlaying()) {
    // The caller's block stays as it is: the track goes into a copy.
    thread_local std::vector<int16_t> scratch;
    scratch.assign(frames, frames + 2 * static_cast<size_t>(count));
    MusicPlayer::Instance().MixInto(scratch.data(), count);
    block = scratch.data();
  }
  output.wav.Append(block, count);
  if (!output.running.load()) return;
  static StallKnob stall;
  StallOnce(stall);
  if (GuestClockIsVirtual()) WaitForTheDevice(output);
  output.Produce(block, count, platform::MonotonicNs(), GetKernel().frameCounter.load());
}

}  // namespace ps2host
