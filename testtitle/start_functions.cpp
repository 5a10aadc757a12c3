#include "testtitle/start_functions.h"

#include "guest/exceptions.h"
#include "guest/syscalls.h"
#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

constexpr uint32_t kWaitBlanks = 0x00130140;
constexpr uint32_t kBlankHandler = 0x00130200;
constexpr uint32_t kBlankStartCause = 2;

// li v1, number; syscall
void Sys(Context& c, int32_t number) {
  SetWord(c, kV1, static_cast<uint32_t>(number));
  ps2host::Syscall(c);
}

// SYSCALL 4 (Exit) with a0 = code; the kernel ends the run, so the loop after it never runs.
void ExitWith(Context& c, uint32_t code, uint32_t loopHead) {
  SetWord(c, kA0, code);
  Sys(c, 4);
  for (;;) BackEdge(c, loopHead);
}

}  // namespace

void TitleStart(Context& c) {
  SetWord(c, kSp, 0x02000000);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Call(c, 0x00100000, 0x00130010);
  c.gprLow[kS0] = c.gprLow[kV0];
  SetWord(c, kA0, 120);
  Call(c, kWaitBlanks, 0x00130020);
  ExitWith(c, Word(c, kS0), 0x00130028);
}

void StExitFive(Context& c) { ExitWith(c, 5, 0x0013004C); }

void StTrap(Context&) { throw Abort{0x00130080, kAbortTrap}; }

void StSpin(Context& c) {
  for (;;) BackEdge(c, 0x001300C0);
}

void StFault(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, 0x0A000000);
  c.gprLow[kV0] = Lw(Word(c, kT0));
  c.gprLow[kRa] = ra;
}

void StWaitBlanks(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-48));
  const uint32_t sp = Word(c, kSp);
  Sw(sp + 0, c.gprLow[kRa]);
  Sw(sp + 4, c.gprLow[kS0]);
  Sw(sp + 8, c.gprLow[kS1]);
  c.gprLow[kS1] = c.gprLow[kA0];
  SetWord(c, kT0, 1);
  Sw(sp + 20, c.gprLow[kT0]);
  Sw(sp + 24, 0);
  SetWord(c, kA0, sp + 16);
  Sys(c, 64);  // CreateSema
  c.gprLow[kS0] = c.gprLow[kV0];
  SetWord(c, kA0, kBlankStartCause);
  SetWord(c, kA1, 0x00130000);
  AddWord(c, kA1, kA1, kBlankHandler - 0x00130000);
  c.gprLow[kA2] = 0;
  c.gprLow[kA3] = c.gprLow[kS0];
  Sys(c, 16);  // AddIntcHandler
  Sw(sp + 12, c.gprLow[kV0]);
  SetWord(c, kA0, kBlankStartCause);
  Sys(c, 20);  // _EnableIntc
  while (c.gprLow[kS1] != 0) {
    c.gprLow[kA0] = c.gprLow[kS0];
    Sys(c, 68);                                       // WaitSema
    AddWord(c, kS1, kS1, static_cast<uint32_t>(-1));  // in the delay slot
    BackEdge(c, 0x0013019C);
  }
  SetWord(c, kA0, kBlankStartCause);
  Sys(c, 21);  // _DisableIntc
  SetWord(c, kA0, kBlankStartCause);
  c.gprLow[kA1] = Lw(sp + 12);
  Sys(c, 17);  // RemoveIntcHandler
  c.gprLow[kA0] = c.gprLow[kS0];
  Sys(c, 65);  // DeleteSema
  c.gprLow[kS0] = Lw(sp + 4);
  c.gprLow[kS1] = Lw(sp + 8);
  AddWord(c, kSp, kSp, 48);
  c.gprLow[kRa] = ra;
}

void StBlankHandler(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.gprLow[kA0] = c.gprLow[kA1];
  Sys(c, -67);  // iSignalSema
  c.gprLow[kRa] = ra;
}

void StFrames(Context& c) {
  SetWord(c, kSp, 0x02000000);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  SetWord(c, kA0, static_cast<uint32_t>(-1));
  Call(c, kWaitBlanks, 0x00130250);
  for (;;) BackEdge(c, 0x00130250);
}

}  // namespace lifted
