/*
 * Gives guest time from one of two sources, chosen by bit 0 of a flag: a counter that the run
 * advances itself, or the host's monotonic clock less an offset.
 */
#include "guest/guest_clock.h"

#include "platform/clock.h"

namespace ps2host {
namespace {
constinit GuestClock guestClock;
}  // namespace

GuestClock& TheGuestClock() { return guestClock; }

int64_t GuestClockNs() {
  if ((guestClock.virtualFlag.load(std::memory_order_acquire) & 1) != 0) {
    return guestClock.virtualTime.load(std::memory_order_acquire);
  }
  return static_cast<int64_t>(platform::MonotonicNs()) -
         guestClock.realTimeOffset.load(std::memory_order_acquire);
}

bool GuestClockIsVirtual() {
  return (guestClock.virtualFlag.load(std::memory_order_acquire) & 1) != 0;
}

void SetGuestClockVirtual(bool on) {
  guestClock.virtualFlag.store(on ? 1 : 0, std::memory_order_release);
}

void AdvanceVirtualClock(int64_t ns) {
  if (ns <= 0) return;
  guestClock.virtualTime.fetch_add(ns, std::memory_order_acq_rel);
}

void SwitchGuestClockToRealTime() {
  if (!GuestClockIsVirtual()) return;
  const int64_t now = static_cast<int64_t>(platform::MonotonicNs());
  // With host time 1000 and virtual time 300 the offset becomes 700, so the next real-time reading
  // starts at 300.
  guestClock.realTimeOffset.store(now - guestClock.virtualTime.load(std::memory_order_acquire),
                                  std::memory_order_release);
  // Cleared last, with release order: a reader that sees this store also sees the new offset.
  guestClock.virtualFlag.store(0, std::memory_order_release);
}

}  // namespace ps2host
