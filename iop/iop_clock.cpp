/*
 * Turns guest clock nanoseconds into microseconds counted from the first call.
 */
#include "iop/iop_clock.h"

#include "guest/guest_clock.h"

namespace ps2host::iop {

uint64_t NowUs() {
  static const int64_t origin = GuestClockNs();
  return static_cast<uint64_t>(GuestClockNs() - origin) / 1000u;
}

}  // namespace ps2host::iop
