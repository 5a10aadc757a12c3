/*
 * Holds the process-wide GPU settings and the device-lost state behind small accessors. The three
 * ways of reporting a loss go through SetLost, which sets bits atomically and tells one caller to
 * print the message. Clearing the flag lets the next loss be announced again. Settings of one word
 * are atomics, but the cache folder and the pipeline list are plain objects, so they must be set
 * before other threads read them.
 */
#include "gpu/gpu_status.h"

#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

namespace ps2gpu {

std::atomic<uint8_t> DeviceLostFlag{0};
std::mutex QueueMutex;
std::atomic<uint64_t> GpuBusyTotal{0};

namespace {

std::atomic<WaitListener> waitListener{nullptr};
std::atomic<int> enhanceLevel{0};
std::atomic<uint32_t> msaaSamples{1};
std::atomic<GpuThreadHook> threadHook{nullptr};
std::string cacheDir;
std::vector<uint32_t> knownPipelines;

// Sets bits; true for the caller that found the device not yet counted as lost.
bool SetLost(uint8_t bits) {
  // fetch_or returns the bits from before, so of several threads reporting at once just one sees
  // the counted bit clear. A real loss after a simulated one still adds its second bit, without
  // another line.
  return (DeviceLostFlag.fetch_or(bits, std::memory_order_acq_rel) & kCountedLost) == 0;
}

}  // namespace

bool DeviceLost() { return (DeviceLostFlag.load(std::memory_order_acquire) & kCountedLost) != 0; }

bool DeviceReallyLost() {
  return (DeviceLostFlag.load(std::memory_order_acquire) & kReallyLost) != 0;
}

bool ClearDeviceLost() {
  // One exchange reads and clears, so a loss reported at the same moment is either returned here
  // or left set.
  return (DeviceLostFlag.exchange(0, std::memory_order_acq_rel) & kCountedLost) != 0;
}

void MarkDeviceLost() {
  if (SetLost(kCountedLost)) std::fprintf(stderr, "[ps2gpu] the GPU's device taken as lost\n");
}

void NoteDeviceLost() {
  if (SetLost(kCountedLost | kReallyLost)) {
    std::fprintf(stderr, "[ps2gpu] the GPU's device was lost (VK_ERROR_DEVICE_LOST)\n");
  }
}

void NoteAnsweredNothing(const char* label) {
  if (SetLost(kCountedLost)) {
    std::fprintf(stderr,
                 "[ps2gpu] the GPU answered nothing for %llu s (%s): its device counted as lost\n",
                 static_cast<unsigned long long>(AnswerWaitNs() / 1'000'000'000), label);
  }
}

uint64_t AnswerWaitNs() {
  static const uint64_t wait = [] {
    std::string value;
    if (ps2host::platform::GetEnvironment("PS2HOST_GPU_ANSWER_S", &value)) {
      const unsigned long long seconds = std::strtoull(value.c_str(), nullptr, 10);
      // A value of 30 gives 30,000,000,000 ns; text without a leading number parses as 0 and, like
      // anything above 3600, falls back to 15 s.
      if (seconds >= 1 && seconds <= 3600) return seconds * 1'000'000'000ull;
    }
    return 15'000'000'000ull;
  }();
  return wait;
}

void SetWaitListener(WaitListener listener) { waitListener.store(listener); }
WaitListener CurrentWaitListener() { return waitListener.load(std::memory_order_acquire); }

void SetEnhance(int level) { enhanceLevel.store(level); }
int Enhance() { return enhanceLevel.load(); }
// Zero is stored as 1, so Msaa never returns 0.
void SetMsaa(uint32_t samples) { msaaSamples.store(samples == 0 ? 1 : samples); }
uint32_t Msaa() { return msaaSamples.load(); }
bool HalfPixelOffset() { return true; }

void SetGpuThreadHook(GpuThreadHook hook) { threadHook.store(hook); }
GpuThreadHook CurrentGpuThreadHook() { return threadHook.load(); }

void SetCacheDir(const std::string& folder) { cacheDir = folder; }
const std::string& CacheDir() { return cacheDir; }
void AddKnownPipelines(const uint32_t* keys, size_t count) {
  // Copies the keys and replaces the previous list, so the caller may free its array and a second
  // call does not append.
  knownPipelines.assign(keys, keys + count);
}
const std::vector<uint32_t>& KnownPipelines() { return knownPipelines; }

uint64_t GpuBusyNanoseconds() { return GpuBusyTotal.load(std::memory_order_relaxed); }

}  // namespace ps2gpu
