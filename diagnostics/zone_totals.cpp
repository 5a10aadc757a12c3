#include "diagnostics/zone_totals.h"

#include <algorithm>
#include <atomic>

namespace ps2host {
namespace {

// Constant-initialised, so they are ready before any thread's counters are made, and destroyed
// only after the exiting thread's own counters were folded. The mutex is made on first use
// instead: not every std::mutex has a constant constructor (mingw's has none); it has no
// destructor to run.
constinit std::vector<uint64_t*> liveCounters;
constinit uint64_t endedTotals[kProfileZoneCount] = {};

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

uint64_t ReadCounter(uint64_t& counter) {
  return std::atomic_ref<uint64_t>(counter).load(std::memory_order_relaxed);
}

}  // namespace

std::vector<uint64_t*>& LiveZoneCounters() { return liveCounters; }
uint64_t* EndedZoneTotals() { return endedTotals; }
std::mutex& ZoneRegistryMutex() { return RegistryMutex(); }

ThreadZoneState::ThreadZoneState()
    : cycles{}, startTimes{}, stack{}, depth(0), last(0), profile(nullptr) {
  std::lock_guard lock(RegistryMutex());
  liveCounters.push_back(cycles);
}

// The fold: totals and list change under one hold of the mutex, so a reader finds this thread's
// cycles in exactly one of them.
ThreadZoneState::~ThreadZoneState() {
  std::lock_guard lock(RegistryMutex());
  for (int zone = 0; zone < kProfileZoneCount; ++zone)
    endedTotals[zone] += ReadCounter(cycles[zone]);
  const auto entry = std::find(liveCounters.begin(), liveCounters.end(), cycles);
  if (entry != liveCounters.end()) liveCounters.erase(entry);
}

uint64_t ZoneTotal(int zone) {
  if (zone < 0 || zone >= kProfileZoneCount) return 0;
  std::lock_guard lock(RegistryMutex());
  uint64_t sum = endedTotals[zone];
  for (uint64_t* counters : liveCounters) sum += ReadCounter(counters[zone]);
  return sum;
}

}  // namespace ps2host
