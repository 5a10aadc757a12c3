/*
 * Models the screen's blanks as a straight line, time = number * period + intercept, drawn through
 * the moments a waiting thread wakes. Run waits inside the gate and hands its wakes to AddSample,
 * which works out how many blanks have passed and gives number and time to Fit; Clock reads the
 * line back for other threads. The model's fields need the watch's lock, while stop, window and
 * nominalRefresh are atomics. Start detaches the thread, so the end of the process relies on the
 * gate and not on a join.
 */
#include "display/vblank_watch.h"

#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/vblank_wait.h"

namespace ps2gpu {

namespace {

// Below this many stamps AddSample counts by the nominal period and Clock gives no answer.
constexpr int kFitSamples = 60;
constexpr double kOutlierNs = 1000000;
constexpr int kOutliersBeforeReset = 30;
constexpr int64_t kLongestGap = 30;
constexpr double kTrustedErrorNs = 500000;
constexpr uint64_t kStaleNs = 250000000;
constexpr uint64_t kTooCloseNs = 999999;
constexpr uint64_t kRetryNs = 250000000;

}  // namespace

bool WindowSystemGate::Enter() {
  // Counted before the look at the flag, and the closer sets the flag before it reads the count:
  // either the thread sees the gate closed or the closer sees the thread inside.
  inside_.fetch_add(1);
  // A refused caller's count is taken back here, so it must not call Leave as well.
  if (!closed_.load()) return true;
  inside_.fetch_sub(1);
  return false;
}

void WindowSystemGate::Leave() { inside_.fetch_sub(1); }

bool WindowSystemGate::CloseAndWait(uint64_t limitNs) {
  closed_.store(true);
  const uint64_t deadline = ps2host::platform::MonotonicNs() + limitNs;
  // The count is read before the deadline, so an empty gate gives true even with a limit of 0.
  while (inside_.load() != 0) {
    if (ps2host::platform::MonotonicNs() >= deadline) return false;
    ps2host::platform::SleepForNs(1000000);
  }
  return true;
}

WindowSystemGate& TheVblankWatchGate() {
  static WindowSystemGate gate;
  return gate;
}

void VblankWatch::Reset() {
  count_ = 0;
  writeIndex_ = 0;
  outliers_ = 0;
  baseTime_ = 0;
  lastTime_ = 0;
  blankNumber_ = 0;
  period_ = 0;
  intercept_ = 0;
  error_ = 0;
}

void VblankWatch::AddSample(uint64_t timeNs, double nominalPeriodNs) {
  const double x = nominalPeriodNs;
  // A refresh change makes the old fit meaningless.
  if (x > 0 && count_ >= kFitSamples && std::fabs(period_ - x) > 0.02 * x) Reset();
  if (lastTime_ != 0) {
    if (timeNs <= lastTime_) return;
    // Until the fit has enough stamps the nominal period counts the blanks; if the screen reports
    // no rate, p is 0 and the gap counts as one blank. At 60 Hz a gap of 50,000,000 ns over
    // 16,666,667 gives 3 steps.
    const double p = count_ >= kFitSamples ? period_ : x;
    int64_t steps = 1;
    if (p > 0) steps = std::llround(static_cast<double>(timeNs - lastTime_) / p);
    if (steps < 2) steps = 1;
    if (steps <= kLongestGap) {
      blankNumber_ += steps;
      lastTime_ = timeNs;
      const double t = static_cast<double>(timeNs - baseTime_);
      if (count_ < kFitSamples ||
          std::fabs(t - (static_cast<double>(blankNumber_) * period_ + intercept_)) <= kOutlierNs) {
        outliers_ = 0;
        Fit(blankNumber_, t);
        return;
      }
      // A late wake is dropped, but the blanks it covered still count.
      if (outliers_++ < kOutliersBeforeReset) return;
    }
    // Reached after a gap of more than 30 blanks or on the 31st outlier in a row: the old line no
    // longer holds, so this stamp becomes blank 0 of a new one.
    Reset();
  }
  baseTime_ = lastTime_ = timeNs;
  blankNumber_ = 0;
  Fit(0, 0);
}

// Least squares over the ring, with the slope sxy / sxx as the period. The sums don't depend on
// the order of the entries, so the newest simply overwrites the oldest.
void VblankWatch::Fit(int64_t blankNumber, double timeAfterBaseNs) {
  blankNumbers_[writeIndex_] = blankNumber;
  times_[writeIndex_] = timeAfterBaseNs;
  writeIndex_ = (writeIndex_ + 1) % kSamples;
  const int before = count_;
  count_ = std::min(count_ + 1, kSamples);
  if (before == 0) return;
  double meanN = 0;
  double meanT = 0;
  for (int i = 0; i < count_; ++i) {
    meanN += static_cast<double>(blankNumbers_[i]);
    meanT += times_[i];
  }
  meanN /= count_;
  meanT /= count_;
  double sxx = 0;
  double sxy = 0;
  for (int i = 0; i < count_; ++i) {
    const double dn = static_cast<double>(blankNumbers_[i]) - meanN;
    sxx += dn * dn;
    sxy += dn * (times_[i] - meanT);
  }
  if (sxx <= 0) return;
  period_ = sxy / sxx;
  intercept_ = meanT - meanN * period_;
  double squares = 0;
  for (int i = 0; i < count_; ++i) {
    const double residual =
        times_[i] - (static_cast<double>(blankNumbers_[i]) * period_ + intercept_);
    squares += residual * residual;
  }
  error_ = std::sqrt(squares / count_);
}

bool VblankWatch::Clock(uint64_t nowNs, double* periodNs, uint64_t* latestBlankNs) {
  std::lock_guard<std::mutex> hold(lock);
  if (count_ < kFitSamples || period_ <= 0 || error_ >= kTrustedErrorNs) return false;
  if (nowNs > lastTime_ + kStaleNs) return false;
  *periodNs = period_;
  *latestBlankNs =
      baseTime_ +
      static_cast<uint64_t>(std::llround(static_cast<double>(blankNumber_) * period_ + intercept_));
  return true;
}

void VblankWatch::Run(std::string displayName, std::shared_ptr<VblankWatch> watch) {
  using ps2host::platform::MonotonicNs;
  ps2host::platform::SetCurrentThreadName("vblank watch");
  ps2host::platform::SetCurrentThreadPriority(ps2host::platform::ThreadPriority::kHighest);
  WindowSystemGate& gate = TheVblankWatchGate();
  std::unique_ptr<ps2host::platform::VblankWaiter> waiter;
  uint64_t waiterWindow = 0;
  uint64_t previousWake = 0;
  int tooClose = 0;
  while (!watch->stop.load()) {
    if (!gate.Enter()) {
      // The process is ending: closing the waiter would be another call.
      (void)waiter.release();
      return;
    }
    // The toolkit may make the window anew (a renderer that needs other visuals): follow it.
    const uint64_t window = watch->window.load();
    if (waiter && waiterWindow != window) waiter.reset();
    if (!waiter) {
      // The blanks of another window or connection start a new model.
      waiterWindow = window;
      // When no waiter comes back, the round ends in a sleep of kRetryNs outside the gate and the
      // next one tries again.
      waiter = ps2host::platform::VblankWaiter::Open(window, displayName);
      std::lock_guard<std::mutex> hold(watch->lock);
      watch->Reset();
    }
    const bool blank = waiter && waiter->WaitForNextBlank();
    if (!blank) waiter.reset();
    gate.Leave();
    if (!blank) {
      ps2host::platform::SleepForNs(kRetryNs);
      continue;
    }
    const uint64_t now = MonotonicNs();
    if (now - previousWake > kTooCloseNs) {
      const float refresh = watch->nominalRefresh.load();
      const double nominal = refresh > 1 ? 1e9 / refresh : 0;
      std::lock_guard<std::mutex> hold(watch->lock);
      watch->AddSample(now, nominal);
      tooClose = 0;
    } else if (++tooClose >= 9) {
      // A wait that keeps returning at once would spin this highest-priority thread, so from the
      // ninth short wake in a row it pauses for 50 ms.
      ps2host::platform::SleepForNs(50000000);
    }
    previousWake = now;
  }
  if (gate.Enter()) {
    waiter.reset();
    gate.Leave();
  } else {
    (void)waiter.release();
  }
}

void VblankWatch::Start(const std::string& displayName, std::shared_ptr<VblankWatch> watch) {
  ps2host::platform::PrepareVblankWaits();
  // The thread holds its own copy of the name and a share of the watch, so the caller may drop
  // both.
  std::thread(Run, displayName, std::move(watch)).detach();
}

}  // namespace ps2gpu
