#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace ps2gpu {

// Keeps the end of the process away from the watch threads' window-system calls. The process ends
// without joining them, and a thread killed inside such a call can take the window system's
// connection down with it (under wine: "X connection broken", then a crash at exit).
class WindowSystemGate {
 public:
  // Before a call: false once the gate is closed, and the thread then makes no more calls.
  bool Enter();
  void Leave();
  // Closes the gate and waits up to limitNs for the calls in flight to leave; false when one is
  // still inside.
  bool CloseAndWait(uint64_t limitNs);

 private:
  std::atomic<bool> closed_{false};
  std::atomic<int> inside_{0};
};

// The gate of every watch thread; the process's end closes it.
WindowSystemGate& TheVblankWatchGate();

// Measures the screen's real vertical blanks: a thread of its own waits for each, stamps it with
// the steady clock and fits blank number against time over the last 240 stamps. Shared by the
// display and the thread; either may let go first.
class VblankWatch final {
 public:
  static constexpr int kSamples = 240;

  // Guards everything below it but the two shared values.
  std::mutex lock;
  // Set by the display when it goes; the thread ends at its next round.
  std::atomic<bool> stop{false};
  // Hz, from the window's pump; 0 when the screen reports none.
  std::atomic<float> nominalRefresh{0};

  // The window's window-system handle, kept current by the window's pump; 0 when none.
  std::atomic<uint64_t> window{0};

  // The thread body: waits on the window's blanks until the stop flag, on a connection of its own
  // to the named window system.
  static void Run(std::string displayName, std::shared_ptr<VblankWatch> watch);

  // Starts Run on a detached thread of its own.
  static void Start(const std::string& displayName, std::shared_ptr<VblankWatch> watch);

  // The model's steps; the caller holds the lock. Times in steady-clock ns.
  void Reset();
  void AddSample(uint64_t timeNs, double nominalPeriodNs);
  void Fit(int64_t blankNumber, double timeAfterBaseNs);

  // The fitted period and the latest blank as of nowNs; false while the fit is not trusted.
  // Takes the lock.
  bool Clock(uint64_t nowNs, double* periodNs, uint64_t* latestBlankNs);

  // Read-only views for the model's checks; the caller holds the lock.
  int Count() const { return count_; }
  int64_t BlankNumber() const { return blankNumber_; }
  uint64_t BaseTime() const { return baseTime_; }
  double Period() const { return period_; }
  double FitError() const { return error_; }

 private:
  int64_t blankNumbers_[kSamples] = {};
  double times_[kSamples] = {};
  int count_ = 0;
  int writeIndex_ = 0;
  int outliers_ = 0;
  uint64_t baseTime_ = 0;
  uint64_t lastTime_ = 0;
  int64_t blankNumber_ = 0;
  double period_ = 0;
  double intercept_ = 0;
  double error_ = 0;
};

}  // namespace ps2gpu
