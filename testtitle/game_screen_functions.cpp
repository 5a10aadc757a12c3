// Translation of the game range's screens, reticles and message box (ee/game_screen.S and the
// macros of ee/game_screen.inc), written by hand in the form the translation tool produces.

#include "testtitle/game_screen_functions.h"

#include <bit>

#include "guest/fpu.h"
#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

// Draws screen boxes and runs the pass around them: GmScreenSprite turns one 16-byte box into a
// patched packet and kicks it off. Routines whose whole job is one box hand over to it through
// SpriteTail, while those that make several calls go through Framed to keep their return address.
// GmScreens drives the pass, and the word at kScreen is the state it shares with GmScreenMessage:
// 1 during the pass, cleared before its last call.
constexpr uint32_t kScreen = 0x002A4000;
constexpr uint32_t kScratch = 0x70003E00;
constexpr uint32_t kScreenPacket = 0x00159A00;
constexpr uint32_t kScreenBoxes = 0x00159A80;
constexpr uint32_t kScreenSprite = 0x00159400;
constexpr uint32_t kKick = 0x0010A980;
constexpr uint32_t kFlCopy = 0x01040700;
constexpr uint32_t kFlStart = 0x01040740;
constexpr uint32_t kBlank = 0x00101980;

// SCREEN_SPRITE_TAIL n: a0 = box n, then GmScreenSprite as the tail.
void SpriteTail(Context& c, uint32_t box) {
  SetWord(c, kA0, kScreenBoxes + 16 * box);
  TailCall(c, kScreenSprite);
}

// CVT.W.S (TRUNC.W.S): toward zero, out-of-range values saturated.
uint32_t TruncateToWord(uint32_t bits) {
  // The range is tested before the cast because casting a NaN or an out-of-range float to int32_t
  // is undefined in C++. NaN gives 0x7FFFFFFF, and -2.7 gives -2, stored as 0xFFFFFFFE.
  const float value = std::bit_cast<float>(bits);
  if (value != value || value >= 2147483648.0f) return 0x7FFFFFFFu;
  if (value <= -2147483648.0f) return 0x80000000u;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

// addiu sp, -16; sd ra, 0(sp) ... ld ra, 0(sp); addiu sp, 16 around the calls.
template <typename Body>
void Framed(Context& c, Body body) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  body();
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

}  // namespace

bool GmScreenMessage(Context& c, uint32_t box) {
  SetWord(c, kT2, 0x002A0000);
  // Reads the word at kScreen that GmScreens sets. A caller that gets true must stop there, as the
  // sprite was already its tail.
  c.gprLow[kT2] = Lw(Word(c, kT2) + 0x4000);
  if (Word(c, kT2) == 0) return false;
  SpriteTail(c, box);
  return true;
}

void GmPauseDraw(Context& c) { SpriteTail(c, 0); }

void GmTitleMenu(Context& c) { SpriteTail(c, 1); }

void GmTitleScreen(Context& c) {
  Framed(c, [&] {
    // A second call follows the sprite, so this one needs a frame instead of SpriteTail.
    SetWord(c, kA0, kScreenBoxes + 16 * 2);
    Call(c, kScreenSprite, 0x00107424);
    Call(c, 0x00106B40, 0x0010742C);
  });
}

void GmVsHud(Context& c) {
  Framed(c, [&] {
    Call(c, 0x001160E0, 0x00115260);
    Call(c, 0x0011F8E8, 0x00115268);
    Call(c, 0x0011FA50, 0x00115270);
  });
}

void GmVsRadar(Context& c) { SpriteTail(c, 4); }

void GmVsAp(Context& c) { SpriteTail(c, 5); }

void GmReticlePivot(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.fpr[0] = static_cast<uint32_t>(Lw(Word(c, kA0) + 0));
  c.fpr[1] = static_cast<uint32_t>(Lw(Word(c, kA0) + 4));
  SetWord(c, kT0, 0x45000000);
  c.fpr[2] = Word(c, kT0);
  SetWord(c, kT1, 0x41800000);
  c.fpr[3] = Word(c, kT1);
  c.fpr[0] = FpuAdd(c.fpr[0], c.fpr[2]);
  c.fpr[0] = FpuMul(c.fpr[0], c.fpr[3]);
  c.fpr[0] = TruncateToWord(c.fpr[0]);
  Sw(Word(c, kA1) + 0, c.fpr[0]);
  c.fpr[1] = FpuAdd(c.fpr[1], c.fpr[2]);
  c.fpr[1] = FpuMul(c.fpr[1], c.fpr[3]);
  c.fpr[1] = TruncateToWord(c.fpr[1]);
  Sw(Word(c, kA1) + 4, c.fpr[1]);
  c.gprLow[kRa] = ra;
}

void GmTargetReticles(Context& c) {
  Framed(c, [&] {
    // a0 points at the pair of floats GmScreens stores at kScreen + 0x10, and a1 at the 16 bytes
    // after it.
    SetWord(c, kA0, kScreen + 0x10);
    AddWord(c, kA1, kA0, 0x10);  // in the delay slot
    Call(c, 0x00123CC8, 0x00159098);
    Call(c, 0x00159C30, 0x001590A0);
  });
}

void GmScreenSprite(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  // The box pointer moves to s0 because a0 is needed for the copy's destination and the box is
  // read only after that call.
  c.gprLow[kS0] = c.gprLow[kA0];
  SetWord(c, kA0, kScratch);
  SetWord(c, kA1, kScreenPacket);
  SetWord(c, kA2, 0x60);
  Call(c, kFlCopy, 0x00159428);
  SetWord(c, kT0, kScratch);
  // Words 0, 4 and 8 of the box go to +0x30, +0x40 and +0x50, one per quadword. The box's fourth
  // word is not read.
  for (const uint32_t offset : {0x30u, 0x40u, 0x50u}) {
    c.gprLow[kT1] = Lw(Word(c, kS0) + (offset - 0x30) / 4);
    Sw(Word(c, kT0) + offset, c.gprLow[kT1]);
  }
  c.gprLow[kA0] = c.gprLow[kT0];
  // Six quadwords are the 0x60 bytes copied above; the two sizes must change together.
  SetWord(c, kA1, 6);
  Call(c, kKick, 0x00159454);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

void GmScreens(Context& c) {
  Framed(c, [&] {
    SetWord(c, kT0, 0x002A0000);
    SetWord(c, kT1, 1);
    Sw(Word(c, kT0) + 0x4000, c.gprLow[kT1]);
    SetWord(c, kT1, 0x41800000);
    Sw(Word(c, kT0) + 0x4010, c.gprLow[kT1]);
    SetWord(c, kT1, 0xC1000000);
    Sw(Word(c, kT0) + 0x4014, c.gprLow[kT1]);  // in the delay slot
    Call(c, 0x00115250, 0x00159828);
    Call(c, 0x00159080, 0x00159830);
    Call(c, 0x00159C30, 0x00159838);
    Call(c, 0x00199098, 0x00159840);
    Call(c, 0x00198D80, 0x00159848);
    Call(c, 0x001036E0, 0x00159850);
    Call(c, 0x00107410, 0x00159858);
    Call(c, 0x0019EDE0, 0x00159860);
    SetWord(c, kT0, 0x002A0000);
    // Cleared before the last call, so from there on GmScreenMessage returns false.
    Sw(Word(c, kT0) + 0x4000, 0);  // in the delay slot
    Call(c, kBlank, 0x0015986C);
  });
}

void GmReticleSprites(Context& c) { SpriteTail(c, 6); }

void GmSplash(Context& c) { SpriteTail(c, 9); }

}  // namespace lifted
