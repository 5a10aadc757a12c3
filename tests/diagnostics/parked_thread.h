#pragma once

#include <immintrin.h>

#include <atomic>
#include <thread>

#include "platform/thread.h"

namespace ps2host::testing {

// Spins where a stack walk can name it; the barriers keep the calls from being inlined or turned
// into jumps.
[[gnu::noinline]] inline void ParkedLeaf(const std::atomic<bool>& stop) {
  while (!stop.load(std::memory_order_relaxed)) _mm_pause();
  asm volatile("" ::: "memory");
}

[[gnu::noinline]] inline int ParkedDepth(int depth, const std::atomic<bool>& stop) {
  volatile int keep = depth;
  if (depth <= 0) {
    ParkedLeaf(stop);
  } else {
    ParkedDepth(depth - 1, stop);
  }
  return keep;
}

[[gnu::noinline]] inline void ParkedMiddle(const std::atomic<bool>& stop) {
  ParkedLeaf(stop);
  asm volatile("" ::: "memory");
}

// A thread parked in ParkedLeaf (called from ParkedMiddle, or below depth ParkedDepth frames)
// until the object ends.
class ParkedThread final {
 public:
  explicit ParkedThread(int depth = -1, void (*first)() = nullptr) {
    thread_ = std::thread([this, depth, first] {
      if (first != nullptr) first();
      id_.store(platform::CurrentThreadId());
      if (depth < 0) {
        ParkedMiddle(stop_);
      } else {
        ParkedDepth(depth, stop_);
      }
    });
    while (id_.load() == 0) std::this_thread::yield();
  }
  ~ParkedThread() {
    stop_.store(true);
    thread_.join();
  }
  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;
  unsigned long Id() const { return id_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long> id_{0};
  std::thread thread_;
};

}  // namespace ps2host::testing

namespace ps2host::testing {

// ThreadSanitizer holds asynchronous signals back until the thread reaches one of its own
// points, so a capture there does not show where the thread was running: tests of the
// handshake still run, tests of the positions do not.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kSignalsHeldBack = true;
#else
inline constexpr bool kSignalsHeldBack = false;
#endif

}  // namespace ps2host::testing
