#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

// The GPU profile: counters kept while recording, GPU time per pass kind and per target, and the
// CPU's waits on the GPU, turned into the report texts of the frame report and the exit summary.
namespace ps2gpu {

// Incremented without locking by the recording thread; the reports read them from another.
struct GpuCounters {
  std::atomic<uint64_t> barriers{0};
  std::atomic<uint64_t> transitions{0};
  std::atomic<uint64_t> dispatches{0};
  std::atomic<uint64_t> draws{0};
  std::atomic<uint64_t> passes{0};
  std::atomic<uint64_t> feedbackCopies{0};
  std::atomic<uint64_t> feedbackCopiesForBlending{0};
  // 0 alpha test, 1 own copy, 2 a source, 3 target, 4 depth, 5 other work.
  std::atomic<uint64_t> passEnds[6]{};
  std::atomic<uint64_t> deferredArea{0};
  std::atomic<uint64_t> deferredRenamed{0};
  std::atomic<uint64_t> deferredWorkBeside{0};
  std::atomic<uint64_t> deferredDepthNotLoaded{0};
  std::atomic<uint64_t> deferredDepthNotStored{0};
  std::atomic<uint64_t> deferredAreaDrawn{0};
  std::atomic<uint64_t> warmupTotal{0};
  std::atomic<uint64_t> warmupByWorkers{0};
};
extern GpuCounters Counters;

inline constexpr int kPassKinds = 12;
// GPU ns per pass kind: "other", "draws", "swizzle", "image<->linear", "memory copies",
// "feedback copies", "decodes", "uploads", "clears", "DATE", "read-backs", "effects".
extern std::atomic<uint64_t> PassKindTimes[kPassKinds];
const char* PassKindName(int kind);

// GPU ns of draw passes per target's profile flags (FBP in bits 20-31, PSM 14-19, shader blend
// bit 13, from a target bit 12 with its FBP in bits 0-8, textured from memory: bits 0-11).
extern std::mutex ProfileMutex;
extern std::unordered_map<uint32_t, uint64_t> TargetProfile;
void AddTargetTime(uint32_t flags, uint64_t ns);

extern std::atomic<uint64_t> GpuBusyTotal;

// CPU waits on frame fences: the total and 16 entries claimed by the first labels that come.
inline constexpr int kWaitLabels = 16;
struct WaitLabel {
  std::atomic<const char*> label{nullptr};
  std::atomic<uint64_t> count{0};
  std::atomic<double> seconds{0};
};
extern std::atomic<uint64_t> SubmitCount;
extern std::atomic<uint32_t> SubmitFailures;
extern std::atomic<double> WaitSeconds;
extern WaitLabel WaitLabels[kWaitLabels];
// Adds a wait to the total and to its label's entry (matched by pointer or by text).
void CountWait(const char* label, double seconds);

// Reports: every 300 frames with PS2HOST_GPU_PROFILE (targets, counters), and at exit.
std::string ProfileTargetsReport();
std::string ProfileCountersReport();
std::string ProfileSubmitReport();

}  // namespace ps2gpu
