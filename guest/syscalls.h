#pragma once

#include <cstdint>

#include "guest/context.h"

namespace ps2host {

inline constexpr uint32_t kSyscallTableAddress = 0x80001000;

// The SYSCALL entry of translated code: number in v1, arguments in a0..a3, result in v0.
void Syscall(lifted::Context& context);

// The name of |n|, "?" when it has none.
const char* KernelServiceName(int32_t n);

// The kernel services (threads, semaphores, handlers, alarms). False, with nothing changed, for
// numbers it does not serve.
bool KernelCall(lifted::Context& context, int32_t n, int32_t* result);

// Option "--trace": every call is written to stderr.
void SetSyscallTrace(bool on);

// The entry's own stored values, back to their start values (tests).
void ResetSyscallState();

}  // namespace ps2host
