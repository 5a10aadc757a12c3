#pragma once

#include <atomic>
#include <cstdint>

namespace ps2host {

inline constexpr int64_t kTimerBlankPeriodNs = 16683000;  // the timer thread's blank period
inline constexpr int64_t kPacedBlankPeriodNs = 16683350;  // --paced in virtual time

// Timing words shared between the EE thread and the "vertical blank timer" thread.
struct VblankWords {
  std::atomic<uint32_t> blankCounter{0};  // waited on with WaitOnAddress
  std::atomic<uint32_t> heartbeat{0};     // waited on with WaitOnAddress
  std::atomic<bool> hitch{false};         // PS2HOST_HITCH exists
  std::atomic<int64_t> blankPostTime{0};  // guest ns; 0 = not recorded
  std::atomic<int64_t> lastBlankTime{0};  // host ns
  std::atomic<uint64_t> droppedBlanks{0};
  std::atomic<int32_t> hostWaitCount{0};
  std::atomic<bool> stop{false};
};

VblankWords& Vblank();

// What the host options hand to the blank clock and the per-blank step.
struct VblankOptions {
  std::atomic<uint64_t> realTimeFromFrame{0};  // 0: never
  std::atomic<bool> pacedVirtual{false};       // --paced
  std::atomic<uint64_t> fastUntilFrame{0};
  std::atomic<uint32_t> fastMultiple{1};
  std::atomic<bool> vif1WorkerEnabled{false};
};

VblankOptions& TheVblankOptions();

// The refresh lock as the display and the GS frame pacing read it.
struct PublishedRefreshLock {
  std::atomic<bool> locked{false};
  std::atomic<double> period{0};      // ns
  std::atomic<int64_t> reference{0};  // a vblank time, ns
};

PublishedRefreshLock& TheRefreshLock();

// Offset of the guest's blanks from the screen's while they are locked to it, ns: written by the
// window's latency listener after each finished tagged frame, read by the refresh lock.
extern std::atomic<uint64_t> RefreshLeadNs;

// The per-blank step, on the EE thread.
void VblankStep();

// The collaborators of the per-blank step that live in other subsystems, replaceable by tests
// (which record the order of the calls).
struct VblankStepParts {
  void (*applySettings)(uint64_t frame);
  void (*runIop)(uint64_t cycles);
  void (*frameDone)(uint64_t frame);
  void (*realTimeBegins)();
};

VblankStepParts& TheVblankStepParts();
void ResetVblankStepParts();

// The end-of-frame step lives above the guest (in the host); the host installs it before the
// run. Until then, and after a null, the frame step does nothing.
void InstallFrameStep(void (*frameDone)(uint64_t frame));

// Told when the guest clock starts to follow real time (the sound output starts its own clock).
// Installed by the sound output when the program loads.
void InstallRealTimeListener(void (*realTimeBegins)());

// Host timing for paced real time: priorities and the "vertical blank timer" thread (started
// once per process).
void StartHostTiming();

// At process exit: ends and joins the timer thread.
void StopVblankTimer();

// The body of the "vertical blank timer" thread.
void VblankTimerMain();

// Sleeps the calling thread until the host monotonic clock reaches the deadline.
void SleepUntil(int64_t deadlineNs);

// Whether waiting threads may spin: PS2HOST_SPIN, else more than 3 usable processors.
bool SpinWaitAllowed();

}  // namespace ps2host
