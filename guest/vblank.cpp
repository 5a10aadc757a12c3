/*
 * Carries out the work due at each vertical blank on the EE thread, and holds the timing words,
 * options and refresh lock that other threads and subsystems reach through accessors. VblankStep
 * counts the frame, lets the settings, IOP and frame step run through the replaceable pointers in
 * Parts, and then calls the guest's handlers and alarms. It also makes the change from virtual to
 * real time, which nothing here reverses.
 */
#include "guest/vblank.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "diagnostics/zone_profiler.h"
#include "guest/alarms.h"
#include "guest/ee_kernel.h"
#include "guest/guest_clock.h"
#include "guest/interrupts.h"
#include "guest/iop_link.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "settings/settings.h"

namespace ps2host {
namespace {

constexpr uint64_t kBlankIopCycles = 20000000;
constexpr uint32_t kVblankStartCause = 2;
constexpr uint32_t kVblankEndCause = 3;
constexpr int64_t kPacedGiveUpNs = 100000000;
constexpr int kSpinRecheckCalls = 64;
constexpr int kSpinProcessorThreshold = 3;

VblankWords words;
VblankOptions options;
PublishedRefreshLock refreshLock;

bool EnvironmentExists(const char* name) {
  std::string value;
  return platform::GetEnvironment(name, &value);
}

// Read at process start, whatever its value.
[[maybe_unused]] const bool hitchAtStart = [] {
  const bool set = EnvironmentExists("PS2HOST_HITCH");
  words.hitch.store(set);
  return set;
}();

void ApplyScheduledSettings(uint64_t frame) { Settings::ApplyScheduled(frame); }
void RunIop(uint64_t cycles) { TheIopLink().run(cycles); }
void (*gRealTimeListener)() = nullptr;

void RealTimeBegins() {
  if (gRealTimeListener != nullptr) gRealTimeListener();
}

std::atomic<void (*)(uint64_t)> installedFrameStep{nullptr};

void RunInstalledFrameStep(uint64_t frame) {
  // Loaded once, so a null installed meanwhile cannot come between the test and the call.
  if (const auto step = installedFrameStep.load()) step(frame);
}

VblankStepParts& Parts() {
  static VblankStepParts parts{&ApplyScheduledSettings, &RunIop, &RunInstalledFrameStep,
                               &RealTimeBegins};
  return parts;
}

// --paced in virtual time: blanks no faster than the console's.
void PaceVirtualBlank() {
  static int64_t deadline = 0;
  const int64_t now = static_cast<int64_t>(platform::MonotonicNs());
  if (deadline == 0) deadline = now;
  // The deadline advances by whole periods, not from the present time, so a short delay is made up
  // by later blanks that do not sleep. More than 100 ms behind, the schedule starts again from
  // now.
  deadline += kPacedBlankPeriodNs;
  if (now - deadline > kPacedGiveUpNs) deadline = now;  // too far behind: stop catching up
  SleepUntil(deadline);
}

void SwitchToRealTime(Kernel& kernel) {
  if (GuestClockIsVirtual()) SwitchGuestClockToRealTime();
  kernel.virtualTime = false;
  kernel.pacedRealTime = kernel.sliceBudget == kUnlimitedBudget;
  kernel.blankPending.store(false);
  kernel.timerWorkPending.store(false);
  // Each thread's context carries its own budget, so those handed out under virtual time have to
  // be replaced.
  for (auto& [id, thread] : kernel.threads) StoreBudget(thread->context, kernel.sliceBudget);
  if (kernel.pacedRealTime) StartHostTiming();
  Parts().realTimeBegins();
  std::fprintf(stderr, "[host] real time from frame %llu\n",
               static_cast<unsigned long long>(kernel.frameCounter.load()));
}

}  // namespace

VblankWords& Vblank() { return words; }
VblankOptions& TheVblankOptions() { return options; }
PublishedRefreshLock& TheRefreshLock() { return refreshLock; }

std::atomic<uint64_t> RefreshLeadNs{0};
VblankStepParts& TheVblankStepParts() { return Parts(); }

void InstallRealTimeListener(void (*realTimeBegins)()) { gRealTimeListener = realTimeBegins; }
void InstallFrameStep(void (*frameDone)(uint64_t frame)) { installedFrameStep.store(frameDone); }
void ResetVblankStepParts() {
  Parts() =
      VblankStepParts{&ApplyScheduledSettings, &RunIop, &RunInstalledFrameStep, &RealTimeBegins};
}

void VblankStep() {
  Kernel& kernel = GetKernel();
  const uint64_t frame = ++kernel.frameCounter;
  Parts().applySettings(frame);
  if (options.pacedVirtual.load() && kernel.virtualTime) PaceVirtualBlank();
  // Both status bits are raised whether or not the guest has enabled them; the mask only decides
  // below which handlers run.
  IntcStatus().fetch_or((1u << kVblankStartCause) | (1u << kVblankEndCause));
  const uint64_t realTimeFrom = options.realTimeFromFrame.load();
  // Clearing virtualTime makes this happen once. The comparison is >= so that a frame number
  // already passed still takes effect.
  if (kernel.virtualTime && realTimeFrom != 0 && frame >= realTimeFrom) SwitchToRealTime(kernel);
  {
    ProfileScope zone(kZoneIop);
    Parts().runIop(kBlankIopCycles);
  }
  Parts().frameDone(frame);
  if ((kernel.intcMask & (1u << kVblankStartCause)) != 0) {
    kernel.intcHandlers.Call(kVblankStartCause);
  }
  // The mask is read again here, so a start handler that disables the end cause takes effect in
  // this same blank.
  if ((kernel.intcMask & (1u << kVblankEndCause)) != 0) kernel.intcHandlers.Call(kVblankEndCause);
  FireDueAlarms();
}

void SleepUntil(int64_t deadlineNs) {
  // A negative deadline would turn into a huge unsigned time and an almost endless sleep.
  if (deadlineNs <= 0) return;
  platform::SleepUntilNs(static_cast<uint64_t>(deadlineNs));
}

bool SpinWaitAllowed() {
  // -1 means the variable is not set. A value beginning with 1 allows spinning; any other, even an
  // empty one, forbids it.
  static const int forced = [] {
    std::string value;
    if (!platform::GetEnvironment("PS2HOST_SPIN", &value)) return -1;
    return !value.empty() && value[0] == '1' ? 1 : 0;
  }();
  if (forced >= 0) return forced == 1;
  static std::atomic<int> calls{0};
  static std::atomic<bool> allowed{false};
  // Processors are counted on calls 0, 64, 128 and so on; calls between use the stored answer.
  if (calls.fetch_add(1) % kSpinRecheckCalls == 0) {
    allowed.store(platform::UsableProcessorCount() > kSpinProcessorThreshold);
  }
  return allowed.load();
}

}  // namespace ps2host
