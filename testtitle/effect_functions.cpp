// Translations of testtitle/ee/effect.S (range 0x00168000-0x0016FFFF), written by hand in the form
// the translation tool produces.

#include "testtitle/effect_functions.h"

#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {
constexpr uint32_t kPacket = 0x00168100;
}  // namespace

void FxDemo(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, 0x1000A000);
  SetWord(c, kT1, kPacket);
  Sw(Word(c, kT0) + 0x10, c.gprLow[kT1]);
  SetWord(c, kT1, 20);
  Sw(Word(c, kT0) + 0x20, c.gprLow[kT1]);
  SetWord(c, kT1, 0x101);
  Sw(Word(c, kT0), c.gprLow[kT1]);
  SetWord(c, kT2, 10000);
  for (;;) {  // 0x00168028
    c.gprLow[kT1] = Lw(Word(c, kT0));
    c.gprLow[kT1] &= 0x100;
    const bool ended = c.gprLow[kT1] == 0;
    AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
    if (ended) break;
    if (c.gprLow[kT2] == 0) break;
    BackEdge(c, 0x00168028);
  }
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
