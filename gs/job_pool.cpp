// The drawing pool: detached worker threads that take parts of a batch of queued jobs.

#include <algorithm>
#include <atomic>
#include <thread>

#include "gs/software_draw.h"

namespace ps2host::gs {
namespace {

std::atomic<uint32_t> workerCountOverride{0};

}  // namespace

uint32_t JobPool::WorkerCountFor(uint32_t processors) {
  if (processors < 3) return 1;
  return std::min(processors - 1, 7u);
}

void JobPool::SetWorkerCount(uint32_t count) { workerCountOverride.store(count); }

JobPool& JobPool::Get() {
  // Made on first need and never destroyed: its workers are detached and live with the process.
  static JobPool* pool = new JobPool(WorkerCountFor(std::thread::hardware_concurrency()));
  const uint32_t wanted = workerCountOverride.load();
  if (wanted != 0 && wanted != pool->workerCount_) pool->Grow(wanted);
  return *pool;
}

JobPool::JobPool(uint32_t workers) { Grow(workers); }

void JobPool::Grow(uint32_t workers) {
  std::unique_lock lock(mutex_);
  workerCount_ = workers;
  while (threadsStarted_ < workers) {
    std::thread(&JobPool::WorkerLoop, this, threadsStarted_).detach();
    ++threadsStarted_;
  }
}

void JobPool::TakeParts(const Task& task, int endPart) {
  // Parts are claimed one at a time, so a thread that falls behind (preempted, or given the
  // heavier bands) leaves the rest to the others.
  for (;;) {
    const int part = nextPart_.fetch_add(1, std::memory_order_relaxed);
    if (part >= endPart) return;
    task(part, part + 1);
  }
}

void JobPool::WorkerLoop(uint32_t index) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Workers beyond the count the tests set sit every task out.
    work_.wait(lock, [&] { return openSeats_ > 0 && index < workerCount_; });
    --openSeats_;
    ++joined_;
    const Task& task = *task_;
    const int endPart = endPart_;
    lock.unlock();
    TakeParts(task, endPart);
    lock.lock();
    if (--joined_ == 0) done_.notify_one();
  }
}

void JobPool::Run(int parts, const Task& task, uint32_t helpers) {
  std::unique_lock lock(mutex_);
  const uint32_t seats =
      std::min({helpers, workerCount_, static_cast<uint32_t>(std::max(parts - 1, 0))});
  task_ = &task;
  endPart_ = parts;
  nextPart_.store(0, std::memory_order_relaxed);
  openSeats_ = seats;
  lock.unlock();
  // A worker parked beyond the count could swallow a single wake, so then every worker is woken.
  if (threadsStarted_ > workerCount_) {
    work_.notify_all();
  } else {
    for (uint32_t i = 0; i < seats; ++i) work_.notify_one();
  }
  TakeParts(task, parts);
  lock.lock();
  // Workers that have not woken yet are not waited for: the parts are all taken.
  openSeats_ = 0;
  done_.wait(lock, [this] { return joined_ == 0; });
  task_ = nullptr;
}

}  // namespace ps2host::gs
