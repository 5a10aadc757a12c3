/*
 * Keeps the list of named threads and works out how much processor time each used between reports.
 * RegisterThread, run on the thread itself, names it and adds its entry; ThreadCpuReport subtracts
 * the totals stored at the previous report and stores the new ones, so its callers share one
 * interval. Separately, the first thread to call PublishRendererThread becomes the renderer
 * thread, whose id and cycle counter other threads may read.
 */
#include "diagnostics/thread_registry.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "diagnostics/profile_trace.h"
#include "platform/clock.h"
#include "platform/crash_signals.h"
#include "platform/thread.h"
#include "platform/thread_times.h"

namespace ps2host {
namespace {

constexpr size_t kDescriptionCharacters = 63;
constexpr size_t kPieceBytes = 128;

struct Registry {
  std::mutex mutex;
  std::vector<ThreadEntry> entries;
  uint64_t previousReportNs = platform::MonotonicNs();
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}
// Measured from the process's start, before any thread registers.
[[maybe_unused]] const Registry& registryAtStart = TheRegistry();

bool KernelSharesWanted() {
  // Looked up once; the variable counts as set whatever its text.
  static const bool wanted = std::getenv("PS2HOST_CPU_KERNEL") != nullptr;
  return wanted;
}

// Percent of one processor, rounded half up; units of 100 ns over seconds.
int Share(uint64_t delta, double seconds) {
  // 3,000,000 units over 2 s are 0.3 s of work, which gives 15.
  return static_cast<int>(static_cast<double>(delta) * 100.0 / 10000000.0 / seconds + 0.5);
}

platform::ThreadCycleCounter& RendererCycleCounter() {
  static platform::ThreadCycleCounter counter;
  return counter;
}
std::atomic<bool> rendererCyclesOpen{false};

}  // namespace

void RegisterThread(const char* name) {
  // A crash on this thread, an overflow too, still reaches the crash handler.
  platform::AddSignalStack();
  const std::string whole = name;
  // The name given to the platform is cut to 63 characters; the registry keeps the whole one.
  platform::SetCurrentThreadName(whole.substr(0, kDescriptionCharacters));
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.entries.push_back(ThreadEntry{whole, platform::CurrentThreadId(), 0, 0});
  }
  if (ProfileEnabled()) {
    ThreadTimeline& timeline = ThreadProfile();
    std::lock_guard lock(ProfileMutex());
    timeline.SetName(whole);
  }
}

std::string ThreadCpuReport() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const uint64_t now = platform::MonotonicNs();
  const double seconds = static_cast<double>(now - registry.previousReportNs) / 1e9;
  registry.previousReportNs = now;
  std::string text;
  for (ThreadEntry& entry : registry.entries) {
    platform::ThreadTimes times;
    // A thread that cannot be queried is left out of the text, and its stored totals stay as they
    // are.
    if (!platform::QueryThreadTimes(entry.thread, &times)) continue;
    const uint64_t total = times.totalNs / 100;
    const uint64_t kernel = times.kernelNs / 100;
    const uint64_t deltaTotal = total - entry.total;
    const uint64_t deltaKernel = kernel - entry.kernel;
    entry.total = total;
    entry.kernel = kernel;
    // Two reports at the same clock reading have no interval to divide by; the stored totals have
    // been moved on all the same.
    if (!(seconds > 0)) continue;
    char piece[kPieceBytes];
    const char* separator = text.empty() ? "" : ", ";
    if (KernelSharesWanted()) {
      std::snprintf(piece, sizeof piece, "%s%s %d%% (kernel %d%%)", separator, entry.name.c_str(),
                    Share(deltaTotal, seconds), Share(deltaKernel, seconds));
    } else {
      std::snprintf(piece, sizeof piece, "%s%s %d%%", separator, entry.name.c_str(),
                    Share(deltaTotal, seconds));
    }
    text += piece;
  }
  return text;
}

std::vector<ThreadEntry> RegisteredThreads() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.entries;
}

RendererThread& TheRendererThread() {
  static RendererThread identity;
  return identity;
}

void PublishRendererThread() {
  unsigned long expected = 0;
  // Only the change from 0 succeeds, so later callers leave the first id in place and do not touch
  // the counter.
  if (!TheRendererThread().thread.compare_exchange_strong(expected, platform::CurrentThreadId())) {
    return;
  }
  // Set after the counter is open, so that RendererThreadCycles never reads it before.
  if (RendererCycleCounter().OpenForCurrentThread()) rendererCyclesOpen.store(true);
}

double RendererThreadCpuMs() {
  const unsigned long thread = TheRendererThread().thread.load();
  if (thread == 0) return 0;
  platform::ThreadTimes times;
  // A failed query gives 0, the same answer as when no renderer thread has been published.
  if (!platform::QueryThreadTimes(thread, &times)) return 0;
  return static_cast<double>(times.totalNs) / 1e6;
}

uint64_t RendererThreadCycles() {
  if (!rendererCyclesOpen.load()) return 0;
  return RendererCycleCounter().Read();
}

}  // namespace ps2host
