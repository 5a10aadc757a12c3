// timrman and the delivery of IOP interrupts: compare events of programmed counters raise their
// interrupt, and raised, enabled interrupts with a handler are delivered by Vm::RunTimers.
#include "iop/hard_timers.h"

#include <limits>

#include "iop/handler_table.h"
#include "iop/iop_clock.h"
#include "iop/library_handlers.h"
#include "iop/result_codes.h"
#include "iop/vm.h"

namespace ps2host::iop {

const CounterRow kCounters[kCounterCount] = {
    {0xB, 16, 1, 0xBF801100, 4},  {0xD, 16, 1, 0xBF801110, 5},    {0x1, 16, 8, 0xBF801120, 6},
    {0x5, 32, 1, 0xBF801480, 14}, {0x1, 32, 256, 0xBF801490, 15}, {0x1, 32, 256, 0xBF8014A0, 16},
};

namespace {

// Source bits.
constexpr uint32_t kSystemClock = 1;
constexpr uint32_t kPixelClock = 2;
constexpr uint32_t kHorizontalBlank = 4;

// Mode bits.
constexpr uint32_t kModeResetAtCompare = 0x8;
constexpr uint32_t kModeInterruptAtCompare = 0x10;
constexpr uint32_t kModeRepeatInterrupt = 0x40;
constexpr uint32_t kModeClockSelect = 0x100;
constexpr uint32_t kModePrescale8 = 0x200;
constexpr uint32_t kModeStoredBits = 0xE3FF;  // bits 10-12 are status, never stored

constexpr uint32_t kStatusCompareReached = 0x800;
constexpr uint32_t kStatusAlwaysSet = 0x400;

// A counter this far behind the clock is put back in step rather than fired for every event.
constexpr uint64_t kLagLimitUs = 100000;

constexpr uint32_t kAllocationOrder[] = {2, 5, 4, 3, 0, 1};
constexpr uint32_t kPrescaleSelect[] = {1, 8, 16, 256};

double RateHz(uint32_t source) {
  if ((source & kHorizontalBlank) != 0) return 15734.25;
  if ((source & kPixelClock) != 0) return 13500000.0;
  return 36864000.0;
}

uint64_t AtLeastOne(uint64_t us) { return us == 0 ? 1 : us; }

uint64_t WrapCounts(const HardTimer& timer) { return uint64_t{1} << timer.width; }

// Counts to the compare value from 0: the whole range when the compare is 0.
uint64_t CompareCounts(const HardTimer& timer) {
  return timer.compare == 0 ? WrapCounts(timer) : timer.compare;
}

// The first of the events every `period` from `due` that comes after `now`.
uint64_t FirstAfter(uint64_t due, uint64_t period, uint64_t now) {
  return due + period * ((now - due) / period + 1);
}

// The compare event of a count that began at `start`; when that sum does not fit, the next
// whole wrap period after now stands in for it.
uint64_t DueFromStart(const HardTimer& timer, uint64_t now) {
  const uint64_t delay = AtLeastOne(HardTimerPeriodUs(timer, CompareCounts(timer)));
  if (timer.startUs <= std::numeric_limits<uint64_t>::max() - delay) {
    return timer.startUs + delay;
  }
  const uint64_t period = AtLeastOne(HardTimerPeriodUs(timer, WrapCounts(timer)));
  return FirstAfter(now, period, now);
}

HardTimer* FindTimer(Vm& vm, uint32_t id) {
  const auto it = vm.hardTimers.find(id);
  return it == vm.hardTimers.end() ? nullptr : &it->second;
}

bool Fits(const Vm& vm, uint32_t index, uint32_t sources, uint32_t width, uint32_t prescale) {
  const CounterRow& row = kCounters[index];
  return vm.hardTimers.count(HardTimerId(index)) == 0 && row.width == width &&
         (sources & row.sources) != 0 && prescale <= row.largestPrescale;
}

Outcome AllocHardTimer(Vm& vm, Context& c) {
  const uint32_t sources = c.gpr[kA0];
  const uint32_t width = c.gpr[kA1];
  const uint32_t prescale = c.gpr[kA2];
  for (const uint32_t index : kAllocationOrder) {
    if (!Fits(vm, index, sources, width, prescale)) continue;
    const uint32_t id = HardTimerId(index);
    HardTimer& timer = vm.hardTimers[id];
    timer = HardTimer{};
    timer.source = sources;
    timer.prescale = prescale == 0 ? 1 : prescale;
    timer.index = index;
    timer.width = static_cast<uint8_t>(width);
    vm.interruptHandlers[kCounters[index].interruptNumber].enabled = 0;
    return Answer(c, static_cast<int32_t>(id));
  }
  return Answer(c, kNoFreeHardTimer);
}

// The counter's interrupt record stays as it is.
Outcome FreeHardTimer(Vm& vm, Context& c) {
  if (vm.hardTimers.erase(c.gpr[kA0]) == 0) return Answer(c, kNoSuchHardTimer);
  return Answer(c, 0);
}

// Clock select picks the pixel clock on counter 0 and the horizontal blank on counters 1 and 3;
// everything else counts the system clock, with the prescale the mode selects.
void SelectClock(HardTimer& timer, uint32_t mode) {
  const uint32_t index = timer.index;
  if ((mode & kModeClockSelect) != 0 && (index == 0 || index == 1 || index == 3)) {
    timer.source = index == 0 ? kPixelClock : kHorizontalBlank;
    timer.prescale = 1;
    return;
  }
  timer.source = kSystemClock;
  if (index == 2) {
    timer.prescale = (mode & kModePrescale8) != 0 ? 8 : 1;
  } else if (index == 4 || index == 5) {
    timer.prescale = kPrescaleSelect[(mode >> 13) & 3];
  } else {
    timer.prescale = 1;
  }
}

// An unknown id changes nothing and still answers 0.
Outcome SetTimerMode(Vm& vm, Context& c) {
  HardTimer* const timer = FindTimer(vm, c.gpr[kA0]);
  if (timer == nullptr) return Answer(c, 0);
  const uint64_t now = NowUs();
  timer->mode = c.gpr[kA1] & kModeStoredBits;
  SelectClock(*timer, c.gpr[kA1]);
  timer->status = 0;
  timer->raised = false;
  timer->startUs = now;
  if (timer->mode != 0) timer->dueUs = DueFromStart(*timer, now);
  return Answer(c, 0);
}

Outcome GetTimerStatus(Vm& vm, Context& c) {
  HardTimer* const timer = FindTimer(vm, c.gpr[kA0]);
  if (timer == nullptr) return Answer(c, kNoSuchHardTimer);
  const uint32_t status = timer->mode | timer->status | kStatusAlwaysSet;
  timer->status = 0;
  return Answer(c, static_cast<int32_t>(status));
}

// An unknown id changes nothing and still answers 0. A compare event already passed moves on
// to the first one after now, as a count that wraps would reach it.
Outcome SetTimerCompare(Vm& vm, Context& c) {
  HardTimer* const timer = FindTimer(vm, c.gpr[kA0]);
  if (timer == nullptr) return Answer(c, 0);
  timer->compare = timer->width == 16 ? (c.gpr[kA1] & 0xFFFF) : c.gpr[kA1];
  if (timer->mode == 0) return Answer(c, 0);
  const uint64_t now = NowUs();
  timer->dueUs = DueFromStart(*timer, now);
  if (timer->dueUs < now) {
    const uint64_t period = AtLeastOne(HardTimerPeriodUs(*timer, WrapCounts(*timer)));
    timer->dueUs = FirstAfter(timer->dueUs, period, now);
  }
  return Answer(c, 0);
}

Outcome GetHardTimerIntrCode(Vm& vm, Context& c) {
  const HardTimer* const timer = FindTimer(vm, c.gpr[kA0]);
  if (timer == nullptr) return Answer(c, kNoSuchHardTimer);
  return Answer(c, static_cast<int32_t>(kCounters[timer->index].interruptNumber));
}

// Does not start the counter; the compare is kept whole, also on a 16-bit counter.
Outcome SetTimerHandler(Vm& vm, Context& c) {
  HardTimer* const timer = FindTimer(vm, c.gpr[kA0]);
  if (timer == nullptr) return Answer(c, kNoSuchHardTimer);
  timer->compare = c.gpr[kA1];
  timer->handler = c.gpr[kA2];
  timer->argument = c.gpr[kA3];
  return Answer(c, 0);
}

// The mode in a2 is not used.
Outcome SetupHardTimer(Vm& vm, Context& c) {
  HardTimer* const timer = FindTimer(vm, c.gpr[kA0]);
  if (timer == nullptr) return Answer(c, kNoSuchHardTimer);
  timer->source = c.gpr[kA1];
  timer->prescale = c.gpr[kA3] == 0 ? 1 : c.gpr[kA3];
  return Answer(c, 0);
}

Outcome StartHardTimer(Vm& vm, Context& c) {
  HardTimer* const timer = FindTimer(vm, c.gpr[kA0]);
  if (timer == nullptr) return Answer(c, kNoSuchHardTimer);
  timer->running = true;
  timer->dueUs = NowUs() + AtLeastOne(HardTimerPeriodUs(*timer, timer->compare));
  return Answer(c, 0);
}

Outcome StopHardTimer(Vm& vm, Context& c) {
  HardTimer* const timer = FindTimer(vm, c.gpr[kA0]);
  if (timer == nullptr) return Answer(c, kNoSuchHardTimer);
  timer->running = false;
  return Answer(c, 0);
}

// One compare event of a programmed counter without a handler; true when the counter is due
// again by now.
bool FireCompare(Vm& vm, HardTimer& timer, uint64_t now) {
  timer.status |= kStatusCompareReached;
  if ((timer.mode & kModeInterruptAtCompare) != 0 &&
      ((timer.mode & kModeRepeatInterrupt) != 0 || !timer.raised)) {
    timer.raised = true;
    vm.interruptHandlers[kCounters[timer.index].interruptNumber].raised = 1;
  }
  uint64_t counts = WrapCounts(timer);
  if ((timer.mode & kModeResetAtCompare) != 0) {
    timer.startUs = timer.dueUs;
    counts = CompareCounts(timer);
  }
  timer.dueUs += AtLeastOne(HardTimerPeriodUs(timer, counts));
  if (timer.dueUs + kLagLimitUs < now) {
    timer.startUs = now;
    timer.dueUs = now + AtLeastOne(HardTimerPeriodUs(timer, CompareCounts(timer)));
  }
  return timer.dueUs <= now;
}

// Handlers may register, release or switch interrupts, so the walk finds each next record by
// number; records are never erased.
void DeliverInterrupts(Vm& vm) {
  for (auto it = vm.interruptHandlers.begin(); it != vm.interruptHandlers.end();) {
    const uint32_t number = it->first;
    InterruptHandler& record = it->second;
    if (record.raised == 1 && record.enabled == 1 && record.handler != 0) {
      record.raised = 0;
      record.enabled = 0;
      const uint32_t again = vm.CallFunction(record.handler, {record.argument});
      if (again != 0) vm.interruptHandlers[number].enabled = 1;
    }
    it = vm.interruptHandlers.upper_bound(number);
  }
}

}  // namespace

uint32_t HardTimerId(uint32_t index) {
  return ((index + 1) << 28) | ((kCounters[index].counterRegister >> 4) & 0x0FFFFFFF);
}

uint64_t HardTimerPeriodUs(const HardTimer& timer, uint64_t counts) {
  return static_cast<uint64_t>(static_cast<double>(counts) * timer.prescale * 1000000.0 /
                               RateHz(timer.source));
}

bool Vm::RunTimers(uint64_t nowUs) {
  bool behind = false;
  for (auto& [id, timer] : hardTimers) {
    if (timer.mode == 0 || timer.handler != 0 || timer.dueUs > nowUs) continue;
    behind = FireCompare(*this, timer, nowUs) || behind;
  }
  DeliverInterrupts(*this);
  return behind;
}

void AddTimerHandlers(HandlerTable& table) {
  AddLibraryHandlers(table, "timrman",
                     {{4, AllocHardTimer},
                      {6, FreeHardTimer},
                      {7, SetTimerMode},
                      {8, GetTimerStatus},
                      {11, SetTimerCompare},
                      {16, GetHardTimerIntrCode},
                      {20, SetTimerHandler},
                      {22, SetupHardTimer},
                      {23, StartHardTimer},
                      {24, StopHardTimer}});
}

}  // namespace ps2host::iop
