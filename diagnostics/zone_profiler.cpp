/*
 * Charges time-stamp counter ticks to the innermost open zone of a thread and prints the sums as
 * shares of the elapsed time. ProfileScope's constructor and destructor both charge the span since
 * last and then move last forward, so no tick is counted twice. Scopes must close in reverse order
 * of opening, on the thread that opened them. While a timeline is recorded, the same scopes also
 * append their nanosecond spans to it.
 */
#include "diagnostics/zone_profiler.h"

#include <atomic>
#include <cstdio>

#include "diagnostics/profile_trace.h"
#include "diagnostics/zone_totals.h"
#include "platform/clock.h"

namespace ps2host {
namespace {

// Both clocks are read together at start-up, so the report's seconds and ticks cover the same
// span.
struct ProfilerStart {
  uint64_t ns = platform::MonotonicNs();
  uint64_t ticks = platform::TimestampCounter();
};
const ProfilerStart profilerStart;

thread_local ThreadZoneState tZoneState;

constexpr const char* kZoneNames[kProfileZoneCount] = {"GS drawing",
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

// The report reads the counters from another thread: whole 64-bit values, no tearing.
void AddCycles(uint64_t& counter, uint64_t delta) {
  // The load and the store need not be one atomic step, since only the owning thread writes the
  // counter.
  std::atomic_ref<uint64_t> word(counter);
  word.store(word.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

}  // namespace

const char* ProfileZoneName(int zone) {
  return zone >= 0 && zone < kProfileZoneCount ? kZoneNames[zone] : "?";
}

ThreadZoneState& CurrentZoneState() { return tZoneState; }

// Opening a zone first charges the enclosing one. With A opened at tick 100, B inside it at 150, B
// closed at 180 and A at 200, A gets 50 + 20 = 70 and B gets 30.
ProfileScope::ProfileScope(int zone) : zone_(zone) {
  ThreadZoneState& state = tZoneState;
  const uint64_t now = platform::TimestampCounter();
  const int32_t depth = state.depth;
  if (depth > 0) {
    // Past the stack's end the time goes to the deepest zone kept.
    const int32_t top = depth <= kProfileNesting ? depth - 1 : kProfileNesting - 1;
    AddCycles(state.cycles[state.stack[top]], now - state.last);
  }
  if (depth < kProfileNesting) {
    state.stack[depth] = zone;
    if (ProfileRecording()) state.startTimes[depth] = platform::MonotonicNs();
  }
  // Counted past the stack's end too, so the destructors unwind the same number of levels.
  state.depth = depth + 1;
  state.last = now;
}

ProfileScope::~ProfileScope() {
  ThreadZoneState& state = tZoneState;
  const uint64_t now = platform::TimestampCounter();
  if (zone_ >= 0 && zone_ < kProfileZoneCount) AddCycles(state.cycles[zone_], now - state.last);
  const int32_t depth = state.depth;
  if (depth > 0) state.depth = depth - 1;
  if (depth > 0 && depth <= kProfileNesting) {
    // Still zero when nothing was being recorded at the opening, which keeps a half-seen zone out
    // of the timeline.
    uint64_t& start = state.startTimes[depth - 1];
    if (start != 0 && ProfileRecording() && zone_ >= 0 && zone_ < kProfileZoneCount) {
      const uint64_t end = platform::MonotonicNs();
      if (end > start) {
        if (state.profile == nullptr) state.profile = &ThreadProfile();
        state.profile->AppendMerging(start, end, kZoneNames[zone_]);
      }
    }
    start = 0;
  }
  state.last = now;
}

std::string ZoneReport() {
  const double seconds = static_cast<double>(platform::MonotonicNs() - profilerStart.ns) / 1e9;
  const uint64_t advance = platform::TimestampCounter() - profilerStart.ticks;
  const double ticks = advance != 0 ? static_cast<double>(advance) : 1.0;
  char part[128];
  std::string text = "time:";
  std::snprintf(part, sizeof part, " %.1f s;", seconds);
  text += part;
  for (int zone = 0; zone < kProfileZoneCount; ++zone) {
    const uint64_t sum = ZoneTotal(zone);
    // Zones 0 to 3 are printed even at zero.
    if (zone >= 4 && sum == 0) continue;
    // The sum spans all threads but the divisor is one elapsed time, so two threads busy in a zone
    // throughout show about 200%.
    const double share = seconds > 0 ? static_cast<double>(sum) / ticks * 100.0 : 0.0;
    std::snprintf(part, sizeof part, "%s %s %.1f%%", zone == 0 ? "" : ",", ProfileZoneName(zone),
                  share);
    text += part;
  }
  return text;
}

}  // namespace ps2host
