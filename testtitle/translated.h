#pragma once

// The steps every translated function of the title is made of, in the shapes the translation tool
// emits them: calls through the dispatcher with ra set, the budget check on each back edge, ra
// restored on return, 32-bit results kept sign-extended.

#include <atomic>
#include <cstdint>

#include "guest/call_dispatch.h"
#include "guest/context.h"
#include "guest/guest_memory.h"
#include "guest/syscalls.h"
#include "guest/yield.h"

namespace lifted::title {

// JAL/JALR/BAL: ra = the address after the delay slot (zero-extended), then the dispatcher.
inline void Call(Context& c, uint32_t target, uint32_t returnAddress) {
  c.gprLow[kRa] = returnAddress;
  ps2host::CallGuest(c, target);
}

// J, or JR out of the function: a tail call that leaves ra alone.
inline void TailCall(Context& c, uint32_t target) { ps2host::CallGuest(c, target); }

// The back-edge check: decrement, then yield when the old budget was below 1 or one is pending.
// The vertical-blank timer zeroes the budget and sets pending from its own thread, so both are
// touched as relaxed atomics (plain moves on x86).
inline void BackEdge(Context& c, uint32_t loopHead) {
  const std::atomic_ref<int64_t> budget(c.budget);
  const int64_t old = budget.load(std::memory_order_relaxed);
  budget.store(old - 1, std::memory_order_relaxed);
  if (old < 1 || std::atomic_ref<uint32_t>(c.pending).load(std::memory_order_relaxed) != 0) {
    Yield(c, loopHead);
  }
}

// What JR ra writes back: the low 32 bits of ra on entry, zero-extended.
inline uint64_t EntryReturnAddress(const Context& c) { return c.gprLow[kRa] & 0xFFFFFFFFu; }

// li v1, number; syscall: the shape of the kernel-call stubs.
inline void Sys(Context& c, int32_t number) {
  SetWord(c, kV1, static_cast<uint32_t>(number));
  ps2host::Syscall(c);
}

inline void AddWord(Context& c, int rd, int rs, uint32_t value) {
  SetWord(c, rd, Word(c, rs) + value);
}

}  // namespace lifted::title
