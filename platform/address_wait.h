#pragma once

#include <atomic>
#include <cstdint>

namespace ps2host::platform {

// Blocks while *address == expected, at most timeoutNs (negative: no limit). Returns false on
// time-out; spurious returns are possible, so callers re-check their condition.
bool WaitOnAddress(const std::atomic<uint32_t>& address, uint32_t expected, int64_t timeoutNs);

// Wakes one or all threads waiting on the address.
void WakeByAddressSingle(const std::atomic<uint32_t>& address);
void WakeByAddressAll(const std::atomic<uint32_t>& address);

}  // namespace ps2host::platform
