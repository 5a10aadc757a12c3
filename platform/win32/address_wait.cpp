/*
 * Waits and wakes on a 32-bit atomic through the Windows calls of the same names, with nanosecond
 * timeouts turned into milliseconds.
 */
#include "platform/address_wait.h"

#include <windows.h>

namespace ps2host::platform {

bool WaitOnAddress(const std::atomic<uint32_t>& address, uint32_t expected, int64_t timeoutNs) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  DWORD milliseconds = INFINITE;
  if (timeoutNs >= 0) {
    // Rounded up, so that a short wait is a wait and not a poll.
    const int64_t ms = (timeoutNs + 999999) / 1000000;
    // 1 ns gives 1 ms, 1000001 ns gives 2; the cap stays below INFINITE, which would never time
    // out.
    milliseconds = ms >= static_cast<int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
  }
  void* const target = const_cast<std::atomic<uint32_t>*>(&address);
  if (::WaitOnAddress(target, &expected, sizeof(expected), milliseconds)) return true;
  // Only a timeout gives false, and wakes can be spurious, so after true the caller must reread
  // the value.
  return GetLastError() != ERROR_TIMEOUT;
}

void WakeByAddressSingle(const std::atomic<uint32_t>& address) {
  ::WakeByAddressSingle(const_cast<std::atomic<uint32_t>*>(&address));
}

void WakeByAddressAll(const std::atomic<uint32_t>& address) {
  ::WakeByAddressAll(const_cast<std::atomic<uint32_t>*>(&address));
}

}  // namespace ps2host::platform
