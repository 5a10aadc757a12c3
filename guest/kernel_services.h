#pragma once

#include <cstdint>

#include "guest/context.h"

namespace ps2host {

inline constexpr uint32_t kThreadStackReserve = 672;  // below the top of a started thread's stack

// Guest thread and semaphore services. Each reads its arguments from a0..a3 as 32-bit values and
// answers the 32-bit result that the system-call entry puts into v0. A service that switches to
// another thread answers when the caller runs again.
int32_t CreateThread(lifted::Context& context);
int32_t StartThread(lifted::Context& context);
int32_t ExitThread(lifted::Context& context);
int32_t ChangeThreadPriority(lifted::Context& context);
int32_t RotateThreadReadyQueue(lifted::Context& context);
int32_t GetThreadId(lifted::Context& context);
int32_t ReferThreadStatus(lifted::Context& context);
int32_t SleepThread(lifted::Context& context);
int32_t WakeupThread(lifted::Context& context);
int32_t SuspendThread(lifted::Context& context);
int32_t ResumeThread(lifted::Context& context);
int32_t CreateSema(lifted::Context& context);
int32_t DeleteSema(lifted::Context& context);
int32_t SignalSema(lifted::Context& context);
int32_t WaitSema(lifted::Context& context);
int32_t PollSema(lifted::Context& context);

// The status code that ReferThreadStatus answers for a thread.
uint32_t ThreadStatusCode(uint32_t state, bool suspended);

// For host services that complete guest requests: SignalSema without pre-emption or result.
void SignalSemaFromHost(uint32_t id);

}  // namespace ps2host
