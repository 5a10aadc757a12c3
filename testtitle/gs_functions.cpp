// Translations of testtitle/ee/gs.S (range 0x00160000-0x00167FFF), written by hand in the form
// the translation tool produces.

#include "testtitle/gs_functions.h"

#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

// Builds one long GS packet in memory, sends it through the GIF channel, sets up the display, then
// reads pixels back and compares them with a table. GsDemo chains GsCopy and GsFill, each
// returning in v0 the address where the next piece starts. GsReadBack must follow the drawing, and
// ends in GsReadCompare, whose result in v0 passes through both callers unchanged.
constexpr uint32_t kGsCopy = 0x00160200;
constexpr uint32_t kGsFill = 0x00160240;
constexpr uint32_t kImage32 = 0x00160800;
constexpr uint32_t kImage16 = 0x00160880;
constexpr uint32_t kCopyRect = 0x00160900;
constexpr uint32_t kReadBack = 0x00160280;
constexpr uint32_t kReadCompare = 0x00160380;
constexpr uint32_t kDraw = 0x00160980;
constexpr uint32_t kMipImage0 = 0x00160E00;
constexpr uint32_t kMipImage1 = 0x00160E80;
constexpr uint32_t kScenes = 0x00160F00;
constexpr uint32_t kReadSetup = 0x00161200;
// The tables lie back to back: 96 expected words take 0x180 bytes and end at kReadKinds, whose 96
// bytes end at kReadNoteSame. A different count moves all that follows.
constexpr uint32_t kReadExpect = 0x00161280;
constexpr uint32_t kReadKinds = 0x00161400;
constexpr uint32_t kReadNoteSame = 0x00161460;
constexpr uint32_t kReadNoteChanged = 0x00161464;
constexpr uint32_t kPacket = 0x001E0000;
// The packet's 786 quadwords take 0x3120 bytes from kPacket, so it ends well below this buffer.
constexpr uint32_t kReadBuffer = 0x001E8000;

void LoadAddress(Context& c, int rd, uint32_t address) {
  // The high half leaves the low 16 bits zero, so the add simply fills them in: 0x00160000 +
  // 0x0800 for kImage32.
  SetWord(c, rd, address & 0xFFFF0000u);
  AddWord(c, rd, rd, address & 0xFFFFu);
}

}  // namespace

void GsDemo(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp), c.gprLow[kRa]);
  SetWord(c, kA0, kPacket);
  LoadAddress(c, kA1, kImage32);
  SetWord(c, kA2, 6);
  Call(c, kGsCopy, 0x0016001C);
  c.gprLow[kA0] = c.gprLow[kV0];
  // GsFill counts words, GsCopy quadwords: 2048 words are 512 quadwords. Fill counts must be
  // multiples of 4 to keep the next piece aligned.
  SetWord(c, kA1, 2048);
  SetWord(c, kA2, 0x00030507);
  SetWord(c, kA3, 0xFF000000);
  Call(c, kGsFill, 0x00160034);
  c.gprLow[kA0] = c.gprLow[kV0];
  LoadAddress(c, kA1, kImage16);
  SetWord(c, kA2, 6);
  Call(c, kGsCopy, 0x00160048);
  c.gprLow[kA0] = c.gprLow[kV0];
  SetWord(c, kA1, 256);
  SetWord(c, kA2, 0x12345679);
  c.gprLow[kA3] = 0;
  Call(c, kGsFill, 0x00160060);
  c.gprLow[kA0] = c.gprLow[kV0];
  LoadAddress(c, kA1, kCopyRect);
  SetWord(c, kA2, 5);
  Call(c, kGsCopy, 0x00160074);
  c.gprLow[kA0] = c.gprLow[kV0];
  LoadAddress(c, kA1, kDraw);
  SetWord(c, kA2, 59);
  Call(c, kGsCopy, 0x00160088);
  c.gprLow[kA0] = c.gprLow[kV0];
  LoadAddress(c, kA1, kMipImage0);
  SetWord(c, kA2, 6);
  Call(c, kGsCopy, 0x0016009C);
  c.gprLow[kA0] = c.gprLow[kV0];
  SetWord(c, kA1, 256);
  SetWord(c, kA2, 0x00050A0F);
  SetWord(c, kA3, 0x80000000);
  Call(c, kGsFill, 0x001600B4);
  c.gprLow[kA0] = c.gprLow[kV0];
  LoadAddress(c, kA1, kMipImage1);
  SetWord(c, kA2, 6);
  Call(c, kGsCopy, 0x001600C8);
  c.gprLow[kA0] = c.gprLow[kV0];
  SetWord(c, kA1, 64);
  SetWord(c, kA2, 0x00112233);
  SetWord(c, kA3, 0x80000000);
  Call(c, kGsFill, 0x001600E0);
  c.gprLow[kA0] = c.gprLow[kV0];
  LoadAddress(c, kA1, kScenes);
  SetWord(c, kA2, 42);
  Call(c, kGsCopy, 0x001600F4);

  // The GIF channel.
  SetWord(c, kT0, 0x1000A000);
  SetWord(c, kT1, kPacket);
  Sw(Word(c, kT0) + 0x10, c.gprLow[kT1]);
  // The sum of the pieces in quadwords: 6 + 512 + 6 + 64 + 5 + 59 + 6 + 64 + 6 + 16 + 42 = 786. It
  // must follow any change to a count above.
  SetWord(c, kT1, 786);
  Sw(Word(c, kT0) + 0x20, c.gprLow[kT1]);
  SetWord(c, kT1, 0x101);
  // Written last, because bit 0x100 starts the transfer with the address and count already set.
  Sw(Word(c, kT0), c.gprLow[kT1]);
  SetWord(c, kT2, 10000);
  // The hardware clears 0x100 when the transfer ends. After 10000 reads the loop gives up and the
  // code carries on regardless.
  for (;;) {  // 0x00160118
    c.gprLow[kT1] = Lw(Word(c, kT0));
    c.gprLow[kT1] &= 0x100;
    const bool ended = c.gprLow[kT1] == 0;
    AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
    if (ended) break;
    if (c.gprLow[kT2] == 0) break;
    BackEdge(c, 0x00160118);
  }

  // The privileged registers, with 64-bit stores.
  SetWord(c, kT0, 0x12000000);
  SetWord(c, kT1, 1);
  Sd(Word(c, kT0) + 0x00, c.gprLow[kT1]);
  SetWord(c, kT1, 1);
  Sd(Word(c, kT0) + 0x20, c.gprLow[kT1]);
  SetWord(c, kT1, 0x1400);
  Sd(Word(c, kT0) + 0x70, c.gprLow[kT1]);
  // DISPLAY1: the upper word 0x001BF9FF holds height - 1 = 0x1BF (448 lines) and width - 1 = 0x9FF
  // (2560 clocks). The lower word sets a horizontal magnification of 4, so 2560 / 4 shows 640
  // pixels.
  SetWord(c, kT1, 0x001B0000);
  c.gprLow[kT1] |= 0xF9FF;
  c.gprLow[kT1] <<= 32;
  SetWord(c, kT2, 0x01800000);
  c.gprLow[kT1] |= c.gprLow[kT2];
  Sd(Word(c, kT0) + 0x80, c.gprLow[kT1]);
  Call(c, kReadBack, 0x0016016C);
  c.gprLow[kRa] = Ld(Word(c, kSp));
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

void GsCopy(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  for (;;) {  // 0x00160200
    // Both addresses are rounded down to 16 bytes, so a misaligned pointer is not reported but
    // silently shifts the data.
    const uint32_t from = Word(c, kA1) & ~0xFu;
    c.gprLow[kT0] = Ld(from);
    c.gprHigh[kT0] = Ld(from + 8);
    AddWord(c, kA1, kA1, 16);
    AddWord(c, kA2, kA2, static_cast<uint32_t>(-1));
    const uint32_t to = Word(c, kA0) & ~0xFu;
    Sd(to, c.gprLow[kT0]);
    Sd(to + 8, c.gprHigh[kT0]);
    // The count is tested after the copy, so it must be at least 1. a0 still advances on the last
    // pass, which makes v0 the end address.
    const bool taken = c.gprLow[kA2] != 0;
    AddWord(c, kA0, kA0, 16);
    if (!taken) break;
    BackEdge(c, 0x00160200);
  }
  c.gprLow[kV0] = c.gprLow[kA0];
  c.gprLow[kRa] = ra;
}

void GsFill(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.gprLow[kT0] = 0;
  for (;;) {  // 0x00160244
    // The step is added before the store, so the first word is already one step. With 0x00030507
    // and 0xFF000000 the words run 0xFF030507, 0xFF060A0E, 0xFF090F15. As in GsCopy, a count of 0
    // would not stop at once.
    SetWord(c, kT0, Word(c, kT0) + Word(c, kA2));
    c.gprLow[kT1] = c.gprLow[kT0] | c.gprLow[kA3];
    Sw(Word(c, kA0), c.gprLow[kT1]);
    AddWord(c, kA1, kA1, static_cast<uint32_t>(-1));
    const bool taken = c.gprLow[kA1] != 0;
    AddWord(c, kA0, kA0, 4);
    if (!taken) break;
    BackEdge(c, 0x00160244);
  }
  c.gprLow[kV0] = c.gprLow[kA0];
  c.gprLow[kRa] = ra;
}

void GsReadBack(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  // The read-back's set-up through the GIF channel.
  SetWord(c, kT0, 0x1000A000);
  LoadAddress(c, kT1, kReadSetup);
  Sw(Word(c, kT0) + 0x10, c.gprLow[kT1]);
  SetWord(c, kT1, 5);
  Sw(Word(c, kT0) + 0x20, c.gprLow[kT1]);
  SetWord(c, kT1, 0x101);
  Sw(Word(c, kT0), c.gprLow[kT1]);
  SetWord(c, kT2, 10000);
  for (;;) {  // 0x001602A8
    c.gprLow[kT1] = Lw(Word(c, kT0));
    c.gprLow[kT1] &= 0x100;
    const bool ended = c.gprLow[kT1] == 0;
    AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
    if (ended) break;
    if (c.gprLow[kT2] == 0) break;
    BackEdge(c, 0x001602A8);
  }

  // BUSDIR and VIF1_STAT.FDR to the GS-to-host direction, then the VIF1 channel to memory.
  SetWord(c, kT0, 0x12000000);
  c.gprLow[kT0] |= 0x1040;
  SetWord(c, kT1, 1);
  // Both direction switches must be set before the VIF1 channel starts, or the data would not flow
  // towards memory.
  Sd(Word(c, kT0), c.gprLow[kT1]);
  SetWord(c, kT3, 0x10000000);
  c.gprLow[kT3] |= 0x3C00;
  SetWord(c, kT1, 0x00800000);
  Sw(Word(c, kT3), c.gprLow[kT1]);
  SetWord(c, kT4, 0x10000000);
  c.gprLow[kT4] |= 0x9000;
  SetWord(c, kT1, kReadBuffer & 0xFFFF0000u);
  c.gprLow[kT1] |= kReadBuffer & 0xFFFFu;
  Sw(Word(c, kT4) + 0x10, c.gprLow[kT1]);
  // 24 quadwords are 96 words, the count GsReadCompare walks.
  SetWord(c, kT1, 24);
  Sw(Word(c, kT4) + 0x20, c.gprLow[kT1]);
  // Bit 0 is clear here, unlike the 0x101 of the GIF transfers, since this one writes to memory.
  SetWord(c, kT1, 0x100);
  Sw(Word(c, kT4), c.gprLow[kT1]);
  SetWord(c, kT2, 10000);
  for (;;) {  // 0x00160308
    c.gprLow[kT1] = Lw(Word(c, kT4));
    c.gprLow[kT1] &= 0x100;
    const bool ended = c.gprLow[kT1] == 0;
    AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
    if (ended) break;
    if (c.gprLow[kT2] == 0) break;
    BackEdge(c, 0x00160308);
  }
  // Puts both switches back to the host-to-GS direction, so that later transfers to the GS work
  // again.
  Sw(Word(c, kT3), 0);
  Sd(Word(c, kT0), 0);

  TailCall(c, kReadCompare);
  c.gprLow[kRa] = ra;
}

void GsReadCompare(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  SetWord(c, kA0, kReadBuffer & 0xFFFF0000u);
  c.gprLow[kA0] |= kReadBuffer & 0xFFFFu;
  LoadAddress(c, kA1, kReadExpect);
  LoadAddress(c, kA3, kReadKinds);
  SetWord(c, kA2, 96);
  c.gprLow[kT4] = 0;
  c.gprLow[kT5] = 0;
  for (;;) {  // 0x001603A8
    c.gprLow[kT1] = Lw(Word(c, kA0));
    c.gprLow[kT2] = Lw(Word(c, kA1));
    c.gprLow[kT3] = Lbu(Word(c, kA3));
    // XOR leaves the differing bits and OR gathers them, so each sum stays 0 only if all its words
    // match. Words with kind 0 go to t4, the rest to t5.
    c.gprLow[kT1] ^= c.gprLow[kT2];
    const bool untextured = c.gprLow[kT3] == 0;
    AddWord(c, kA0, kA0, 4);
    if (untextured) {
      c.gprLow[kT4] |= c.gprLow[kT1];
    } else {
      c.gprLow[kT5] |= c.gprLow[kT1];
    }
    AddWord(c, kA1, kA1, 4);
    AddWord(c, kA2, kA2, static_cast<uint32_t>(-1));
    const bool taken = c.gprLow[kA2] != 0;
    AddWord(c, kA3, kA3, 1);
    if (!taken) break;
    BackEdge(c, 0x001603A8);
  }
  // t4 is kept on the stack across the system call and reloaded for the result.
  Sw(Word(c, kSp), c.gprLow[kT4]);
  // Differences in the words of nonzero kind only choose the note; they do not affect v0.
  LoadAddress(c, kA1, c.gprLow[kT5] == 0 ? kReadNoteSame : kReadNoteChanged);
  SetWord(c, kA0, 16);
  Sys(c, 124);
  c.gprLow[kT4] = Lw(Word(c, kSp));
  c.gprLow[kV0] = 0;
  // Returns 0 when the kind 0 words all match, otherwise 0x00020000, whatever the number of
  // differences.
  if (c.gprLow[kT4] != 0) SetWord(c, kV0, 0x00020000);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
