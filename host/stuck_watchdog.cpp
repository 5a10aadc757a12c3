/*
 * Runs one thread through two waits: first to the time limit, then, after asking the guest to
 * stop, through the grace period. Stop ends either wait early by setting stop_ under mutex_ and
 * signalling wake_, and the thread then returns without a report. If both waits run out,
 * ReportStuck prints what it can read and calls exit_. stop_ is never cleared, so one object
 * serves one watch.
 */
#include "host/stuck_watchdog.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "diagnostics/process_end.h"
#include "guest/ee_bus.h"
#include "guest/scheduler.h"
#include "host/guest_stop.h"
#include "iop/status_report.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace ps2host {
namespace {

constexpr int kStackEntries = 32;

// b must not be negative, or INT64_MAX - b would itself overflow.
int64_t SaturatingAdd(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

void ExitProcess(int code) { EndProcessNow(code); }

}  // namespace

StuckWatchdog::StuckWatchdog(int64_t graceNs, ExitFunction exit)
    : graceNs_(graceNs), exit_(exit != nullptr ? exit : ExitProcess) {}

StuckWatchdog::~StuckWatchdog() { Stop(); }

void StuckWatchdog::Start(int32_t timeLimitSeconds) {
  thread_ = std::thread([this, timeLimitSeconds] { Main(timeLimitSeconds); });
}

void StuckWatchdog::Stop() {
  {
    // Setting the flag under the mutex keeps it from slipping in between WaitUntil's test of stop_
    // and its sleep, where the notification would be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Not joinable when Start never ran or an earlier Stop has joined, so the destructor may follow
  // an explicit Stop.
  if (thread_.joinable()) thread_.join();
}

bool StuckWatchdog::WaitUntil(int64_t deadlineNs) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    const int64_t now = static_cast<int64_t>(platform::MonotonicNs());
    if (now >= deadlineNs) return true;
    // The wait can end early or spuriously, so the loop tests stop_ and the clock again.
    wake_.wait_for(lock, std::chrono::nanoseconds(deadlineNs - now));
  }
  return false;
}

void StuckWatchdog::Main(int32_t timeLimitSeconds) {
  const int64_t start = static_cast<int64_t>(platform::MonotonicNs());
  const int64_t limitNs = timeLimitSeconds <= 0 ? 0 : int64_t{timeLimitSeconds} * 1'000'000'000;
  if (!WaitUntil(SaturatingAdd(start, limitNs))) return;
  fired_.store(true);
  StopGuestFromOtherThread();
  // The grace period counts from the stop request, not from the limit.
  const int64_t fired = static_cast<int64_t>(platform::MonotonicNs());
  if (!WaitUntil(SaturatingAdd(fired, graceNs_))) return;
  ReportStuck();
}

void StuckWatchdog::ReportStuck() {
  uint32_t stack[kStackEntries];
  const int count = GuestCallStack(stack, kStackEntries);
  std::fprintf(stderr,
               "\n=== host report ===\nstuck: the run did not stop 20 s after its time limit - the "
               "host is in a loop of its own\nguest call stack (innermost first):");
  for (int i = 0; i < count; ++i) std::fprintf(stderr, " 0x%08X", stack[i]);
  std::fputc('\n', stderr);
  std::fflush(nullptr);
  std::string ramFile;
  if (platform::GetEnvironment("PS2HOST_STUCK_RAM", &ramFile) && !ramFile.empty()) {
    if (std::FILE* file = std::fopen(ramFile.c_str(), "wb")) {
      std::fwrite(EeBus::Instance().Ram(), 1, EeBus::kRamBytes, file);
      std::fclose(file);
      std::fprintf(stderr, "EE RAM written to %s\n", ramFile.c_str());
    }
  }
  // The EE thread is stuck in host code, so the IOP is read as it stands.
  std::fputs(iop::DumpStatus().c_str(), stderr);
  std::fflush(nullptr);
  exit_(3);
}

}  // namespace ps2host
