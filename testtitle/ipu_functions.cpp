// Translation of testtitle/ee/ipu.S (range 0x0015C000-0x0015FFFF), written by hand in the form
// the translation tool produces.

#include "testtitle/ipu_functions.h"

#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

constexpr uint32_t kChecksum = 0x0015C280;
constexpr uint32_t kWaitEnds = 0x0015C2C0;
constexpr uint32_t kFromHandler = 0x0015C300;
constexpr uint32_t kToHandler = 0x0015C340;
constexpr uint32_t kRaw8 = 0x0015C400;
constexpr uint32_t kBdecInput = 0x0015CA00;
constexpr uint32_t kFigures = 0x0015CF00;  // SETTH, BDEC quadwords, the two checksums
// Holds the CSC output at +0, the BDEC output at +0x800, the two handlers' counters at +0xF00 and
// +0xF04, and their ids at +0xF08 and +0xF0C.
constexpr uint32_t kBuffers = 0x001D8000;

// lw t2, off(base); andi t2, 0x100; bnez t2, head: until the channel's STR clears.
void WaitChannel(Context& c, uint32_t head) {
  // Polls the channel t1 points at, which is the output side. The input channel at t1+0x400 is
  // covered by the handler counts in IpWaitEnds.
  for (;;) {
    SetWord(c, kT2, static_cast<uint32_t>(Lw(Word(c, kT1))));
    c.gprLow[kT2] &= 0x100;
    if (c.gprLow[kT2] == 0) break;
    BackEdge(c, head);
  }
}

// ld t2, 0(t0); bltz t2, head: until IPU_CMD's BUSY clears.
void WaitIdle(Context& c, uint32_t head) {
  for (;;) {
    c.gprLow[kT2] = Ld(Word(c, kT0));
    // BUSY is bit 63, so a non-negative doubleword means idle; a 32-bit read would miss it.
    if (static_cast<int64_t>(c.gprLow[kT2]) >= 0) break;
    BackEdge(c, head);
  }
}

// Keeps the id the kernel returns, since RemoveDmacHandler asks for it later. t8 must already
// point at the buffers.
void AddHandler(Context& c, uint32_t channel, uint32_t handler, uint32_t idOffset) {
  SetWord(c, kA0, channel);
  SetWord(c, kA1, handler);
  c.gprLow[kA2] = 0;
  c.gprLow[kA3] = 0;
  Sys(c, 18);  // AddDmacHandler
  Sw(Word(c, kT8) + idOffset, c.gprLow[kV0]);
}

}  // namespace

// Runs a colour conversion and a block decode, collecting mismatches in t3 by OR, so one wrong
// checksum or count is enough to fail. Returns 0 in v0 on success and 0x4000 (1 << 14) otherwise.
// t0, t1, t3 and t8 stay live across the calls, so IpChecksum and IpWaitEnds must not touch them.
void IpDemo(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp), c.gprLow[kRa]);
  SetWord(c, kT8, kBuffers);
  // The counters are cleared before the handlers are installed, as IpWaitEnds compares them with
  // exact totals.
  Sw(Word(c, kT8) + 0xF00, 0);
  Sw(Word(c, kT8) + 0xF04, 0);
  AddHandler(c, 3, kFromHandler, 0xF08);
  AddHandler(c, 4, kToHandler, 0xF0C);
  SetWord(c, kA0, 3);
  Sys(c, 22);  // _EnableDmac
  SetWord(c, kA0, 4);
  Sys(c, 22);
  c.gprLow[kT3] = 0;
  SetWord(c, kT0, 0x10002000);
  SetWord(c, kT1, 0x1000B000);
  Sw(Word(c, kT0), 0);  // BCLR
  SetWord(c, kT2, 0x01000000);
  Sw(Word(c, kT0) + 0x10, c.gprLow[kT2]);
  SetWord(c, kT7, kFigures);
  SetWord(c, kT2, static_cast<uint32_t>(Lw(Word(c, kT7))));
  Sw(Word(c, kT0), c.gprLow[kT2]);

  // CSC of two macroblocks.
  Sw(Word(c, kT1) + 0x10, c.gprLow[kT8]);
  // 128 quadwords are 2048 bytes, which fill the space up to the BDEC output at +0x800 exactly.
  SetWord(c, kT2, 128);
  Sw(Word(c, kT1) + 0x20, c.gprLow[kT2]);
  SetWord(c, kT2, 0x100);
  Sw(Word(c, kT1), c.gprLow[kT2]);
  SetWord(c, kT2, 0x70000002);
  Sw(Word(c, kT0), c.gprLow[kT2]);
  SetWord(c, kT2, kRaw8);
  Sw(Word(c, kT1) + 0x410, c.gprLow[kT2]);
  SetWord(c, kT2, 48);
  Sw(Word(c, kT1) + 0x420, c.gprLow[kT2]);
  SetWord(c, kT2, 0x101);
  Sw(Word(c, kT1) + 0x400, c.gprLow[kT2]);
  WaitIdle(c, 0x0015C0DC);
  WaitChannel(c, 0x0015C0E8);
  SetWord(c, kA0, 1);
  Call(c, kWaitEnds, 0x0015C100);
  c.gprLow[kT3] |= c.gprLow[kV0];

  // SETIQ, then BDEC.
  SetWord(c, kT2, 0x50000000);
  Sw(Word(c, kT0), c.gprLow[kT2]);
  SetWord(c, kT2, kBdecInput);
  Sw(Word(c, kT1) + 0x410, c.gprLow[kT2]);
  SetWord(c, kT2, static_cast<uint32_t>(Lw(Word(c, kT7) + 4)));
  Sw(Word(c, kT1) + 0x420, c.gprLow[kT2]);
  SetWord(c, kT2, 0x101);
  Sw(Word(c, kT1) + 0x400, c.gprLow[kT2]);
  // SETIQ has to finish before the BDEC command is written. It takes its share of the input first
  // and leaves the rest of the transfer for BDEC.
  WaitIdle(c, 0x0015C128);
  AddWord(c, kT2, kT8, 0x800);
  Sw(Word(c, kT1) + 0x10, c.gprLow[kT2]);
  SetWord(c, kT2, 48);
  Sw(Word(c, kT1) + 0x20, c.gprLow[kT2]);
  SetWord(c, kT2, 0x100);
  Sw(Word(c, kT1), c.gprLow[kT2]);
  SetWord(c, kT2, 0x2C010000);
  Sw(Word(c, kT0), c.gprLow[kT2]);
  WaitIdle(c, 0x0015C154);
  WaitChannel(c, 0x0015C160);

  // The checksums against the build's.
  c.gprLow[kT4] = c.gprLow[kT8];
  SetWord(c, kT5, 512);
  Call(c, kChecksum, 0x0015C180);
  // IpChecksum uses t7 for the current word, so the pointer to the figures is loaded again.
  SetWord(c, kT7, kFigures);
  SetWord(c, kT7, static_cast<uint32_t>(Lw(Word(c, kT7) + 8)));
  c.gprLow[kT7] ^= c.gprLow[kT6];
  c.gprLow[kT3] |= c.gprLow[kT7];
  AddWord(c, kT4, kT8, 0x800);
  SetWord(c, kT5, 192);
  Call(c, kChecksum, 0x0015C1A4);
  SetWord(c, kT7, kFigures);
  SetWord(c, kT7, static_cast<uint32_t>(Lw(Word(c, kT7) + 12)));
  c.gprLow[kT7] ^= c.gprLow[kT6];
  c.gprLow[kT3] |= c.gprLow[kT7];

  // Two operations have run by now, so both channels must have ended twice.
  SetWord(c, kA0, 2);
  Call(c, kWaitEnds, 0x0015C1C0);
  c.gprLow[kT3] |= c.gprLow[kV0];
  SetWord(c, kA0, 3);
  SetWord(c, kA1, static_cast<uint32_t>(Lw(Word(c, kT8) + 0xF08)));
  Sys(c, 19);  // RemoveDmacHandler
  SetWord(c, kA0, 4);
  SetWord(c, kA1, static_cast<uint32_t>(Lw(Word(c, kT8) + 0xF0C)));
  Sys(c, 19);
  c.gprLow[kV0] = c.gprLow[kT3] != 0 ? 1 : 0;
  SetWord(c, kV0, Word(c, kV0) << 14);
  c.gprLow[kRa] = Ld(Word(c, kSp));
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Hashes t5 words from t4 into t6, multiplying by 33 and XORing in the next word: words 1 and 2
// give 1, then 33 ^ 2 = 35. The count is tested after the pass, so a t5 of 0 still reads one word.
void IpChecksum(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.gprLow[kT6] = 0;
  for (;;) {  // 0x0015C284
    SetWord(c, kT7, static_cast<uint32_t>(Lw(Word(c, kT4))));
    SetWord(c, kT9, Word(c, kT6) << 5);
    SetWord(c, kT6, Word(c, kT9) + Word(c, kT6));
    c.gprLow[kT6] ^= c.gprLow[kT7];
    AddWord(c, kT5, kT5, static_cast<uint32_t>(-1));
    const bool more = static_cast<int64_t>(c.gprLow[kT5]) > 0;
    AddWord(c, kT4, kT4, 4);
    if (!more) break;
    BackEdge(c, 0x0015C284);
  }
  c.gprLow[kRa] = ra;
}

// Polls up to 1000 times until both end counters equal a0. v0 is 0 on a match; otherwise it holds
// the differing bits, so counts 1 and 2 against an a0 of 2 give 3 | 0 = 3. IpDemo merges that into
// t3.
void IpWaitEnds(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT2, 1000);
  for (;;) {  // 0x0015C2C4
    SetWord(c, kT4, static_cast<uint32_t>(Lw(Word(c, kT8) + 0xF00)));
    SetWord(c, kT5, static_cast<uint32_t>(Lw(Word(c, kT8) + 0xF04)));
    c.gprLow[kT4] ^= c.gprLow[kA0];
    c.gprLow[kT5] ^= c.gprLow[kA0];
    c.gprLow[kV0] = c.gprLow[kT4] | c.gprLow[kT5];
    const bool done = c.gprLow[kV0] == 0;
    AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
    if (done) break;
    if (c.gprLow[kT2] == 0) break;
    BackEdge(c, 0x0015C2C4);
  }
  c.gprLow[kRa] = ra;
}

void IpFromHandler(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, 0x001E0000);
  // 0x001E0000 - 0x7100 is 0x001D8F00, the counter at kBuffers + 0xF00. The base is rounded up
  // because a load's 16-bit offset is signed.
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0) - 0x7100)));
  AddWord(c, kT1, kT1, 1);
  Sw(Word(c, kT0) - 0x7100, c.gprLow[kT1]);
  c.gprLow[kV0] = 0;
  c.gprLow[kRa] = ra;
}

void IpToHandler(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, 0x001E0000);
  // Same scheme for the input channel: 0x001E0000 - 0x70FC is 0x001D8F04, or kBuffers + 0xF04.
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0) - 0x70FC)));
  AddWord(c, kT1, kT1, 1);
  Sw(Word(c, kT0) - 0x70FC, c.gprLow[kT1]);
  c.gprLow[kV0] = 0;
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
