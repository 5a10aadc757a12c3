/*
 * Times each frame from the blank noted at its posting to its end, and works out when its picture
 * should be shown. Posting fills a slot chosen by the frame number's low byte; the GS side reads
 * that slot, runs the frame handler, wakes the scheduler and, with the hitch switch on, compares
 * the frame with the one before. The due-time path keeps its own history of delays and follows the
 * worst of them. A frame must be noted first, or its slot still holds zero or an older frame's
 * blank.
 */
#include "gs/gs_frame_end.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "diagnostics/profile_trace.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"
#include "guest/guest_clock.h"
#include "guest/picture_pacing.h"
#include "guest/scheduler.h"
#include "guest/vblank.h"
#include "guest/vif1_worker_link.h"
#include "platform/address_wait.h"
#include "platform/clock.h"

namespace ps2host {
namespace {

constexpr uint64_t kNtscPeriodNs = 16683000;
constexpr uint32_t kDelayCount = 120;
// Above one blank interval of about 16.7 ms, so a steady rhythm stays quiet while a skipped blank,
// about 33.4 ms, is reported.
constexpr uint64_t kHitchGapNs = 20000000;
constexpr double kHitchDoneMs = 22.0;

const char kProfileFrameDelay[] = "frame's delay (us)";
const char kProfileDueAfterBlank[] = "due after its blank (us)";

// One frame's figures for the hitch report. Every time is the steady clock's, as the blank times
// are, so the differences mean something in virtual time too.
struct FrameFigures {
  std::atomic<uint64_t> eePostTime{0};
  std::atomic<uint64_t> vif1PostTime{0};
  std::atomic<uint64_t> eeIdleTotal{0};    // ns
  std::atomic<uint64_t> vif1BusyTotal{0};  // us
};

// Slots are reused every 256 frames, so frame 300 overwrites frame 44. The atomics are shared
// between posting and GS sides; the plain fields rely on a single thread using them.
struct FrameTimes {
  std::array<std::atomic<uint64_t>, 256> blankTimes{};
  std::array<FrameFigures, 256> figures;
  // Hitch report memory (GS side only).
  uint64_t previousBlank = 0;
  uint64_t previousBusy = 0;
  // Due-time delays (the bridge's pacing path only).
  std::array<uint64_t, kDelayCount> delays{};
  uint32_t delayIndex = 0;
  uint64_t delayPeriod = 0;
};

FrameTimes& Times() {
  static FrameTimes times;
  return times;
}

uint64_t Now() { return GsFrameClock != nullptr ? GsFrameClock() : platform::MonotonicNs(); }

bool HitchOn() { return Vblank().hitch.load(std::memory_order_relaxed); }

// (later - earlier) in ms, or -1 when either is missing.
double MsAfter(uint64_t later, uint64_t earlier) {
  if (later == 0 || earlier == 0) return -1;
  return (static_cast<double>(later) - static_cast<double>(earlier)) / 1e6;
}

void WakeScheduler() {
  GsFrameCounts.finished.fetch_add(1, std::memory_order_acq_rel);
  std::atomic<uint32_t>& wake = Vblank().blankCounter;
  // The word changes before the wake, so a waiter about to sleep on the old value finds it
  // different instead of missing the wake.
  wake.fetch_add(1);
  platform::WakeByAddressAll(wake);
}

void HitchReport(uint64_t frame, uint64_t t0, uint64_t t1) {
  FrameTimes& times = Times();
  const uint64_t blank = times.blankTimes[frame & 0xFF].load(std::memory_order_relaxed);
  const uint64_t busy = GsThreadBusyTime.load();
  const FrameFigures& cur = times.figures[frame & 0xFF];
  // Unsigned wrap-around makes this slot 255 for frame 0.
  const FrameFigures& prev = times.figures[(frame - 1) & 0xFF];
  const uint64_t previousBlank = times.previousBlank;
  // Stays zero when either blank is missing or they are out of order, where the subtraction would
  // wrap to a huge gap.
  const uint64_t gap =
      blank != 0 && previousBlank != 0 && blank > previousBlank ? blank - previousBlank : 0;
  const double done = (static_cast<double>(t1) - static_cast<double>(blank)) / 1e6;
  if ((t1 != 0 && blank != 0 && done > kHitchDoneMs) || gap > kHitchGapNs) {
    const uint64_t curPost = cur.eePostTime.load(std::memory_order_relaxed);
    const uint64_t prevPost = prev.eePostTime.load(std::memory_order_relaxed);
    const uint64_t curIdle = cur.eeIdleTotal.load(std::memory_order_relaxed);
    const uint64_t prevIdle = prev.eeIdleTotal.load(std::memory_order_relaxed);
    const uint64_t curVif1 = cur.vif1BusyTotal.load(std::memory_order_relaxed);
    const uint64_t prevVif1 = prev.vif1BusyTotal.load(std::memory_order_relaxed);
    std::fprintf(stderr,
                 "[hitch] frame %llu: blank %+.1f ms after the last; EE %.1f, VIF1 %.1f, GS took "
                 "%.1f done %.1f ms after it; GS busy %.1f ms; EE frame %.1f ms, idle %.1f, VIF1 "
                 "worker busy %.1f\n",
                 static_cast<unsigned long long>(frame),
                 previousBlank == 0 ? 0.0 : static_cast<double>(gap) / 1e6, MsAfter(curPost, blank),
                 MsAfter(cur.vif1PostTime.load(std::memory_order_relaxed), blank),
                 MsAfter(t0, blank), MsAfter(t1, blank),
                 static_cast<double>(busy - times.previousBusy) / 1000,
                 curPost > prevPost ? static_cast<double>(curPost - prevPost) / 1e6 : -1.0,
                 curIdle >= prevIdle ? static_cast<double>(curIdle - prevIdle) / 1e6 : -1.0,
                 curVif1 >= prevVif1 ? static_cast<double>(curVif1 - prevVif1) / 1000 : -1.0);
  }
  // Updated whether or not a line was printed, so the next gap and busy time cover one frame only.
  times.previousBlank = blank;
  times.previousBusy = busy;
}

uint64_t PicturePeriod() {
  const uint32_t divisor = BlankMultiple.load();
  // A divisor of 2 gives 8341500 ns and takes precedence over the override.
  if (divisor >= 2) return kNtscPeriodNs / divisor;
  const int64_t period = BlankPeriodOverride.load();
  return period > 0 ? static_cast<uint64_t>(period) : kNtscPeriodNs;
}

void AppendCounter(const char* name, uint64_t at, uint64_t value) {
  if (ProfileRecording()) ThreadProfile().Append(ProfileEvent{at, at, name, value});
}

// Moves the due time to the middle of the screen's refresh interval it falls in.
uint64_t MiddleOfRefresh(uint64_t due, uint64_t blank, int64_t upper, uint64_t now) {
  const PublishedRefreshLock& lock = TheRefreshLock();
  const double period = lock.period.load();
  if (!lock.locked.load() || !(period > 0)) return due;
  const auto origin = static_cast<double>(lock.reference.load());
  double phase = std::fmod(static_cast<double>(due) - origin, period);
  // fmod keeps the sign of its dividend, so a due time before the reference gives a negative
  // phase.
  if (phase < 0) phase += period;
  const double target = phase <= period / 2 ? period / 2 : 1.5 * period;
  uint64_t candidate = due + static_cast<uint64_t>(static_cast<int64_t>(target - phase));
  // Moving later may exceed the longest allowed lead; one refresh is then taken back, and the
  // final max keeps the result from falling before now.
  if (static_cast<int64_t>(candidate - blank) > upper) {
    candidate -= static_cast<uint64_t>(static_cast<int64_t>(period));
  }
  return std::max(now, candidate);
}

}  // namespace

std::function<void(uint64_t frame)> GsFrameHandler;
uint64_t (*GsFrameClock)() = nullptr;
GsFrameCountWords GsFrameCounts;

void NoteFramePosted(uint64_t frame) {
  FrameTimes& times = Times();
  FrameFigures& figures = times.figures[frame & 0xFF];
  // The worker only adds its post time. Returning here keeps the frame from being counted twice
  // and its blank from being overwritten.
  if (TheVif1WorkerLink().onWorkerThread()) {
    if (HitchOn()) figures.vif1PostTime.store(Now(), std::memory_order_relaxed);
    return;
  }
  GsFrameCounts.handed.fetch_add(1, std::memory_order_acq_rel);
  const int64_t lastBlank = Vblank().lastBlankTime.load();
  // Falls back to the current time when the guest clock is virtual or no blank has happened yet.
  const uint64_t blank =
      GuestClockIsVirtual() || lastBlank <= 0 ? Now() : static_cast<uint64_t>(lastBlank);
  // Stored before the hitch check, since FrameDueTime needs it with the report off too.
  times.blankTimes[frame & 0xFF].store(blank, std::memory_order_relaxed);
  if (!HitchOn()) return;
  figures.eePostTime.store(Now(), std::memory_order_relaxed);
  figures.eeIdleTotal.store(IdleTimeTotal().load(), std::memory_order_relaxed);
  figures.vif1BusyTotal.store(TheVif1WorkerLink().exists() ? TheVif1WorkerLink().busyUs() : 0,
                              std::memory_order_relaxed);
}

void GsFrameEnd(uint64_t frame, bool mark) {
  if (mark) {
    gs::Gs& gs = gs::GetGs();
    if (gs.replayStream != nullptr) std::fputc('V', gs.replayStream);
  }
  if (!GsFrameHandler) {
    // Without a handler the frame still counts as finished, so whoever waits on the count isn't
    // left hanging.
    WakeScheduler();
    return;
  }
  // Read once, so a switch flipped while the handler runs can't produce a report with no start
  // time.
  const bool hitch = HitchOn();
  const uint64_t t0 = hitch ? Now() : 0;
  GsFrameHandler(frame);
  WakeScheduler();
  if (!hitch) return;
  HitchReport(frame, t0, Now());
}

uint64_t FrameBlankTime(uint64_t frame) {
  return Times().blankTimes[frame & 0xFF].load(std::memory_order_relaxed);
}

uint64_t FrameDueTime(uint32_t frame) {
  if (PicturePaced.load()) return Now();
  FrameTimes& times = Times();
  const uint64_t period = PicturePeriod();
  // Delays measured under another period say nothing about this one. The index can stay, because
  // the maximum is taken over the whole array.
  if (period != times.delayPeriod) {
    times.delayPeriod = period;
    times.delays.fill(0);
  }
  const uint64_t blank = times.blankTimes[frame & 0xFF].load(std::memory_order_relaxed);
  const uint64_t now = Now();
  // A blank of 0 wraps to the largest value and so returns now as well; a blank equal to now
  // passes, with a delay of 0.
  if (blank - 1 >= now) return now;  // no blank noted yet, or one still to come
  const uint64_t delay = now - blank;
  times.delays[times.delayIndex] = delay;
  times.delayIndex = (times.delayIndex + 1) % kDelayCount;
  AppendCounter(kProfileFrameDelay, now, delay / 1000);
  const auto worst =
      static_cast<int64_t>(*std::max_element(times.delays.begin(), times.delays.end()));
  // At 16683000 ns this is 32366000, so the lead runs from 6 to 25 ms; at half that period the
  // upper bound drops to 15683000.
  const int64_t twoPeriods = 2 * static_cast<int64_t>(period) - 1000000;
  const int64_t upper = std::min<int64_t>(twoPeriods, 25000000);
  const int64_t lower = std::min<int64_t>(twoPeriods, 6000000);
  // Adds half a millisecond to the worst delay: 3 ms gives 3.5, raised to 6, while 9 ms gives 9.5.
  const int64_t lead = std::min(std::max(lower, worst + 500000), upper);
  const uint64_t due = blank + static_cast<uint64_t>(lead);
  const uint64_t result = now >= due ? now : MiddleOfRefresh(due, blank, upper, now);
  AppendCounter(kProfileDueAfterBlank, now, (result - blank) / 1000);
  return result;
}

// The plain fields are cleared without synchronisation, so no frame may be ending or asking for
// its due time meanwhile.
void ResetGsFrameTimes() {
  FrameTimes& times = Times();
  for (std::atomic<uint64_t>& blank : times.blankTimes) blank.store(0);
  for (FrameFigures& figures : times.figures) {
    figures.eePostTime.store(0);
    figures.vif1PostTime.store(0);
    figures.eeIdleTotal.store(0);
    figures.vif1BusyTotal.store(0);
  }
  times.previousBlank = 0;
  times.previousBusy = 0;
  times.delays.fill(0);
  times.delayIndex = 0;
  times.delayPeriod = 0;
}

}  // namespace ps2host
