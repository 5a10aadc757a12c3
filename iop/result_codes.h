#pragma once

#include <cstdint>

#include "iop/context.h"

namespace ps2host::iop {

// What the IOP kernel libraries answer in v0 when a call fails.
enum ResultCode : int32_t {
  kNoThreadContext = -100,
  kIllegalInterruptNumber = -101,
  kInterruptDisabled = -103,
  kHandlerAlreadyRegistered = -104,
  kHandlerNotRegistered = -105,
  kNoFreeHardTimer = -150,
  kNoSuchHardTimer = -151,
  kNoMemory = -400,
  kNoSuchThread = -407,
  kNoSuchSemaphore = -408,
  kNoSuchEventFlag = -409,
  kNoSuchMessageBox = -410,
  kThreadNotDormant = -414,
  kThreadNotWaiting = -416,
  kCannotWait = -417,
  kWaitReleased = -418,
  kSemaphoreZero = -419,
  kEventNotSatisfied = -421,
  kNoMessage = -424,
  kWaitDeleted = -425,
};

// v0 = value (sign bits and all), and the caller goes on.
inline Outcome Answer(Context& context, int32_t value) {
  context.gpr[kV0] = static_cast<uint32_t>(value);
  return Outcome::kDone;
}

}  // namespace ps2host::iop
