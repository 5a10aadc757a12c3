/*
 * Captures the call stack of one thread at intervals from a second thread and keeps the results
 * for a later report. StartSampler, called on the thread to watch, launches SamplerThread, which
 * alternates WaitSamplePeriod with a capture and gathers samples privately. HandOver moves batches
 * of them into the one shared Sampler under its mutex. StopSampler ends a run and leaves the stop
 * flag set, so another run needs ClearSampler first.
 */
#include "diagnostics/sampler.h"

#include <immintrin.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "diagnostics/thread_registry.h"
#include "diagnostics/thread_stack.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace ps2host {
namespace {

constexpr size_t kReservedSamples = 131072;
constexpr size_t kHandOver = 8192;
constexpr uint64_t kMinimumPeriodUs = 10;
constexpr uint64_t kSleepFromUs = 1000;
constexpr uint64_t kMostBehind = 16;
// A sampled thread that cannot answer this fast gives an empty sample.
constexpr int kSampleAnswerMs = 100;

platform::CaptureWords gGuestStack = nullptr;

// Appends all three arrays under one lock, so a reader holding the mutex finds them covering the
// same number of samples. The caller must not hold the mutex. Clearing keeps the batch's capacity
// for the next round.
void HandOver(Sampler& sampler, std::vector<uint64_t>& frames, std::vector<uint64_t>& times,
              std::vector<uint32_t>& guest) {
  std::lock_guard lock(sampler.mutex);
  sampler.frames.insert(sampler.frames.end(), frames.begin(), frames.end());
  sampler.times.insert(sampler.times.end(), times.begin(), times.end());
  sampler.guest.insert(sampler.guest.end(), guest.begin(), guest.end());
  frames.clear();
  times.clear();
  guest.clear();
}

}  // namespace

SampleTargets& TheSampleTargets() {
  static SampleTargets targets;
  return targets;
}

Sampler& TheSampler() {
  static Sampler sampler;
  return sampler;
}

void WaitSamplePeriod(const Sampler& sampler, uint64_t periodUs, uint64_t* deadline) {
  // Whole milliseconds only: 2500 us sleeps 2 ms and leaves the deadline alone.
  if (periodUs >= kSleepFromUs) {
    platform::SleepForNs(periodUs / 1000 * 1'000'000);
    return;
  }
  const uint64_t periodNs = periodUs * 1000;
  *deadline += periodNs;
  uint64_t now = platform::MonotonicNs();
  while (now < *deadline && !sampler.stop.load(std::memory_order_relaxed)) {
    _mm_pause();
    now = platform::MonotonicNs();
  }
  // A lag of up to 16 periods stays in the deadline, so the next calls return at once until it
  // passes the clock; at 10 us that is 160 us. A longer lag moves the deadline up to now.
  if (now > *deadline + kMostBehind * periodNs) *deadline = now;
}

uint64_t SamplePeriodUs(const char* text) {
  if (text == nullptr) return 1000;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // The whole text must be a number: "250us" gives 10. The sign is tested because strtoull accepts
  // "-5" and wraps it to a huge value.
  if (end == text || *end != '\0' || text[0] == '-' || value <= kMinimumPeriodUs) {
    return kMinimumPeriodUs;
  }
  return value;
}

void SetSampledGuestStack(platform::CaptureWords capture) { gGuestStack = capture; }

void StartSampler() {
  Sampler& sampler = TheSampler();
  std::lock_guard lock(sampler.mutex);
  // The thread stays joinable even after its loop has ended by itself, so a new start still needs
  // StopSampler and ClearSampler.
  if (sampler.thread.joinable() || sampler.stop.load()) return;
  const SampleTargets& targets = TheSampleTargets();
  auto parameters = std::make_unique<SamplerParameters>();
  parameters->sampler = &sampler;
  parameters->thread = platform::CurrentThreadId();
  parameters->guestStacks =
      !targets.gsThread.load() && !targets.vif1Worker.load() && !targets.rendererThread.load();
  parameters->periodUs = SamplePeriodUs(std::getenv("PS2HOST_SAMPLE_US"));
  sampler.thread = std::thread(&SamplerThread, parameters.release());
}

void SamplerThread(SamplerParameters* raw) {
  const std::unique_ptr<SamplerParameters> parameters(raw);
  platform::SetCurrentThreadName("sampler");
  Sampler& sampler = *parameters->sampler;
  const SampleTargets& targets = TheSampleTargets();
  std::vector<uint64_t> frames;
  std::vector<uint64_t> times;
  std::vector<uint32_t> guest;
  // Batches are handed over at 8192 samples, well inside this room, so the loop does not
  // reallocate them.
  frames.reserve(kReservedSamples * kSampleFrames);
  times.reserve(kReservedSamples);
  guest.reserve(kReservedSamples * kSampleGuestEntries);
  const platform::CaptureWords words = parameters->guestStacks ? gGuestStack : nullptr;
  uint64_t deadline = platform::MonotonicNs();
  while (!sampler.stop.load()) {
    WaitSamplePeriod(sampler, parameters->periodUs, &deadline);
    if (sampler.stop.load()) break;
    if (!targets.active.load(std::memory_order_relaxed)) continue;
    uint64_t sampleFrames[kSampleFrames] = {};
    uint32_t sampleGuest[kSampleGuestEntries] = {};
    platform::ThreadCapture capture;
    const platform::CaptureResult result = platform::CaptureThread(
        parameters->thread, kSampleFrames, words, kSampleAnswerMs, &capture);
    if (result == platform::CaptureResult::kNoThread) break;  // the watched thread has ended
    if (result == platform::CaptureResult::kTaken) {
      for (int i = 0; i < kSampleFrames; ++i) sampleFrames[i] = capture.frames[i];
      if (words != nullptr) {
        for (int i = 0; i < kSampleGuestEntries; ++i) sampleGuest[i] = capture.words[i];
      }
    }
    // A capture that was not taken is stored as zeros with a time, which keeps the arrays in step.
    frames.insert(frames.end(), sampleFrames, sampleFrames + kSampleFrames);
    times.push_back(platform::MonotonicNs());
    guest.insert(guest.end(), sampleGuest, sampleGuest + kSampleGuestEntries);
    if (times.size() >= kHandOver) HandOver(sampler, frames, times, guest);
  }
  // Hands over the rest, fewer than 8192 samples, on both ways out of the loop.
  HandOver(sampler, frames, times, guest);
}

bool StopSampler() {
  Sampler& sampler = TheSampler();
  std::thread running;
  {
    std::lock_guard lock(sampler.mutex);
    if (!sampler.thread.joinable()) return false;
    running = std::move(sampler.thread);
  }
  // Joined with the mutex free: the sampler thread takes it in its last HandOver, and holding it
  // here would block both for good.
  sampler.stop.store(true);
  running.join();
  return true;
}

void ClearSampler() {
  Sampler& sampler = TheSampler();
  std::lock_guard lock(sampler.mutex);
  if (sampler.thread.joinable()) return;
  sampler.frames.clear();
  sampler.times.clear();
  sampler.guest.clear();
  sampler.spans.clear();
  sampler.stop.store(false);
}

void RecordSampleSpan(uint64_t start, uint64_t end) {
  Sampler& sampler = TheSampler();
  std::lock_guard lock(sampler.mutex);
  sampler.spans.emplace_back(start, end);
}

void OnGpuRendererThread() {
  RegisterThread("GPU renderer");
  PublishRendererThread();
  StartSampler();
}

}  // namespace ps2host
