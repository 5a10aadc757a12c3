/*
 * Builds the IOP status text from a Vm that it only reads. DumpStatus puts the table of call
 * targets first, if tracing is on and calls were counted, and then adds a line for each thread.
 * The clock is read once for all threads, so the ages in different lines can be compared.
 */
#include "iop/status_report.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "iop/iop_clock.h"
#include "iop/vm.h"

namespace ps2host::iop {
namespace {

constexpr size_t kListedCalls = 30;
// Bounds each formatted piece and also the finished thread line, in both cases at 383 characters
// plus a NUL.
constexpr size_t kThreadLineBytes = 384;

const char* StateName(const Thread& thread) {
  // The ready flag wins over waitKind, so a wait kind left over in a ready thread is not reported.
  if (thread.ready) return "ready";
  switch (thread.waitKind) {
    case kNotWaiting:
      return "ready";
    case kWaitSemaphore:
      return "waiting on a semaphore";
    case kWaitEventFlag:
      return "waiting on an event flag";
    case kSleeping:
      return "sleeping";
    case kDelayed:
      return "delayed";
    case kDormant:
      return "dormant";
    case kServingRpc:
      return "serving RPC";
    case kWaitMessageBox:
      return "waiting on a message box";
    default:
      return "waiting";
  }
}

double SecondsSince(uint64_t nowUs, uint64_t thenUs) {
  // Time 0 stands for "never" and prints as -1.0. Otherwise the difference is taken as signed:
  // from 5000000 back to 3500000 is 1.5, and a time half a second ahead gives -0.5 instead of a
  // huge number.
  if (thenUs == 0) return -1.0;
  return static_cast<double>(static_cast<int64_t>(nowUs - thenUs)) / 1000000.0;
}

void AppendCalls(const Vm& vm, std::string& text) {
  std::vector<std::pair<uint64_t, uint32_t>> calls;
  // The count comes first in the pair, so the descending sort orders by count, and equal counts by
  // higher address.
  for (const auto& [target, record] : vm.callCounts) calls.emplace_back(record.count, target);
  std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a > b; });
  text += "  IOP calls, most frequent:\n";
  for (size_t i = 0; i < calls.size() && i < kListedCalls; ++i) {
    const auto [count, target] = calls[i];
    char line[96];
    std::snprintf(line, sizeof line, "    0x%08X x%llu (from 0x%08X)\n", target,
                  static_cast<unsigned long long>(count), vm.callCounts.at(target).lastCaller);
    text += line;
  }
}

template <typename... Args>
std::string Printed(const char* format, Args... args) {
  char buffer[kThreadLineBytes];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

void AppendThread(const Vm& vm, const Thread& thread, uint64_t nowUs, std::string& text) {
  std::string line =
      Printed("  IOP thread %u: %s, priority %d, entry 0x%08X, at 0x%08X", thread.id,
              StateName(thread), thread.priority, thread.entryAddress, thread.registers.pc);
  if (!thread.ready && thread.waitKind == kWaitSemaphore) {
    // If the semaphore is no longer in the table, the line simply goes without its details.
    if (const auto found = vm.semaphores.find(thread.waitObject); found != vm.semaphores.end()) {
      const Semaphore& s = found->second;
      line += Printed(
          " (semaphore %u: count %d, %zu queued; taken by thread %u at 0x%08X %.1f s ago, given "
          "by %u at 0x%08X %.1f s ago)",
          thread.waitObject, s.count, s.waiters.size(), s.takenByThread, s.takenAt,
          SecondsSince(nowUs, s.takenUs), s.givenByThread, s.givenAt,
          SecondsSince(nowUs, s.givenUs));
    }
  }
  if (thread.interruptsOff) line += ", interrupts off";
  // Two pieces can together exceed the bound that each one keeps, so the joined line is cut again,
  // possibly inside the last remark.
  line.resize(std::min(line.size(), kThreadLineBytes - 1));
  text += line;
  text += "\n";
}

}  // namespace

std::string DumpStatus() { return DumpStatus(TheVm()); }

std::string DumpStatus(const Vm& vm) {
  std::string text;
  if (vm.trace && !vm.callCounts.empty()) AppendCalls(vm, text);
  const uint64_t nowUs = NowUs();
  for (const auto& [id, thread] : vm.threads) AppendThread(vm, thread, nowUs, text);
  return text;
}

}  // namespace ps2host::iop
