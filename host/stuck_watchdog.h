#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace ps2host {

// Enforces the run's time limit from its own thread: at the limit it asks the guest to stop;
// when the run is still going a grace period later, the host itself is stuck, and it prints a
// short report and ends the process with exit code 3.
class StuckWatchdog final {
 public:
  static constexpr int64_t kGraceNs = 20'000'000'000;
  using ExitFunction = void (*)(int code);

  // The process ends through EndProcessNow by default: static destructors must not run while the
  // EE thread still runs.
  explicit StuckWatchdog(int64_t graceNs = kGraceNs, ExitFunction exit = nullptr);
  ~StuckWatchdog();
  StuckWatchdog(const StuckWatchdog&) = delete;
  StuckWatchdog& operator=(const StuckWatchdog&) = delete;

  // Starts the thread; a limit of 0 or less is reached at once.
  void Start(int32_t timeLimitSeconds);

  // Ends the watch (the run ended in time) and joins the thread.
  void Stop();

  // The time limit has passed.
  bool Fired() const { return fired_.load(); }

 private:
  void Main(int32_t timeLimitSeconds);
  bool WaitUntil(int64_t deadlineNs);  // false when stopped
  void ReportStuck();

  const int64_t graceNs_;
  const ExitFunction exit_;
  std::atomic<bool> fired_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ps2host
