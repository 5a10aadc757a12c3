// Translation of the garage menu (ee/game_menu.S, and GmMenuThreeSlice, GmMenuBordered and
// GmMenuAlt of ee/game_widescreen.S), written by hand in the form the translation tool produces.

#include "testtitle/game_menu_functions.h"

#include <bit>

#include "guest/fpu.h"
#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

// Draws one garage menu frame by building a DMA chain in memory and handing it over whole.
// GmMenuFrame resets two cursors, one for packet data and one for chain tags, then calls the
// backdrop, window, model and vignette routines. The window, backdrop and vignette routines go
// through GmMenuPut, which reserves data space, links it with GmMenuChainAdd and copies a template
// there. Nothing is sent until the end tag is written, so a packet may still be patched after it
// is linked.
constexpr uint32_t kMenuPut = 0x001EC500;
constexpr uint32_t kWindowDraw = 0x001EC600;
constexpr uint32_t kChainAdd = 0x001EC700;
constexpr uint32_t kRecords = 0x001EC800;
constexpr uint32_t kWindows = 0x001ECB00;
constexpr uint32_t kConstants = 0x001ECB40;
constexpr uint32_t kWindowPacket = 0x001ECB80;
constexpr uint32_t kBackdropPacket = 0x001ECC00;
constexpr uint32_t kVignettePacket = 0x001ECCC0;
constexpr uint32_t kThreeSlice = 0x001B57D0;
constexpr uint32_t kBordered = 0x001B6580;
constexpr uint32_t kAlt = 0x001B6ED8;
constexpr uint32_t kBackdrop = 0x001FEAE0;
constexpr uint32_t kVignette = 0x001FECA0;
constexpr uint32_t kGarageModel = 0x001DFCB0;
constexpr uint32_t kBlank = 0x00101980;
constexpr uint32_t kFlCopy = 0x01040700;
constexpr uint32_t kFlChain = 0x01040780;

// TRUNC.W.S: toward zero, out-of-range values saturated.
uint32_t TruncateToWord(uint32_t bits) {
  // The range tests come first because C++ leaves an out-of-range float conversion undefined. NaN
  // takes the positive limit; 2.9 gives 2 and -2.9 gives -2.
  const float value = std::bit_cast<float>(bits);
  if (value != value || value >= 2147483648.0f) return 0x7FFFFFFFu;
  if (value <= -2147483648.0f) return 0x80000000u;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

// One corner coordinate: the record's float at offset times the factor in f, plus the offset.
void Corner(Context& c, uint32_t field, int factor, uint32_t offset, uint32_t patch) {
  // Expects the record in s0 and the packet copy in v0. The product is truncated before the offset
  // is added: a product of 160.9 with offset 0x6C00 gives 0x6CA0. Only the low 16 bits are stored.
  c.fpr[4] = static_cast<uint32_t>(Lw(Word(c, kS0) + field));
  c.fpr[4] = FpuMul(c.fpr[4], c.fpr[factor]);
  c.fpr[4] = TruncateToWord(c.fpr[4]);
  SetWord(c, kT4, c.fpr[4]);
  AddWord(c, kT4, kT4, offset);
  Sh(Word(c, kV0) + patch, c.gprLow[kT4]);
}

// a1 = the template, a2 = its bytes, a3 = the DIRECT's first piece.
void PutTemplate(Context& c, uint32_t packet, uint32_t bytes) {
  SetWord(c, kA1, packet);
  SetWord(c, kA2, bytes);
  // Zero asks for the data in one piece. a0 needs no value, since GmMenuPut replaces it with the
  // reserved address.
  SetWord(c, kA3, 0);
  TailCall(c, kMenuPut);
}

}  // namespace

void GmMenuFrame(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  // The data cursor starts at 0x003C0000 and is kept at 0x003F8910; the chain cursor starts at
  // 0x003C8000 and is kept at 0x003C9F00. Data must therefore stay within 0x8000 bytes, and the
  // chain within 0x1F00 bytes or it would run over its own cursor. Neither limit is checked while
  // building.
  SetWord(c, kT0, 0x003C0000);
  SetWord(c, kT1, 0x00400000);
  Sw(Word(c, kT1) - 0x76F0, c.gprLow[kT0]);
  SetWord(c, kT3, Word(c, kT0) | 0x8000);
  SetWord(c, kT2, 0x003D0000);
  Sw(Word(c, kT2) - 0x6100, c.gprLow[kT3]);
  SetWord(c, kT4, 0x01D20000);
  AddWord(c, kT4, kT4, static_cast<uint32_t>(-0x2600));
  // Four records of 0xC0 bytes lie back to back; their addresses go to four consecutive words from
  // 0x01D1DA08.
  SetWord(c, kT5, kRecords);
  Sw(Word(c, kT4) + 8, c.gprLow[kT5]);
  AddWord(c, kT6, kT5, 0xC0);
  Sw(Word(c, kT4) + 0xC, c.gprLow[kT6]);
  AddWord(c, kT6, kT5, 0x180);
  Sw(Word(c, kT4) + 0x10, c.gprLow[kT6]);
  AddWord(c, kT6, kT5, 0x240);
  Sw(Word(c, kT4) + 0x14, c.gprLow[kT6]);
  // Linking order is sending order: the backdrop goes first and the vignette last, with the model
  // call between the first and second windows.
  Call(c, kBackdrop, 0x001EC3F0);
  SetWord(c, kA0, kWindows);
  Call(c, kThreeSlice, 0x001EC3FC);
  Call(c, kGarageModel, 0x001EC404);
  SetWord(c, kA0, kWindows + 0x10);
  Call(c, kBordered, 0x001EC410);
  SetWord(c, kA0, kWindows + 0x20);
  Call(c, kAlt, 0x001EC41C);
  SetWord(c, kA0, kWindows + 0x30);
  Call(c, kBordered, 0x001EC428);
  Call(c, kVignette, 0x001EC430);
  // The calls above may have changed t2, so the address is formed again and the advanced chain
  // cursor read back.
  SetWord(c, kT2, 0x003D0000);
  c.gprLow[kT1] = Lw(Word(c, kT2) - 0x6100);
  // A DMA end tag with no data closes the chain. It must be written before the transfer starts at
  // 0x003C8000 on the VIF1 channel, or the channel would read on into stale tags.
  SetWord(c, kT7, 0x70000000);
  Sw(Word(c, kT1) + 0, c.gprLow[kT7]);
  Sw(Word(c, kT1) + 4, 0);
  Sw(Word(c, kT1) + 8, 0);
  Sw(Word(c, kT1) + 0xC, 0);
  SetWord(c, kA0, 0x10009000);
  SetWord(c, kA1, 0x003C8000);
  Call(c, kFlChain, 0x001EC460);
  // 0x12000070 is the GS register DISPFB1; 0x1400 selects frame base 0 and a width of 10 units of
  // 64, or 640 pixels.
  SetWord(c, kT0, 0x1400);
  SetWord(c, kT2, 0x12000000);
  Sd(Word(c, kT2) + 0x70, c.gprLow[kT0]);
  Call(c, kBlank, 0x001EC474);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Returns the address of the new copy in v0 so that the caller can patch it. s0 to s2 are saved
// because they carry the address, template and size across the two calls, and GmMenuWindowDraw
// keeps its own record in s0.
void GmMenuPut(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-32));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  Sd(Word(c, kSp) + 16, c.gprLow[kS1]);
  Sd(Word(c, kSp) + 24, c.gprLow[kS2]);
  c.gprLow[kS1] = c.gprLow[kA1];
  c.gprLow[kS2] = c.gprLow[kA2];
  SetWord(c, kT1, 0x00400000);
  c.gprLow[kS0] = Lw(Word(c, kT1) - 0x76F0);
  SetWord(c, kT2, Word(c, kS0) + Word(c, kA2));
  Sw(Word(c, kT1) - 0x76F0, c.gprLow[kT2]);
  c.gprLow[kA0] = c.gprLow[kS0];
  // The chain counts quadwords, so the size must be a multiple of 16; 0xB0 bytes become 11.
  SetWord(c, kA1, Word(c, kA2) >> 4);
  c.gprLow[kA2] = c.gprLow[kA3];
  Call(c, kChainAdd, 0x001EC53C);
  c.gprLow[kA0] = c.gprLow[kS0];
  c.gprLow[kA1] = c.gprLow[kS1];
  c.gprLow[kA2] = c.gprLow[kS2];
  Call(c, kFlCopy, 0x001EC54C);
  c.gprLow[kV0] = c.gprLow[kS0];
  c.gprLow[kS2] = Ld(Word(c, kSp) + 24);
  c.gprLow[kS1] = Ld(Word(c, kSp) + 16);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 32);
  c.gprLow[kRa] = ra;
}

// a0 points to a window whose first word is the address of its record. The record supplies the
// split at 0x14, one packet word at 0x10 and two corners at 0xA0 and 0xB0; the patches go into the
// copy, leaving the shared template unchanged.
void GmMenuWindowDraw(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  c.gprLow[kS0] = Lw(Word(c, kA0) + 0);
  SetWord(c, kA1, kWindowPacket);
  SetWord(c, kA2, 0x50);
  c.gprLow[kA3] = Lw(Word(c, kS0) + 0x14);
  Call(c, kMenuPut, 0x001EC624);
  c.gprLow[kT0] = Lw(Word(c, kS0) + 0x10);
  Sw(Word(c, kV0) + 0x20, c.gprLow[kT0]);
  SetWord(c, kT3, kConstants);
  c.fpr[1] = static_cast<uint32_t>(Lw(Word(c, kT3) + 0));
  c.fpr[2] = static_cast<uint32_t>(Lw(Word(c, kT3) + 4));
  Corner(c, 0xA0, 1, 0x6C00, 0x30);
  Corner(c, 0xA4, 2, 0x7900, 0x32);
  Corner(c, 0xB0, 1, 0x6C00, 0x40);
  Corner(c, 0xB4, 2, 0x7900, 0x42);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Takes the data address in a0, its quadwords in a1 and the size of the first piece in a2, where
// zero means unsplit. A split a2 must be below a1, since the second count is their difference.
void GmMenuChainAdd(Context& c) {
  SetWord(c, kT0, 0x003D0000);
  c.gprLow[kT1] = Lw(Word(c, kT0) - 0x6100);
  SetWord(c, kT2, 0x10000001);
  const uint32_t at = Word(c, kT1);
  Sw(at + 0, c.gprLow[kT2]);
  // The zeros fill the tag's upper words and three VIF NOPs, which puts DIRECT in the last word of
  // its quadword so that its data starts on a quadword boundary.
  for (uint32_t offset = 4; offset <= 0x18; offset += 4) Sw(at + offset, 0);
  SetWord(c, kT3, 0x50000000 | Word(c, kA1));
  Sw(at + 0x1C, c.gprLow[kT3]);
  SetWord(c, kT4, 0x30000000);
  if (Word(c, kA2) == 0) {
    SetWord(c, kT5, Word(c, kT4) | Word(c, kA1));
    Sw(at + 0x20, c.gprLow[kT5]);
    Sw(at + 0x24, c.gprLow[kA0]);
    Sw(at + 0x28, 0);
    Sw(at + 0x2C, 0);
    AddWord(c, kT1, kT1, 0x30);
    Sw(Word(c, kT0) - 0x6100, c.gprLow[kT1]);
    return;
  }
  // Two reference tags feed the one DIRECT, whose count already covers both. With a1 = 5 and a2 =
  // 2, the first sends 2 quadwords from a0 and the second sends 3 from a0 + 0x20.
  SetWord(c, kT5, Word(c, kT4) | Word(c, kA2));
  Sw(at + 0x20, c.gprLow[kT5]);
  Sw(at + 0x24, c.gprLow[kA0]);
  Sw(at + 0x28, 0);
  Sw(at + 0x2C, 0);
  SetWord(c, kT6, Word(c, kA1) - Word(c, kA2));
  SetWord(c, kT5, Word(c, kT4) | Word(c, kT6));
  Sw(at + 0x30, c.gprLow[kT5]);
  SetWord(c, kT7, Word(c, kA0) + (Word(c, kA2) << 4));
  Sw(at + 0x34, c.gprLow[kT7]);
  Sw(at + 0x38, 0);
  Sw(at + 0x3C, 0);
  AddWord(c, kT1, kT1, 0x40);
  Sw(Word(c, kT0) - 0x6100, c.gprLow[kT1]);
}

// The three window styles keep separate entry points but share one drawing routine, with the
// window still in a0.
void GmMenuThreeSlice(Context& c) { TailCall(c, kWindowDraw); }
void GmMenuBordered(Context& c) { TailCall(c, kWindowDraw); }
void GmMenuAlt(Context& c) { TailCall(c, kWindowDraw); }

void GmMenuBackdrop(Context& c) { PutTemplate(c, kBackdropPacket, 0xB0); }
void GmMenuVignette(Context& c) { PutTemplate(c, kVignettePacket, 0x50); }

}  // namespace lifted
