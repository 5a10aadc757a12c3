/*
 * Prepares a stack, a semaphore and a vertical blank handler, then enters a loop that never
 * returns. A pass starts the clear packet's transfer, polls for its end, calls the two demos and
 * sleeps on the semaphore. Its id stays in s0 throughout, so the demos must preserve that
 * register.
 */
#include "testtitle/hold_function.h"

#include "guest/syscalls.h"
#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

constexpr uint32_t kBlankHandler = 0x00130200;
constexpr uint32_t kBlankStartCause = 2;
constexpr uint32_t kGsDemo = 0x00160000;
constexpr uint32_t kFxDemo = 0x00168000;
constexpr uint32_t kClearPacket = 0x00130740;

}  // namespace

void StHold(Context& c) {
  SetWord(c, kSp, 0x02000000);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-32));
  const uint32_t sp = Word(c, kSp);
  SetWord(c, kT0, 1);
  Sw(sp + 20, c.gprLow[kT0]);
  // With a first count of 0 and a maximum of 1, signals arriving during a slow pass collapse into
  // one.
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
  SetWord(c, kA0, kBlankStartCause);
  Sys(c, 20);  // _EnableIntc
  for (;;) {   // 0x001306CC
    SetWord(c, kT0, 0x1000A000);
    SetWord(c, kT1, kClearPacket);
    Sw(Word(c, kT0) + 0x10, c.gprLow[kT1]);
    SetWord(c, kT1, 11);
    Sw(Word(c, kT0) + 0x20, c.gprLow[kT1]);
    SetWord(c, kT1, 0x101);
    // The start bit goes in after address and length, which the channel needs once running.
    Sw(Word(c, kT0), c.gprLow[kT1]);
    // Bounds the poll: after 10000 reads the pass carries on even if the transfer has not ended.
    SetWord(c, kT2, 10000);
    for (;;) {  // 0x001306F4
      c.gprLow[kT1] = Lw(Word(c, kT0));
      c.gprLow[kT1] &= 0x100;
      const bool ended = c.gprLow[kT1] == 0;
      AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
      if (ended) break;
      if (c.gprLow[kT2] == 0) break;
      BackEdge(c, 0x001306F4);
    }
    Call(c, kGsDemo, 0x00130714);
    Call(c, kFxDemo, 0x0013071C);
    c.gprLow[kA0] = c.gprLow[kS0];
    Sys(c, 68);  // WaitSema
    BackEdge(c, 0x001306CC);
  }
}

}  // namespace lifted
