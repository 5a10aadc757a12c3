#include "iop/run_loop.h"

#include "iop/hard_timers.h"
#include "iop/iop_clock.h"
#include "iop/module_rpc.h"
#include "iop/sound_link.h"
#include "iop/vm.h"

namespace ps2host::iop {
namespace {

constexpr uint64_t kSlice = 4096;
// IOP clock ticks per microsecond (36.864 MHz, rounded).
constexpr uint32_t kTicksPerUs = 37;

// True when the previous Run used up its budget while a thread was ready.
bool pending = false;

bool HasWork(const Vm& vm) {
  return !vm.threads.empty() || !vm.alarms.empty() || !vm.hardTimers.empty() ||
         !vm.deferredCalls.empty();
}

void RunDeferredCalls(Vm& vm) {
  while (!vm.deferredCalls.empty()) {
    const auto [function, argument] = vm.deferredCalls.front();
    vm.deferredCalls.erase(vm.deferredCalls.begin());
    vm.CallFunction(function, {argument});
  }
}

void WakeDelayedThreads(Vm& vm, uint64_t now) {
  for (auto& [id, thread] : vm.threads) {
    if (thread.waitKind != kDelayed || thread.delayEndUs > now) continue;
    thread.registers.gpr[kV0] = 0;
    vm.MakeReady(thread);
  }
}

// Handlers may set or cancel alarms and timers, so each walk finds its next record by key rather
// than by holding an iterator across the call.
void RunAlarms(Vm& vm, uint64_t now) {
  for (auto it = vm.alarms.begin(); it != vm.alarms.end();) {
    if (it->second.dueUs > now) {
      ++it;
      continue;
    }
    const Alarm alarm = it->second;
    vm.alarms.erase(it);
    const uint32_t again = vm.CallFunction(alarm.handler, {alarm.argument});
    if (again != 0) {
      vm.alarms[alarm.handler] = Alarm{now + again / kTicksPerUs, alarm.handler, alarm.argument};
    }
    // Past the handler's own key: a re-armed alarm does not run twice in one pass.
    it = vm.alarms.upper_bound(alarm.handler);
  }
}

void RunHandlerTimers(Vm& vm, uint64_t now) {
  for (auto it = vm.hardTimers.begin(); it != vm.hardTimers.end();) {
    const uint32_t id = it->first;
    const HardTimer& due = it->second;
    if (!due.running || due.handler == 0 || due.dueUs > now) {
      ++it;
      continue;
    }
    const uint32_t compare = vm.CallFunction(due.handler, {due.argument});
    if (const auto still = vm.hardTimers.find(id); still != vm.hardTimers.end()) {
      HardTimer& timer = still->second;
      if (compare == 0) {
        timer.running = false;
      } else {
        timer.compare = compare;
        const uint64_t delay = HardTimerPeriodUs(timer, compare);
        const uint64_t next = timer.dueUs + delay + (delay == 0 ? 1 : 0);
        timer.dueUs = next < now ? now : next;
      }
    }
    it = vm.hardTimers.upper_bound(id);
  }
}

Thread* PickReady(Vm& vm) {
  Thread* best = nullptr;
  for (auto& [id, thread] : vm.threads) {
    if (!thread.ready) continue;
    if (best == nullptr || thread.priority < best->priority ||
        (thread.priority == best->priority && thread.readySequence < best->readySequence)) {
      best = &thread;
    }
  }
  return best;
}

void RunSlice(Vm& vm, uint32_t id) {
  vm.runningThreadId = id;
  vm.switchRequest = false;
  bool returned = false;
  const int outcome = vm.Interpret(vm.threads.at(id).registers, kSlice, &returned);
  const auto found = vm.threads.find(id);
  if (found == vm.threads.end()) {
    vm.runningThreadId = 0;
    return;
  }
  Thread& thread = found->second;
  // Only a thread that reached a trap has returned: one that blocked in a tail-called handler
  // (gcc ends "...; sceSifRpcLoop(q); }" with a jump) has its pc on the trap but still waits, and
  // meets the trap when it is woken.
  if (returned && thread.registers.pc == kThreadEndTrap) {
    thread.ready = false;
    thread.waitKind = kDormant;
  } else if (returned && thread.registers.pc == kRpcReturnTrap) {
    FinishModuleRpc(vm, thread);
  } else if (outcome == 2 && thread.ready) {
    thread.readySequence = ++vm.readySequence;
  }
  if (!thread.ready && thread.waitKind == kServingRpc) ServeNext(vm, thread);
  vm.runningThreadId = 0;
}

}  // namespace

void Run(uint64_t cycles) { Run(TheVm(), cycles); }

void Run(Vm& vm, uint64_t cycles) {
  if (!HasWork(vm)) {
    if (TheSoundLink().nativeMode()) TheSoundLink().advanceNative(NowUs());
    return;
  }
  const uint64_t start = vm.executedInstructions;
  bool catchUp = !pending;
  for (;;) {
    const bool soundBehind = TheSoundLink().interrupts(vm, catchUp);
    RunDeferredCalls(vm);
    const uint64_t now = NowUs();
    WakeDelayedThreads(vm, now);
    RunAlarms(vm, now);
    RunHandlerTimers(vm, now);
    const bool timersBehind = vm.RunTimers(now);
    Thread* const picked = PickReady(vm);
    if (vm.executedInstructions - start > cycles) {
      pending = picked != nullptr;
      return;
    }
    if (picked == nullptr) {
      pending = false;
      if (!soundBehind && !timersBehind) return;
      catchUp = true;
      continue;
    }
    RunSlice(vm, picked->id);
    catchUp = false;
  }
}

}  // namespace ps2host::iop
