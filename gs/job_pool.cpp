// The drawing pool: detached worker threads that split a batch of queued jobs by bands of rows.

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
  activeWorkers_ = workers;
  while (threadsStarted_ < workers) {
    // The worker starts from the generation current now, so a task installed before it first
    // takes the lock is still seen.
    std::thread(&JobPool::WorkerLoop, this, threadsStarted_, generation_).detach();
    ++threadsStarted_;
  }
}

void JobPool::TakeParts(std::unique_lock<std::mutex>& lock, const Task& task) {
  while (nextPart_ < endPart_) {
    const int first = nextPart_;
    const int end = std::min(nextPart_ + partsPerTake_, endPart_);
    nextPart_ = end;
    lock.unlock();
    task(first, end);
    lock.lock();
  }
}

void JobPool::WorkerLoop(uint32_t index, uint64_t seen) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return generation_ != seen; });
    seen = generation_;
    // Workers beyond the count the tests set sit this task out.
    if (index >= activeWorkers_ || task_ == nullptr) continue;
    const Task& task = *task_;
    TakeParts(lock, task);
    if (--busyWorkers_ == 0) done_.notify_one();
  }
}

void JobPool::Run(int parts, const Task& task) {
  std::unique_lock lock(mutex_);
  task_ = &task;
  nextPart_ = 0;
  endPart_ = parts;
  partsPerTake_ = 1;
  busyWorkers_ = static_cast<int>(activeWorkers_);
  ++generation_;
  lock.unlock();
  work_.notify_all();
  lock.lock();
  TakeParts(lock, task);
  done_.wait(lock, [this] { return busyWorkers_ == 0; });
  task_ = nullptr;
}

}  // namespace ps2host::gs
