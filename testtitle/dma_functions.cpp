// Translation of testtitle/ee/dma.S (range 0x00158000-0x0015FFFF), written by hand in the form
// the translation tool produces.

#include "testtitle/dma_functions.h"

#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

constexpr uint32_t kChain = 0x00158400;

}  // namespace

void DmDemo(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, 0x10009000);
  Sw(Word(c, kT0) + 0x20, 0);
  SetWord(c, kT1, kChain);
  Sw(Word(c, kT0) + 0x30, c.gprLow[kT1]);
  SetWord(c, kT1, 0x105);
  Sw(Word(c, kT0), c.gprLow[kT1]);
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0))));
  SetWord(c, kT2, 0x70000005);
  c.gprLow[kT3] = c.gprLow[kT1] ^ c.gprLow[kT2];
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0) + 0x30)));
  SetWord(c, kT2, kChain + 0x30);
  c.gprLow[kT1] ^= c.gprLow[kT2];
  c.gprLow[kT3] |= c.gprLow[kT1];
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kT0) + 0x40)));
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
  c.gprLow[kV0] = c.gprLow[kT3] != 0 ? 1 : 0;
  SetWord(c, kV0, Word(c, kV0) << 13);
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
