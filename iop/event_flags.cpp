// thevent: event flags. A waiter keeps its pattern, mode and result address in its own thread
// record; the flag keeps no list of waiters, so setting bits walks the thread map.
#include "iop/handler_table.h"
#include "iop/library_handlers.h"
#include "iop/result_codes.h"
#include "iop/scheduling.h"
#include "iop/vm.h"

namespace ps2host::iop {
namespace {

// Offsets in the event flag parameter record.
constexpr uint32_t kParameterAttributes = 0;
constexpr uint32_t kParameterInitialBits = 8;

// Wait mode bits.
constexpr uint32_t kModeOr = 0x01;
constexpr uint32_t kModeClear = 0x10;

// OR: any bit of the pattern is set; AND: all of them are (so an empty pattern always is).
bool Satisfied(uint32_t pattern, uint32_t mode, uint32_t bits) {
  if ((mode & kModeOr) != 0) return (pattern & bits) != 0;
  return (pattern & bits) == pattern;
}

// A satisfied wait reports the bits as they were, then clears the pattern when asked to.
void Satisfy(Vm& vm, EventFlag& flag, uint32_t pattern, uint32_t mode, uint32_t resultAddress) {
  const uint32_t bits = EventFlagBits(flag);
  if (resultAddress != 0) vm.WriteWord(resultAddress, bits);
  if ((mode & kModeClear) != 0) flag = MakeEventFlag(bits & ~pattern, EventFlagAttributes(flag));
}

EventFlag* FindFlag(Vm& vm, uint32_t id) {
  const auto it = vm.eventFlags.find(id);
  return it == vm.eventFlags.end() ? nullptr : &it->second;
}

Outcome CreateEventFlag(Vm& vm, Context& c) {
  const uint32_t parameter = c.gpr[kA0];
  const uint32_t attributes = vm.ReadWord(parameter + kParameterAttributes);
  const uint32_t bits = vm.ReadWord(parameter + kParameterInitialBits);
  const uint32_t id = vm.nextObjectId++;
  vm.eventFlags[id] = MakeEventFlag(bits, attributes);
  return Answer(c, static_cast<int32_t>(id));
}

// Waiters stay waiting (no later flag takes the id) until released or terminated.
Outcome DeleteEventFlag(Vm& vm, Context& c) {
  vm.eventFlags.erase(c.gpr[kA0]);
  return Answer(c, 0);
}

Outcome SetEventFlag(Vm& vm, Context& c) {
  const uint32_t id = c.gpr[kA0];
  EventFlag* const flag = FindFlag(vm, id);
  if (flag == nullptr) return Answer(c, kNoSuchEventFlag);
  *flag = MakeEventFlag(EventFlagBits(*flag) | c.gpr[kA1], EventFlagAttributes(*flag));
  // Ascending ids; each wake sees the bits that earlier wakes of this call left.
  for (auto& [threadId, thread] : vm.threads) {
    if (thread.ready || thread.waitKind != kWaitEventFlag || thread.waitObject != id) continue;
    if (!Satisfied(thread.eventWaitPattern, thread.eventWaitMode, EventFlagBits(*flag))) continue;
    Satisfy(vm, *flag, thread.eventWaitPattern, thread.eventWaitMode, thread.eventResultAddress);
    Wake(vm, thread, 0);
  }
  c.gpr[kV0] = 0;
  return OutcomeBySwitch(vm);
}

// a1 holds the bits to keep.
Outcome ClearEventFlag(Vm& vm, Context& c) {
  EventFlag* const flag = FindFlag(vm, c.gpr[kA0]);
  if (flag == nullptr) return Answer(c, kNoSuchEventFlag);
  *flag = MakeEventFlag(EventFlagBits(*flag) & c.gpr[kA1], EventFlagAttributes(*flag));
  return Answer(c, 0);
}

Outcome WaitEventFlag(Vm& vm, Context& c) {
  const uint32_t id = c.gpr[kA0];
  EventFlag* const flag = FindFlag(vm, id);
  if (flag == nullptr) return Answer(c, kNoSuchEventFlag);
  const uint32_t pattern = c.gpr[kA1];
  const uint32_t mode = c.gpr[kA2];
  const uint32_t resultAddress = c.gpr[kA3];
  if (Satisfied(pattern, mode, EventFlagBits(*flag))) {
    Satisfy(vm, *flag, pattern, mode, resultAddress);
    return Answer(c, 0);
  }
  if (!vm.Block(kWaitEventFlag, id)) return Answer(c, kCannotWait);
  Thread& running = vm.threads.at(vm.runningThreadId);
  running.eventWaitPattern = pattern;
  running.eventWaitMode = mode;
  running.eventResultAddress = resultAddress;
  return Outcome::kBlocks;
}

Outcome PollEventFlag(Vm& vm, Context& c) {
  EventFlag* const flag = FindFlag(vm, c.gpr[kA0]);
  if (flag == nullptr) return Answer(c, kNoSuchEventFlag);
  const uint32_t pattern = c.gpr[kA1];
  const uint32_t mode = c.gpr[kA2];
  if (!Satisfied(pattern, mode, EventFlagBits(*flag))) return Answer(c, kEventNotSatisfied);
  Satisfy(vm, *flag, pattern, mode, c.gpr[kA3]);
  return Answer(c, 0);
}

// Option, initial bits and the waiter count are always written as 0.
Outcome ReferEventFlagStatus(Vm& vm, Context& c) {
  const EventFlag* const flag = FindFlag(vm, c.gpr[kA0]);
  if (flag == nullptr) return Answer(c, kNoSuchEventFlag);
  const uint32_t status = c.gpr[kA1];
  vm.WriteWord(status + 0, EventFlagAttributes(*flag));
  vm.WriteWord(status + 4, 0);
  vm.WriteWord(status + 8, 0);
  vm.WriteWord(status + 12, EventFlagBits(*flag));
  vm.WriteWord(status + 16, 0);
  return Answer(c, 0);
}

}  // namespace

void AddEventFlagHandlers(HandlerTable& table) {
  AddLibraryHandlers(table, "thevent",
                     {{4, CreateEventFlag},
                      {5, DeleteEventFlag},
                      {6, SetEventFlag},
                      {7, SetEventFlag},
                      {8, ClearEventFlag},
                      {9, ClearEventFlag},
                      {10, WaitEventFlag},
                      {11, PollEventFlag},
                      {13, ReferEventFlagStatus},
                      {14, ReferEventFlagStatus}});
}

}  // namespace ps2host::iop
