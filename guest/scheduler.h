#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "guest/context.h"
#include "guest/guest_thread.h"

namespace ps2host {

inline constexpr int64_t kBlankPeriodNs = 16683333;
inline constexpr int kIdleBlankLimit = 600;

// The EE's main loop: makes the main thread at the entry and runs the guest threads until an
// exception ends the run (GuestExit, Abort, Unimplemented, MemoryFault). Never returns normally.
[[noreturn]] void RunGuest(const lifted::Context& initial, uint32_t entry, int64_t sliceBudget);

// The ready, not suspended thread with the lowest priority value (ties: earliest ready), or null.
Thread* PickReadyThread();

// Makes the running thread enter the yield hook at its next budget check, keeping its budget.
void RequestYield();

// A host override is about to run a guest wait loop; the caller decrements HostWaitCount() after.
void EnterHostWait();

// Delivers the one queued IOP-to-EE SIF command at once when it is due.
void PollSif();

// The IOP queued a packet for the EE: until the scheduler has delivered every queued one, a
// thread that leaves goes through the scheduler rather than straight to the next thread.
void NoteSifPacketQueued();

// Heads of known busy-wait loops, turned into waits.
void AddIdleLoop(uint32_t pc);
bool IsIdleLoop(uint32_t pc);

// Set by host code that wants the run to stop.
std::atomic<bool>& AbortFlag();

// Nanoseconds the EE thread spent waiting for something to do.
std::atomic<uint64_t>& IdleTimeTotal();

// Copies the current guest call stack, innermost first; 0 when no thread runs. Any thread.
int GuestCallStack(uint32_t* buffer, int max);

// The interrupted thread's call stack while a handler runs, else empty.
std::vector<uint32_t> InterruptedCallStack();

// Takes a pending blank, if there is one: hitch check, one extra pending blank back into the
// flag, and the blank counter's increment and wake. True when a blank was pending. EE thread.
bool TakePendingBlank();

}  // namespace ps2host
