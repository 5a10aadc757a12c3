// Translation of the mission loop's stand-ins and the mission's simulation (ee/game_mission.S and
// the stand-ins of ee/game.S), written by hand in the form the translation tool produces.

#include "testtitle/game_mission_functions.h"

#include "guest/fpu.h"
#include "testtitle/game_screen_functions.h"
#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

// Runs a scripted mission and records what happened in a data block at 0x002A0000. GmMissionStart
// clears and seeds memory from two tables, GmStep then advances the motion by one step and
// GmPlaceAll writes the result to the places that hold it. Many of the other routines only raise a
// call counter in the block, while GmHud and GmRender also note values before passing on to the
// drawing code. GmPassCheck compares pairs of memory ranges and stores a code at the first
// mismatch.
constexpr uint32_t kData = 0x002A0000;
constexpr uint32_t kHudDraw = 0x00118900;
constexpr uint32_t kScene = 0x00101900;
constexpr uint32_t kBlank = 0x00101980;
constexpr uint32_t kMusicStop = 0x001978D0;
constexpr uint32_t kCutsceneSfx = 0x00197EF8;
constexpr uint32_t kMessages = 0x00199780;
constexpr uint32_t kConstants = 0x001A8380;
constexpr uint32_t kPlaceAll = 0x001A8600;
constexpr uint32_t kPutCamera = 0x001A8700;
constexpr uint32_t kCompare = 0x001A8880;
constexpr uint32_t kClear = 0x001A8A80;
constexpr uint32_t kInit = 0x001A8B00;
constexpr uint32_t kMusicFade = 0x001AB248;
// Steps 1 to 179 make the cutscene calls, step 180 ends the cutscene, and the two one-time
// corrections at 200 and 208 fall after it.
constexpr uint32_t kCutSteps = 180;
constexpr uint32_t kJumpStep = 200;
constexpr uint32_t kBackStep = 208;

// GM_COUNT slot: t0 = 0x002A0000, t1 = the slot's new count.
void CountCall(Context& c, uint32_t slot) {
  // Counters are words from 0x002A1200, so slot 18 is at 0x002A1248. GmHud and GmRender go on to
  // use the t0 and t1 left here.
  SetWord(c, kT0, kData);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x1200 + 4 * slot);
  AddWord(c, kT1, kT1, 1);
  Sw(Word(c, kT0) + 0x1200 + 4 * slot, c.gprLow[kT1]);
}

// A stand-in that only counts: GM_COUNT slot; jr ra; nop.
void Counted(Context& c, uint32_t slot) {
  const uint64_t ra = EntryReturnAddress(c);
  CountCall(c, slot);
  c.gprLow[kRa] = ra;
}

}  // namespace

void GmPadEdge(Context& c) { Counted(c, 0); }
void GmTerrainKick(Context& c) { Counted(c, 1); }
void GmPadPoll(Context& c) { Counted(c, 2); }

void GmHud(Context& c) {
  CountCall(c, 3);
  // 0x1194 holds the flag that GmStep copied from gp-0x4DEC. While it is nonzero, 0x1190 keeps the
  // HUD count of the last call made with the flag clear, though the count itself still rises.
  c.gprLow[kT2] = Lw(Word(c, kT0) + 0x1194);
  SetWord(c, kT3, 0x003C0000);
  if (c.gprLow[kT2] == 0) Sw(Word(c, kT0) + 0x1190, c.gprLow[kT1]);
  Sw(Word(c, kT3) + 0x2AA0, c.gprLow[kT1]);
  SetWord(c, kT3, 0x002C0000);  // the counter's word is player 0's step count here: left alone
  TailCall(c, kHudDraw);
}

void GmObjectList(Context& c) { Counted(c, 4); }

// Logs two words for each of the first 1024 calls, then goes on to the drawing code whether or not
// it logged.
void GmRender(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  CountCall(c, 5);
  // The count is already raised, so it starts at 1: call 1 writes 0x002A1400 and 0x002A2400, call
  // 1024 writes 0x002A23FC and 0x002A33FC. A higher limit would make the first table run into the
  // second.
  c.gprLow[kT2] = c.gprLow[kT1] < 1025 ? 1 : 0;
  SetWord(c, kT3, Word(c, kT1) << 2);
  if (c.gprLow[kT2] != 0) {
    SetWord(c, kT3, Word(c, kT3) + Word(c, kT0));
    SetWord(c, kT4, 0x002B0000);
    // 0x002B5C30 is the translation word of the matrix that GmPlaceAll puts at 0x002B5C00; it is
    // logged beside the step count.
    c.gprLow[kT5] = Lw(Word(c, kT4) + 0x5C30);
    Sw(Word(c, kT3) + 0x13FC, c.gprLow[kT5]);
    c.gprLow[kT6] = Lw(Word(c, kT0) + 0x1000);
    Sw(Word(c, kT3) + 0x23FC, c.gprLow[kT6]);
  }
  c.gprLow[kRa] = ra;
  TailCall(c, 0x001DFCD0);  // GmDrawScene
}

void GmTerrainBuild(Context& c) { Counted(c, 6); }
void GmSoundTick(Context& c) { Counted(c, 7); }
void GmBgmPoll(Context& c) { Counted(c, 8); }
void GmMusicStop(Context& c) { Counted(c, 9); }

void GmCutsceneSfx(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  CountCall(c, 10);
  // Reports 1 to the caller in v0; GmStep does not look at it.
  SetWord(c, kV0, 1);
  c.gprLow[kRa] = ra;
}

void GmSkipScene(Context& c) { Counted(c, 11); }
void GmDialogueFrame(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  CountCall(c, 12);
  // The count is raised before this test, so calls that return early are counted too.
  if (GmScreenMessage(c, 7)) return;
  c.gprLow[kRa] = ra;
}
void GmDialogueText(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  CountCall(c, 13);
  if (GmScreenMessage(c, 8)) return;
  c.gprLow[kRa] = ra;
}
void GmMessages(Context& c) { Counted(c, 14); }
void GmSkipDialogue(Context& c) { Counted(c, 15); }
void GmDialogueBox(Context& c) { Counted(c, 16); }

// Leaves t9 pointing at the data block for GmPlaceAll, which reads it without setting it. With the
// flag at gp-0x4DEC nonzero, nothing moves and the step count stands still.
void GmStep(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT9, kData);
  c.gprLow[kT0] = Lw(Word(c, kGp) - 0x4DEC);
  // Stored on both paths, so a cleared flag reaches GmHud as well as a set one.
  Sw(Word(c, kT9) + 0x1194, c.gprLow[kT0]);  // in the delay slot
  if (c.gprLow[kT0] != 0) {
    c.gprLow[kRa] = ra;
    return;
  }
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  const uint32_t t9 = Word(c, kT9);
  c.gprLow[kT1] = Lw(t9 + 0x1000);
  AddWord(c, kT1, kT1, 1);
  Sw(t9 + 0x1000, c.gprLow[kT1]);
  SetWord(c, kT2, 0x002B0000);
  Sw(Word(c, kT2) + 0x68FC, c.gprLow[kT1]);
  SetWord(c, kT3, kConstants);
  const uint32_t t3 = Word(c, kT3);
  c.fpr[0] = static_cast<uint32_t>(Lw(t9 + 0x1024));
  c.fpr[1] = static_cast<uint32_t>(Lw(t9 + 0x1028));
  c.fpr[2] = static_cast<uint32_t>(Lw(t3 + 0));
  c.fpr[3] = static_cast<uint32_t>(Lw(t3 + 4));
  // Turns the cosine and sine pair by a fixed angle with the angle-sum formulas, whose constants
  // are that angle's cosine and sine. Both results come from the old pair, so neither is stored
  // until both are computed.
  c.fpr[4] = FpuMul(c.fpr[0], c.fpr[2]);
  c.fpr[5] = FpuMul(c.fpr[1], c.fpr[3]);
  c.fpr[4] = FpuSub(c.fpr[4], c.fpr[5]);
  c.fpr[5] = FpuMul(c.fpr[1], c.fpr[2]);
  c.fpr[6] = FpuMul(c.fpr[0], c.fpr[3]);
  c.fpr[5] = FpuAdd(c.fpr[5], c.fpr[6]);
  Sw(t9 + 0x1024, c.fpr[4]);
  Sw(t9 + 0x1028, c.fpr[5]);
  c.fpr[6] = static_cast<uint32_t>(Lw(t9 + 0x1020));
  c.fpr[7] = static_cast<uint32_t>(Lw(t3 + 8));
  c.fpr[6] = FpuAdd(c.fpr[6], c.fpr[7]);
  SetWord(c, kT4, kJumpStep);
  // Step 200 still gets its usual increment and then has the jump distance taken off, a single
  // shift that later steps carry on from.
  const bool jump = c.gprLow[kT1] == c.gprLow[kT4];
  c.fpr[7] = static_cast<uint32_t>(Lw(t3 + 12));
  if (jump) c.fpr[6] = FpuSub(c.fpr[6], c.fpr[7]);
  Sw(t9 + 0x1020, c.fpr[6]);
  c.fpr[8] = static_cast<uint32_t>(Lw(t9 + 0x1030));
  c.fpr[9] = static_cast<uint32_t>(Lw(t3 + 16));
  c.fpr[8] = FpuAdd(c.fpr[8], c.fpr[9]);
  Sw(t9 + 0x1030, c.fpr[8]);
  c.fpr[10] = static_cast<uint32_t>(Lw(t9 + 0x1034));
  c.fpr[11] = static_cast<uint32_t>(Lw(t3 + 20));
  c.fpr[10] = FpuAdd(c.fpr[10], c.fpr[11]);
  SetWord(c, kT5, kBackStep);
  // The same pattern on the value at 0x1034, eight steps after the position's jump.
  const bool back = c.gprLow[kT1] == c.gprLow[kT5];
  c.fpr[11] = static_cast<uint32_t>(Lw(t3 + 24));  // in the delay slot
  if (back) c.fpr[10] = FpuSub(c.fpr[10], c.fpr[11]);
  Sw(t9 + 0x1034, c.fpr[10]);  // in the delay slot
  // The stored state must be complete here, because GmPlaceAll reads it back from memory.
  Call(c, kPlaceAll, 0x001A84B8);
  // Read again because the call may have changed t1.
  c.gprLow[kT1] = Lw(Word(c, kT9) + 0x1000);
  if (Word(c, kT1) < kCutSteps) {
    Call(c, kMessages, 0x001A84D0);
    Call(c, kCutsceneSfx, 0x001A84D8);
    SetWord(c, kA0, 0x002A3800);
    Call(c, kMusicFade, 0x001A84E4);
  } else {
    SetWord(c, kT4, kCutSteps);
    const bool ends = c.gprLow[kT1] == c.gprLow[kT4];
    SetWord(c, kT2, 0x003C0000);
    // Equality makes this run once, at step 180; later steps only move things. Three state words
    // are set before the scene call with argument 7.
    if (ends) {
      SetWord(c, kT3, 1);
      Sw(Word(c, kT2) + 0x3160, c.gprLow[kT3]);
      Sw(Word(c, kT2) - 0x7180, 0);
      SetWord(c, kT2, 0x002B0000);
      Sw(Word(c, kT2) + 0x68EC, 0);
      SetWord(c, kA0, 7);
      Call(c, kScene, 0x001A8514);
    }
  }
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Needs t9 from GmStep. It writes the current state both to the game's own addresses and to words
// inside the data block, so the two hold equal values after the call.
void GmPlaceAll(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  const uint32_t t9 = Word(c, kT9);
  c.fpr[12] = static_cast<uint32_t>(Lw(t9 + 0x1024));
  c.fpr[1] = static_cast<uint32_t>(Lw(t9 + 0x1028));
  c.fpr[13] = FpuNeg(c.fpr[1]);
  c.fpr[14] = static_cast<uint32_t>(Lw(t9 + 0x1020));
  const uint32_t sites[] = {0x001A8624, 0x001A8630, 0x001A863C, 0x001A8648};
  const uint32_t targets[] = {0x002B5A00, 0x002B5C00, 0x002B5D80, 0x002A1040};
  // These four matrices are identical: the rotation with negated sine, and the position as
  // translation. GmPutCamera leaves f1 and f12 to f14 alone, so they are loaded once.
  for (int i = 0; i < 4; ++i) {
    SetWord(c, kA0, targets[i]);
    Call(c, kPutCamera, sites[i]);
  }
  // Flipping the sine's sign transposes the rotation, which is its inverse; with zero translation
  // these two matrices undo only the turn.
  c.fpr[13] = c.fpr[1];
  c.fpr[14] = 0;
  SetWord(c, kA0, 0x002B5A80);
  Call(c, kPutCamera, 0x001A865C);
  SetWord(c, kA0, 0x002A1080);
  Call(c, kPutCamera, 0x001A8668);
  c.gprLow[kT1] = Lw(t9 + 0x1030);
  SetWord(c, kT2, 0x002C0000);
  Sw(Word(c, kT2) + 0x2B70, c.gprLow[kT1]);
  Sw(Word(c, kT2) + 0x2B10, c.gprLow[kT1]);
  Sw(t9 + 0x10F0, c.gprLow[kT1]);
  Sw(t9 + 0x1100, c.gprLow[kT1]);
  c.gprLow[kT1] = Lw(t9 + 0x1034);
  SetWord(c, kT2, 0x002D0000);
  for (const uint32_t offset : {0x4D80u, 0x4D60u, 0x5080u, 0x5060u}) {
    Sw(Word(c, kT2) + offset, c.gprLow[kT1]);
  }
  for (const uint32_t offset : {0x1150u, 0x1160u, 0x1170u, 0x1180u}) {
    Sw(t9 + offset, c.gprLow[kT1]);
  }
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Writes a 4x4 matrix of 64 bytes at a0: f12 and f13 form a rotation about the second axis, f14 is
// the first translation word at 0x30, and 0x3F800000 is 1.0. f15 is overwritten with the negated
// f13.
void GmPutCamera(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, 0x3F800000);
  c.fpr[15] = FpuNeg(c.fpr[13]);
  const uint32_t a0 = Word(c, kA0);
  const uint32_t words[16] = {c.fpr[12], 0, c.fpr[13], 0, 0, Word(c, kT0), 0, 0, c.fpr[15], 0,
                              c.fpr[12], 0, c.fpr[14], 0, 0, Word(c, kT0)};
  for (uint32_t i = 0; i < 16; ++i) Sw(a0 + 4 * i, words[i]);
  c.gprLow[kRa] = ra;
}

// Walks entries of two addresses and a word count until an entry whose first address is zero. If
// every range matches, nothing is written and 0x002A1008 keeps its earlier value.
void GmPassCheck(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, kCompare);
  for (;;) {  // 0x001A8808
    c.gprLow[kT1] = Lw(Word(c, kT0));
    const bool end = Word(c, kT1) == 0;
    c.gprLow[kT2] = Lw(Word(c, kT0) + 4);
    if (end) break;
    c.gprLow[kT3] = Lw(Word(c, kT0) + 8);
    for (;;) {  // 0x001A8818
      c.gprLow[kT4] = Lw(Word(c, kT1));
      c.gprLow[kT5] = Lw(Word(c, kT2));
      const bool differs = c.gprLow[kT4] != c.gprLow[kT5];
      // The count drops before it is tested at the bottom, so a count of 3 compares three words,
      // and a count of 0 would still compare one.
      AddWord(c, kT3, kT3, static_cast<uint32_t>(-1));
      if (differs) {
        // The first difference ends the whole check; later entries are not read.
        SetWord(c, kT6, 0x00040000);
        SetWord(c, kT7, kData);
        Sw(Word(c, kT7) + 0x1008, c.gprLow[kT6]);
        c.gprLow[kRa] = ra;
        return;
      }
      AddWord(c, kT1, kT1, 4);
      const bool more = static_cast<int64_t>(c.gprLow[kT3]) > 0;
      AddWord(c, kT2, kT2, 4);
      if (!more) break;
      BackEdge(c, 0x001A8818);
    }
    AddWord(c, kT0, kT0, 12);
    BackEdge(c, 0x001A8808);
  }
  c.gprLow[kRa] = ra;
}

// The first table holds an address and a word count, the second an address and a value; both end
// at a zero address.
void GmMissionStart(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, kClear);
  for (;;) {  // 0x001A8A08
    c.gprLow[kT1] = Lw(Word(c, kT0));
    const bool end = Word(c, kT1) == 0;
    c.gprLow[kT2] = Lw(Word(c, kT0) + 4);
    if (end) break;
    for (;;) {  // 0x001A8A14
      // The store comes before the test, so a listed range loses at least one word; a count of 4
      // clears 16 bytes.
      Sw(Word(c, kT1), 0);
      AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
      const bool more = static_cast<int64_t>(c.gprLow[kT2]) > 0;
      AddWord(c, kT1, kT1, 4);
      if (!more) break;
      BackEdge(c, 0x001A8A14);
    }
    AddWord(c, kT0, kT0, 8);
    BackEdge(c, 0x001A8A08);
  }
  // Seeding must follow clearing, so that a starting value inside a cleared range survives.
  SetWord(c, kT0, kInit);
  for (;;) {  // 0x001A8A34
    c.gprLow[kT1] = Lw(Word(c, kT0));
    const bool end = Word(c, kT1) == 0;
    c.gprLow[kT2] = Lw(Word(c, kT0) + 4);
    if (end) break;
    Sw(Word(c, kT1), c.gprLow[kT2]);
    AddWord(c, kT0, kT0, 8);
    BackEdge(c, 0x001A8A34);
  }
  c.gprLow[kRa] = ra;
}

void GmMusicFade(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  // Counts itself in slot 17 before the stop call. It does not read the a0 value that GmStep
  // passes.
  CountCall(c, 17);
  Call(c, kMusicStop, 0x001AB268);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

void GmBlankWait(Context& c) {
  CountCall(c, 18);
  TailCall(c, kBlank);
}

}  // namespace lifted
