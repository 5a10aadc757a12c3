/*
 * Collects what the GPU work cost and turns it into report text. Recording code bumps atomic
 * counters, while AddTargetTime and CountWait file times under a target's flags or a wait label.
 * The targets report takes its times and starts them again from zero; the counters report leaves
 * its counters running and prints the difference from a saved copy. The submission report prints
 * running totals. Only the per-target map needs the mutex, because the rest of the shared totals
 * are atomics.
 */
#include "gpu/gpu_profile.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace ps2gpu {

GpuCounters Counters;
std::atomic<uint64_t> PassKindTimes[kPassKinds]{};
std::mutex ProfileMutex;
std::unordered_map<uint32_t, uint64_t> TargetProfile;
std::atomic<uint64_t> SubmitCount{0};
std::atomic<uint32_t> SubmitFailures{0};
std::atomic<double> WaitSeconds{0};
WaitLabel WaitLabels[kWaitLabels];

namespace {

// Indexed by pass kind, so the order must match the kinds under which PassKindTimes is filled.
constexpr const char* kPassKindNames[kPassKinds] = {
    "other",   "draws",   "swizzle", "image<->linear", "memory copies", "feedback copies",
    "decodes", "uploads", "clears",  "DATE",           "read-backs",    "effects"};

void AddDouble(std::atomic<double>* value, double amount) {
  double old = value->load(std::memory_order_relaxed);
  // A failed exchange loads the current value into old, so the next try adds to the fresh sum and
  // no concurrent addition is lost.
  while (!value->compare_exchange_weak(old, old + amount, std::memory_order_relaxed)) {
  }
}

// The values the counters report last printed, so that it prints what happened since.
struct ReportedCounters {
  // Same order as the local arrays in ProfileCountersReport, which are copied over these whole.
  uint64_t activity[7] = {};
  uint64_t passEnds[6] = {};
};
ReportedCounters reported;

}  // namespace

const char* PassKindName(int kind) {
  return kind >= 0 && kind < kPassKinds ? kPassKindNames[kind] : "?";
}

void AddTargetTime(uint32_t flags, uint64_t ns) {
  std::lock_guard<std::mutex> lock(ProfileMutex);
  TargetProfile[flags] += ns;
}

void CountWait(const char* label, double seconds) {
  // Added before the search, so a wait whose label finds all 16 entries taken still counts in the
  // total.
  AddDouble(&WaitSeconds, seconds);
  for (WaitLabel& entry : WaitLabels) {
    const char* held = entry.label.load(std::memory_order_acquire);
    if (held == nullptr) {
      // Claimed by the only writer, the thread that drives the frame ring.
      entry.label.store(label, std::memory_order_release);
    } else if (held != label && std::strcmp(held, label) != 0) {
      continue;
    }
    entry.count.fetch_add(1, std::memory_order_relaxed);
    AddDouble(&entry.seconds, seconds);
    return;
  }
}

std::string ProfileTargetsReport() {
  uint64_t times[kPassKinds];
  uint64_t total = 0;
  for (int i = 0; i < kPassKinds; ++i) {
    // Reading and zeroing in one step means time added meanwhile lands in this report or the next,
    // never in neither.
    times[i] = PassKindTimes[i].exchange(0);
    total += times[i];
  }
  // Also keeps the percentages below from dividing by zero.
  if (total == 0) return {};
  std::string text = fmt::format("GPU {} ms:", total / 1000000);
  for (int i = 0; i < kPassKinds; ++i) {
    if (times[i] != 0) {
      text += fmt::sprintf(" %s %.1f%%", kPassKindNames[i], times[i] * 100.0 / total);
    }
  }
  std::vector<std::pair<uint64_t, uint32_t>> targets;
  {
    std::lock_guard<std::mutex> lock(ProfileMutex);
    // The time goes first in the pair so that the sort puts the costliest target on top.
    for (const auto& [flags, ns] : TargetProfile) targets.emplace_back(ns, flags);
    TargetProfile.clear();
  }
  std::sort(targets.begin(), targets.end(), std::greater<>());
  const size_t shown = std::min<size_t>(targets.size(), 12);
  for (size_t i = 0; i < shown; ++i) {
    const auto [ns, flags] = targets[i];
    std::string source;
    // Flags 0x0460308C print as "draws into 46/00, from target 8C, shader blend": bits 20 and up
    // give 46, bit 12 marks a target source, the low nine bits give 8C and bit 13 adds the blend
    // note.
    if ((flags & 0x1FFF) == 0) {
      source = "untextured";
    } else if ((flags & 0x1000) != 0) {
      source = fmt::sprintf("from target %X", flags & 0x1FF);
    } else {
      source = "textured";
    }
    text += fmt::sprintf("\n[gpu]     draws into %X/%02X, %s%s: %.1f%%", flags >> 20,
                         (flags >> 14) & 0x3F, source,
                         (flags & 0x2000) != 0 ? ", shader blend" : "", ns * 100.0 / total);
  }
  return text;
}

std::string ProfileCountersReport() {
  // One snapshot serves both the printed difference and the new baseline, so increments made
  // during formatting appear in the next report. With 500 draws last time and 730 now, it prints
  // 230. The baseline has no lock, so calls must not overlap.
  const uint64_t activity[7] = {Counters.barriers,
                                Counters.transitions,
                                Counters.dispatches,
                                Counters.draws,
                                Counters.passes,
                                Counters.feedbackCopies,
                                Counters.feedbackCopiesForBlending};
  uint64_t passEnds[6];
  for (int i = 0; i < 6; ++i) passEnds[i] = Counters.passEnds[i];
  uint64_t a[7];
  uint64_t p[6];
  for (int i = 0; i < 7; ++i) a[i] = activity[i] - reported.activity[i];
  for (int i = 0; i < 6; ++i) p[i] = passEnds[i] - reported.passEnds[i];
  std::string text = fmt::sprintf(
      "%llu barriers, %llu transitions, %llu dispatches, %llu draws, %llu passes, %llu feedback "
      "copies (%llu for blending alone)",
      a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
  text += fmt::sprintf(
      "; passes ended by: alpha test %llu, own copy %llu, a source %llu, target %llu, depth %llu, "
      "other work %llu",
      p[0], p[1], p[2], p[3], p[4], p[5]);
  std::copy(std::begin(activity), std::end(activity), reported.activity);
  std::copy(std::begin(passEnds), std::end(passEnds), reported.passEnds);
  // These figures are totals since the start, with no baseline subtracted; a zero area skips the
  // division.
  const uint64_t area = Counters.deferredArea;
  if (area != 0) {
    text += fmt::sprintf(
        "; deferred passes: %.0f%% of their area drawn, depth not stored %llu, not loaded %llu, "
        "work beside them %llu, textures renamed %llu (in all)",
        Counters.deferredAreaDrawn * 100.0 / area, Counters.deferredDepthNotStored.load(),
        Counters.deferredDepthNotLoaded.load(), Counters.deferredWorkBeside.load(),
        Counters.deferredRenamed.load());
  }
  return text;
}

std::string ProfileSubmitReport() {
  std::string text =
      fmt::sprintf("%llu submissions, the GPU busy %.1f s, %.1f s waiting for them",
                   SubmitCount.load(), GpuBusyTotal.load() / 1e9, WaitSeconds.load());
  for (const WaitLabel& entry : WaitLabels) {
    const char* label = entry.label.load(std::memory_order_acquire);
    const uint64_t count = entry.count.load(std::memory_order_relaxed);
    // An entry may be claimed but not yet counted, so it is passed over.
    if (label == nullptr || count == 0) continue;
    text += fmt::sprintf("; %s %llu, %.1f s", label, count, entry.seconds.load());
  }
  return text;
}

}  // namespace ps2gpu
