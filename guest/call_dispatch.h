#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "guest/context.h"
#include "guest/function_table.h"
#include "guest/guest_call_stack.h"

namespace ps2host {

// One slot of the direct-mapped cache of resolved calls.
struct DispatchCacheEntry {
  uint32_t address;
  HostFunction function;  // null = empty
  uint64_t* counter;      // the address's call counter in the run report
};

inline constexpr uint32_t kDispatchCacheEntries = 16384;

inline constexpr uint32_t DispatchCacheIndex(uint32_t address) {
  return (address >> 2) & (kDispatchCacheEntries - 1);
}

extern DispatchCacheEntry DispatchCache[kDispatchCacheEntries];

// Empties every slot; done by the kernel's cache flush with overlays loaded.
void ClearDispatchCache();

// Empties the one slot that can hold the address's resolved call (the cache is direct-mapped), so
// that the next call resolves it anew; done for each override inserted or removed, which leaves
// every other address's call cached.
inline void ClearDispatchSlot(uint32_t address) {
  DispatchCache[DispatchCacheIndex(address)] = DispatchCacheEntry{};
}

// Developer switches, set by the host run before guest code starts.
struct DispatchSwitches {
  bool callTrace = false;           // "[call]" line for every call
  bool callCounting = false;        // the fast path counts calls too
  std::vector<uint32_t> watchList;  // non-empty: every call takes the slow path
};
const DispatchSwitches& Dispatch();
void SetDispatchSwitches(DispatchSwitches switches);

namespace detail {
// Set while any switch is on: the inline path then leaves every call to CallGuestSlow.
extern bool dispatchSwitchesOn;
// Keeps the guest call stack where an exception first passed a dispatcher frame.
void RecordStop(const CallStack& stack);

// Runs the function with its address on the guest call stack.
[[gnu::always_inline]] inline void RunWithStack(lifted::Context& context, uint32_t address,
                                                HostFunction function) {
  CallStack& stack = CurrentCallStack();
  stack.push_back(address);
  try {
    function(context);
  } catch (...) {
    RecordStop(stack);
    stack.pop_back();
    throw;
  }
  stack.pop_back();
}
}  // namespace detail

// The slow path: cached calls under the switches, lookup, copies of translated code, watch lines,
// missing code.
void CallGuestSlow(lifted::Context& context, uint32_t address, DispatchCacheEntry& entry);

// Runs the guest code at the address on the context and returns when it returns. Every call,
// tail call and register call of translated code, and every host entry into guest code, comes
// here. Exceptions pass through; the first one records the guest call stack in the run report.
// Inline, so that a cached call costs the translated caller little more than a plain one.
[[gnu::always_inline]] inline void CallGuest(lifted::Context& context, uint32_t address) {
  DispatchCacheEntry& entry = DispatchCache[DispatchCacheIndex(address)];
  const HostFunction function = entry.function;
  if (entry.address != address || function == nullptr || detail::dispatchSwitchesOn) [[unlikely]] {
    CallGuestSlow(context, address, entry);
    return;
  }
  detail::RunWithStack(context, address, function);
}

// Override, overlay entry or table entry at exactly the address, or null. An override is returned
// through the FunctionEntry view (its flag in place of the size). The function may be null.
const FunctionEntry* FindFunction(uint32_t address);

// The translated function at exactly the address, never an override: the entry of the loaded
// overlay that covers the address, else the table's. Null where there is none; the function may
// be null too.
const FunctionEntry* FindTranslation(uint32_t address);

// The dispatcher's error for a call of guest code that has no translation (Unimplemented).
[[noreturn]] void ThrowMissingCode(uint32_t address);

// "0x%08X" of the address, followed by a blank and the name of its function when it has one.
std::string DescribeGuestAddress(uint32_t address);

// Where code at the address comes from: the address itself inside the executable's code or an
// overlay, else the first place in the executable's code with the same 32 bytes, else 0.
uint32_t CodeOrigin(uint32_t address);

}  // namespace ps2host
