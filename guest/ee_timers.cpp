/*
 * Works out timer counts on demand from a base count and base time, with one mutex guarding the
 * four records. Bus accesses reach the register functions through the handlers that InstallTimers
 * registers; a write to mode or compare first folds the elapsed ticks in, since both shape how
 * those ticks are read. NextTimerEventNs predicts the wait until an event, and PollTimers finds
 * the events passed since the previous poll by comparing two unreduced counts, then raises their
 * interrupts once the mutex is free.
 */
#include "guest/ee_timers.h"

#include <array>
#include <mutex>

#include "guest/ee_bus.h"
#include "guest/guest_clock.h"
#include "guest/interrupts.h"

namespace ps2host {
namespace {

constexpr std::array<double, 4> kTimerRates = {147456000.0, 9216000.0, 576000.0, 15734.25};
constexpr uint32_t kFirstTimerCause = 9;

std::mutex timerMutex;
std::array<EeTimer, kEeTimerCount> timers;

// Ticks from one zero to the next. With zero return the compare value itself is still counted:
// compare 99 gives 0 to 99, a period of 100. The result is at least 1, so callers can divide by it
// even when compare is 0.
uint64_t Period(const EeTimer& timer) {
  return (timer.mode & timer_mode::kZeroReturn) != 0 ? uint64_t{timer.compare} + 1 : 0x10000;
}

double Rate(const EeTimer& timer) { return kTimerRates[timer.mode & timer_mode::kClockSelect]; }

uint64_t Ticks(const EeTimer& timer, int64_t now) {
  // A now behind the base would give a negative double, which must not reach the unsigned cast.
  if ((timer.mode & timer_mode::kCountEnable) == 0 || now <= timer.baseTime) return 0;
  // Multiply first, then divide: the order fixes the rounding.
  return static_cast<uint64_t>(static_cast<double>(now - timer.baseTime) * Rate(timer) / 1e9);
}

uint64_t CurrentCount(const EeTimer& timer, int64_t now) {
  return (uint64_t{timer.count} + Ticks(timer, now)) % Period(timer);
}

// Compare matches up to the absolute count x.
uint64_t Matches(const EeTimer& timer, uint64_t x) {
  if (x < timer.compare) return 0;
  // With compare 99 and zero return, x = 250 gives (250 - 99) / 100 + 1 = 2: the matches at 99 and
  // 199.
  return (x - timer.compare) / Period(timer) + 1;
}

// Makes the time elapsed so far part of the count, under the mode and compare still in force.
void Fold(EeTimer& timer, int64_t now) {
  timer.count = static_cast<uint32_t>(CurrentCount(timer, now));
  timer.baseTime = now;
  // Counted from the base time, so it restarts whenever the base moves.
  timer.polledTicks = 0;
}

EeTimer& TimerAt(int timer) { return timers[static_cast<size_t>(timer) & 3]; }

}  // namespace

uint32_t ReadTimerCount(int timer) {
  std::lock_guard lock(timerMutex);
  return static_cast<uint32_t>(CurrentCount(TimerAt(timer), GuestClockNs()));
}

void WriteTimerCount(int timer, uint64_t value) {
  std::lock_guard lock(timerMutex);
  EeTimer& t = TimerAt(timer);
  // Stored unreduced: with zero return and a value above compare, reads reduce it later.
  t.count = static_cast<uint32_t>(value & 0xFFFF);
  t.baseTime = GuestClockNs();
  t.polledTicks = 0;
}

uint32_t ReadTimerMode(int timer) {
  std::lock_guard lock(timerMutex);
  return TimerAt(timer).mode;
}

void WriteTimerMode(int timer, uint64_t value) {
  std::lock_guard lock(timerMutex);
  EeTimer& t = TimerAt(timer);
  // Folding also moves a stopped timer's base to now, so the time it stood still adds nothing once
  // this write enables it.
  Fold(t, GuestClockNs());
  const uint32_t written = static_cast<uint32_t>(value);
  // The two flags clear where a 1 is written and stay where a 0 is.
  constexpr uint32_t kFlags = timer_mode::kEqualFlag | timer_mode::kOverflowFlag;
  // With mode 0xC80, writing 0x480 clears only the equal flag and leaves 0x880.
  t.mode = (written & 0x3FF) | (t.mode & ~written & kFlags);
}

uint32_t ReadTimerCompare(int timer) {
  std::lock_guard lock(timerMutex);
  return TimerAt(timer).compare;
}

void WriteTimerCompare(int timer, uint64_t value) {
  std::lock_guard lock(timerMutex);
  EeTimer& t = TimerAt(timer);
  // Under zero return the period follows compare, so the elapsed ticks must be reduced by the old
  // one first.
  Fold(t, GuestClockNs());
  t.compare = static_cast<uint32_t>(value & 0xFFFF);
}

void InstallTimers() {
  EeBus& bus = EeBus::Instance();
  for (int n = 0; n < kEeTimerCount; ++n) {
    const uint32_t base = kEeTimerBase + kEeTimerStride * static_cast<uint32_t>(n);
    const int countSlot = EeBus::RegisterSlot(base + 0x00);
    const int modeSlot = EeBus::RegisterSlot(base + 0x10);
    const int compareSlot = EeBus::RegisterSlot(base + 0x20);
    bus.readHandlers[countSlot] = [n](uint32_t, uint64_t) -> uint64_t { return ReadTimerCount(n); };
    bus.writeHandlers[countSlot] = [n](uint32_t, uint64_t value) { WriteTimerCount(n, value); };
    bus.readHandlers[modeSlot] = [n](uint32_t, uint64_t) -> uint64_t { return ReadTimerMode(n); };
    bus.writeHandlers[modeSlot] = [n](uint32_t, uint64_t value) { WriteTimerMode(n, value); };
    bus.readHandlers[compareSlot] = [n](uint32_t, uint64_t) -> uint64_t {
      return ReadTimerCompare(n);
    };
    bus.writeHandlers[compareSlot] = [n](uint32_t, uint64_t value) { WriteTimerCompare(n, value); };
  }
}

int64_t NextTimerEventNs() {
  std::lock_guard lock(timerMutex);
  const int64_t now = GuestClockNs();
  int64_t best = -1;
  for (const EeTimer& t : timers) {
    const bool compareEvents = (t.mode & timer_mode::kCompareInterrupt) != 0;
    const bool overflowEvents =
        (t.mode & timer_mode::kOverflowInterrupt) != 0 && (t.mode & timer_mode::kZeroReturn) == 0;
    if ((t.mode & timer_mode::kCountEnable) == 0 || (!compareEvents && !overflowEvents)) continue;
    const uint64_t c = CurrentCount(t, now);
    const uint64_t period = Period(t);
    uint64_t ticks = UINT64_MAX;
    // A timer standing on its compare value waits a whole period for the next match.
    if (compareEvents) ticks = c < t.compare ? t.compare - c : period + t.compare - c;
    // At compare 0x100 and count 0xFFF0 the match is 272 ticks off but the overflow only 16, so 16
    // wins.
    if (overflowEvents && period - c < ticks) ticks = period - c;
    // One more nanosecond, so the tick has surely been reached when the time comes.
    const int64_t ns = static_cast<int64_t>(static_cast<double>(ticks) * 1e9 / Rate(t)) + 1;
    if (best < 0 || ns < best) best = ns;
  }
  return best;
}

void PollTimers() {
  std::array<bool, kEeTimerCount> raised{};
  {
    std::lock_guard lock(timerMutex);
    const int64_t now = GuestClockNs();
    for (int n = 0; n < kEeTimerCount; ++n) {
      EeTimer& t = timers[n];
      if ((t.mode & timer_mode::kCountEnable) == 0) continue;
      const uint64_t ticks = Ticks(t, now);
      const uint64_t seen = t.polledTicks;
      if (ticks == seen) continue;
      // Kept unreduced so that wraps between the polls stay visible; several matches in that span
      // still raise one interrupt.
      const uint64_t reached = uint64_t{t.count} + ticks;
      const uint64_t before = uint64_t{t.count} + seen;
      if (Matches(t, reached) != Matches(t, before) &&
          (t.mode & timer_mode::kCompareInterrupt) != 0) {
        t.mode |= timer_mode::kEqualFlag;
        raised[n] = true;
      }
      // True when a bit above the low 16 changed: 0xFFF0 to 0x10005 crosses, 0x10005 to 0x1FFFF
      // does not.
      if ((t.mode & timer_mode::kZeroReturn) == 0 && (reached ^ before) >= 0x10000 &&
          (t.mode & timer_mode::kOverflowInterrupt) != 0) {
        t.mode |= timer_mode::kOverflowFlag;
        raised[n] = true;
      }
      t.polledTicks = ticks;
    }
  }
  for (int n = 0; n < kEeTimerCount; ++n) {
    if (raised[n]) RaiseIntc(kFirstTimerCause + static_cast<uint32_t>(n));
  }
}

// The copy's count is the one at baseTime, not the running count that ReadTimerCount gives.
EeTimer TimerSnapshot(int timer) {
  std::lock_guard lock(timerMutex);
  return TimerAt(timer);
}

void ResetTimers() {
  std::lock_guard lock(timerMutex);
  timers = {};
}

}  // namespace ps2host
