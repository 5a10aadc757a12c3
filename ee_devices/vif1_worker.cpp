/*
 * Runs queued jobs in order on one background thread and lets the posting side wait for them.
 * Vif1Post appends to queue under the mutex; WorkerMain swaps the whole queue out, runs it
 * unlocked, then lowers pending and wakes waiters. The first exception a job throws is kept in
 * error, and the jobs behind it are dropped until Vif1Join takes the error and rethrows it on the
 * caller's thread. With no worker started, or on the worker itself, jobs run inline.
 */
#include "ee_devices/vif1_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/sample_report.h"
#include "diagnostics/sampler.h"
#include "diagnostics/thread_registry.h"
#include "diagnostics/zone_profiler.h"
#include "ee_devices/vif_stream.h"
#include "guest/vblank.h"
#include "guest/window_link.h"
#include "iop/run_loop.h"
#include "platform/thread.h"

namespace ps2host {
namespace {

using Clock = std::chrono::steady_clock;

// Once the thread runs, mutex guards queue, stop, sleeping and error, while running belongs to the
// worker thread alone. pending counts the queued jobs plus the whole batch being run.
struct Worker {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable idle;
  std::vector<Vif1Job> queue;
  std::vector<Vif1Job> running;
  bool stop = false;
  bool sleeping = false;
  std::atomic<uint64_t> pending{0};
  // Threads blocked on idle; at 0 the worker skips both the lock and the notify.
  std::atomic<int32_t> waiters{0};
  std::atomic<int32_t> framesInFlight{0};
  std::exception_ptr error;  // guarded by mutex
};

std::atomic<Worker*> theWorker{nullptr};
// Makes posts and joins from inside a job skip the queue, since a job waiting for its own batch to
// finish would never return.
thread_local bool onVif1Worker = false;

uint64_t MicrosecondsSince(Clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// Keyed by call site and tag; the value is the number of joins and their total microseconds.
struct JoinLog {
  std::mutex mutex;
  std::map<std::pair<std::string, uint32_t>, std::pair<uint64_t, uint64_t>> entries;
};

JoinLog& TheJoinLog() {
  static auto* log = new JoinLog();  // lives until exit, after the report
  return *log;
}

void PrintJoinLog() {
  JoinLog& log = TheJoinLog();
  const std::lock_guard<std::mutex> guard(log.mutex);
  for (const auto& [key, value] : log.entries) {
    std::fprintf(stderr, "[join] %s %08X: %llu joins, %llu us\n", key.first.c_str(), key.second,
                 static_cast<unsigned long long>(value.first),
                 static_cast<unsigned long long>(value.second));
  }
}

bool JoinLogWanted() {
  // Only the variable's presence counts, not its value.
  static const bool wanted = std::getenv("PS2HOST_JOIN_LOG") != nullptr;
  return wanted;
}

void LogJoin(const char* site, uint32_t tag, uint64_t us) {
  JoinLog& log = TheJoinLog();
  const std::lock_guard<std::mutex> guard(log.mutex);
  // The first entry registers the report, so a run that logs no join prints nothing.
  if (log.entries.empty()) std::atexit(PrintJoinLog);
  auto& entry = log.entries[{site != nullptr ? site : "?", tag}];
  entry.first += 1;
  entry.second += us;
}

void WorkerMain(Worker* worker) {
  platform::SetCurrentThreadName("VIF1 worker");
  RegisterThread("VIF1 worker");
  onVif1Worker = true;
  if (SpinWaitAllowed()) platform::SetCurrentThreadPriority(platform::ThreadPriority::kAboveNormal);
  if (TheSampleTargets().vif1Worker.load()) StartSampler();
  std::unique_lock<std::mutex> lock(worker->mutex, std::defer_lock);
  for (;;) {
    // Emptied before the swap, so queue gets back an empty vector and both keep their capacity
    // from batch to batch.
    worker->running.clear();
    lock.lock();
    if (worker->queue.empty()) {
      // stop is looked at only when the queue is empty, so jobs posted before the stop are still
      // taken.
      if (worker->stop) break;
      worker->sleeping = true;
      worker->work.wait(lock, [&] { return !worker->queue.empty() || worker->stop; });
      worker->sleeping = false;
      if (worker->queue.empty()) break;
    }
    std::swap(worker->queue, worker->running);
    // An error no join has collected yet drops this whole batch too. It also means a later failure
    // cannot replace the first one.
    bool failed = worker->error != nullptr;
    lock.unlock();
    const Clock::time_point start = Clock::now();
    for (Vif1Job& job : worker->running) {
      if (!failed) {
        try {
          if (!job) throw std::bad_function_call();
          job();
        } catch (...) {
          lock.lock();
          worker->error = std::current_exception();
          lock.unlock();
          failed = true;
        }
      }
      // Frees the job's captures now, whether it ran or was dropped, so they are gone before
      // pending falls and a join can return.
      job = nullptr;
    }
    Vif1Times().busyUs.fetch_add(MicrosecondsSince(start));
    worker->pending.fetch_sub(worker->running.size());
    // pending is lowered before waiters is read, while a waiter raises waiters before it tests
    // pending, so at least one side sees the other. Taking the lock keeps the notify from falling
    // between a waiter's test and its sleep.
    if (worker->waiters.load() != 0) {
      lock.lock();
      worker->idle.notify_all();
      lock.unlock();
    }
  }
  lock.unlock();
}

void RunInline(Vif1Job& job) {
  if (!job) throw std::bad_function_call();
  job();
}

// Decrements the frames in flight whether the frame job ran or was dropped after an error.
struct FrameInFlight {
  Worker* worker;
  explicit FrameInFlight(Worker* w) : worker(w) {}
  FrameInFlight(const FrameInFlight&) = delete;
  FrameInFlight& operator=(const FrameInFlight&) = delete;
  // Runs when the frame's closure lets go of its last reference: after the job, on a throw, or at
  // the reset in WorkerMain for a dropped job. It locks the mutex, so a frame closure must not be
  // destroyed while that is held.
  ~FrameInFlight() {
    worker->framesInFlight.fetch_sub(1);
    if (worker->waiters.load() != 0) {
      const std::lock_guard<std::mutex> guard(worker->mutex);
      worker->idle.notify_all();
    }
  }
};

}  // namespace

Vif1WorkerTimes& Vif1Times() {
  static Vif1WorkerTimes times;
  return times;
}

bool Vif1Worker::Exists() { return theWorker.load(std::memory_order_acquire) != nullptr; }

uint64_t Vif1Worker::PendingJobs() {
  Worker* worker = theWorker.load(std::memory_order_acquire);
  return worker != nullptr ? worker->pending.load() : 0;
}

bool Vif1Worker::OnWorkerThread() { return onVif1Worker; }

void StartVif1Worker() {
  if (theWorker.load() != nullptr) return;
  // Made once and reused when the thread is started again after a stop.
  static Worker* const worker = [] {
    auto* made = new Worker();  // kept for the process: threads may look at it during exit
    made->queue.reserve(256);
    made->running.reserve(256);
    return made;
  }();
  worker->stop = false;
  // Published before the thread exists, and withdrawn below if the thread cannot be created.
  theWorker.store(worker, std::memory_order_release);
  try {
    worker->thread = std::thread(WorkerMain, worker);
  } catch (const std::system_error&) {
    theWorker.store(nullptr);
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "VIF1 worker");
  }
  static const bool registered = [] { return std::atexit(StopVif1Worker) == 0; }();
  (void)registered;
}

void StopVif1Worker() {
  Worker* worker = theWorker.load();
  if (worker == nullptr) return;
  {
    const std::lock_guard<std::mutex> guard(worker->mutex);
    worker->stop = true;
  }
  worker->work.notify_all();
  if (worker->thread.joinable()) worker->thread.join();
  // Cleared only after the thread has ended; from here on posts run inline.
  theWorker.store(nullptr, std::memory_order_release);
}

void Vif1Post(Vif1Job job) {
  Worker* worker = theWorker.load(std::memory_order_acquire);
  if (worker == nullptr || onVif1Worker) {
    RunInline(job);
    return;
  }
  std::unique_lock<std::mutex> lock(worker->mutex);
  // Waiting until half the limit is free avoids a stop at every post near the limit: at 4096
  // pending the poster sleeps until 2047 or fewer remain.
  if (worker->pending.load() >= 4096) {
    const ProfileScope zone(kZoneWaitingForGs);
    const Clock::time_point start = Clock::now();
    worker->waiters.fetch_add(1);
    worker->idle.wait(lock, [&] { return worker->pending.load() <= 2047; });
    worker->waiters.fetch_sub(1);
    Vif1Times().roomWaitUs.fetch_add(MicrosecondsSince(start));
  }
  worker->pending.fetch_add(1);
  worker->queue.push_back(std::move(job));
  // Read under the lock that also covers the push: a worker that is not asleep checks the queue
  // again before it sleeps, so it needs no notify.
  const bool wake = worker->sleeping;
  lock.unlock();
  if (wake) worker->work.notify_one();
}

void Vif1RunFrame(Vif1Job job) {
  Worker* worker = theWorker.load(std::memory_order_acquire);
  if (worker == nullptr || onVif1Worker) {
    RunInline(job);
    return;
  }
  if (worker->framesInFlight.load() >= 2) {
    const ProfileScope zone(kZoneWaitingForGs);
    const Clock::time_point start = Clock::now();
    std::unique_lock<std::mutex> lock(worker->mutex);
    worker->waiters.fetch_add(1);
    for (;;) {
      // Returns the predicate's result, so false means 2 ms went by with two frames still in
      // flight and no error. The lock is then released, so the worker can go on while the window
      // and the IOP get their turn.
      const bool room = worker->idle.wait_for(lock, std::chrono::milliseconds(2), [&] {
        return worker->framesInFlight.load() < 2 || worker->error != nullptr;
      });
      if (room) break;
      lock.unlock();
      TheWindowLink().keepAlive();
      {
        const ProfileScope iop(kZoneIop);
        iop::Run(50000);
      }
      lock.lock();
    }
    worker->waiters.fetch_sub(1);
    const bool failed = worker->error != nullptr;
    lock.unlock();
    Vif1Times().frameWaitUs.fetch_add(MicrosecondsSince(start));
    // A job failed and the frames behind it are dropped: the join waits for the queue to empty
    // and hands the error back here instead of waiting for frames that never end.
    if (failed) Vif1Join("frame", 0);
  }
  // Raised before FrameInFlight exists, because its destructor takes the one away again.
  worker->framesInFlight.fetch_add(1);
  // std::function needs a copyable closure, so the guard is shared; the count drops once however
  // often the closure is copied.
  auto done = std::make_shared<FrameInFlight>(worker);
  Vif1Post([job = std::move(job), done = std::move(done)]() mutable {
    const std::shared_ptr<FrameInFlight> keep = std::move(done);
    job();
  });
}

void Vif1Join(const char* site, uint32_t tag) {
  Worker* worker = theWorker.load(std::memory_order_acquire);
  if (worker != nullptr && !onVif1Worker) {
    // A join that finds nothing pending costs no wait and is not logged.
    if (worker->pending.load() != 0) {
      const ProfileScope zone(kZoneWaitingForGs);
      const Clock::time_point start = Clock::now();
      {
        std::unique_lock<std::mutex> lock(worker->mutex);
        worker->waiters.fetch_add(1);
        worker->idle.wait(lock, [&] { return worker->pending.load() == 0; });
        worker->waiters.fetch_sub(1);
      }
      const uint64_t us = MicrosecondsSince(start);
      Vif1Times().joinUs.fetch_add(us);
      if (JoinLogWanted()) LogJoin(site, tag, us);
    }
    std::exception_ptr error;
    {
      const std::lock_guard<std::mutex> guard(worker->mutex);
      // Taking the error out also ends the dropping of jobs: batches posted after this run again.
      error = std::exchange(worker->error, nullptr);
    }
    if (error) std::rethrow_exception(error);
  }
  // Reached with the worker idle, without a worker, or on the worker itself, so no other job is
  // using the stream. A rethrown error skips it.
  Vif1Stream().FlushUnpacks();
}

}  // namespace ps2host
