/*
 * Takes threads out of the semaphore and message box queues, either the next one to wake or one
 * that has stopped waiting. The takers only unlink an entry and return its thread; waking it is
 * left to the caller.
 */
#include "iop/wait_queues.h"

#include <algorithm>

#include "iop/scheduling.h"
#include "iop/vm.h"

namespace ps2host::iop {
namespace {

// An entry packs the thread id in the low 32 bits and the result address in the high 32:
// 0x0010200000000005 is thread 5 with address 0x102000.
uint32_t ReceiverThread(uint64_t entry) { return static_cast<uint32_t>(entry); }
uint32_t ReceiverAddress(uint64_t entry) { return static_cast<uint32_t>(entry >> 32); }

}  // namespace

bool WaitsOn(const Thread& thread, int32_t kind, uint32_t object) {
  return !thread.ready && thread.waitKind == kind && thread.waitObject == object;
}

void ForgetWaiter(Vm& vm, const Thread& thread) {
  // Needs the wait fields as they were, so callers run this before they change waitKind or make
  // the thread ready.
  if (thread.ready) return;
  const uint32_t id = thread.id;
  if (thread.waitKind == kWaitSemaphore) {
    const auto semaphore = vm.semaphores.find(thread.waitObject);
    if (semaphore == vm.semaphores.end()) return;
    auto& waiters = semaphore->second.waiters;
    waiters.erase(std::remove(waiters.begin(), waiters.end(), id), waiters.end());
  } else if (thread.waitKind == kWaitMessageBox) {
    const auto box = vm.messageBoxes.find(thread.waitObject);
    if (box == vm.messageBoxes.end()) return;
    auto& receivers = box->second.receivers;
    receivers.erase(std::remove_if(receivers.begin(), receivers.end(),
                                   [id](uint64_t entry) { return ReceiverThread(entry) == id; }),
                    receivers.end());
  }
}

Thread* TakeSemaphoreWaiter(Vm& vm, uint32_t semaphoreId) {
  // at() throws for an unknown id, so the semaphore must exist.
  auto& waiters = vm.semaphores.at(semaphoreId).waiters;
  while (!waiters.empty()) {
    Thread* const thread = FindThread(vm, waiters.front());
    waiters.pop_front();
    if (thread != nullptr && WaitsOn(*thread, kWaitSemaphore, semaphoreId)) return thread;
  }
  return nullptr;
}

Thread* TakeReceiver(Vm& vm, uint32_t boxId, uint32_t* resultAddress) {
  auto& receivers = vm.messageBoxes.at(boxId).receivers;
  while (!receivers.empty()) {
    const uint64_t entry = receivers.front();
    receivers.pop_front();
    Thread* const thread = FindThread(vm, ReceiverThread(entry));
    if (thread != nullptr && WaitsOn(*thread, kWaitMessageBox, boxId)) {
      *resultAddress = ReceiverAddress(entry);
      return thread;
    }
  }
  return nullptr;
}

}  // namespace ps2host::iop
