#pragma once

#include <cstdint>
#include <vector>

#include "iop/context.h"

namespace ps2host::iop {

// What a thread that is not ready waits for; the status report names each kind.
enum WaitKind : int32_t {
  kNotWaiting = 0,
  kWaitSemaphore = 1,
  kWaitEventFlag = 2,
  kSleeping = 3,
  kDelayed = 4,
  kDormant = 5,
  kServingRpc = 6,
  kWaitMessageBox = 7,
};

// One EE call to a server that a module registered; queued per RPC queue, then copied into the
// thread that serves it. The packet is kept whole to build the reply.
struct RpcCall {
  uint32_t server = 0;  // IOP address of the server's serve-data record
  uint32_t procedure = 0;
  uint32_t requestSize = 0;
  uint32_t replyAddress = 0;  // EE address
  uint32_t replySize = 0;
  std::vector<uint8_t> packet;
};

struct Thread {
  uint32_t id = 0;
  Context registers;
  int32_t priority = 0;        // the lower value runs first
  uint64_t readySequence = 0;  // orders ready threads of equal priority
  bool ready = false;
  int32_t waitKind = kDormant;
  uint32_t waitObject = 0;  // semaphore, event flag or message box id, or RPC queue address
  uint32_t eventWaitPattern = 0;
  uint32_t eventWaitMode = 0;
  uint32_t eventResultAddress = 0;
  int32_t wakeupCount = 0;
  bool interruptsOff = false;  // lets the thread run past the end of its slice
  uint64_t waitStartUs = 0;
  uint64_t delayEndUs = 0;
  uint32_t entryAddress = 0;
  uint32_t stackBase = 0;
  uint32_t stackSize = 0;
  RpcCall currentRpcCall;
  uint32_t rpcQueueAddress = 0;
};

}  // namespace ps2host::iop
