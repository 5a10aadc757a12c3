#pragma once

#include <atomic>
#include <cstdint>

#include "guest/context.h"

namespace ps2host {

inline constexpr uint32_t kInterruptStackPointer = 0x1F80000;
inline constexpr uint32_t kDmacStatusAddress = 0x1000E010;  // D_STAT

// INTC status: bit n = cause n raised. The INTC_STAT handlers of the bus read and clear it.
std::atomic<uint32_t>& IntcStatus();

// Sets the cause's status bit, and when the cause is enabled runs its handlers at once.
void RaiseIntc(uint32_t cause);

// Marks the channel pending and makes the running thread yield soon, so that the scheduler or the
// yield hook delivers it.
void RaiseDmacInterrupt(uint32_t channel);

// Runs the channel's handlers, or remembers the completion while the channel is disabled.
void DeliverDmacInterrupt(uint32_t channel);

// Delivers the pending DMAC channels, lowest first, until none is left.
void DeliverPendingDmac();

// Sets up the shared interrupt context for one handler call (a2 only for alarms) and runs the
// guest function there with the in-interrupt flag set.
void PrepareInterruptContext(uint32_t a0, uint32_t a1);
void RunInterruptHandler(uint32_t handler);

// Services 16..23 and their negatives.
int32_t AddIntcHandler(lifted::Context& context);
int32_t RemoveIntcHandler(lifted::Context& context);
int32_t AddDmacHandler(lifted::Context& context);
int32_t RemoveDmacHandler(lifted::Context& context);
int32_t EnableIntc(lifted::Context& context);
int32_t DisableIntc(lifted::Context& context);
int32_t EnableDmac(lifted::Context& context);
int32_t DisableDmac(lifted::Context& context);

}  // namespace ps2host
