// Translations of testtitle/ee/kernel.S (range 0x00110000-0x0011FFFF), written by hand in the
// form the translation tool produces.

#include "testtitle/kernel_functions.h"
#include "guest/exceptions.h"
#include "guest/guest_memory.h"
#include "guest/syscalls.h"
#include "testtitle/translated.h"

namespace lifted {

using title::AddWord;
using title::BackEdge;
using title::Call;
using title::Sys;
using title::EntryReturnAddress;
using title::TailCall;

namespace {

constexpr uint32_t kKnLog = 0x00110000;
constexpr uint32_t kKnSpawn = 0x00110040;
constexpr uint32_t kKnDemo = 0x00110600;

// jal KnLog with "li a0, value" in the delay slot.
void LogValue(Context& c, uint32_t value, uint32_t returnAddress) {
  SetWord(c, kA0, value);
  Call(c, kKnLog, returnAddress);
}

// lui a3, 0x0019 / jal KnSpawn / ori a3, a3, stackLow, after a0..a2 are set.
void Spawn(Context& c, uint32_t entry, uint32_t priority, uint32_t argument, uint32_t stackLow,
           uint32_t returnAddress) {
  SetWord(c, kA0, entry);
  SetWord(c, kA1, priority);
  SetWord(c, kA2, argument);
  // OR works as an addition here because the low half of 0x00190000 is zero: 0x1000 gives
  // 0x00191000.
  SetWord(c, kA3, 0x00190000 | stackLow);
  Call(c, kKnSpawn, returnAddress);
}

}  // namespace

// Appends a0 to a log whose count is at 0x00190000 and whose words start at 0x00190100. With a
// count of 3 the value goes to 0x0019010C and the count becomes 4. t0 to t2 are overwritten.
void KnLog(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, 0x00190000);
  c.gprLow[kT1] = Lw(Word(c, kT0));
  SetWord(c, kT2, Word(c, kT1) << 2);
  AddWord(c, kT2, kT2, Word(c, kT0));
  Sw(Word(c, kT2) + 0x100, c.gprLow[kA0]);
  AddWord(c, kT1, kT1, 1);
  Sw(Word(c, kT0), c.gprLow[kT1]);
  c.gprLow[kRa] = ra;
}

// Fills the thread parameter block at 0x00190020, creates the thread and starts it with a2 as its
// argument. The one block is reused by later spawns. The thread id comes back in v0.
void KnSpawn(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, 0x00190000);
  Sw(Word(c, kT0) + 0x24, c.gprLow[kA0]);
  Sw(Word(c, kT0) + 0x28, c.gprLow[kA3]);
  SetWord(c, kT1, 0x1000);
  Sw(Word(c, kT0) + 0x2C, c.gprLow[kT1]);
  Sw(Word(c, kT0) + 0x30, c.gprLow[kGp]);
  Sw(Word(c, kT0) + 0x34, c.gprLow[kA1]);
  // The argument waits in t2 while a0 is used for the create call.
  c.gprLow[kT2] = c.gprLow[kA2];
  SetWord(c, kA0, Word(c, kT0) + 0x20);
  Sys(c, 32);
  c.gprLow[kA0] = c.gprLow[kV0];
  c.gprLow[kA1] = c.gprLow[kT2];
  Sys(c, 34);
  // The id is taken from a0, so the start call must leave that register unchanged.
  c.gprLow[kV0] = c.gprLow[kA0];
  c.gprLow[kRa] = ra;
}

void KnMain(Context& c) {
  Call(c, kKnDemo, 0x00110108);
  SetWord(c, kA0, 42);
  Sys(c, 4);  // Exit
  // Keeps control from running past the function should Exit come back.
  for (;;) BackEdge(c, 0x00110114);
}

// A thread body that logs its start argument. KnLog returns in its place, straight to the thread's
// return address.
void KnWorker(Context& c) { TailCall(c, kKnLog); }

// Logs 0x20, sleeps, and logs 0x21 once another thread wakes it, so the log shows when the wakeup
// took effect.
void KnSleeper(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp), c.gprLow[kRa]);
  LogValue(c, 0x20, 0x00110350);
  Sys(c, 50);  // SleepThread
  LogValue(c, 0x21, 0x00110360);
  c.gprLow[kRa] = Ld(Word(c, kSp));
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

void KnAlarmHandler(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp), c.gprLow[kRa]);
  // The alarm passes its user argument third, so the 0x77 given to SetAlarm in KnDemo is what gets
  // logged.
  c.gprLow[kA0] = c.gprLow[kA2];
  Call(c, kKnLog, 0x00110390);
  SetWord(c, kT0, 0x00190000);
  c.gprLow[kA0] = Lw(Word(c, kT0) + 4);
  // The negative number selects the variant meant for interrupt context, where the ordinary call
  // must not be used.
  Sys(c, -67);  // iSignalSema
  c.gprLow[kRa] = Ld(Word(c, kSp));
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

void KnTimerHandler(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp), c.gprLow[kRa]);
  LogValue(c, 0x99, 0x001103D0);
  SetWord(c, kT0, 0x10000000);
  // This is KnDemo's mode 0x1C2 with 0x400 added, so the flag is cleared while the timer's
  // settings stay the same.
  SetWord(c, kT1, 0x5C2);
  Sw(Word(c, kT0) + 0x10, c.gprLow[kT1]);  // clears the equal flag
  SetWord(c, kT0, 0x00190000);
  c.gprLow[kA0] = Lw(Word(c, kT0) + 4);
  Sys(c, -67);
  c.gprLow[kRa] = Ld(Word(c, kSp));
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Drops its own thread to priority 10, then spawns KnTrapper at 5. Lower numbers are more urgent,
// so the new thread goes first.
void KnTrapMain(Context& c) {
  c.gprLow[kA0] = 0;
  SetWord(c, kA1, 10);
  Sys(c, 41);
  SetWord(c, kA0, 0x001104C0);
  SetWord(c, kA1, 5);
  c.gprLow[kA2] = 0;
  SetWord(c, kA3, 0x00191000);
  TailCall(c, kKnSpawn);
}

void KnTrapper(Context&) { throw Abort{0x001104C0, kAbortTrap}; }

void KnDormantMain(Context& c) {
  SetWord(c, kA0, 0x00110300);
  SetWord(c, kA1, 5);
  SetWord(c, kA2, 5);
  SetWord(c, kA3, 0x00191000);
  TailCall(c, kKnSpawn);
}

// Creates a semaphore with a count of 0 and waits on it at once, so the thread blocks until
// something signals that id.
void KnIdleMain(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, 0x00190000);
  Sw(Word(c, kT0) + 0x18, 0);
  SetWord(c, kA0, Word(c, kT0) + 0x10);
  Sys(c, 64);
  c.gprLow[kA0] = c.gprLow[kV0];
  Sys(c, 68);
  c.gprLow[kRa] = ra;
}

void KnSpinMain(Context& c) {
  for (;;) BackEdge(c, 0x00110580);
}

// Logs the order in which threads, a timer interrupt and an alarm run. s0 holds the semaphore id
// first and the sleeper's thread id later.
void KnDemo(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  SetWord(c, kT0, 0x00190000);
  SetWord(c, kT1, 4);
  Sw(Word(c, kT0) + 0x14, c.gprLow[kT1]);
  Sw(Word(c, kT0) + 0x18, 0);
  SetWord(c, kA0, Word(c, kT0) + 0x10);
  Sys(c, 64);  // CreateSema
  SetWord(c, kT0, 0x00190000);
  // Both interrupt handlers fetch the id from 0x00190004, so it is stored before either source is
  // started.
  Sw(Word(c, kT0) + 4, c.gprLow[kV0]);
  c.gprLow[kS0] = c.gprLow[kV0];
  Spawn(c, 0x00110300, 5, 1, 0x1000, 0x00110650);
  Spawn(c, 0x00110300, 5, 2, 0x2000, 0x0011066C);
  Spawn(c, 0x00110300, 3, 3, 0x3000, 0x00110688);
  LogValue(c, 0x10, 0x00110690);
  SetWord(c, kA0, 9);
  SetWord(c, kA1, 0x001103C0);
  c.gprLow[kA2] = 0;
  c.gprLow[kA3] = 0;
  Sys(c, 16);  // AddIntcHandler
  SetWord(c, kA0, 9);
  Sys(c, 20);  // _EnableIntc
  SetWord(c, kT0, 0x10000000);
  SetWord(c, kT1, 575);
  Sw(Word(c, kT0) + 0x20, c.gprLow[kT1]);  // T0_COMP
  SetWord(c, kT1, 0x1C2);
  Sw(Word(c, kT0) + 0x10, c.gprLow[kT1]);  // T0_MODE
  SetWord(c, kA0, 10);
  SetWord(c, kA1, 0x00110380);
  SetWord(c, kA2, 0x77);
  Sys(c, 252);  // SetAlarm
  // Two waits take two signals. The timer handler and the alarm handler both signal this
  // semaphore, in whichever order they fire.
  c.gprLow[kA0] = c.gprLow[kS0];
  Sys(c, 68);  // WaitSema
  LogValue(c, 0x11, 0x001106F8);
  c.gprLow[kA0] = c.gprLow[kS0];
  Sys(c, 68);
  LogValue(c, 0x12, 0x0011070C);
  SetWord(c, kT0, 0x10000000);
  c.gprLow[kA0] = Lw(Word(c, kT0));  // T0_COUNT, in the delay slot
  Call(c, kKnLog, 0x00110718);
  SetWord(c, kA0, 9);
  Sys(c, 21);  // _DisableIntc
  Spawn(c, 0x00110340, 1, 0, 0x4000, 0x00110740);
  c.gprLow[kS0] = c.gprLow[kV0];
  c.gprLow[kA0] = 0;
  // At priority 2 this thread is still less urgent than the sleeper at 1, so WakeupThread lets the
  // sleeper log 0x21 before 0x14 is logged here.
  SetWord(c, kA1, 2);
  Sys(c, 41);  // ChangeThreadPriority
  LogValue(c, 0x13, 0x0011075C);
  c.gprLow[kA0] = c.gprLow[kS0];
  Sys(c, 51);  // WakeupThread
  LogValue(c, 0x14, 0x00110770);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
