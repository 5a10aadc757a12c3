#include "testtitle/start_functions.h"

#include "guest/exceptions.h"
#include "guest/syscalls.h"
#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

// SYSCALL 4 (Exit) with a0 = code; the kernel ends the run, so the loop after it never runs.
void ExitWith(Context& c, uint32_t code, uint32_t loopHead) {
  SetWord(c, kA0, code);
  SetWord(c, kV1, 4);
  ps2host::Syscall(c);
  for (;;) BackEdge(c, loopHead);
}

}  // namespace

void TitleStart(Context& c) {
  SetWord(c, kSp, 0x02000000);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Call(c, 0x00100000, 0x00130010);
  ExitWith(c, Word(c, kV0), 0x0013001C);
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

}  // namespace lifted
