// Translation of testtitle/ee/dma.S (range 0x00158000-0x0015FFFF), written by hand in the form
// the translation tool produces.

#include "testtitle/dma_functions.h"

#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

constexpr uint32_t kChain = 0x00158400;
constexpr uint32_t kGifChain = 0x00158500;
constexpr uint32_t kSprData = 0x00158600;
constexpr uint32_t kSprBuffer = 0x001D0000;
// Shares its address with kSprBuffer. The scratchpad copy writes 0x20 bytes there and so stays
// below the count and the id.
constexpr uint32_t kHandlerData = 0x001D0000;  // +0x100 the handler's count, +0x104 its id
constexpr uint32_t kHandler = 0x00158300;

}  // namespace

// Runs a series of DMA checks and gathers their outcome in t3: each check XORs a value read back
// with the expected one and ORs the difference in, so t3 stays 0 only if all of them match. Code
// between checks must leave t3 alone. The result in v0 is 0 or 1 << 13.
void DmDemo(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, kHandlerData);
  // Cleared before the handler is installed, so the later test counts this run's calls alone.
  Sw(Word(c, kT0) + 0x100, 0);
  SetWord(c, kA0, 1);
  SetWord(c, kA1, kHandler);
  c.gprLow[kA2] = 0;
  c.gprLow[kA3] = 0;
  Sys(c, 18);  // AddDmacHandler
  SetWord(c, kT0, kHandlerData);
  Sw(Word(c, kT0) + 0x104, c.gprLow[kV0]);
  SetWord(c, kA0, 1);
  Sys(c, 22);  // _EnableDmac
  SetWord(c, kT0, 0x10009000);
  // With a quadword count of 0 the channel begins by fetching the tag at TADR instead of moving
  // data first.
  Sw(Word(c, kT0) + 0x20, 0);
  SetWord(c, kT1, kChain);
  Sw(Word(c, kT0) + 0x30, c.gprLow[kT1]);
  SetWord(c, kT1, 0x105);
  // 0x105 is start (0x100), chain mode (0x4) and direction from memory (0x1).
  Sw(Word(c, kT0), c.gprLow[kT1]);
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0))));
  // Expected after the end: the start bit gone from 0x105, leaving 5, and the last tag's upper
  // half, 0x7000, in the high 16 bits.
  SetWord(c, kT2, 0x70000005);
  c.gprLow[kT3] = c.gprLow[kT1] ^ c.gprLow[kT2];
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0) + 0x30)));
  SetWord(c, kT2, kChain + 0x30);
  c.gprLow[kT1] ^= c.gprLow[kT2];
  c.gprLow[kT3] |= c.gprLow[kT1];
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0) + 0x40)));
  // The register at +0x40 holds the return address that a call tag pushed, here the quadword at
  // kChain + 0x20.
  SetWord(c, kT2, kChain + 0x20);
  c.gprLow[kT1] ^= c.gprLow[kT2];
  c.gprLow[kT3] |= c.gprLow[kT1];
  SetWord(c, kT0, 0x1100C230);
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0))));
  SetWord(c, kT2, 0x41280000);
  c.gprLow[kT1] ^= c.gprLow[kT2];
  c.gprLow[kT3] |= c.gprLow[kT1];
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0) + 12)));
  SetWord(c, kT2, 0x42240000);
  c.gprLow[kT1] ^= c.gprLow[kT2];
  c.gprLow[kT3] |= c.gprLow[kT1];

  // The DMA-end handler's count, delivered at the back edge at the latest.
  SetWord(c, kT0, kHandlerData);
  SetWord(c, kT2, 1000);
  for (;;) {  // 0x001580C0
    SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0) + 0x100)));
    // Taken before the counter drops, as the exit test looks at the value just loaded.
    const bool counted = c.gprLow[kT1] != 0;
    AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
    if (counted) break;
    // Gives up after 1000 turns with t1 still 0, which the XOR below turns into a failure.
    if (c.gprLow[kT2] == 0) break;
    BackEdge(c, 0x001580C0);
  }
  // Exactly one call passes: a count of 1 gives 0, while 0 gives 1 and 2 gives 3.
  c.gprLow[kT1] ^= 1;
  c.gprLow[kT3] |= c.gprLow[kT1];

  // PATH3 under MSKPATH3 from the VIF1 FIFO.
  SetWord(c, kT0, 0x10005000);
  SetWord(c, kT1, 0x06008000);
  Sw(Word(c, kT0), c.gprLow[kT1]);
  Sw(Word(c, kT0) + 4, 0);
  Sw(Word(c, kT0) + 8, 0);
  Sw(Word(c, kT0) + 12, 0);
  SetWord(c, kT4, 0x10003020);
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT4))));
  c.gprLow[kT1] &= 2;
  // Leaves 0 if the mask bit is set and 2 if it is not.
  c.gprLow[kT1] ^= 2;
  c.gprLow[kT3] |= c.gprLow[kT1];
  SetWord(c, kT5, 0x1000A000);
  Sw(Word(c, kT5) + 0x20, 0);
  SetWord(c, kT1, kGifChain);
  Sw(Word(c, kT5) + 0x30, c.gprLow[kT1]);
  SetWord(c, kT1, 0x105);
  Sw(Word(c, kT5), c.gprLow[kT1]);
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT5))));
  // The channel must have ended although PATH3 is masked; a start bit still set counts as a
  // failure.
  c.gprLow[kT1] &= 0x100;
  c.gprLow[kT3] |= c.gprLow[kT1];
  SetWord(c, kT6, 0x1F000002);
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT4))));
  c.gprLow[kT1] &= c.gprLow[kT6];
  // Expects two quadwords held in the GIF FIFO (count from bit 24) and the mask bit still on.
  // After the unmask below, both fields must read 0.
  SetWord(c, kT2, 0x02000002);
  c.gprLow[kT1] ^= c.gprLow[kT2];
  c.gprLow[kT3] |= c.gprLow[kT1];
  SetWord(c, kT1, 0x06000000);
  Sw(Word(c, kT0), c.gprLow[kT1]);
  Sw(Word(c, kT0) + 12, 0);
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT4))));
  c.gprLow[kT1] &= c.gprLow[kT6];
  c.gprLow[kT3] |= c.gprLow[kT1];

  // SPR_TO, then SPR_FROM.
  SetWord(c, kT0, 0x1000D400);
  SetWord(c, kT1, kSprData);
  Sw(Word(c, kT0) + 0x10, c.gprLow[kT1]);
  SetWord(c, kT1, 2);
  Sw(Word(c, kT0) + 0x20, c.gprLow[kT1]);
  // The last quadword of the 16 KiB scratchpad, so that the second of the two wraps to offset 0.
  SetWord(c, kT1, 0x3FF0);
  Sw(Word(c, kT0) + 0x80, c.gprLow[kT1]);
  SetWord(c, kT1, 0x100);
  Sw(Word(c, kT0), c.gprLow[kT1]);
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0) + 0x80)));
  // 0x3FF0 + 0x20 is 0x4010, which wraps to 0x10.
  c.gprLow[kT1] ^= 0x10;
  c.gprLow[kT3] |= c.gprLow[kT1];
  SetWord(c, kT0, 0x1000D000);
  SetWord(c, kT1, kSprBuffer);
  Sw(Word(c, kT0) + 0x10, c.gprLow[kT1]);
  SetWord(c, kT1, 2);
  Sw(Word(c, kT0) + 0x20, c.gprLow[kT1]);
  SetWord(c, kT1, 0x3FF0);
  Sw(Word(c, kT0) + 0x80, c.gprLow[kT1]);
  SetWord(c, kT1, 0x100);
  Sw(Word(c, kT0), c.gprLow[kT1]);
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0) + 0x80)));
  c.gprLow[kT1] ^= 0x10;
  c.gprLow[kT3] |= c.gprLow[kT1];
  SetWord(c, kT0, kSprBuffer);
  SetWord(c, kT2, kSprData);
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0))));
  SetWord(c, kT7, static_cast<uint32_t>(Lw(Word(c, kT2))));
  c.gprLow[kT1] ^= c.gprLow[kT7];
  c.gprLow[kT3] |= c.gprLow[kT1];
  // The last word of the 32 bytes, from the quadword that wrapped; the first word compared above
  // comes from the one before the wrap.
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0) + 0x1C)));
  SetWord(c, kT7, static_cast<uint32_t>(Lw(Word(c, kT2) + 0x1C)));
  c.gprLow[kT1] ^= c.gprLow[kT7];
  c.gprLow[kT3] |= c.gprLow[kT1];

  SetWord(c, kA0, 1);
  SetWord(c, kA1, kHandlerData);
  SetWord(c, kA1, static_cast<uint32_t>(Lw(Word(c, kA1) + 0x104)));
  Sys(c, 19);  // RemoveDmacHandler
  c.gprLow[kV0] = c.gprLow[kT3] != 0 ? 1 : 0;
  SetWord(c, kV0, Word(c, kV0) << 13);
  c.gprLow[kRa] = ra;
}

// Counts in memory rather than in a register, since DmDemo polls that word to learn that the
// handler has run.
void DmHandler(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, kHandlerData);
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0) + 0x100)));
  AddWord(c, kT1, kT1, 1);
  Sw(Word(c, kT0) + 0x100, c.gprLow[kT1]);
  c.gprLow[kV0] = 0;
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
