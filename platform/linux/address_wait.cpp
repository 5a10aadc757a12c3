/*
 * Puts a thread to sleep on a 32-bit atomic and wakes such sleepers through the futex system call.
 * A waker stores the new value first and then wakes; a waiter tests the value again after each
 * return, since a true result does not prove a change.
 */
#include "platform/address_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace ps2host::platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the futex word must be the atomic itself");

namespace {

uint32_t* FutexWord(const std::atomic<uint32_t>& address) {
  // The kernel only reads the word and queues waiters by its address.
  return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&address));
}

long Futex(uint32_t* word, int operation, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

}  // namespace

bool WaitOnAddress(const std::atomic<uint32_t>& address, uint32_t expected, int64_t timeoutNs) {
  timespec span{};
  const timespec* timeout = nullptr;
  // A negative timeout leaves the pointer null, which waits without limit. Otherwise the span is
  // relative and split, as the kernel wants tv_nsec below one second: 1500000000 becomes 1 s and
  // 500000000 ns.
  if (timeoutNs >= 0) {
    span.tv_sec = static_cast<time_t>(timeoutNs / 1000000000);
    span.tv_nsec = static_cast<long>(timeoutNs % 1000000000);
    timeout = &span;
  }
  // The kernel compares the word with expected and queues the thread as one step, so a store and
  // wake that come just before this call are not missed.
  if (Futex(FutexWord(address), FUTEX_WAIT_PRIVATE, expected, timeout) == 0) return true;
  // EAGAIN (the word already differs) and EINTR are ordinary returns; callers re-check.
  return errno != ETIMEDOUT;
}

void WakeByAddressSingle(const std::atomic<uint32_t>& address) {
  Futex(FutexWord(address), FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void WakeByAddressAll(const std::atomic<uint32_t>& address) {
  Futex(FutexWord(address), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

}  // namespace ps2host::platform
