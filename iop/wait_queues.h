#pragma once

#include <cstdint>

namespace ps2host::iop {

class Vm;
struct Thread;

// The queues in which IOP threads wait on semaphores and message boxes. Waiting order is
// first come, first served; priority plays no part. An entry whose thread no longer waits on
// that very object is stale: the takers below drop it and try the next.

// True when the thread exists, is not ready and waits with this kind on this object.
bool WaitsOn(const Thread& thread, int32_t kind, uint32_t object);

// A thread that stops waiting other than by the object's own wake (terminated, released): every
// entry it has in the queue of the object it waits on goes; the others keep their order.
void ForgetWaiter(Vm& vm, const Thread& thread);

// The longest waiter that still waits on the semaphore, taken off its queue; null when none.
Thread* TakeSemaphoreWaiter(Vm& vm, uint32_t semaphoreId);

// The longest receiver that still waits on the box, taken off its queue, with the address for
// its message; null when none.
Thread* TakeReceiver(Vm& vm, uint32_t boxId, uint32_t* resultAddress);

}  // namespace ps2host::iop
