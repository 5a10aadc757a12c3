/*
 * Guest calls that edit two separate kinds of interrupt state: the per-number records in
 * vm.interruptHandlers and the interruptsOff flag of the running thread. Registering and releasing
 * fill or empty a record's handler, while enabling and disabling change only its enabled mark, so
 * a number may be enabled before or after its handler is registered. AddInterruptHandlers ties the
 * functions to the export numbers under which they are listed.
 */
#include "iop/interrupt_handlers.h"

#include "iop/handler_table.h"
#include "iop/library_handlers.h"
#include "iop/result_codes.h"
#include "iop/scheduling.h"
#include "iop/vm.h"

namespace ps2host::iop {
namespace {

// Numbers a handler may be registered for: all 32 bits count.
bool HandlerNumberValid(uint32_t number) { return number <= 46 || number == 48 || number == 49; }

// Numbers that can be switched on and off: only the low byte counts.
bool SwitchNumberValid(uint32_t number) { return number <= 46 && number != 39; }

// 0x105 switches number 5 here, though RegisterIntrHandler refuses the same value.
uint32_t SwitchNumber(uint32_t argument) { return argument & 0xFF; }

}  // namespace

Outcome RegisterIntrHandler(Vm& vm, Context& c) {
  const uint32_t number = c.gpr[kA0];
  if (!HandlerNumberValid(number)) return Answer(c, kIllegalInterruptNumber);
  InterruptHandler& record = vm.interruptHandlers[number];
  // A zero handler marks a free record, so a taken number must be released before another handler
  // can go in.
  if (record.handler != 0) return Answer(c, kHandlerAlreadyRegistered);
  record.handler = c.gpr[kA2];
  record.argument = c.gpr[kA3];
  return Answer(c, 0);
}

Outcome ReleaseIntrHandler(Vm& vm, Context& c) {
  const uint32_t number = c.gpr[kA0];
  if (!HandlerNumberValid(number)) return Answer(c, kIllegalInterruptNumber);
  InterruptHandler& record = vm.interruptHandlers[number];
  if (record.handler == 0) return Answer(c, kHandlerNotRegistered);
  // The argument and the enabled mark stay behind, so a handler registered later on this number
  // starts with the old mark.
  record.handler = 0;
  return Answer(c, 0);
}

Outcome EnableIntr(Vm& vm, Context& c) {
  const uint32_t number = SwitchNumber(c.gpr[kA0]);
  if (!SwitchNumberValid(number)) return Answer(c, kIllegalInterruptNumber);
  vm.interruptHandlers[number].enabled = 1;
  return Answer(c, 0);
}

Outcome DisableIntr(Vm& vm, Context& c) {
  const uint32_t number = SwitchNumber(c.gpr[kA0]);
  const uint32_t resultAddress = c.gpr[kA1];
  if (!SwitchNumberValid(number)) {
    if (resultAddress != 0) vm.WriteWord(resultAddress, static_cast<uint32_t>(kInterruptDisabled));
    return Answer(c, kIllegalInterruptNumber);
  }
  InterruptHandler& record = vm.interruptHandlers[number];
  // Read before the mark is cleared, since the answer depends on the earlier state. A number
  // without a handler counts as having been on, so it answers 0 and stores the number. With a
  // handler that was already off, both the answer and the stored word are kInterruptDisabled.
  const bool was = record.handler == 0 || record.enabled == 1;
  record.enabled = 0;
  if (resultAddress != 0) {
    vm.WriteWord(resultAddress, was ? number : static_cast<uint32_t>(kInterruptDisabled));
  }
  return Answer(c, was ? 0 : kInterruptDisabled);
}

Outcome CpuDisableIntr(Vm& vm, Context& c) {
  if (Thread* const running = RunningThread(vm)) running->interruptsOff = true;
  return Answer(c, 0);
}

Outcome CpuEnableIntr(Vm& vm, Context& c) {
  if (Thread* const running = RunningThread(vm)) running->interruptsOff = false;
  return Answer(c, 0);
}

Outcome CpuSuspendIntr(Vm& vm, Context& c) {
  uint32_t state = 0;
  if (Thread* const running = RunningThread(vm)) {
    state = running->interruptsOff ? 0 : 1;
    running->interruptsOff = true;
  }
  if (c.gpr[kA0] != 0) vm.WriteWord(c.gpr[kA0], state);
  return Answer(c, 0);
}

Outcome CpuResumeIntr(Vm& vm, Context& c) {
  // With nested pairs, the outer suspend stores 1 and the inner one 0. The inner resume then
  // passes 0 and stays masked, and the outer passes 1 and unmasks.
  if (Thread* const running = RunningThread(vm)) running->interruptsOff = c.gpr[kA0] == 0;
  return Answer(c, 0);
}

Outcome QueryIntrContext(Vm& vm, Context& c) { return Answer(c, vm.handlerCall ? 1 : 0); }

void AddInterruptHandlers(HandlerTable& table) {
  AddLibraryHandlers(table, "intrman",
                     {{4, RegisterIntrHandler},
                      {5, ReleaseIntrHandler},
                      {6, EnableIntr},
                      {7, DisableIntr},
                      {8, CpuDisableIntr},
                      {9, CpuEnableIntr},
                      {17, CpuSuspendIntr},
                      {18, CpuResumeIntr},
                      {23, QueryIntrContext}});
}

}  // namespace ps2host::iop
