/*
 * Keeps the guest's one-shot alarms in a map in the kernel, timed on the guest clock, and runs
 * their handlers in the interrupt context. SetAlarm adds an entry and asks for a yield,
 * FireDueAlarms removes and runs what is due, and NextAlarmDelay reports how long is left. Each
 * access to the map holds alarmMutex.
 */
#include "guest/alarms.h"

#include <mutex>

#include "guest/ee_kernel.h"
#include "guest/guest_clock.h"
#include "guest/interrupts.h"
#include "guest/scheduler.h"

namespace ps2host {

int32_t SetAlarm(lifted::Context& context) {
  Kernel& kernel = GetKernel();
  uint32_t id;
  {
    std::lock_guard lock(kernel.alarmMutex);
    id = kernel.nextAlarmId++;
    Alarm alarm;
    alarm.ticks = lifted::Word(context, lifted::kA0) & 0xFFFF;
    alarm.handler = lifted::Word(context, lifted::kA1);
    alarm.argument = lifted::Word(context, lifted::kA2);
    // One tick is 1e9 / 15734.25, about 63555.6 ns, and the cast below drops the fraction.
    const double delay = static_cast<double>(alarm.ticks) * 1e9 / kHorizontalBlankHz;
    alarm.dueTime = static_cast<uint64_t>(GuestClockNs()) + static_cast<uint64_t>(delay);
    kernel.alarms.emplace(id, alarm);
  }
  // The scheduler should soon take the new alarm into account.
  RequestYield();
  return static_cast<int32_t>(id);
}

int32_t ReleaseAlarm(lifted::Context& context) {
  Kernel& kernel = GetKernel();
  std::lock_guard lock(kernel.alarmMutex);
  // An alarm that has fired is already out of the map, so releasing it gives -1, even from its own
  // handler.
  return kernel.alarms.erase(lifted::Word(context, lifted::kA0)) != 0 ? 0 : -1;
}

void FireDueAlarms() {
  Kernel& kernel = GetKernel();
  for (;;) {
    uint32_t id = 0;
    Alarm alarm;
    {
      // The lock covers just the search and removal. The handler runs after it is released, so it
      // can set or release alarms, and each pass searches the map afresh because of that.
      std::lock_guard lock(kernel.alarmMutex);
      const uint64_t now = static_cast<uint64_t>(GuestClockNs());
      auto due = kernel.alarms.begin();
      while (due != kernel.alarms.end() && due->second.dueTime > now) ++due;
      if (due == kernel.alarms.end()) return;
      id = due->first;
      alarm = due->second;
      // One-shot: gone before the handler runs, which may arm the next one.
      kernel.alarms.erase(due);
    }
    PrepareInterruptContext(id, alarm.ticks);
    lifted::SetWord(kernel.interruptContext, lifted::kA2, alarm.argument);
    RunInterruptHandler(alarm.handler);
  }
}

uint64_t NextAlarmDelay() {
  Kernel& kernel = GetKernel();
  std::lock_guard lock(kernel.alarmMutex);
  if (kernel.alarms.empty()) return UINT64_MAX;
  uint64_t earliest = UINT64_MAX;
  for (const auto& [id, alarm] : kernel.alarms) {
    if (alarm.dueTime < earliest) earliest = alarm.dueTime;
  }
  const uint64_t now = static_cast<uint64_t>(GuestClockNs());
  // Comparing first keeps the unsigned subtraction from wrapping for an overdue alarm.
  return earliest <= now ? 0 : earliest - now;
}

}  // namespace ps2host
