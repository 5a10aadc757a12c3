/*
 * Carries command records from a producer to a consumer thread through a ring of words. The
 * producer gets space from Begin, fills it in place and makes it visible with Commit; Consume
 * passes each record to a handler and then frees its words. The counters are running totals whose
 * low bits index the ring, so written minus consumed is the fill level. A handler's exception is
 * stored and rethrown to a caller that posts, waits or drains.
 */
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "diagnostics/stall_watch.h"
#include "diagnostics/zone_profiler.h"
#include "gs/gs_thread.h"
#include "guest/vif1_worker_link.h"
#include "guest/window_link.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace ps2host {
namespace {

// Tries 0 to 255 pause, 256 to 271 yield, and from 272 on each try sleeps for up to one slice.
constexpr int kPauseTries = 256;
constexpr int kYieldTries = 16;
constexpr auto kSleepSlice = std::chrono::milliseconds(1);

std::atomic<GsThread*> eeRing{nullptr};
std::atomic<GsThread*> decodedRing{nullptr};

}  // namespace

// Equal counters mean an empty ring, whatever the start count. The words are left uninitialized,
// since none is read before it is published.
GsThread::GsThread(uint64_t startCount)
    : ring_(std::make_unique_for_overwrite<RingWords>()),
      published_(startCount),
      consumed_(startCount),
      written_(startCount) {}

GsThread::~GsThread() { Join(); }

bool GsThread::Room(uint64_t need) const {
  // need is a running total, not an index. The acquire pairs with the consumer's release, so it
  // has finished reading the freed words before they are overwritten.
  return need - consumed_.load(std::memory_order_acquire) <= kRingWords;
}

void GsThread::RethrowStoredError() {
  // The plain load keeps the usual case cheap; the exchange lets just one caller claim the error.
  if (!errorSet_.load() || !errorSet_.exchange(false)) return;
  std::exception_ptr error;
  {
    const std::lock_guard<std::mutex> guard(errorLock_);
    error = error_;
  }
  if (error) std::rethrow_exception(error);
}

// Spins, then yields, then sleeps 1 ms at a time (keeping the window answering) until done() or
// a stored error, which is rethrown.
template <typename Done>
void GsThread::WaitFor(Done done) {
  for (int tries = 0;; ++tries) {
    RethrowStoredError();
    if (tries < kPauseTries) {
      _mm_pause();
    } else if (tries < kPauseTries + kYieldTries) {
      std::this_thread::yield();
    } else {
      std::unique_lock<std::mutex> lock(producerLock_);
      producerWaiting_.store(true);
      // The timeout limits a missed wake to about one slice and lets keepAlive run during a long
      // wait. The lock is dropped before that call so that WakeProducer is not held up by it.
      producerWake_.wait_for(lock, kSleepSlice, [&] { return done() || errorSet_.load(); });
      producerWaiting_.store(false);
      lock.unlock();
      TheWindowLink().keepAlive();
    }
    if (done()) return;
  }
}

void GsThread::WakeConsumer() {
  // The consumer raises its asleep flag and tests for work under this lock, so the notify cannot
  // fall between that test and its sleep.
  const std::lock_guard<std::mutex> guard(consumerLock_);
  consumerWake_.notify_one();
}

void GsThread::Reserve(uint32_t n) {
  const uint64_t need = written_ + n;
  if (Room(need)) return;
  // The consumer frees room only by reading published words, so everything written must be
  // visible, and the consumer awake, before the wait.
  published_.store(written_);
  if (consumerAsleep_.load()) WakeConsumer();
  const ProfileScope zone(kZoneWaitingForGs);
  if (Room(need)) return;
  WaitFor([&] { return Room(need); });
}

// The consumer cannot see the returned space until Commit is called with the same word count. A
// record longer than the ring would wait for room that never comes.
uint32_t* GsThread::Begin(uint32_t words) {
  RethrowStoredError();
  uint32_t index = static_cast<uint32_t>(written_ & kIndexMask);
  if (index + words > kRingWords) {
    // A record never straddles the end: the rest of the ring becomes one wrap record.
    const uint32_t rest = kRingWords - index;
    // With 3 words left and a 5-word record, the 3 are used up here and the record starts at index
    // 0. Reserving them separately means both need not fit in the ring at once.
    Reserve(rest);
    ring_->words[index] = GsCommand::Header(GsCommand::kWrap, 0, 0);
    written_ += rest;
    published_.store(written_);
    index = 0;
  }
  Reserve(words);
  return ring_->words + index;
}

void GsThread::Commit(uint32_t words, bool force) {
  written_ += words;
  Publish(force);
}

void GsThread::Post(const uint32_t* record, uint32_t words, bool force) {
  uint32_t* at = Begin(words);
  std::copy(record, record + words, at);
  Commit(words, force);
}

void GsThread::Publish(bool force) {
  // Stored before the asleep flag is read, while the consumer raises that flag before it reads
  // published_, so at least one side notices the other.
  if (published_.load(std::memory_order_relaxed) != written_) published_.store(written_);
  if (!consumerAsleep_.load()) return;
  // A small unforced batch does not wake the consumer; it is found when the current sleep slice
  // ends.
  if (!force && written_ - consumed_.load(std::memory_order_acquire) < kWakeWords) return;
  WakeConsumer();
}

void GsThread::Drain() {
  const uint64_t target = published_.load();
  const auto done = [&] { return consumed_.load(std::memory_order_acquire) >= target; };
  if (done()) {
    RethrowStoredError();
    return;
  }
  if (consumerAsleep_.load()) WakeConsumer();
  const ProfileScope zone(kZoneWaitingForGs);
  WaitFor(done);
  // A failure also moves consumed_ up to the target, so reaching it does not prove that the
  // records were handled.
  RethrowStoredError();
}

void GsThread::WakeProducer() {
  if (!producerWaiting_.load()) return;
  const std::lock_guard<std::mutex> guard(producerLock_);
  producerWake_.notify_all();
}

void GsThread::Join() {
  if (!thread_.joinable()) return;
  // The consumer obeys stop_ only when the ring is empty, so published records are still handled
  // before the thread ends.
  stop_.store(true);
  WakeConsumer();
  thread_.join();  // from the thread itself: a resource-deadlock system error
  stop_.store(false);
}

void GsThread::StartThread(std::function<void()> body) { thread_ = std::thread(std::move(body)); }

void GsThread::StoreError(std::exception_ptr error) {
  {
    const std::lock_guard<std::mutex> guard(errorLock_);
    error_ = std::move(error);
  }
  // Set before consumed_ moves, so a Drain that sees its target reached this way also finds the
  // error.
  errorSet_.store(true);
  // Everything published so far is dropped, the rest of the batch included.
  consumed_.store(published_.load());
  WakeProducer();
}

void GsThread::Consume(Handler handler, int kindFlag) {
  const int spins = GsSpinCount();
  const bool watched = StallWatchMs != 0;
  for (;;) {
    // Relaxed is enough because the consuming thread itself stores this counter. Reading it afresh
    // on each pass also picks up the jump made by StoreError.
    uint64_t c = consumed_.load(std::memory_order_relaxed);
    uint64_t p = published_.load();
    for (int i = 0; c == p && i < spins; ++i) {
      _mm_pause();
      p = published_.load();
    }
    if (c == p) {
      std::unique_lock<std::mutex> lock(consumerLock_);
      consumerAsleep_.store(true);
      consumerWake_.wait_for(lock, kSleepSlice, [&] {
        return stop_.load() || published_.load() != consumed_.load(std::memory_order_relaxed);
      });
      consumerAsleep_.store(false);
      if (stop_.load() && published_.load() == consumed_.load(std::memory_order_relaxed)) return;
      continue;
    }
    const uint64_t batchStart = platform::MonotonicNs();
    if (watched) {
      unsigned long none = 0;
      GsThreadId.compare_exchange_strong(none, platform::CurrentThreadId());
      GsBatchStart.store(static_cast<int64_t>(batchStart), std::memory_order_release);
    }
    try {
      while (c < p) {
        // The handler must return the record's full length in words, wrap records included, or the
        // next read starts off a record boundary.
        c += handler(ring_->words + (c & kIndexMask), static_cast<uint32_t>(c & kIndexMask));
        // Released only after the handler returns, because it reads the words in place. Doing so
        // per record gives a waiting producer room before the batch ends.
        consumed_.store(c, std::memory_order_release);
        WakeProducer();
      }
    } catch (...) {
      StoreError(std::current_exception());
    }
    if (watched) GsBatchStart.store(0, std::memory_order_release);
    GsBusyBatch(batchStart, kindFlag);
  }
}

GsThread* GsThread::Running() { return eeRing.load(std::memory_order_acquire); }

void GsThread::Install(GsThread* ring) { eeRing.store(ring, std::memory_order_release); }

GsThread* GsThread::RunningDecoded() { return decodedRing.load(std::memory_order_acquire); }

void GsThread::InstallDecoded(GsThread* ring) {
  decodedRing.store(ring, std::memory_order_release);
}

void GsThread::DrainAll() {
  if (GsThread* ring = Running()) ring->Drain();
  if (GsThread* ring = RunningDecoded()) ring->Drain();
}

void GsThread::Stop() {
  GsThread* ring = Running();
  if (ring == nullptr) return;
  if (TheVif1WorkerLink().exists() && !TheVif1WorkerLink().onWorkerThread()) {
    try {
      // Joined before the drain, so that what the worker still posts is in the ring by then.
      TheVif1WorkerLink().join("stop", 0);
    } catch (...) {
      // The worker's own failure was the run's business; only the GS side's is handed back here.
    }
  }
  std::exception_ptr failure;
  try {
    ring->Drain();
  } catch (...) {
    // Kept until both threads are joined and uninstalled, so a failure cannot leave one running.
    // When both rings fail, the first ring's error is the one rethrown.
    failure = std::current_exception();
  }
  GsThread* decoded = RunningDecoded();
  if (decoded != nullptr) {
    try {
      decoded->Drain();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  ring->Join();
  Install(nullptr);
  if (decoded != nullptr) {
    decoded->Join();
    InstallDecoded(nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ps2host
