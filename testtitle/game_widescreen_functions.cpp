// Translation of the game range's projection set-ups (ee/game_widescreen.S, and GmGarageScene,
// GmSubmenuProjection, GmSubmenuSubmit, GmProjection of ee/game.S and GmCutsceneFov of
// ee/game_mission.S), written by hand in the form the translation tool produces.

#include "testtitle/game_widescreen_functions.h"

#include "guest/fpu.h"
#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

constexpr uint32_t kArguments = 0x00216A00;
constexpr uint32_t kMenuProjection = 0x001B3D90;
constexpr uint32_t kGarageModel = 0x001DFCB0;
constexpr uint32_t kSubmenuProjection = 0x002425B0;
constexpr uint32_t kSubmenuSubmit = 0x00242ED8;
constexpr uint32_t kProjection = 0x0028AD48;

// The record at a0: f12 x f13, f12 x f14, f15, f16.
void SetUpProjection(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.fpr[0] = FpuMul(c.fpr[12], c.fpr[13]);
  Sw(Word(c, kA0) + 0, c.fpr[0]);
  c.fpr[1] = FpuMul(c.fpr[12], c.fpr[14]);
  Sw(Word(c, kA0) + 0x14, c.fpr[1]);
  Sw(Word(c, kA0) + 0x20, c.fpr[15]);
  Sw(Word(c, kA0) + 0x24, c.fpr[16]);
  c.gprLow[kRa] = ra;
}

// t0 = 0x002A0000, then the word at t0 + offset counted.
void CountAt(Context& c, uint32_t offset) {
  SetWord(c, kT0, 0x002A0000);
  c.gprLow[kT1] = Lw(Word(c, kT0) + offset);
  AddWord(c, kT1, kT1, 1);
  Sw(Word(c, kT0) + offset, c.gprLow[kT1]);
}

}  // namespace

void GmMenuProjection(Context& c) { SetUpProjection(c); }

void GmProjection(Context& c) { SetUpProjection(c); }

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
  c.fpr[12] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0));
  c.fpr[13] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0x10));
  c.fpr[14] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0x14));
  c.fpr[15] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0x18));
  c.fpr[16] = static_cast<uint32_t>(Lw(Word(c, kT0) + 0x1C));
  SetWord(c, kA0, 0x003EFD00);
  Call(c, kMenuProjection, 0x00216948);
  Call(c, kSubmenuProjection, 0x00216950);
  Call(c, kSubmenuSubmit, 0x00216958);
  Call(c, kGarageModel, 0x00216960);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

void GmSubmenuProjection(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  CountAt(c, 0x3A04);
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
