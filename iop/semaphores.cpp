// thsemap: counting semaphores. Waiters queue first come, first served (wait_queues.h); two test
// knobs can drop one signal on purpose and trace who signals one semaphore.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "iop/handler_table.h"
#include "iop/iop_clock.h"
#include "iop/library_handlers.h"
#include "iop/result_codes.h"
#include "iop/scheduling.h"
#include "iop/vm.h"
#include "iop/wait_queues.h"
#include "platform/process.h"

namespace ps2host::iop {
namespace {

// Offsets in the semaphore parameter record.
constexpr uint32_t kParameterAttributes = 0;
// The word at offset 4, between the attributes and the initial count, is not read.
constexpr uint32_t kParameterInitialCount = 8;
constexpr uint32_t kParameterMaxCount = 12;

// 20 seconds, as NowUs counts microseconds.
constexpr uint64_t kDefaultLoseAfterUs = 20000000;

// The fallback covers only an unset variable. Text that is no number parses as 0, which turns the
// lost-wake test off but makes the trace follow semaphore 0.
uint64_t ReadNumber(const char* name, int base, uint64_t fallback) {
  std::string text;
  if (!platform::GetEnvironment(name, &text)) return fallback;
  return std::strtoull(text.c_str(), nullptr, base);
}

// PS2HOST_IOP_LOSE_WAKE: the saved pc of a waiter whose first signal is lost, once per run.
struct LoseWakeTest {
  uint32_t waiterPc = 0;  // 0: off
  // Whether afterUs has been read from the environment yet; LoseThisSignal does so at the first
  // signal that finds a waiter while the test is on.
  bool afterRead = false;
  uint64_t afterUs = kDefaultLoseAfterUs;
  bool lost = false;
};

LoseWakeTest& TheLoseWakeTest() {
  // The static is initialised once, so changing the variable later in the run has no effect.
  static LoseWakeTest test{static_cast<uint32_t>(ReadNumber("PS2HOST_IOP_LOSE_WAKE", 16, 0)), false,
                           kDefaultLoseAfterUs, false};
  return test;
}

// True when this signal is the one to lose; it then says so.
bool LoseThisSignal(Vm& vm, uint32_t id, const Semaphore& semaphore) {
  LoseWakeTest& test = TheLoseWakeTest();
  if (test.waiterPc == 0 || semaphore.waiters.empty()) return false;
  if (!test.afterRead) {
    test.afterUs = ReadNumber("PS2HOST_IOP_LOSE_AFTER_US", 10, kDefaultLoseAfterUs);
    test.afterRead = true;
  }
  // Only the front waiter counts, because it is the one this signal would wake. A thread with the
  // wanted pc further back in the queue does not match until it reaches the front.
  const uint32_t waiterId = semaphore.waiters.front();
  const Thread* const waiter = FindThread(vm, waiterId);
  if (test.lost || NowUs() < test.afterUs || waiter == nullptr ||
      waiter->registers.pc != test.waiterPc) {
    return false;
  }
  // Set before returning, so the next matching signal goes through and wakes the waiter.
  test.lost = true;
  std::fprintf(stderr,
               "[iop] a signal to semaphore %u lost on purpose (PS2HOST_IOP_LOSE_WAKE): thread %u "
               "waits on\n",
               id, waiterId);
  return true;
}

// PS2HOST_SEMA_TRACE: how often each (thread, address) has signalled the traced semaphore.
void TraceSignal(uint32_t id, uint32_t giverThread, uint32_t giverAddress, bool woke) {
  // An unset variable gives -1, which the negative test below reads as tracing off; 0 or more is
  // the semaphore id to follow.
  static const int64_t traced =
      static_cast<int64_t>(ReadNumber("PS2HOST_SEMA_TRACE", 10, static_cast<uint64_t>(-1)));
  static std::map<std::pair<uint32_t, uint32_t>, uint64_t> counts;
  if (traced < 0 || static_cast<uint64_t>(traced) != id) return;
  const uint64_t count = ++counts[{giverThread, giverAddress}];
  // Prints counts 1, 2 and 3, then only powers of two, to keep a busy semaphore from flooding the
  // log: 8 & 7 is 0 and prints, while 6 & 5 is 4 and does not.
  if (count > 3 && (count & (count - 1)) != 0) return;
  std::fprintf(stderr, "[sema] %u given by thread %u at 0x%08X (%s), %llu times so far\n", id,
               giverThread, giverAddress, woke ? "woke its waiter" : "counted",
               static_cast<unsigned long long>(count));
}

Semaphore* FindSemaphore(Vm& vm, uint32_t id) {
  const auto it = vm.semaphores.find(id);
  return it == vm.semaphores.end() ? nullptr : &it->second;
}

// Records who last obtained the semaphore, where and when. It does not touch the count, so callers
// adjust that themselves.
void Take(Semaphore& semaphore, uint32_t thread, uint32_t address) {
  semaphore.takenByThread = thread;
  semaphore.takenAt = address;
  semaphore.takenUs = NowUs();
}

Outcome CreateSema(Vm& vm, Context& c) {
  const uint32_t parameter = c.gpr[kA0];
  Semaphore semaphore;
  semaphore.attributes = vm.ReadWord(parameter + kParameterAttributes);
  // The count may start above the maximum; nothing checks either.
  semaphore.count = static_cast<int32_t>(vm.ReadWord(parameter + kParameterInitialCount));
  semaphore.maxCount = static_cast<int32_t>(vm.ReadWord(parameter + kParameterMaxCount));
  const uint32_t id = vm.nextObjectId++;
  vm.semaphores[id] = std::move(semaphore);
  return Answer(c, static_cast<int32_t>(id));
}

Outcome DeleteSema(Vm& vm, Context& c) {
  const uint32_t id = c.gpr[kA0];
  if (FindSemaphore(vm, id) == nullptr) return Answer(c, kNoSuchSemaphore);
  // The queue must be emptied before the erase below: it lives in the semaphore, and threads still
  // in it would be left blocked with nothing to wake them. Each one sees kWaitDeleted as the
  // result of its wait.
  while (Thread* const waiter = TakeSemaphoreWaiter(vm, id)) {
    Wake(vm, *waiter, static_cast<uint32_t>(kWaitDeleted));
  }
  vm.semaphores.erase(id);
  return Answer(c, 0);
}

// Hands the signal straight to the first waiter if there is one, and raises the count only when
// nobody waits. Raising it as well would let a second thread through on the same signal.
Outcome SignalSema(Vm& vm, Context& c) {
  const uint32_t id = c.gpr[kA0];
  Semaphore* const semaphore = FindSemaphore(vm, id);
  if (semaphore == nullptr) return Answer(c, kNoSuchSemaphore);
  // Comes before any state changes: the giver is told 0 as usual, but the waiter stays queued and
  // the count stays put.
  if (LoseThisSignal(vm, id, *semaphore)) return Answer(c, 0);
  Thread* const waiter = TakeSemaphoreWaiter(vm, id);
  if (waiter != nullptr) {
    Wake(vm, *waiter, 0);
    // Done on the waiter's behalf, since a woken thread does not run WaitSema again; its saved pc
    // stands in for the return address that TryTake records.
    Take(*semaphore, waiter->id, waiter->registers.pc);
  } else if (semaphore->count < semaphore->maxCount || semaphore->maxCount <= 0) {
    // With a maximum of 1 and a count of 1 the signal is dropped, though the giver still gets 0. A
    // maximum of 0 or less means no limit.
    ++semaphore->count;
  }
  // Inside a host call no thread runs, so the giver is thread 0.
  semaphore->givenByThread = vm.runningThreadId;
  semaphore->givenAt = c.gpr[kRa];
  semaphore->givenUs = NowUs();
  TraceSignal(id, semaphore->givenByThread, semaphore->givenAt, waiter != nullptr);
  // Written directly because the outcome has to come from OutcomeBySwitch: waking a waiter may
  // have asked for a switch.
  c.gpr[kV0] = 0;
  return OutcomeBySwitch(vm);
}

// The first branch of WaitSema; false when the count is 0 or less.
bool TryTake(Vm& vm, Semaphore& semaphore, const Context& c) {
  if (semaphore.count <= 0) return false;
  --semaphore.count;
  Take(semaphore, vm.runningThreadId, c.gpr[kRa]);
  return true;
}

Outcome WaitSema(Vm& vm, Context& c) {
  const uint32_t id = c.gpr[kA0];
  Semaphore* const semaphore = FindSemaphore(vm, id);
  if (semaphore == nullptr) return Answer(c, kNoSuchSemaphore);
  if (TryTake(vm, *semaphore, c)) return Answer(c, 0);
  // Block comes before the queueing, so a refused wait leaves no entry behind for a later signal
  // to pick. No result is written for a thread that blocks: Wake sets its v0 later, to 0 from
  // SignalSema or kWaitDeleted from DeleteSema.
  if (!vm.Block(kWaitSemaphore, id)) return Answer(c, kCannotWait);
  semaphore->waiters.push_back(vm.runningThreadId);
  return Outcome::kBlocks;
}

Outcome PollSema(Vm& vm, Context& c) {
  Semaphore* const semaphore = FindSemaphore(vm, c.gpr[kA0]);
  if (semaphore == nullptr) return Answer(c, kNoSuchSemaphore);
  // Unlike WaitSema this never queues the caller: a count of 0 or less is answered at once with
  // kSemaphoreZero.
  return Answer(c, TryTake(vm, *semaphore, c) ? 0 : kSemaphoreZero);
}

// Option and initial count are always written as 0.
Outcome ReferSemaStatus(Vm& vm, Context& c) {
  const Semaphore* const semaphore = FindSemaphore(vm, c.gpr[kA0]);
  if (semaphore == nullptr) return Answer(c, kNoSuchSemaphore);
  const uint32_t status = c.gpr[kA1];
  vm.WriteWord(status + 0, semaphore->attributes);
  vm.WriteWord(status + 4, 0);
  vm.WriteWord(status + 8, 0);
  vm.WriteWord(status + 12, static_cast<uint32_t>(semaphore->maxCount));
  vm.WriteWord(status + 16, static_cast<uint32_t>(semaphore->count));
  vm.WriteWord(status + 20, static_cast<uint32_t>(semaphore->waiters.size()));
  return Answer(c, 0);
}

}  // namespace

// Numbers 6 and 7 share one handler, as do 11 and 12, so SignalSema must work both with a thread
// running and inside a host call.
void AddSemaphoreHandlers(HandlerTable& table) {
  AddLibraryHandlers(table, "thsemap",
                     {{4, CreateSema},
                      {5, DeleteSema},
                      {6, SignalSema},
                      {7, SignalSema},
                      {8, WaitSema},
                      {9, PollSema},
                      {11, ReferSemaStatus},
                      {12, ReferSemaStatus}});
}

}  // namespace ps2host::iop
