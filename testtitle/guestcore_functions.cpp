// Translations of testtitle/ee/guestcore.S (range 0x00100000-0x0010FFFF), written by hand in the
// form the translation tool produces.

#include <climits>

#include "guest/exceptions.h"
#include "testtitle/guestcore_functions.h"
#include "testtitle/translated.h"

namespace lifted {

using title::AddWord;
using title::BackEdge;
using title::Call;
using title::EntryReturnAddress;
using title::TailCall;

// Adds up the results of four guest calls in s0 and returns the sum in v0. GcCallTwice gives 2
// from a v0 of 0, and GcTailCaller turns 5 into 15, which GcDouble makes 30; GcSwitch and
// GcCopySelf add theirs. s0 belongs to the caller, so it is spilled at sp+8, and the callees must
// leave it intact.
void GcMain(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-32));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  // A jump's delay slot takes effect before the callee starts, so its instruction comes ahead of
  // Call. GcIncrement counts up from this 0.
  c.gprLow[kV0] = 0;
  Call(c, 0x00100080, 0x00100018);
  c.gprLow[kS0] = c.gprLow[kV0];
  SetWord(c, kA0, 5);
  Call(c, 0x00100100, 0x00100024);
  AddWord(c, kS0, kS0, Word(c, kV0));
  SetWord(c, kA0, 1);
  Call(c, 0x00100180, 0x00100030);
  AddWord(c, kS0, kS0, Word(c, kV0));
  SetWord(c, kA0, 7);
  Call(c, 0x00100200, 0x0010003C);
  AddWord(c, kS0, kS0, Word(c, kV0));
  c.gprLow[kV0] = c.gprLow[kS0];
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 32);
  // Written last, so the address taken at entry wins over the one reloaded from the guest stack.
  c.gprLow[kRa] = ra;
}

void GcCallTwice(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp), c.gprLow[kRa]);
  Call(c, 0x001000C0, 0x00100090);
  Call(c, 0x001000C0, 0x00100098);
  c.gprLow[kRa] = Ld(Word(c, kSp));
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

void GcIncrement(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kV0, kV0, 1);
  c.gprLow[kRa] = ra;
}

// Needs no guest frame: GcDouble takes over in place of a return, and its v0 goes straight back to
// this function's caller.
void GcTailCaller(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kA0, kA0, 10);
  TailCall(c, 0x00100140);
  c.gprLow[kRa] = ra;
}

void GcDouble(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kV0, Word(c, kA0) + Word(c, kA0));
  c.gprLow[kRa] = ra;
}

void GcSwitch(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, Word(c, kA0) << 2);
  // The jump table starts at 0x00101000 with one word per index, so an a0 of 1 reads 0x00101004.
  SetWord(c, kT1, 0x00100000);
  AddWord(c, kT1, kT1, Word(c, kT0));
  c.gprLow[kT1] = Lw(Word(c, kT1) + 0x1000);
  // JR t1: the function's own instruction addresses, anything else leaves through the dispatcher.
  switch (const uint32_t target = Word(c, kT1)) {
    case 0x00100198:
      SetWord(c, kV0, 100);
      break;
    case 0x001001A0:
      SetWord(c, kV0, 200);
      break;
    case 0x001001A8:
      SetWord(c, kV0, 300);
      break;
    default:
      TailCall(c, target);
      break;
  }
  c.gprLow[kRa] = ra;
}

void GcCallMissing(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp), c.gprLow[kRa]);
  // 0x00100F00 is none of the entry addresses listed in guestcore_functions.h, so the outcome is
  // up to Call.
  Call(c, 0x00100F00, 0x001001D0);
  c.gprLow[kRa] = Ld(Word(c, kSp));
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Copies the two instruction words at GcDouble's address to 0x00180000 and calls the copy through
// t9. a0 is left alone, so the 7 from GcMain reaches the copied code.
void GcCopySelf(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, 0x00100140);
  SetWord(c, kT1, 0x00180000);
  SetWord(c, kT2, 2);
  for (;;) {  // 0x00100214
    c.gprLow[kT3] = Lw(Word(c, kT0));
    AddWord(c, kT0, kT0, 4);
    Sw(Word(c, kT1), c.gprLow[kT3]);
    AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
    // The branch is decided before its delay slot advances t1, so t1 moves on in the final pass
    // too.
    const bool taken = c.gprLow[kT2] != 0;
    AddWord(c, kT1, kT1, 4);
    if (!taken) break;
    BackEdge(c, 0x00100214);
  }
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp), c.gprLow[kRa]);
  SetWord(c, kT9, 0x00180000);
  Call(c, Word(c, kT9), 0x00100248);
  c.gprLow[kRa] = Ld(Word(c, kSp));
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

void GcOverridden(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kV0, 1);
  c.gprLow[kRa] = ra;
}

void GcCallOverridden(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp), c.gprLow[kRa]);
  // Goes by address instead of naming GcOverridden, which leaves the choice of what runs at
  // 0x00100280 to Call.
  Call(c, 0x00100280, 0x001002D0);
  c.gprLow[kRa] = Ld(Word(c, kSp));
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Adds the number of passes to whatever v0 already holds: an a0 of 3 raises v0 by 3. The test
// follows the decrement, so an a0 of 0 wraps to -1 and keeps looping.
void GcCountDown(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  for (;;) {  // 0x00100300
    AddWord(c, kA0, kA0, static_cast<uint32_t>(-1));
    const bool taken = c.gprLow[kA0] != 0;
    AddWord(c, kV0, kV0, 1);
    if (!taken) break;
    BackEdge(c, 0x00100300);
  }
  c.gprLow[kRa] = ra;
}

void GcDivide(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  const auto dividend = static_cast<int32_t>(Word(c, kA0));
  const auto divisor = static_cast<int32_t>(Word(c, kA1));
  // Thrown before lo, hi and v0 are written, so they keep their old values.
  if (divisor == 0) throw Abort{0x0010034C, kAbortTrap};  // BREAK 7 behind the divide
  // INT32_MIN / -1 does not fit in 32 bits and is undefined in C++, so its result is given
  // directly: quotient INT32_MIN, remainder 0.
  const bool overflows = dividend == INT32_MIN && divisor == -1;
  const int32_t quotient = overflows ? INT32_MIN : dividend / divisor;
  const int32_t remainder = overflows ? 0 : dividend % divisor;
  // Both halves are sign-extended to 64 bits. Division truncates towards zero, so -7 by 2 puts -3
  // in lo and -1 in hi.
  c.lo = static_cast<uint64_t>(static_cast<int64_t>(quotient));
  c.hi = static_cast<uint64_t>(static_cast<int64_t>(remainder));
  c.gprLow[kV0] = c.lo;
  c.gprLow[kRa] = ra;
}

void GcLoadWord(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.gprLow[kV0] = Lw(Word(c, kA0));
  c.gprLow[kRa] = ra;
}

void GcStoreWord(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  Sw(Word(c, kA0), c.gprLow[kA1]);
  c.gprLow[kRa] = ra;
}

void sceGsSyncPath(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kV0, 0x1000);
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
