#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace ps2host {

// Words the window side writes and the watchdog only reads (relaxed loads suffice).
// The window thread's latest sign of life, steady-clock ns; 0 until the first.
inline std::atomic<int64_t> WindowHeartbeat{0};
// The system's id of the window thread; 0 until the window is open.
inline std::atomic<unsigned long> WindowThreadId{0};
// The one live display, or null: the watchdog only counts while there is one.
inline std::atomic<const void*> LiveDisplay{nullptr};

// What the watchdog reads of the world, replaceable so that tests run it in virtual time.
struct FreezeWatchHooks {
  std::function<int64_t()> now;  // steady-clock ns, the heartbeat's clock
  std::function<void(int64_t spanNs)> sleep;
  std::function<bool()> debuggerAttached;
  std::function<std::string(unsigned long thread)> stackText;
  // Writes the report archive; its path, or empty when none could be written.
  std::function<std::filesystem::path(const std::string& whatHappened)> writeReport;
  // Ends the process after "Close the game".
  std::function<void(int code)> exit;
};
FreezeWatchHooks RealFreezeWatchHooks();

inline constexpr int64_t kFreezeWakeNs = 500'000'000;
inline constexpr int64_t kFreezeAfterNs = 10'000'000'000;
inline constexpr int64_t kFreezeGapNs = 5'000'000'000;

// The watch: every wake compares the newest sign of life with the clock.
class FreezeWatch final {
 public:
  explicit FreezeWatch(FreezeWatchHooks hooks);
  // One wake (after its sleep): reports a freeze once, and says when the game answers again.
  void Wake();
  // Never returns: sleeps and wakes for the life of the process.
  [[noreturn]] void Run();
  bool Frozen() const { return frozen_; }

 private:
  void Report(int64_t t, int64_t last);

  FreezeWatchHooks hooks_;
  int64_t previousWake_;
  int64_t restartStamp_ = 0;
  bool frozen_ = false;
  int64_t frozenSince_ = 0;      // the latest sign of life before the reported freeze
  int64_t frozenHeartbeat_ = 0;  // the heartbeat at the report
};

// The watchdog thread's body (real clock, real dialog).
[[noreturn]] void FreezeWatchdog();
// Starts it on a detached thread, once per process.
void StartFreezeWatchdog();

}  // namespace ps2host
