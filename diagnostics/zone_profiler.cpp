#include "diagnostics/zone_profiler.h"

#include <atomic>
#include <cstdio>

#include "guest/zone_totals.h"
#include "platform/clock.h"

namespace ps2host {
namespace {

struct ProfilerStart {
  uint64_t ns = platform::MonotonicNs();
  uint64_t ticks = platform::TimestampCounter();
};
const ProfilerStart profilerStart;

thread_local ZoneCounters tZoneCounters;

// The report reads the counters from another thread: whole 64-bit values, no tearing.
void AddCycles(uint64_t& counter, uint64_t delta) {
  std::atomic_ref<uint64_t> word(counter);
  word.store(word.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

}  // namespace

const char* ProfileZoneName(int zone) {
  static constexpr const char* kNames[kProfileZoneCount] = {"GS drawing",
                                                            "GS image transfers",
                                                            "VU1",
                                                            "VU0",
                                                            "GPU bookkeeping",
                                                            "GPU drawing",
                                                            "GPU and memory in step",
                                                            "DMA and VIF",
                                                            "IOP",
                                                            "SPU2",
                                                            "waiting for the GS thread"};
  return zone >= 0 && zone < kProfileZoneCount ? kNames[zone] : "?";
}

ZoneCounters& CurrentZoneCounters() { return tZoneCounters; }

ProfileScope::ProfileScope(int zone) : zone_(zone) {
  ZoneCounters& counters = tZoneCounters;
  const uint64_t now = platform::TimestampCounter();
  if (counters.depth > 0) {
    const int inner = counters.depth <= kProfileNesting ? counters.depth - 1 : kProfileNesting - 1;
    AddCycles(counters.cycles[counters.zoneStack[inner]], now - counters.lastReading);
  }
  // Deeper nesting than the stack holds still counts, against the deepest level kept.
  if (counters.depth < kProfileNesting) counters.zoneStack[counters.depth] = zone;
  ++counters.depth;
  counters.lastReading = now;
}

ProfileScope::~ProfileScope() {
  ZoneCounters& counters = tZoneCounters;
  const uint64_t now = platform::TimestampCounter();
  if (zone_ >= 0 && zone_ < kProfileZoneCount) {
    AddCycles(counters.cycles[zone_], now - counters.lastReading);
  }
  if (counters.depth > 0) --counters.depth;
  counters.lastReading = now;
}

void ZoneReport(std::string* text) {
  const double seconds = static_cast<double>(platform::MonotonicNs() - profilerStart.ns) / 1e9;
  const uint64_t advance = platform::TimestampCounter() - profilerStart.ticks;
  const double ticks = advance != 0 ? static_cast<double>(advance) : 1.0;
  char part[128];
  *text = "time:";
  std::snprintf(part, sizeof part, " %.1f s;", seconds);
  *text += part;
  for (int zone = 0; zone < kProfileZoneCount; ++zone) {
    const uint64_t sum = ZoneTotal(zone);
    if (zone >= 4 && sum == 0) continue;
    const double share =
        seconds > 0 ? static_cast<double>(sum) * (seconds / ticks) * 100.0 / seconds : 0.0;
    std::snprintf(part, sizeof part, "%s %s %.1f%%", zone == 0 ? "" : ",", ProfileZoneName(zone),
                  share);
    *text += part;
  }
}

}  // namespace ps2host
