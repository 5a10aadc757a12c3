/*
 * Times VU1 runs and adds them up per microprogram for a report on stderr. Vu::Start wraps Run: it
 * passes straight through for VU0, without a profile or before the chosen frame, and otherwise
 * files the run under a key made of the start code's hash and the last unpack size. The profile
 * and its first frame are read from the environment once and shared by all threads. Entries are
 * changed and copied only under the profile's lock.
 */
#include "ee_devices/vu_profile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ee_devices/vif_stream.h"
#include "ee_devices/vu.h"
#include "guest/ee_kernel.h"
#include "platform/process.h"

namespace ps2host {

namespace {

constexpr size_t kReportedPrograms = 40;

// Only the first character counts: "0" and "01" leave the profile off, while "off" turns it on.
VuProfile* MakeProfile() {
  std::string value;
  if (!platform::GetEnvironment("PS2HOST_VU_PROFILE", &value) || value.empty() || value[0] == '0') {
    return nullptr;
  }
  auto* const profile = new VuProfile;  // lives to the end of the process
  profile->entries.max_load_factor(1.0f);
  profile->entries.rehash(8);
  return profile;
}

struct Knobs {
  VuProfile* profile = MakeProfile();
  uint64_t from = VuProfileFrom();
};

std::atomic<Knobs*> knobs{nullptr};

// The usual path is one acquire load, which pairs with the release store so that a thread seeing
// the pointer also sees the finished Knobs. The second look under the mutex keeps two first
// callers from making two profiles.
Knobs& TheKnobs() {
  Knobs* current = knobs.load(std::memory_order_acquire);
  if (current == nullptr) {
    static std::mutex making;
    const std::lock_guard<std::mutex> hold(making);
    current = knobs.load(std::memory_order_relaxed);
    if (current == nullptr) {
      current = new Knobs;
      knobs.store(current, std::memory_order_release);
    }
  }
  return *current;
}

uint64_t NowNanoseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

VuProfile* TheVuProfile() { return TheKnobs().profile; }

// Text that does not begin with a number gives 0, which profiles from the first frame.
uint64_t VuProfileFrom() {
  std::string value;
  if (!platform::GetEnvironment("PS2HOST_VU_PROFILE_FROM", &value)) return 0;
  return std::strtoull(value.c_str(), nullptr, 10);
}

uint64_t VuProfileCodeHash(const Vu& vu, uint32_t pc) {
  // Works as a mask only while microBytes is a power of two.
  const uint32_t wrap = static_cast<uint32_t>(vu.microBytes - 1);
  const uint32_t at = pc & wrap & ~7u;
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t word;
    // Each address wraps by itself: with 16384 bytes and a start at 0x3FF8, words 0 and 1 come
    // from 0x3FF8 and 0x3FFC and word 2 from 0.
    std::memcpy(&word, vu.micro + ((at + 4 * i) & wrap), 4);
    h = (h ^ word) * 0x100000001B3ull;
  }
  return h;
}

uint64_t Vu::Start(uint32_t pc, uint64_t limit) {
  if (index == 0) return Run(pc, limit);
  Knobs& profileKnobs = TheKnobs();
  VuProfile* const profile = profileKnobs.profile;
  if (profile == nullptr ||
      GetKernel().frameCounter.load(std::memory_order_relaxed) < profileKnobs.from) {
    return Run(pc, limit);
  }
  const uint64_t t0 = NowNanoseconds();
  // Taken before the run, so the key describes the code that was started even if micro memory
  // changes later. Its cost is part of the measured time.
  const uint64_t hash = VuProfileCodeHash(*this, pc);
  const uint64_t pairs = Run(pc, limit);
  const uint64_t t1 = NowNanoseconds();
  const uint32_t words = LastZeroUnpackWords.load(std::memory_order_relaxed);
  const uint64_t key = VuProfileKey(hash, words);
  // Locked only after the run, so a report never waits for a microprogram to finish.
  const std::lock_guard<std::mutex> hold(profile->lock);
  VuProfileEntry& entry = profile->entries[key];
  entry.key = key;
  entry.totalNanoseconds += t1 - t0;
  entry.runs += 1;
  entry.pairs += pairs;
  entry.interpretedPairs += VuLastRunInterpretedPairs();
  entry.startPc = pc & static_cast<uint32_t>(microBytes - 1) & ~7u;
  entry.words = words;
  entry.codeHash = hash;
  return pairs;
}

void VuProfileReport() {
  VuProfile* const profile = TheVuProfile();
  if (profile == nullptr) return;
  std::vector<VuProfileEntry> entries;
  {
    // Copies under the lock, then sorts and prints without it, so VU1 runs are not held up by the
    // output.
    const std::lock_guard<std::mutex> hold(profile->lock);
    for (const auto& [key, entry] : profile->entries) entries.push_back(entry);
  }
  if (entries.empty()) return;
  std::sort(entries.begin(), entries.end(), [](const VuProfileEntry& a, const VuProfileEntry& b) {
    return a.totalNanoseconds > b.totalNanoseconds;
  });
  uint64_t total = 0;
  uint64_t runs = 0;
  // Summed over all entries, not just those shown, so with more than 40 microprograms the printed
  // shares can add up to less than 100%.
  for (const VuProfileEntry& entry : entries) {
    total += entry.totalNanoseconds;
    runs += entry.runs;
  }
  std::fprintf(stderr,
               "[vu profile] VU1: %.1f ms in %llu runs, %zu microprograms (by their code at the "
               "start)\n",
               total / 1e6, static_cast<unsigned long long>(runs), entries.size());
  const size_t shown = std::min(entries.size(), kReportedPrograms);
  for (size_t i = 0; i < shown; ++i) {
    const VuProfileEntry& e = entries[i];
    std::fprintf(stderr,
                 "[vu profile]  %016llX at 0x%04X, things of %3u words: %5.1f%% %9.1f ms, %8llu "
                 "runs, %11llu pairs (%llu a run), %.0f%% interpreted\n",
                 static_cast<unsigned long long>(e.codeHash), e.startPc, e.words,
                 100.0 * static_cast<double>(e.totalNanoseconds) /
                     static_cast<double>(std::max<uint64_t>(total, 1)),
                 e.totalNanoseconds / 1e6, static_cast<unsigned long long>(e.runs),
                 static_cast<unsigned long long>(e.pairs),
                 static_cast<unsigned long long>(e.pairs / std::max<uint64_t>(e.runs, 1)),
                 100.0 * static_cast<double>(e.interpretedPairs) /
                     static_cast<double>(std::max<uint64_t>(e.pairs, 1)));
  }
}

namespace vu_profile_detail {

// The old Knobs are not deleted, so a run that still holds a reference to them can finish.
void Forget() { knobs.store(nullptr, std::memory_order_release); }

}  // namespace vu_profile_detail

}  // namespace ps2host
