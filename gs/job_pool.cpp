// The drawing pool: detached worker threads that take parts of a batch of queued jobs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "gs/software_draw.h"
#include "platform/thread.h"

namespace ps2host::gs {
namespace {

// The count tests set, applied when the pool is next used: -1 for none set, 0 for no workers
// (every batch on its poster).
std::atomic<int64_t> workerCountOverride{-1};

// How long a thread out of work watches for the next post before it sleeps: about what a sleep
// and a wake cost, so that watching never costs more than twice what the better choice would
// have. A longer watch mostly ends fruitless after a frame's last queue, on every worker.
constexpr auto kWatch = std::chrono::microseconds(15);

// The processors this process may run on, not those the machine has: a pool wider than the
// affinity mask leaves threads waiting for processors that the posting thread needs.
uint32_t OwnWorkerCount() {
  return JobPool::WorkerCountFor(static_cast<uint32_t>(platform::UsableProcessorCount()));
}

}  // namespace

uint32_t JobPool::WorkerCountFor(uint32_t processors) {
  if (processors < 3) return 1;
  return std::min(processors - 1, 7u);
}

void JobPool::SetWorkerCount(uint32_t count) {
  workerCountOverride.store(count == 0 ? OwnWorkerCount() : count);
}

void JobPool::SetNoWorkers() { workerCountOverride.store(0); }

JobPool& JobPool::Get() {
  // Made on first need and never destroyed: its workers are detached and live with the process.
  static JobPool* pool = new JobPool(OwnWorkerCount());
  const int64_t wanted = workerCountOverride.load();
  if (wanted >= 0 && static_cast<uint32_t>(wanted) != pool->workerCount_) {
    pool->JoinOpen();
    pool->Drain();
    pool->Grow(static_cast<uint32_t>(wanted));
  }
  return *pool;
}

JobPool::JobPool(uint32_t workers) { Grow(workers); }

void JobPool::Grow(uint32_t workers) {
  std::unique_lock lock(mutex_);
  workerCount_ = workers;
  while (threadsStarted_ < workers) {
    seats_.push_back(std::make_unique<Seat>());
    std::thread(&JobPool::WorkerLoop, this, threadsStarted_).detach();
    ++threadsStarted_;
  }
}

void JobPool::TakeParts(const Task& task, int endPart, uint32_t slot) {
  // A thread takes the parts of its own slot first, so that a band stays with one thread (and its
  // cache) from batch to batch, then any part left, so that a thread that falls behind (preempted,
  // or given the heavier bands) leaves the rest to the others.
  const auto take = [&](int part) {
    if (claimed_[part].exchange(1, std::memory_order_relaxed) != 0) return;
    task(part, part + 1);
    partsDone_.fetch_add(1, std::memory_order_release);
  };
  for (int part = static_cast<int>(slot); part < endPart; part += static_cast<int>(slots_)) {
    take(part);
  }
  for (int part = 0; part < endPart; ++part) take(part);
}

void JobPool::WorkerLoop(uint32_t index) {
  std::unique_lock lock(mutex_);
  Seat& seat = *seats_[index];
  uint64_t seenPost = postGeneration_;
  for (;;) {
    // Workers beyond the count the tests set sit every task out.
    while (!(index < workerCount_ &&
             (openSeats_ > 0 || (postGeneration_ != seenPost && index < postSeats_)))) {
      seat.asleep = true;
      seat.wake.wait(lock);
      seat.asleep = false;
      wakeUps_.fetch_add(1, std::memory_order_relaxed);
    }
    if (openSeats_ == 0) {
      seenPost = postGeneration_;
      ++postActive_;
      const int parts = postParts_;
      const int start =
          static_cast<int>((index + 1) * static_cast<uint32_t>(parts) / (workerCount_ + 1));
      lock.unlock();
      TakePosted(parts, start);
      WatchForPosts(parts, start);
      lock.lock();
      if (--postActive_ == 0) done_.notify_all();
      continue;
    }
    --openSeats_;
    ++joined_;
    const Task& task = *task_;
    const int endPart = endPart_;
    const uint32_t slot = (index + 1) % slots_;
    lock.unlock();
    TakeParts(task, endPart, slot);
    lock.lock();
    if (--joined_ == 0) done_.notify_all();
  }
}

uint64_t JobPool::Open(int parts, const Task& task, uint32_t seats) {
  JoinOpen();
  Drain();
  std::unique_lock lock(mutex_);
  seats = std::min(seats, workerCount_);
  if (parts > claimedCount_) {
    // No task is open, so no worker looks at the flags.
    claimed_ = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(parts));
    claimedCount_ = parts;
  }
  for (int part = 0; part < parts; ++part) claimed_[part].store(0, std::memory_order_relaxed);
  task_ = &task;
  endPart_ = parts;
  slots_ = seats + 1;
  partsDone_.store(0, std::memory_order_relaxed);
  openSeats_ = seats;
  // Any worker within the count takes a seat: the first sleepers are woken, and one still
  // watching for posts takes a seat left when it comes back.
  toWake_.clear();
  for (uint32_t i = 0; i < workerCount_ && toWake_.size() < seats; ++i) {
    if (seats_[i]->asleep) toWake_.push_back(seats_[i].get());
  }
  lock.unlock();
  WakeSeats();
  openTicket_ = ++lastTicket_;
  return openTicket_;
}

void JobPool::JoinOpen() {
  if (openTicket_ == 0) return;
  TakeParts(*task_, endPart_, 0);
  std::unique_lock lock(mutex_);
  // Workers that have not woken yet are not waited for: the parts are all taken.
  openSeats_ = 0;
  done_.wait(lock, [this] { return joined_ == 0; });
  task_ = nullptr;
  openTicket_ = 0;
}

void JobPool::Run(int parts, const Task& task, uint32_t helpers) {
  Open(parts, task, std::min(helpers, static_cast<uint32_t>(std::max(parts - 1, 0))));
  JoinOpen();
}

uint64_t JobPool::Start(int parts, const Task& task, uint32_t helpers) {
  return Open(parts, task, std::min(helpers, static_cast<uint32_t>(std::max(parts, 0))));
}

void JobPool::Join(uint64_t ticket) {
  if (ticket != 0 && ticket == openTicket_) JoinOpen();
}

void JobPool::TakePosted(int parts, int start) {
  // Rounds over the bands until one claims nothing: a band whose last part is still drawn is
  // left to the thread drawing it, which goes on to the band's next part itself.
  for (bool took = true; took;) {
    took = false;
    const uint64_t last = postedSequence_.load(std::memory_order_acquire);
    for (int i = 0; i < parts; ++i) {
      const int band = (start + i) % parts;
      uint64_t state = bands_[band].load(std::memory_order_acquire);
      if ((state & 1) != 0 || state / 2 + 1 > last) continue;
      if (!bands_[band].compare_exchange_strong(state, state + 1, std::memory_order_acq_rel)) {
        continue;
      }
      RunBand(band, state / 2 + 1);
      took = true;
    }
  }
}

void JobPool::WatchForPosts(int parts, int start) {
  uint64_t seen = postedSequence_.load(std::memory_order_acquire);
  auto until = std::chrono::steady_clock::now() + kWatch;
  while (!leaveWatch_.load(std::memory_order_relaxed)) {
    const uint64_t last = postedSequence_.load(std::memory_order_acquire);
    const auto now = std::chrono::steady_clock::now();
    if (last != seen) {
      seen = last;
      TakePosted(parts, start);
      until = now + kWatch;
    } else if (now >= until) {
      return;
    }
    std::this_thread::yield();
  }
}

bool JobPool::PostedDone(uint64_t last) const {
  for (uint64_t sequence = retiredSequence_ + 1; sequence <= last; ++sequence) {
    if (posted_[sequence % kPostDepth].left.load(std::memory_order_acquire) != 0) return false;
  }
  return true;
}

void JobPool::RunBand(int band, uint64_t sequence) {
  for (;;) {
    // The task stays in its slot while this part is not done.
    PostedTask& posted = posted_[sequence % kPostDepth];
    posted.task(band, band + 1);
    bands_[band].store(2 * sequence, std::memory_order_release);
    if (posted.left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      const std::lock_guard lock(mutex_);
      done_.notify_all();
    }
    if (sequence + 1 > postedSequence_.load(std::memory_order_acquire)) return;
    uint64_t state = 2 * sequence;
    if (!bands_[band].compare_exchange_strong(state, state + 1, std::memory_order_acq_rel)) {
      return;
    }
    ++sequence;
  }
}

void JobPool::Retire() {
  const uint64_t last = postedSequence_.load(std::memory_order_relaxed);
  while (retiredSequence_ < last) {
    PostedTask& oldest = posted_[(retiredSequence_ + 1) % kPostDepth];
    if (oldest.left.load(std::memory_order_acquire) != 0) return;
    oldest.task = nullptr;
    ++retiredSequence_;
  }
}

uint32_t JobPool::PostedInFlight() {
  Retire();
  return static_cast<uint32_t>(postedSequence_.load(std::memory_order_relaxed) - retiredSequence_);
}

void JobPool::DrainTo(int parts) {
  const uint64_t last = postedSequence_.load(std::memory_order_relaxed);
  if (retiredSequence_ < last) TakePosted(postParts_, 0);
  // A worker still looking for parts holds nothing up (it finds none, or those of later posts
  // of the same count), so only a new count waits for every worker to leave.
  const bool newCount = parts != postParts_;
  if (newCount) leaveWatch_.store(true, std::memory_order_relaxed);
  // The last parts are usually a moment from done: watched, not slept on.
  const auto until = std::chrono::steady_clock::now() + kWatch;
  while (!PostedDone(last) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return PostedDone(last) && (!newCount || postActive_ == 0); });
  Retire();
  if (newCount) {
    // No worker is inside posted work, and one that wakes reads the count under the lock.
    for (std::atomic<uint64_t>& band : bands_) band.store(2 * last, std::memory_order_relaxed);
    postParts_ = parts;
    leaveWatch_.store(false, std::memory_order_relaxed);
  }
}

void JobPool::Drain() { DrainTo(postParts_); }

void JobPool::Post(int parts, Task task, uint32_t helpers) {
  JoinOpen();
  if (parts > kMaxPostParts) {
    Drain();
    Run(parts, task, helpers);
    return;
  }
  if (parts != postParts_) DrainTo(parts);
  while (PostedInFlight() >= kPostDepth) {
    // Full: the posting thread draws what it can of the oldest, then waits for it.
    TakePosted(parts, 0);
    const uint64_t oldest = retiredSequence_ + 1;
    const auto done = [&] {
      return posted_[oldest % kPostDepth].left.load(std::memory_order_acquire) == 0;
    };
    const auto until = std::chrono::steady_clock::now() + kWatch;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    std::unique_lock lock(mutex_);
    done_.wait(lock, done);
  }
  const uint64_t sequence = postedSequence_.load(std::memory_order_relaxed) + 1;
  PostedTask& slot = posted_[sequence % kPostDepth];
  slot.task = std::move(task);
  slot.left.store(parts, std::memory_order_relaxed);
  postedSequence_.store(sequence, std::memory_order_release);
  {
    const std::lock_guard lock(mutex_);
    ++postGeneration_;
    postSeats_ = std::min(helpers, workerCount_);
    // Seats go by worker index: only the sleepers among the seated are woken, the others sleep
    // on (a worker still watching takes the post without a wake).
    toWake_.clear();
    for (uint32_t i = 0; i < postSeats_; ++i) {
      if (seats_[i]->asleep) toWake_.push_back(seats_[i].get());
    }
  }
  WakeSeats();
}

void JobPool::WakeSeats() {
  // Outside the lock, so that a woken worker does not at once block on it. A worker that woke
  // already (a spurious wake) takes one more that it sleeps through.
  for (Seat* seat : toWake_) seat->wake.notify_one();
}

}  // namespace ps2host::gs
