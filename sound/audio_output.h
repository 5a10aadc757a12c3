#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "sound/wav_capture.h"

namespace ps2host {

inline constexpr uint32_t kAudioRingFrames = 32768;
inline constexpr uint32_t kAudioDefaultTarget = 2160;  // 45 ms

// The process-wide sound output: a lock-free ring of float stereo frames between one producer
// (SubmitAudio on the "EE" thread) and one consumer (Pull on the device's thread), with the
// consumer's rate steering, fades, skips and adaptive target fill.
//
// The producer writes ring frames and publishes `written` with release; the consumer publishes
// `readPos` and `skipHold` with release after it is done reading the frames below them, and the
// producer reads `readPos` before `skipHold`, both with acquire, so no slot is overwritten while
// the consumer may still read it.
class AudioOutput {
 public:
  static AudioOutput& Instance();

  AudioOutput() = default;
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // The producer's part of a submit, once the device runs: gap message, statistics, room and the
  // conversion into the ring. nowNs is the steady clock, frame the kernel's frame counter.
  void Produce(const int16_t* frames, unsigned count, uint64_t nowNs, uint64_t frame);
  // The consumer: fills `count` float stereo frames.
  void Pull(float* frames, unsigned count);

  // Ring. Frame n lives at floats 2 (n mod 32768) and the one after.
  alignas(32) float ring[2 * kAudioRingFrames] = {};
  std::atomic<uint64_t> written{0};
  std::atomic<uint64_t> readPos{0};
  std::atomic<uint64_t> skipHold{~uint64_t{0}};

  // Statistics since the last statistics line, from both sides.
  std::atomic<uint32_t> batches{0};
  std::atomic<uint32_t> dryCount{0};
  std::atomic<uint32_t> skipCount{0};
  std::atomic<uint64_t> droppedFrames{0};
  std::atomic<double> longestWaitMs{0};
  std::atomic<int32_t> ringMinMs{1 << 30};
  std::atomic<int32_t> ringMaxMs{0};
  std::atomic<double> rateMin{1.0};
  std::atomic<double> rateMax{1.0};

  std::atomic<uint32_t> target{kAudioDefaultTarget};  // owned by the consumer once it runs
  bool mute = false;
  bool log = false;
  std::atomic<float> gain{1.0f};  // written by the volume setting on any thread
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  // Set by the switch from virtual to real time: the consumer jumps to the target fill.
  std::atomic<bool> realTime{false};
  std::atomic<int32_t> status{0};  // 0 not known yet, 1 a device plays, -1 no device
  std::thread thread;
  WavCapture wav;
  uint64_t lastSubmitNs = 0;

  // Consumer state.
  double phase = 0;
  double fillAvg = 0;
  bool dry = true;
  float lastL = 0;
  float lastR = 0;
  uint32_t fadeIn = 0;
  uint32_t minTarget = 0;
  uint64_t windowMin = ~uint64_t{0};
  uint32_t windowFrames = 0;
  uint64_t skipFrom = 0;
  uint32_t crossFade = 0;
  uint64_t trimFrames = 0;
  bool dryRecent = false;
  uint64_t dryFrames = 0;
  uint32_t behindMessages = 0;

  // Producer state.
  uint64_t previousSubmitNs = 0;  // for the gap message; 0 = none yet
  uint32_t gapMessages = 0;
  uint64_t lastStatisticsNs = 0;
  bool musicTestStarted = false;

 private:
  void PrintStatistics();
};

// Opens the sound device and starts the "audio" thread; false when no device could be opened.
bool StartAudio();

// Opens the WAV capture file (48000 Hz, 2 channels, 16 bits); false when it cannot be written.
bool StartAudioCapture(const std::string& path);

// Stops and joins the audio thread, then completes and closes the capture file.
void StopAudio();

// Hands a block of 16-bit stereo frames at 48000 Hz to the capture and the output ring.
void SubmitAudio(const int16_t* frames, unsigned count);

// The master volume in percent (setting "master_volume", 0..100) and its square-law gain.
int GetMasterVolume();
void SetMasterVolume(int percent);

// The target fill for PS2HOST_AUDIO_LATENCY_MS: ms clamped to 20..250, in frames.
uint32_t LatencyTargetFrames(const std::string& text);
// A float sample as the 16-bit device takes it: clamped to -1..1, x 32767, ties to even.
int16_t DeviceSample16(float sample);

}  // namespace ps2host

namespace ps2host::iop {

// Hands the sound sink to the game's sound path, so its sound reaches the output and capture.
void EnableAudioSink();

}  // namespace ps2host::iop
