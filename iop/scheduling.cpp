/*
 * Readies threads with their result in v0, tells a service whether to yield, and looks threads up
 * by id; returned pointers refer to entries inside vm.threads and die with them.
 */
#include "iop/scheduling.h"

#include "iop/vm.h"

namespace ps2host::iop {

void Wake(Vm& vm, Thread& thread, uint32_t result) {
  thread.registers.gpr[kV0] = result;
  vm.MakeReady(thread);
}

Outcome OutcomeBySwitch(const Vm& vm) {
  return vm.switchRequest && !vm.handlerCall ? Outcome::kYield : Outcome::kDone;
}

Thread* RunningThread(Vm& vm) {
  if (vm.handlerCall || vm.runningThreadId == 0) return nullptr;
  return FindThread(vm, vm.runningThreadId);
}

Thread* FindThread(Vm& vm, uint32_t id) {
  const auto it = vm.threads.find(id);
  return it == vm.threads.end() ? nullptr : &it->second;
}

}  // namespace ps2host::iop
