#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace ps2host {

using Vif1Job = std::function<void()>;

// The "VIF1 worker" thread as the rest of the host sees it.
struct Vif1Worker {
  // Whether the worker thread runs, and how many jobs it has not finished yet.
  static bool Exists();
  static uint64_t PendingJobs();
  // True only on the worker thread: its bus accesses skip counts and joins.
  static bool OnWorkerThread();
};

// Starts the "VIF1 worker" thread once; the host timing calls it unless "--vif1-sync" is given.
void StartVif1Worker();

// Queues a job in posting order; runs it at once without a worker or on the worker itself. Waits
// for room while 4096 jobs are pending.
void Vif1Post(Vif1Job job);

// Posts the GS side's frame-end job, keeping at most two frames in flight.
void Vif1RunFrame(Vif1Job job);

// Waits until the worker is idle, rethrows a job's error, then carries out the deferred UNPACK
// writes. site names the caller in the join log ("read", "write", "syncgs"); tag is the accessed
// address or 0.
void Vif1Join(const char* site, uint32_t tag);

// For a GIF_STAT read while the worker is busy: a guessed value, or false.
bool Vif1Guess(uint32_t address, uint32_t* value);

// Sees every GIF_STAT value the EE reads from storage.
void CheckGifStatGuess(uint32_t address, uint32_t value);

// Microseconds: the worker running batches, and the posting side waiting in joins, frame waits
// and waits for room.
struct Vif1WorkerTimes {
  std::atomic<uint64_t> busyUs{0};
  std::atomic<uint64_t> joinUs{0};
  std::atomic<uint64_t> frameWaitUs{0};
  std::atomic<uint64_t> roomWaitUs{0};
};
Vif1WorkerTimes& Vif1Times();

// Drains the queue and ends the thread (the process exit path calls it).
void StopVif1Worker();

}  // namespace ps2host
