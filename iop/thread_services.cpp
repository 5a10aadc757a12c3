// thbase: IOP threads, their priorities, sleeps and delays, the system clock and alarms. The
// interrupt-context twins share these handlers; only the Vm's host-call flag tells them apart.
#include <cstdint>

#include "iop/handler_table.h"
#include "iop/iop_clock.h"
#include "iop/library_handlers.h"
#include "iop/result_codes.h"
#include "iop/scheduling.h"
#include "iop/system_clock.h"
#include "iop/vm.h"
#include "iop/wait_queues.h"

namespace ps2host::iop {
namespace {

// Offsets in the thread parameter record.
constexpr uint32_t kParameterEntry = 8;
constexpr uint32_t kParameterStackSize = 12;
constexpr uint32_t kParameterPriority = 16;

// The thread-id argument of the calls where 0 names the caller (none inside a host call).
uint32_t SelfOr(const Vm& vm, uint32_t id) { return id == 0 ? vm.runningThreadId : id; }

uint64_t ReadClock(const Vm& vm, uint32_t address) {
  const uint64_t low = vm.ReadWord(address);
  const uint64_t high = vm.ReadWord(address + 4);
  return (high << 32) | low;
}

void WriteClock(Vm& vm, uint32_t address, uint64_t clocks) {
  vm.WriteWord(address, static_cast<uint32_t>(clocks));
  vm.WriteWord(address + 4, static_cast<uint32_t>(clocks >> 32));
}

Outcome CreateThread(Vm& vm, Context& c) {
  // The id is spent even when the create fails.
  const uint32_t id = vm.nextObjectId++;
  const uint32_t parameter = c.gpr[kA0];
  const uint32_t entry = vm.ReadWord(parameter + kParameterEntry);
  const uint32_t stackSize = vm.ReadWord(parameter + kParameterStackSize);
  const int32_t priority = static_cast<int32_t>(vm.ReadWord(parameter + kParameterPriority));
  uint32_t rounded = 0;
  // A size that wraps when rounded would give a tiny stack that the thread runs off at once.
  if (!RoundToGranule(stackSize, &rounded)) return Answer(c, kNoMemory);
  const uint32_t stack = vm.Allocate(rounded);
  if (stack == 0) return Answer(c, kNoMemory);
  Thread& thread = vm.threads[id];
  thread = Thread{};
  thread.id = id;
  thread.priority = priority;
  thread.waitKind = kDormant;
  thread.entryAddress = entry;
  thread.stackBase = stack;
  thread.stackSize = rounded;
  return Answer(c, static_cast<int32_t>(id));
}

Outcome DeleteThread(Vm& vm, Context& c) {
  const uint32_t id = c.gpr[kA0];
  Thread* const thread = FindThread(vm, id);
  if (thread == nullptr) return Answer(c, kNoSuchThread);
  if (thread->waitKind != kDormant || id == vm.runningThreadId) {
    return Answer(c, kThreadNotDormant);
  }
  vm.Free(thread->stackBase);
  vm.threads.erase(id);
  return Answer(c, 0);
}

Outcome Start(Vm& vm, Context& c, uint32_t argument) {
  Thread* const thread = FindThread(vm, c.gpr[kA0]);
  if (thread == nullptr) return Answer(c, kNoSuchThread);
  if (thread->waitKind != kDormant) return Answer(c, kThreadNotDormant);
  Context& r = thread->registers;
  r = Context{};
  r.gpr[kA0] = argument;
  r.gpr[kGp] = c.gpr[kGp];
  r.gpr[kSp] = thread->stackBase + thread->stackSize - 16;
  r.gpr[kRa] = kThreadEndTrap;
  r.pc = thread->entryAddress;
  r.nextPc = thread->entryAddress + 4;
  vm.MakeReady(*thread);
  c.gpr[kV0] = 0;
  return OutcomeBySwitch(vm);
}

Outcome StartThread(Vm& vm, Context& c) { return Start(vm, c, c.gpr[kA1]); }

// The count in a1 is not used: the new thread's a0 is the argument pointer.
Outcome StartThreadArgs(Vm& vm, Context& c) { return Start(vm, c, c.gpr[kA2]); }

Outcome ExitThread(Vm& vm, Context& c) {
  Thread* const running = RunningThread(vm);
  if (running == nullptr) return Answer(c, kNoThreadContext);
  running->ready = false;
  running->waitKind = kDormant;
  return Outcome::kBlocks;
}

Outcome TerminateThread(Vm& vm, Context& c) {
  const uint32_t id = c.gpr[kA0];
  Thread* const thread = FindThread(vm, id);
  if (thread == nullptr) return Answer(c, kNoSuchThread);
  ForgetWaiter(vm, *thread);
  thread->ready = false;
  thread->waitKind = kDormant;
  c.gpr[kV0] = 0;
  // A thread that ends itself must not run on to the end of its slice: it leaves at once, the
  // way ExitThread does, and the 0 stays in its v0.
  if (!vm.handlerCall && id == vm.runningThreadId) return Outcome::kBlocks;
  // From a host call the ended thread may be the one the call interrupted: let the run loop
  // reschedule before that thread runs on.
  if (vm.handlerCall) vm.switchRequest = true;
  return Outcome::kDone;
}

Outcome YieldUnlessHostCall(const Vm& vm) {
  return vm.handlerCall ? Outcome::kDone : Outcome::kYield;
}

Outcome ChangeThreadPriority(Vm& vm, Context& c) {
  Thread* const thread = FindThread(vm, SelfOr(vm, c.gpr[kA0]));
  if (thread == nullptr) return Answer(c, kNoSuchThread);
  thread->priority = static_cast<int32_t>(c.gpr[kA1]);
  c.gpr[kV0] = 0;
  return YieldUnlessHostCall(vm);
}

Outcome RotateThreadReadyQueue(Vm& vm, Context& c) {
  c.gpr[kV0] = 0;
  return YieldUnlessHostCall(vm);
}

Outcome ReleaseWaitThread(Vm& vm, Context& c) {
  Thread* const thread = FindThread(vm, c.gpr[kA0]);
  if (thread == nullptr) return Answer(c, kNoSuchThread);
  if (thread->ready || thread->waitKind == kNotWaiting || thread->waitKind == kDormant) {
    return Answer(c, kThreadNotWaiting);
  }
  ForgetWaiter(vm, *thread);
  Wake(vm, *thread, static_cast<uint32_t>(kWaitReleased));
  c.gpr[kV0] = 0;
  return OutcomeBySwitch(vm);
}

Outcome GetThreadId(Vm& vm, Context& c) {
  if (vm.handlerCall) return Answer(c, kNoThreadContext);
  return Answer(c, static_cast<int32_t>(vm.runningThreadId));
}

Outcome SleepThread(Vm& vm, Context& c) {
  Thread* const running = RunningThread(vm);
  if (running == nullptr) return Answer(c, kCannotWait);
  c.gpr[kV0] = 0;
  if (running->wakeupCount > 0) {
    --running->wakeupCount;
    return Outcome::kDone;
  }
  vm.Block(kSleeping, 0);
  return Outcome::kBlocks;
}

Outcome WakeupThread(Vm& vm, Context& c) {
  // Id 0 is looked up as it stands: it never names the caller here.
  Thread* const thread = FindThread(vm, c.gpr[kA0]);
  if (thread == nullptr) return Answer(c, kNoSuchThread);
  if (!thread->ready && thread->waitKind == kSleeping) {
    Wake(vm, *thread, 0);
  } else {
    ++thread->wakeupCount;
  }
  c.gpr[kV0] = 0;
  return OutcomeBySwitch(vm);
}

Outcome CancelWakeupThread(Vm& vm, Context& c) {
  Thread* const thread = FindThread(vm, SelfOr(vm, c.gpr[kA0]));
  if (thread == nullptr) return Answer(c, kNoSuchThread);
  const int32_t count = thread->wakeupCount;
  thread->wakeupCount = 0;
  return Answer(c, count);
}

Outcome DelayThread(Vm& vm, Context& c) {
  Thread* const running = RunningThread(vm);
  if (running == nullptr) return Answer(c, kCannotWait);
  running->delayEndUs = NowUs() + c.gpr[kA0];
  c.gpr[kV0] = 0;
  vm.Block(kDelayed, 0);
  return Outcome::kBlocks;
}

Outcome GetSystemTime(Vm& vm, Context& c) {
  WriteClock(vm, c.gpr[kA0], MicrosecondsToSystemClocks(NowUs()));
  return Answer(c, 0);
}

Outcome GetSystemTimeLow(Vm&, Context& c) {
  return Answer(c, static_cast<int32_t>(MicrosecondsToSystemClocks(NowUs())));
}

Outcome SetAlarm(Vm& vm, Context& c) {
  const uint64_t clocks = ReadClock(vm, c.gpr[kA0]);
  const uint32_t handler = c.gpr[kA1];
  vm.alarms[handler] = Alarm{NowUs() + SystemClocksToMicroseconds(clocks), handler, c.gpr[kA2]};
  return Answer(c, 0);
}

// The argument in a1 is not compared: a handler has one alarm at most.
Outcome CancelAlarm(Vm& vm, Context& c) {
  vm.alarms.erase(c.gpr[kA0]);
  return Answer(c, 0);
}

Outcome USec2SysClock(Vm& vm, Context& c) {
  WriteClock(vm, c.gpr[kA1], MicrosecondsToSystemClocks(c.gpr[kA0]));
  return Answer(c, 0);
}

Outcome SysClock2USec(Vm& vm, Context& c) {
  const uint64_t scaled = ReadClock(vm, c.gpr[kA0]) * 1000000;  // wraps, as the IOP's does
  vm.WriteWord(c.gpr[kA1], static_cast<uint32_t>(scaled / (kSystemClockHz * 1000000)));
  vm.WriteWord(c.gpr[kA2], static_cast<uint32_t>((scaled / kSystemClockHz) % 1000000));
  return Answer(c, 0);
}

Outcome GetThreadCurrentPriority(Vm& vm, Context& c) {
  Thread* const running = RunningThread(vm);
  if (running == nullptr) return Answer(c, kNoThreadContext);
  return Answer(c, running->priority);
}

}  // namespace

void AddThreadHandlers(HandlerTable& table) {
  AddLibraryHandlers(table, "thbase",
                     {{4, CreateThread},
                      {5, DeleteThread},
                      {6, StartThread},
                      {7, StartThreadArgs},
                      {8, ExitThread},
                      {10, TerminateThread},
                      {11, TerminateThread},
                      {14, ChangeThreadPriority},
                      {15, ChangeThreadPriority},
                      {16, RotateThreadReadyQueue},
                      {18, ReleaseWaitThread},
                      {19, ReleaseWaitThread},
                      {20, GetThreadId},
                      {24, SleepThread},
                      {25, WakeupThread},
                      {26, WakeupThread},
                      {27, CancelWakeupThread},
                      {28, CancelWakeupThread},
                      {33, DelayThread},
                      {34, GetSystemTime},
                      {35, SetAlarm},
                      {36, SetAlarm},
                      {37, CancelAlarm},
                      {38, CancelAlarm},
                      {39, USec2SysClock},
                      {40, SysClock2USec},
                      {42, GetThreadCurrentPriority},
                      {43, GetSystemTimeLow}});
}

}  // namespace ps2host::iop
