#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread_capture.h"

namespace ps2host {

// Which thread the host samples, set before the threads concerned start; with none of the three
// set, the thread that runs the guest is sampled and its samples carry guest stacks.
struct SampleTargets {
  std::atomic<bool> gsThread{false};
  std::atomic<bool> vif1Worker{false};
  std::atomic<bool> rendererThread{false};
  std::atomic<bool> active{false};  // no sample is taken while it is off
  std::atomic<uint64_t> fromFrame{0};
};
SampleTargets& TheSampleTargets();

inline constexpr int kSampleFrames = 8;
inline constexpr int kSampleGuestEntries = 16;

// The samples of the one sampler of the process. Arrays parallel: sample i is
// frames[8i .. 8i + 7], times[i] and guest[16i .. 16i + 15].
struct Sampler {
  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex mutex;  // guards the four arrays
  std::vector<uint64_t> frames;
  std::vector<uint64_t> times;  // steady-clock ns
  std::vector<uint32_t> guest;
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // {start, end}, steady-clock ns
};
Sampler& TheSampler();

// The sampler thread's parameters.
struct SamplerParameters {
  Sampler* sampler = nullptr;
  unsigned long thread = 0;
  bool guestStacks = false;
  uint64_t periodUs = 1000;
};

// Starts sampling the calling thread. A second start while the sampler thread runs is ignored.
void StartSampler();

// The guest call stack each sample of the EE thread takes along, installed by the EE core before
// any sampling starts; without it the samples hold host frames only.
void SetSampledGuestStack(platform::CaptureWords capture);
// The sampler thread's body; owns its parameters.
void SamplerThread(SamplerParameters* parameters);
// Appends a hitch span; the report then counts only the samples inside spans. Any thread.
void RecordSampleSpan(uint64_t start, uint64_t end);
// Runs first on the GPU renderer thread when it is the one sampled: registers and publishes it,
// then samples it.
void OnGpuRendererThread();

// The period from PS2HOST_SAMPLE_US's text: unset 1000, 10 or less or not a number 10.
uint64_t SamplePeriodUs(const char* text);
// The sampler thread's wait between samples: a period of a millisecond or more sleeps its whole
// milliseconds, a shorter one spins to *deadline (a steady-clock ns, moved on by one period);
// missed periods of the spin are dropped, not caught up.
void WaitSamplePeriod(const Sampler& sampler, uint64_t periodUs, uint64_t* deadline);

// Stops the sampler thread (the first step of the report); false when none was running.
bool StopSampler();
// Forgets the samples and spans and allows a new start: for tests and tools that sample more than
// once in a process. Only while no sampler thread runs.
void ClearSampler();

}  // namespace ps2host
