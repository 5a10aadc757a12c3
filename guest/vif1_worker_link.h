#pragma once

#include <cstdint>
#include <functional>

namespace ps2host {

// The "VIF1 worker" as the EE core and the GS model reach it. The worker runs VIF1 and VU1 on a
// thread of its own; accesses to state it may still change wait for it first. The worker installs
// the link when the program loads (the core cannot see the devices).
struct Vif1WorkerLink {
  // Whether the worker thread runs, how many jobs it has not finished, and whether the caller is
  // it.
  bool (*exists)() = nullptr;
  uint64_t (*pendingJobs)() = nullptr;
  bool (*onWorkerThread)() = nullptr;
  // Starts the worker thread once.
  void (*start)() = nullptr;
  // Queues a job in posting order (at once without a worker); queues the GS side's frame-end job.
  void (*post)(std::function<void()> job) = nullptr;
  void (*runFrame)(std::function<void()> job) = nullptr;
  // Waits until the worker is idle (site and tag name the caller in the join log).
  void (*join)(const char* site, uint32_t tag) = nullptr;
  // A guessed GIF_STAT value while the worker is busy, or false; and every value the EE reads.
  bool (*guess)(uint32_t address, uint32_t* value) = nullptr;
  void (*checkGuess)(uint32_t address, uint32_t value) = nullptr;
  // Microseconds the worker spent running batches.
  uint64_t (*busyUs)() = nullptr;
  // Lands VIF1's deferred unpacks into VU1 data memory.
  void (*flushUnpacks)() = nullptr;
  // A write into a VU's micro memory (unit 0 or 1): its cached translations are checked again.
  void (*microMemoryWritten)(int unit) = nullptr;
};

const Vif1WorkerLink& TheVif1WorkerLink();
void InstallVif1WorkerLink(const Vif1WorkerLink& link);

}  // namespace ps2host
