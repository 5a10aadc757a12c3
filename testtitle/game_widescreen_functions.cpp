// Translation of the game range's projection set-ups (ee/game_widescreen.S, and GmGarageScene,
// GmSubmenuProjection, GmSubmenuSubmit, GmProjection of ee/game.S and GmCutsceneFov and
// GmDrawPlayer of ee/game_mission.S), written by hand in the form the translation tool produces.

#include "testtitle/game_widescreen_functions.h"

#include <bit>

#include "guest/fpu.h"
#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

// Computes projection scales and uses them to place the edges of prebuilt draw chains.
// SetUpProjection fills a record from f12 to f16, which the scene routines load from the block at
// kArguments. GmGarageScene, GmDrawScene and GmDrawPlayer each copy a constant chain to a buffer
// of their own, patch halfwords in the copy and pass it to kFlChain. GmDrawScene must come before
// GmDrawPlayer, its tail, because the player's edges use the scale the scene left at 0x002B5880.
constexpr uint32_t kArguments = 0x00216A00;
constexpr uint32_t kMenuProjection = 0x001B3D90;
constexpr uint32_t kGarageModel = 0x001DFCB0;
constexpr uint32_t kSubmenuProjection = 0x002425B0;
constexpr uint32_t kSubmenuSubmit = 0x00242ED8;
constexpr uint32_t kProjection = 0x0028AD48;
constexpr uint32_t kCutsceneFov = 0x001AB6E0;
constexpr uint32_t kSceneEdge = 0x001DFE00;
constexpr uint32_t kSceneConstants = 0x001DFE20;
constexpr uint32_t kSceneChain = 0x001DFE50;
constexpr uint32_t kSceneCopy = 0x002A3C00;
constexpr uint32_t kFlCopy = 0x01040700;
constexpr uint32_t kFlChain = 0x01040780;
constexpr uint32_t kBlank = 0x00101980;
constexpr uint32_t kGarageChain = 0x00216A40;
constexpr uint32_t kGarageCopy = 0x002A3E00;
constexpr uint32_t kDrawPlayer = 0x001AB800;
constexpr uint32_t kPlayerConstants = 0x001AB900;
constexpr uint32_t kPlayerChain = 0x001ABA00;
constexpr uint32_t kPlayerCopy = 0x002A3600;

// The record at a0: f12 x f13 at +0x00, f12 x f14 at +0x14, f15 and f16 at the centre's offset.
void SetUpProjection(Context& c, uint32_t centre) {
  const uint64_t ra = EntryReturnAddress(c);
  // Only f0 and f1 change here, so a caller can fill a second record from the same f12 to f16
  // without loading them again.
  c.fpr[0] = FpuMul(c.fpr[12], c.fpr[13]);
  Sw(Word(c, kA0) + 0, c.fpr[0]);
  c.fpr[1] = FpuMul(c.fpr[12], c.fpr[14]);
  Sw(Word(c, kA0) + 0x14, c.fpr[1]);
  Sw(Word(c, kA0) + centre, c.fpr[15]);
  Sw(Word(c, kA0) + centre + 4, c.fpr[16]);
  c.gprLow[kRa] = ra;
}

// CVT.W.S (TRUNC.W.S): toward zero, out-of-range values saturated.
uint32_t TruncateToWord(uint32_t bits) {
  // NaN and out-of-range values are sorted out before the cast, which C++ leaves undefined for
  // them. NaN becomes 0x7FFFFFFF, while 18.6 becomes 18.
  const float value = std::bit_cast<float>(bits);
  if (value != value || value >= 2147483648.0f) return 0x7FFFFFFFu;
  if (value <= -2147483648.0f) return 0x80000000u;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

// t0 = 0x002A0000, then the word at t0 + offset counted.
void CountAt(Context& c, uint32_t offset) {
  // Overwrites t0 and t1, so a caller has to load its own t0 after this.
  SetWord(c, kT0, 0x002A0000);
  c.gprLow[kT1] = Lw(Word(c, kT0) + offset);
  AddWord(c, kT1, kT1, 1);
  Sw(Word(c, kT0) + offset, c.gprLow[kT1]);
}

}  // namespace

// Differs from GmProjection only in where f15 and f16 land: +0x20 and +0x24 here, +0x40 and +0x44
// there.
void GmMenuProjection(Context& c) { SetUpProjection(c, 0x20); }

void GmProjection(Context& c) { SetUpProjection(c, 0x40); }

void GmGarageModel(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  CountAt(c, 0x3A00);
  c.gprLow[kRa] = ra;
}

void GmSubmenuSubmit(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  CountAt(c, 0x3A08);
  c.gprLow[kRa] = ra;
}

void GmGarageScene(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  SetWord(c, kT0, kArguments);
  // The scale at +0 is shared with the scene and the submenu; the garage has its own four values
  // from +0x10 to +0x1C.
  c.fpr[12] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0));
  c.fpr[13] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0x10));
  c.fpr[14] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0x14));
  c.fpr[15] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0x18));
  c.fpr[16] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0x1C));
  SetWord(c, kA0, 0x002B5900);
  Call(c, kProjection, 0x00216930);
  // f12 to f16 are still those loaded above, so both records get the same products and centre.
  SetWord(c, kA0, 0x003EFD00);
  Call(c, kMenuProjection, 0x00216948);
  Call(c, kSubmenuProjection, 0x00216950);
  Call(c, kSubmenuSubmit, 0x00216958);
  Call(c, kGarageModel, 0x00216960);
  SetWord(c, kA0, kGarageCopy);
  SetWord(c, kA1, kGarageChain);
  SetWord(c, kA2, 0xB0);
  Call(c, kFlCopy, 0x00216978);
  SetWord(c, kT0, 0x003F0000);
  // 0x003F0000 - 0x2E0 is 0x003EFD20, the +0x20 word of the record just passed to kMenuProjection,
  // which is where GmMenuProjection stores f15. The read therefore has to follow that call.
  c.fpr[4] = static_cast<uint32_t>(Lw(Word(c, kT0) - 0x2E0));
  SetWord(c, kT1, kArguments);
  c.fpr[5] = static_cast<uint32_t>(Lw(Word(c, kT1) + 0x30));
  c.fpr[3] = static_cast<uint32_t>(Lw(Word(c, kT1) + 0x34));
  // The centre is made relative to the word at +0x30, then scaled by the one at +0x34 before
  // truncation.
  c.fpr[4] = FpuSub(c.fpr[4], c.fpr[5]);
  c.fpr[4] = FpuMul(c.fpr[4], c.fpr[3]);
  c.fpr[4] = TruncateToWord(c.fpr[4]);
  SetWord(c, kT2, c.fpr[4]);
  SetWord(c, kT5, kGarageCopy);
  Sh(Word(c, kT5) + 0x80, c.gprLow[kT2]);
  // The second edge lies 640 units after the first, which is 40 steps of 16, so the width stays
  // fixed wherever the centre moves. A first edge of 1000 gives a second of 1640.
  AddWord(c, kT2, kT2, 40 * 16);
  Sh(Word(c, kT5) + 0x90, c.gprLow[kT2]);
  // 0x1000A000 is the GIF DMA channel. The patches must be in the copy before the chain is handed
  // over.
  SetWord(c, kA0, 0x1000A000);
  SetWord(c, kA1, Word(c, kT5));
  Call(c, kFlChain, 0x002169C4);
  // 0x12000070 is the GS register DISPFB1; 0x1400 sets a buffer width of 10 units of 64, or 640
  // pixels, at base 0.
  SetWord(c, kT0, 0x1400);
  SetWord(c, kT2, 0x12000000);
  Sd(Word(c, kT2) + 0x70, c.gprLow[kT0]);
  Call(c, kBlank, 0x002169D8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

void GmSubmenuProjection(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  CountAt(c, 0x3A04);
  // Comes after CountAt, which leaves t0 at 0x002A0000. The submenu's own values run from +0x20 to
  // +0x2C, beside the shared scale at +0.
  SetWord(c, kT0, kArguments);
  c.fpr[12] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0));
  c.fpr[13] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0x20));
  c.fpr[14] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0x24));
  c.fpr[15] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0x28));
  c.fpr[16] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0x2C));
  SetWord(c, kA0, 0x002A3A40);
  Call(c, kProjection, 0x002425F0);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

void GmDrawScene(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  SetWord(c, kT0, kArguments);
  c.fpr[12] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0));
  c.fpr[13] = static_cast<uint32_t>(Lw(Word(c, kT0) + 4));
  c.fpr[14] = static_cast<uint32_t>(Lw(Word(c, kT0) + 8));
  c.fpr[15] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0xC));
  // Same offset as f15 on purpose of the layout: one word serves both centre coordinates.
  c.fpr[16] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0xC));
  SetWord(c, kT0, 0x002B0000);
  c.gprLow[kT1] = Lbu(Word(c, kT0) + 0x68EC);
  SetWord(c, kT2, 1);
  // Only a byte of exactly 1 counts; 0, 2 or 255 skip the call.
  const bool cutscene = c.gprLow[kT1] == c.gprLow[kT2];
  SetWord(c, kA0, 0x002A0000);
  if (cutscene) {
    SetWord(c, kA0, Word(c, kA0) | 0x3A60);
    SetWord(c, kT1, 0x3F800000);
    Sw(Word(c, kA0) + 8, c.gprLow[kT1]);
    Call(c, kCutsceneFov, 0x001DFD18);
  }
  SetWord(c, kA0, 0x002B5880);
  // f12 to f16 survive GmCutsceneFov, which changes only f0 and f1. GmProjection writes the same
  // words at +0 and +0x14 that GmCutsceneFov does, so after this call its products are the ones
  // that stand.
  Call(c, kProjection, 0x001DFD24);
  SetWord(c, kA0, kSceneCopy);
  SetWord(c, kA1, kSceneChain);
  SetWord(c, kA2, 0x160);
  Call(c, kFlCopy, 0x001DFD3C);
  SetWord(c, kT0, 0x002B0000);
  // Reads back f12 * f13 as the scale for GmSceneEdge, so the projection must be set up first.
  c.fpr[1] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0x5880));
  SetWord(c, kT0, kSceneConstants);
  c.fpr[2] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0));
  c.fpr[3] = static_cast<uint32_t>(Lw(Word(c, kT0) + 4));
  SetWord(c, kT1, 0x002C0000);
  c.fpr[8] = static_cast<uint32_t>(Lw(Word(c, kT1) + 0x2B10));
  SetWord(c, kT1, 0x002D0000);
  c.fpr[9] = static_cast<uint32_t>(Lw(Word(c, kT1) + 0x4D80));
  c.fpr[10] = static_cast<uint32_t>(Lw(Word(c, kT0) + 8));
  c.fpr[9] = FpuMul(c.fpr[9], c.fpr[10]);
  // A zero offset lets the fixed pair of edges take the same path as the two moving pairs.
  c.fpr[11] = 0;
  SetWord(c, kT5, kSceneCopy);
  struct Edge {
    uint32_t base;
    int offset;
    uint32_t patch;
    uint32_t returnAddress;
  };
  // Each row names a base constant, the FPU register added to it, the halfword to patch and the
  // return address. Rows come in pairs with the same offset register, so both edges of a pair
  // shift together: by f8, by f11 (zero) and by f9.
  constexpr Edge kEdges[] = {{0x10, 8, 0xD0, 0x001DFD84},   {0x14, 8, 0xE0, 0x001DFD94},
                             {0x18, 11, 0x100, 0x001DFDA4}, {0x1C, 11, 0x110, 0x001DFDB4},
                             {0x20, 9, 0x130, 0x001DFDC4},  {0x24, 9, 0x140, 0x001DFDD4}};
  for (const Edge& edge : kEdges) {
    c.fpr[4] = static_cast<uint32_t>(Lw(Word(c, kT0) + edge.base));
    c.fpr[4] = FpuAdd(c.fpr[4], c.fpr[edge.offset]);
    // GmSceneEdge changes only f4 and v0, so f1 to f3, the offsets, t0 and t5 hold through the
    // loop.
    Call(c, kSceneEdge, edge.returnAddress);
    Sh(Word(c, kT5) + edge.patch, c.gprLow[kV0]);
  }
  SetWord(c, kA0, 0x1000A000);
  SetWord(c, kA1, Word(c, kT5));
  Call(c, kFlChain, 0x001DFDE8);
  SetWord(c, kT0, 0x1400);
  SetWord(c, kT2, 0x12000000);
  Sd(Word(c, kT2) + 0x70, c.gprLow[kT0]);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
  // The frame is already popped and ra restored, so GmDrawPlayer returns straight to this
  // routine's caller.
  TailCall(c, kDrawPlayer);
}

void GmDrawPlayer(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  // A fresh copy on each call is what keeps the additions to +0x72 and +0x82 below from piling up.
  SetWord(c, kA0, kPlayerCopy);
  SetWord(c, kA1, kPlayerChain);
  SetWord(c, kA2, 0xA0);
  Call(c, kFlCopy, 0x001AB820);
  SetWord(c, kT0, 0x002C0000);
  c.fpr[5] = static_cast<uint32_t>(Lw(Word(c, kT0) - 0x46AC));
  SetWord(c, kT0, kPlayerConstants);
  const uint32_t t0 = Word(c, kT0);
  c.fpr[6] = static_cast<uint32_t>(Lw(t0 + 0));
  c.fpr[5] = FpuMul(c.fpr[5], c.fpr[6]);
  c.fpr[6] = static_cast<uint32_t>(Lw(t0 + 4));
  c.fpr[5] = FpuAdd(c.fpr[5], c.fpr[6]);
  c.fpr[5] = TruncateToWord(c.fpr[5]);
  SetWord(c, kT1, c.fpr[5]);
  // Picks one of 16 entries of 8 bytes each, starting at +0x20 of the constants. 18 wraps to 2 and
  // gives byte offset 16, so the entry is at +0x30; -1 wraps to 15, so negative values stay inside
  // the table too.
  SetWord(c, kT1, (Word(c, kT1) & 15) << 3);
  SetWord(c, kT1, Word(c, kT1) + t0);
  c.fpr[8] = static_cast<uint32_t>(Lw(Word(c, kT1) + 0x20));
  c.gprLow[kT2] = Lw(Word(c, kT1) + 0x24);
  SetWord(c, kT3, 0x002B0000);
  c.fpr[1] = static_cast<uint32_t>(Lw(Word(c, kT3) + 0x5880));
  c.fpr[2] = static_cast<uint32_t>(Lw(t0 + 8));
  c.fpr[3] = static_cast<uint32_t>(Lw(t0 + 12));
  SetWord(c, kT5, kPlayerCopy);
  struct Edge {
    uint32_t base;
    bool mark;
    uint32_t patch;
    uint32_t returnAddress;
  };
  constexpr Edge kEdges[] = {{0x10, false, 0x40, 0x001AB880},
                             {0x14, false, 0x50, 0x001AB890},
                             {0x18, true, 0x70, 0x001AB8A0},
                             {0x1C, true, 0x80, 0x001AB8B0}};
  for (const Edge& edge : kEdges) {
    c.fpr[4] = static_cast<uint32_t>(Lw(t0 + edge.base));
    // Only the two marked edges move with the table entry, and they do so before scaling, so f8 is
    // in the same units as the base constants.
    if (edge.mark) c.fpr[4] = FpuAdd(c.fpr[4], c.fpr[8]);
    Call(c, kSceneEdge, edge.returnAddress);
    Sh(Word(c, kT5) + edge.patch, c.gprLow[kV0]);
  }
  // The entry's second word is added to the halfwords beside the marked edges. It bypasses
  // GmSceneEdge, so it must already be in the chain's own units.
  for (const uint32_t row : {0x72u, 0x82u}) {
    c.gprLow[kT3] = Lhu(Word(c, kT5) + row);
    SetWord(c, kT3, Word(c, kT3) + Word(c, kT2));
    Sh(Word(c, kT5) + row, c.gprLow[kT3]);
  }
  SetWord(c, kA0, 0x1000A000);
  SetWord(c, kA1, Word(c, kT5));
  Call(c, kFlChain, 0x001AB8DC);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Scales f4 about the fixed point f2 by f1, multiplies by f3 and truncates into v0. With f4 = 420,
// f2 = 320, f1 = 0.75 and f3 = 16, that is (100 * 0.75 + 320) * 16 = 6320. An edge at f2 stays put
// whatever the scale.
void GmSceneEdge(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.fpr[4] = FpuSub(c.fpr[4], c.fpr[2]);
  c.fpr[4] = FpuMul(c.fpr[4], c.fpr[1]);
  c.fpr[4] = FpuAdd(c.fpr[4], c.fpr[2]);
  c.fpr[4] = FpuMul(c.fpr[4], c.fpr[3]);
  c.fpr[4] = TruncateToWord(c.fpr[4]);
  SetWord(c, kV0, c.fpr[4]);
  c.gprLow[kRa] = ra;
}

void GmCutsceneFov(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.fpr[0] = static_cast<uint32_t>(Lw(Word(c, kA0) + 8));
  SetWord(c, kT0, 0x002B0000);
  Sw(Word(c, kT0) + 0x5880, c.fpr[0]);
  SetWord(c, kT1, 0x3F000000);
  c.fpr[1] = Word(c, kT1);
  c.fpr[0] = FpuMul(c.fpr[0], c.fpr[1]);
  Sw(Word(c, kT0) + 0x5894, c.fpr[0]);
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
