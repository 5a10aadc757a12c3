#pragma once

#include <atomic>
#include <cstdint>

namespace ps2host {

// The one time base of the guest world. In virtual time the run moves the clock itself; in real
// time it follows the host's monotonic clock, shifted by the offset that the switch from virtual
// to real time leaves, so guest time never jumps. Read from any thread.
struct GuestClock {
  std::atomic<uint8_t> virtualFlag{0};  // bit 0 set: virtual time
  std::atomic<int64_t> virtualTime{0};
  std::atomic<int64_t> realTimeOffset{0};
};

GuestClock& TheGuestClock();

// Guest time in nanoseconds.
int64_t GuestClockNs();

bool GuestClockIsVirtual();

// Chosen by the host run before the scheduler starts.
void SetGuestClockVirtual(bool on);

// Virtual time only: moves the clock forward (negative steps are ignored).
void AdvanceVirtualClock(int64_t ns);

// Leaves virtual time at the virtual clock's value: real time continues from it.
void SwitchGuestClockToRealTime();

}  // namespace ps2host
