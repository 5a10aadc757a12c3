// Translation of the game range of testtitle/ee/game.S (and its GS setup entry in ee/kernel.S),
// written by hand in the form the translation tool produces.

#include "testtitle/game_functions.h"

#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

// Runs the title's game flow on guest registers and guest memory, which carry all arguments,
// results and shared state. GmMain logs scenes, runs the mission loop, then the movie and menu
// calls, and ends with GmCheck, whose verdict stays in v0. A mission pass reads the pad buffers,
// feeds two player records through GmPadInput and may open a menu through GmStartCheck. The block
// at kData holds the counters, scene log, pad history and copied movie words. GmFreePlaySetup must
// run before the first pass, since it fills the action masks and clears the menu state.
constexpr uint32_t kSvStep = 0x00170040;
constexpr uint32_t kWaitBlanks = 0x00130140;
constexpr uint32_t kScene = 0x00101900;
constexpr uint32_t kBlank = 0x00101980;
constexpr uint32_t kGsSetup = 0x00101A00;
constexpr uint32_t kCheck = 0x00101A40;
constexpr uint32_t kPadStep = 0x00101B00;
constexpr uint32_t kExpected = 0x00101B80;
constexpr uint32_t kExpectedMission = 0x00101BA8;  // past the scene log's words
constexpr uint32_t kMissionLoop = 0x00108400;
constexpr uint32_t kFrameBoundary = 0x0010A8B8;
constexpr uint32_t kGsSetupEntry = 0x001102F8;
constexpr uint32_t kMovie = 0x00269500;
constexpr uint32_t kMovieFields = 0x0026B320;
constexpr uint32_t kMovieFrame = 0x0026B400;
constexpr uint32_t kData = 0x002A0000;
constexpr uint32_t kSifLogBase = 0x001C0000;
constexpr uint32_t kServicesLogBase = 0x001F0000;
// Upper bound on mission passes, handed over in a0. The loop also ends once the word at kData +
// 0x1000 reaches kMissionSteps, whichever comes first.
constexpr uint32_t kMissionPasses = 4000;
constexpr uint32_t kMissionSteps = 420;
constexpr uint32_t kMissionStart = 0x001A8A00;
constexpr uint32_t kBlankWait = 0x00281BA0;

// Bounds a menu that never sees Circle, so the mission loop gets control back after 600 menu
// frames at the latest.
constexpr uint32_t kMenuFramesMost = 600;
constexpr uint32_t kReadPad = 0x00101C00;
constexpr uint32_t kFreePlaySetup = 0x00101C80;
// Start of 14 halfword button masks that GmPlayerSetup copies into both player records.
constexpr uint32_t kActions = 0x00101D40;
constexpr uint32_t kPlayerSetup = 0x00101D80;
constexpr uint32_t kMapOverlay = 0x00102AC8;
constexpr uint32_t kPauseMenu = 0x001030A0;
constexpr uint32_t kStartCheck = 0x00108C88;
constexpr uint32_t kPadInput = 0x00138AB8;
constexpr uint32_t kCamera = 0x0013E9D0;
constexpr uint32_t kPlayer0 = 0x002BB8F0;
constexpr uint32_t kPlayer1 = 0x002BF1D0;

// The mission loop's call sites (ra) and what they call, in pass order after the frame boundary.
struct MissionCall {
  // A guest address, not a C++ function pointer.
  uint32_t target;
  // Belongs to the call site and not to the target, so the two fields of an entry have to be
  // changed together.
  uint32_t returnAddress;
};
// The pass is split into three lists because the terrain kick and the render call between them
// need a0 set first. Entries in the lists are called with whatever the registers hold at that
// moment.
constexpr MissionCall kAfterBoundary[] = {
    {0x001102F8, 0x00108480},  // GS setup entry
    {0x0012CA78, 0x00108494},  // terrain build
};
constexpr MissionCall kAfterKick[] = {
    {0x00277438, 0x001084DC},  // pad poll
    {0x00101F10, 0x001084E8},  // pad edge
    {0x001A8400, 0x00108508},  // the simulation's step
    {0x00196F38, 0x00108ACC},  // sound tick
    {0x00197748, 0x00108AD4},  // BGM poll
    {0x0012B5D0, 0x00108ADC},  // object list
};
constexpr MissionCall kAfterRender[] = {
    {0x00115078, 0x00108B6C},  // HUD
    {0x00199AF8, 0x00108BA8},  // dialogue box
    {0x001A8800, 0x00108BB0},  // the pass check
};

// lui t0, 0x0002; addu t0, a0, t0: the record's words sit at -0x5B60 and -0x5B40 from there.
uint32_t RecordWords(Context& c) {
  // With a0 = 0x00360000, as GmMain passes it, t0 becomes 0x00380000 and the two words lie at
  // 0x0037A4A0 and 0x0037A4C0. GmCheck builds the same base as a constant, so the two must agree.
  // a0 is left as it was, which lets GmMovie and GmMovieFields both derive the address from it.
  SetWord(c, kT0, 0x00020000);
  SetWord(c, kT0, Word(c, kA0) + Word(c, kT0));
  return Word(c, kT0);
}

// The pause menu's and the map's frames until Circle, between their open and close scenes; the
// frame boundary is called from each menu's own site.
void MenuFrames(Context& c, uint32_t base, uint32_t openScene) {
  // Both menus share one instruction layout, so every return address is the menu's own base plus a
  // fixed offset. For the map, base 0x00102AC8 gives 0x00102ADC as the return address of the
  // opening scene call.
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  SetWord(c, kA0, openScene);
  Call(c, kScene, base + 0x14);
  // The frame budget lives in s0, whose old value was saved above because the mission loop keeps
  // its own pass count in that register.
  SetWord(c, kS0, kMenuFramesMost);
  for (;;) {  // base + 0x18
    Call(c, kFrameBoundary, base + 0x20);
    // t0 is loaded again on every turn, since the calls in the loop may overwrite temporaries. The
    // word at 0x1B0 counts menu frames and later tells GmCheck that a menu was opened.
    SetWord(c, kT0, kData);
    c.gprLow[kT1] = Lw(Word(c, kT0) + 0x1B0);
    AddWord(c, kT1, kT1, 1);
    Sw(Word(c, kT0) + 0x1B0, c.gprLow[kT1]);
    Call(c, kReadPad, base + 0x34);
    c.gprLow[kV0] &= 0x2000;
    // The button is tested before the budget is lowered, but the subtraction happens on both
    // paths, as s0 changes even on the turn that leaves.
    const bool circle = c.gprLow[kV0] != 0;
    AddWord(c, kS0, kS0, static_cast<uint32_t>(-1));
    if (circle) break;
    if (static_cast<int64_t>(c.gprLow[kS0]) <= 0) break;
    BackEdge(c, base + 0x18);
  }
  // The closing scene is numbered one above the opening one: 3 and 4 for the pause menu, 5 and 6
  // for the map.
  SetWord(c, kA0, openScene + 1);
  Call(c, kScene, base + 0x50);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  // The value captured at entry has the last word over the one just loaded from the stack. The
  // other functions that save ra end the same way.
  c.gprLow[kRa] = ra;
}

// One action of the input function: when the action word at +offset is in the pad word, the
// counter at +counter moves by delta.
void Action(Context& c, uint32_t offset, uint32_t counter, uint32_t delta) {
  // t0 must hold the player record and a1 the pad word. The mask is data in the record, so the
  // button bound to an action can change without touching this code.
  c.gprLow[kT1] = Lhu(Word(c, kT0) + offset);
  c.gprLow[kT1] &= c.gprLow[kA1];
  const bool off = c.gprLow[kT1] == 0;
  // The counter is loaded before the test takes effect, so t2 changes even when the action is off;
  // only the store is skipped.
  c.gprLow[kT2] = Lw(Word(c, kT0) + counter);
  if (off) return;
  // A delta of -1 arrives as 0xFFFFFFFF and works through 32-bit wraparound: 5 + 0xFFFFFFFF leaves
  // 4.
  AddWord(c, kT2, kT2, delta);
  Sw(Word(c, kT0) + counter, c.gprLow[kT2]);
}

}  // namespace

// Puts the whole run in order and returns GmCheck's result, because nothing after that call writes
// v0. The three counters are cleared first, since GmScene indexes its log with one of them and the
// final check comes after all the others have counted.
void GmMain(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kGp]);
  SetWord(c, kGp, 0x002B0000);
  SetWord(c, kT0, kData);
  Sw(Word(c, kT0) + 0x100, 0);
  Sw(Word(c, kT0) + 0x180, 0);
  Sw(Word(c, kT0) + 0x184, 0);
  SetWord(c, kT1, kSifLogBase);
  // The first words of the SIF and services logs are kept at 0x1A4 and 0x1A8 across the kSvStep
  // call and written back after it, so both words end up as they were before the call. They are
  // parked in memory because temporaries need not survive a call.
  c.gprLow[kT2] = Lw(Word(c, kT1));
  Sw(Word(c, kT0) + 0x1A4, c.gprLow[kT2]);
  SetWord(c, kT1, kServicesLogBase);
  c.gprLow[kT2] = Lw(Word(c, kT1));
  Sw(Word(c, kT0) + 0x1A8, c.gprLow[kT2]);
  SetWord(c, kA0, kPadStep);
  Call(c, kSvStep, 0x00101844);
  SetWord(c, kT0, kData);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x1A4);
  SetWord(c, kT2, kSifLogBase);
  Sw(Word(c, kT2), c.gprLow[kT1]);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x1A8);
  SetWord(c, kT2, kServicesLogBase);
  Sw(Word(c, kT2), c.gprLow[kT1]);
  SetWord(c, kA0, 1);
  Call(c, kScene, 0x00101868);
  SetWord(c, kA0, kMissionPasses);
  Call(c, kMissionLoop, 0x00101870);
  SetWord(c, kA0, 2);
  Call(c, kScene, 0x00101878);
  // This base reaches GmMovie in a0 and fixes where the movie words are written, so it is tied to
  // the 0x00380000 used in GmCheck.
  SetWord(c, kA0, 0x00360000);
  Call(c, kMovie, 0x00101880);
  Call(c, 0x001EC3A0, 0x00101888);  // GmMenuFrame
  Call(c, 0x00216900, 0x00101890);  // GmGarageScene
  Call(c, 0x00159800, 0x00101898);  // GmScreens
  Call(c, kCheck, 0x001018A0);
  c.gprLow[kGp] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Appends a pair to the scene log: the scene number from a0 and the blank count at that time.
// Pairs are 8 bytes wide and start at 0x104, right after the count at 0x100. With two scenes
// logged, t2 is kData + 0x10 and the new pair goes to kData + 0x114 and + 0x118.
void GmScene(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, kData);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x100);
  SetWord(c, kT2, Word(c, kT1) << 3);
  SetWord(c, kT2, Word(c, kT2) + Word(c, kT0));
  Sw(Word(c, kT2) + 0x104, c.gprLow[kA0]);
  c.gprLow[kT3] = Lw(Word(c, kT0) + 0x180);
  Sw(Word(c, kT2) + 0x108, c.gprLow[kT3]);
  AddWord(c, kT1, kT1, 1);
  Sw(Word(c, kT0) + 0x100, c.gprLow[kT1]);
  c.gprLow[kRa] = ra;
}

// Waits through kWaitBlanks with a0 = 1 and then raises the blank count that GmScene stamps into
// its log. The count moves only after the wait returns. a0 is overwritten here, so callers can't
// rely on it afterwards.
void GmBlank(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  SetWord(c, kA0, 1);
  Call(c, kWaitBlanks, 0x00101990);
  SetWord(c, kT0, kData);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x180);
  AddWord(c, kT1, kT1, 1);
  Sw(Word(c, kT0) + 0x180, c.gprLow[kT1]);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Only counts how often it was reached, at kData + 0x184; the mission loop gets here through
// GmGsSetupEntry once per pass.
void GmGsSetup(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, kData);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x184);
  AddWord(c, kT1, kT1, 1);
  Sw(Word(c, kT0) + 0x184, c.gprLow[kT1]);
  c.gprLow[kRa] = ra;
}

// Compares what the run left in memory with expected values and returns 0 in v0 on success or
// 0x00040000 at the first mismatch. It must run last, after the mission loop and GmMovie have
// written the words it reads.
void GmCheck(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  auto fail = [&] {
    SetWord(c, kV0, 0x00040000);
    c.gprLow[kRa] = ra;
  };
  SetWord(c, kT0, kData);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x1B0);
  // The list holds pairs of address and expected word and ends at a zero address. Starting at
  // kExpectedMission skips 0x28 bytes, which is five pairs.
  SetWord(c, kT0, kExpected);
  // A menu's frames and scenes are in the log too: then only the mission's words are checked.
  if (c.gprLow[kT1] != 0) AddWord(c, kT0, kT0, kExpectedMission - kExpected);
  for (;;) {  // 0x00101A58
    c.gprLow[kT1] = Lw(Word(c, kT0));
    const bool end = Word(c, kT1) == 0;
    // The second word is read before the end test is acted on, so the terminator has to be a
    // readable pair as well.
    c.gprLow[kT2] = Lw(Word(c, kT0) + 4);
    if (end) break;
    c.gprLow[kT3] = Lw(Word(c, kT1));
    const bool differs = c.gprLow[kT2] != c.gprLow[kT3];
    AddWord(c, kT0, kT0, 8);
    if (differs) return fail();
    BackEdge(c, 0x00101A58);
  }
  SetWord(c, kT0, kData);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x1A0);
  // The pad's frame counter, stored at 0x18C by the mission loop, has to be nonzero only when the
  // word at 0x1A0 is set; otherwise this check is skipped.
  const bool padOpened = Word(c, kT1) != 0;
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x18C);
  if (padOpened && Word(c, kT1) == 0) return fail();
  SetWord(c, kT1, 0x00380000);
  // Reads the movie words from their source and compares them with the copies GmMovieFields left
  // at 0x190 and 0x194, which shows that the copy took place with the right base.
  c.gprLow[kT2] = Lw(Word(c, kT1) - 0x5B60);
  c.gprLow[kT3] = Lw(Word(c, kT1) - 0x5B40);
  c.gprLow[kT4] = Lw(Word(c, kT0) + 0x190);
  bool differs = c.gprLow[kT2] != c.gprLow[kT4];
  c.gprLow[kT5] = Lw(Word(c, kT0) + 0x194);
  if (differs) return fail();
  differs = c.gprLow[kT3] != c.gprLow[kT5];
  SetWord(c, kT6, 0x00100000);
  if (differs) return fail();
  // With the values GmMovie stores, 0x00100000 | 0x00181234 is still 0x00181234, so the first test
  // holds. Then 0x1C185678 - 0x1C004444 gives 0x00181234 again, which ties the second word to the
  // first.
  c.gprLow[kT6] |= c.gprLow[kT2];
  SetWord(c, kT7, 0x00181234);
  differs = c.gprLow[kT6] != c.gprLow[kT7];
  SetWord(c, kT6, 0x1C000000);
  if (differs) return fail();
  c.gprLow[kT6] |= 0x4444;
  SetWord(c, kT6, Word(c, kT3) - Word(c, kT6));
  if (c.gprLow[kT6] != c.gprLow[kT2]) return fail();
  c.gprLow[kV0] = 0;
  c.gprLow[kRa] = ra;
}

// Sets up the players once, then repeats a pass: sample the pad, apply input to both players,
// check for a menu, and only then cross the frame boundary and call the game's routines. a0 gives
// the largest number of passes. s0 and s1 hold the pass count and kData across the calls, so their
// old values are saved on the stack and restored at the end.
void GmMissionLoop(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-32));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  Sd(Word(c, kSp) + 16, c.gprLow[kS1]);
  c.gprLow[kS0] = c.gprLow[kA0];
  SetWord(c, kS1, kData);  // in the delay slot
  Call(c, kFreePlaySetup, 0x0010841C);
  Call(c, kMissionStart, 0x00108424);
  for (;;) {  // 0x00108424, then the pass at 0x001086F0
    // There are two pad buffers 0x80 bytes apart, each with a frame counter at + 0x58, and the one
    // with the higher counter is the newer. Equal counters keep the first buffer.
    c.gprLow[kT0] = Lw(Word(c, kS1) + 0x58);
    c.gprLow[kT1] = Lw(Word(c, kS1) + 0xD8);
    // Sign extension does not upset the unsigned order: 0x80000000 becomes 0xFFFFFFFF80000000,
    // which is still above 0x7FFFFFFF.
    c.gprLow[kT2] = c.gprLow[kT0] < c.gprLow[kT1] ? 1 : 0;  // sltu on the sign-extended words
    c.gprLow[kT3] = c.gprLow[kS1];
    if (c.gprLow[kT2] != 0) {
      AddWord(c, kT3, kS1, 0x80);
      c.gprLow[kT0] = c.gprLow[kT1];
    }
    Sw(Word(c, kS1) + 0x18C, c.gprLow[kT0]);
    // The button bytes are stored raw at 0x188, low byte first; the inverted form that the game
    // logic uses comes from GmReadPad.
    c.gprLow[kT4] = Lbu(Word(c, kT3) + 2);
    c.gprLow[kT5] = Lbu(Word(c, kT3) + 3);
    SetWord(c, kT5, Word(c, kT5) << 8);
    c.gprLow[kT4] |= c.gprLow[kT5];
    Sw(Word(c, kS1) + 0x188, c.gprLow[kT4]);
    Call(c, kReadPad, 0x0010872C);
    // The first player gets the live pad word.
    c.gprLow[kA1] = c.gprLow[kV0];
    c.gprLow[kA0] = 0;
    Call(c, kPadInput, 0x00108740);
    Call(c, kReadPad, 0x00108748);
    c.gprLow[kA0] = c.gprLow[kV0];
    // The previous word at 0x1B8 must be read before GmStartCheck runs, because that function
    // replaces it. For example, previous 0x0001 and current 0x0009 give 0x0008 as newly pressed.
    c.gprLow[kT0] = Lw(Word(c, kS1) + 0x1B8);
    Sw(Word(c, kS1) + 0x1C0, c.gprLow[kA0]);
    c.gprLow[kT0] = ~c.gprLow[kT0] & c.gprLow[kA0];
    Sw(Word(c, kS1) + 0x1C4, c.gprLow[kT0]);
    AddWord(c, kA0, kS1, 0x1C0);
    AddWord(c, kA1, kS1, 0x1C4);
    Call(c, kStartCheck, 0x0010883C);
    // The second player is stepped with no buttons down, so its action counters stay put while its
    // record still passes through the camera call.
    c.gprLow[kA1] = 0;
    SetWord(c, kA0, 1);
    Call(c, kPadInput, 0x001089DC);
    // b back to 0x00108450: the frame boundary and the game's routines.
    Call(c, kFrameBoundary, 0x00108458);
    for (const MissionCall& call : kAfterBoundary) Call(c, call.target, call.returnAddress);
    SetWord(c, kA0, 0x002A0000);      // in the delay slot
    Call(c, 0x0010E1B0, 0x001084A8);  // terrain kick
    for (const MissionCall& call : kAfterKick) Call(c, call.target, call.returnAddress);
    SetWord(c, kA0, 0);               // in the delay slot
    Call(c, 0x0012B600, 0x00108B04);  // render
    for (const MissionCall& call : kAfterRender) Call(c, call.target, call.returnAddress);
    c.gprLow[kT1] = Lw(Word(c, kS1) + 0x1000);
    // Unsigned test of the step counter: 419 lets the loop go on and 420 ends it. The pass count
    // drops on the final pass too.
    c.gprLow[kT2] = Word(c, kT1) < kMissionSteps ? 1 : 0;
    AddWord(c, kS0, kS0, static_cast<uint32_t>(-1));
    if (c.gprLow[kT2] == 0) break;
    if (static_cast<int64_t>(c.gprLow[kS0]) <= 0) break;
    BackEdge(c, 0x00108424);
  }
  c.gprLow[kS1] = Ld(Word(c, kSp) + 16);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 32);
  c.gprLow[kRa] = ra;
}

// Returns the newest pad buffer's buttons in v0 with 1 meaning pressed. The buffer stores them
// active low, so bytes 0xF7 and 0xFF form 0xFFF7 and the XOR yields 0x0008, the bit GmStartCheck
// takes as Start.
void GmReadPad(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, kData);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x58);
  c.gprLow[kT2] = Lw(Word(c, kT0) + 0xD8);
  c.gprLow[kT3] = c.gprLow[kT1] < c.gprLow[kT2] ? 1 : 0;
  c.gprLow[kT4] = c.gprLow[kT0];
  if (c.gprLow[kT3] != 0) {
    AddWord(c, kT4, kT0, 0x80);
    c.gprLow[kT1] = c.gprLow[kT2];
  }
  // A newest counter of zero means neither buffer has a frame yet. Returning 0 then stops blank
  // memory from being inverted into every button pressed.
  c.gprLow[kV0] = 0;
  if (c.gprLow[kT1] != 0) {
    c.gprLow[kT5] = Lbu(Word(c, kT4) + 2);
    c.gprLow[kT6] = Lbu(Word(c, kT4) + 3);
    SetWord(c, kT6, Word(c, kT6) << 8);
    c.gprLow[kT5] |= c.gprLow[kT6];
    c.gprLow[kV0] = c.gprLow[kT5] ^ 0xFFFF;
  }
  c.gprLow[kRa] = ra;
}

// Resets the menu state, writes the fixed starting values and prepares both player records.
// Clearing 0x1B0 here matters to GmCheck, which uses it to decide where the expected list starts.
void GmFreePlaySetup(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  SetWord(c, kT0, kData);
  Sw(Word(c, kT0) + 0x1B0, 0);
  Sw(Word(c, kT0) + 0x1B8, 0);
  Sw(Word(c, kT0) + 0x1BC, 0);
  SetWord(c, kT0, 0x002B0000);
  Sb(Word(c, kT0) + 0x6902, 0);
  Sb(Word(c, kT0) + 0x68EC, 0);
  Sb(Word(c, kT0) + 0x68ED, 0);
  Sb(Word(c, kT0) + 0x6080, 0);
  SetWord(c, kT1, 1);
  Sw(Word(c, kT0) + 0x6088, c.gprLow[kT1]);
  Sw(Word(c, kT0) + 0x6090, 0);
  SetWord(c, kT1, 0x40800000);  // 4.0
  Sw(Word(c, kT0) + 0x6094, c.gprLow[kT1]);
  SetWord(c, kT1, 0xC1200000);  // -10.0
  Sw(Word(c, kT0) + 0x6098, c.gprLow[kT1]);
  Sw(Word(c, kT0) + 0x60B0, 0);
  SetWord(c, kT1, 0x40000000);  // 2.0
  Sw(Word(c, kT0) + 0x60B4, c.gprLow[kT1]);
  Sw(Word(c, kT0) + 0x60B8, 0);
  Sw(Word(c, kT0) + 0x60D4, 0);
  // Load and store offsets are signed 16-bit values, so an address such as 0x004299D8 is reached
  // from the next higher base with a negative offset.
  SetWord(c, kT0, 0x00430000);
  SetWord(c, kT1, 0xBF800000);  // -1.0
  Sw(Word(c, kT0) - 0x6628, c.gprLow[kT1]);
  SetWord(c, kT1, 0x3F800000);  // 1.0
  Sw(Word(c, kT0) - 0x6624, c.gprLow[kT1]);
  SetWord(c, kA0, kPlayer0);
  Call(c, kPlayerSetup, 0x00101D00);
  // a0 has to be loaded afresh, as GmPlayerSetup moves it forward while copying.
  SetWord(c, kA0, kPlayer1);
  Call(c, kPlayerSetup, 0x00101D10);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Marks the record at a0 with 1 at + 4, clears its counters and copies in the action masks that
// GmPadInput tests. The fixed-offset stores come first because the copy loop advances a0, which
// ends 28 bytes past the record's start.
void GmPlayerSetup(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT1, 1);
  Sw(Word(c, kA0) + 4, c.gprLow[kT1]);
  for (const uint32_t offset : {0x10u, 0x14u, 0x18u, 0x1Cu, 0x20u, 0x30u, 0x64u}) {
    Sw(Word(c, kA0) + offset, 0);
  }
  SetWord(c, kT0, kActions);
  // Fourteen halfwords fill 0x730 to 0x74B of the record. The store offset stays at 0x730 because
  // a0 itself moves by 2 on each turn.
  SetWord(c, kT2, 14);
  for (;;) {  // 0x00101DB0
    c.gprLow[kT3] = Lhu(Word(c, kT0));
    Sh(Word(c, kA0) + 0x730, c.gprLow[kT3]);
    AddWord(c, kT0, kT0, 2);
    AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
    const bool more = static_cast<int64_t>(c.gprLow[kT2]) > 0;
    AddWord(c, kA0, kA0, 2);
    if (!more) break;
    BackEdge(c, 0x00101DB0);
  }
  c.gprLow[kRa] = ra;
}

// Logs scenes 5 and 6 around its frames.
void GmMapOverlay(Context& c) { MenuFrames(c, kMapOverlay, 5); }

void GmPauseMenu(Context& c) { MenuFrames(c, kPauseMenu, 3); }

// Opens the pause menu on a new Start press or the map on a new Select press, taking the current
// pad word through the pointer in a0. After a menu closes, a latch at 0x1BC blocks both until
// Start, Select and Circle are all up, so a Start pressed while the closing Circle is still down
// opens nothing.
void GmStartCheck(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  auto leave = [&] {
    c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
    AddWord(c, kSp, kSp, 16);
    c.gprLow[kRa] = ra;
  };
  c.gprLow[kT5] = Lw(Word(c, kA0));
  SetWord(c, kT0, kData);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x1B8);
  // The history is updated before any early return, so it stays current while the latch holds. The
  // old word is already in t1 for the edge test.
  Sw(Word(c, kT0) + 0x1B8, c.gprLow[kT5]);
  c.gprLow[kT3] = Lw(Word(c, kT0) + 0x1BC);
  // 0x2009 joins Circle (0x2000), Start (0x0008) and Select (0x0001).
  c.gprLow[kT4] = c.gprLow[kT5] & 0x2009;
  if (c.gprLow[kT3] != 0) {
    if (c.gprLow[kT4] != 0) return leave();
    Sw(Word(c, kT0) + 0x1BC, 0);
  }
  c.gprLow[kT1] = ~c.gprLow[kT1] & c.gprLow[kT5];
  c.gprLow[kT2] = c.gprLow[kT1] & 0x0008;
  const bool start = c.gprLow[kT2] != 0;
  c.gprLow[kT2] = c.gprLow[kT1] & 0x0001;
  // Start wins when both buttons go down in the same pass.
  if (start) {
    Call(c, kPauseMenu, 0x00108CD0);
  } else if (c.gprLow[kT2] != 0) {
    Call(c, kMapOverlay, 0x00108CE8);
  } else {
    return leave();
  }
  // The menu call has overwritten temporaries, so the base is loaded again before the latch is
  // set.
  SetWord(c, kT0, kData);
  SetWord(c, kT3, 1);
  Sw(Word(c, kT0) + 0x1BC, c.gprLow[kT3]);
  leave();
}

// Applies one pad word to one player: a0 = 0 picks the first record and any other value the
// second, with the pad word in a1. Movement and fire count on each call while held, whereas the
// weapon counter moves only on a new press. Holding all of them for three calls adds 3 shots but 1
// weapon change, and forward with back cancels out.
void GmPadInput(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  SetWord(c, kT0, Word(c, kA0) == 0 ? kPlayer0 : kPlayer1);
  Action(c, 0x730, 0x10, 1);                          // move forward: a step
  Action(c, 0x732, 0x10, static_cast<uint32_t>(-1));  // move back
  Action(c, 0x73C, 0x14, 1);                          // fire weapon: a shot
  // Change weapon, when newly pressed.
  c.gprLow[kT1] = Lhu(Word(c, kT0) + 0x738);
  c.gprLow[kT3] = Lw(Word(c, kT0) + 0x1C);
  // The record keeps its own previous pad word at 0x1C, apart from the one GmStartCheck uses, so
  // each player's presses are detected independently.
  c.gprLow[kT3] = ~c.gprLow[kT3] & c.gprLow[kA1];
  c.gprLow[kT1] &= c.gprLow[kT3];
  const bool change = c.gprLow[kT1] != 0;
  c.gprLow[kT2] = Lw(Word(c, kT0) + 0x18);
  if (change) {
    AddWord(c, kT2, kT2, 1);
    Sw(Word(c, kT0) + 0x18, c.gprLow[kT2]);
  }
  // Must follow the test above; stored earlier, the word would cancel itself and no press would
  // count as new.
  Sw(Word(c, kT0) + 0x1C, c.gprLow[kA1]);
  c.gprLow[kA0] = c.gprLow[kT0];
  Call(c, kCamera, 0x00138B50);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Takes the player record in a0 and counts its calls at + 0x20, a word GmPlayerSetup clears at the
// start of the mission.
void GmCamera(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.gprLow[kT1] = Lw(Word(c, kA0) + 0x20);
  AddWord(c, kT1, kT1, 1);
  Sw(Word(c, kA0) + 0x20, c.gprLow[kT1]);
  c.gprLow[kRa] = ra;
}

// A tail call sets up no stack frame or return address of its own, so kBlankWait returns straight
// to whoever called here.
void GmFrameBoundary(Context& c) { TailCall(c, kBlankWait); }

void GmGsSetupEntry(Context& c) { TailCall(c, kGsSetup); }

// Writes two words into the record addressed by a0, then has GmMovieFrame copy them for GmCheck.
// The copy has to come before the GmBlank calls, since GmBlank overwrites a0 and the record could
// no longer be found from it.
void GmMovie(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  const uint32_t words = RecordWords(c);
  SetWord(c, kT1, 0x00181234);
  Sw(words - 0x5B60, c.gprLow[kT1]);
  SetWord(c, kT1, 0x1C185678);
  Sw(words - 0x5B40, c.gprLow[kT1]);  // in the delay slot
  Call(c, kMovieFrame, 0x0026952C);
  Call(c, kBlank, 0x00269534);
  Call(c, kBlank, 0x0026953C);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Copies the two record words to kData + 0x190 and + 0x194. It finds them from a0, which must
// still be the value GmMovie was called with.
void GmMovieFields(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  const uint32_t words = RecordWords(c);
  c.gprLow[kT1] = Lw(words - 0x5B60);
  c.gprLow[kT2] = Lw(words - 0x5B40);
  SetWord(c, kT3, kData);
  Sw(Word(c, kT3) + 0x190, c.gprLow[kT1]);
  Sw(Word(c, kT3) + 0x194, c.gprLow[kT2]);
  c.gprLow[kRa] = ra;
}

// Passes a0 through untouched to GmMovieFields. It makes a call of its own, so ra has to be saved
// around it.
void GmMovieFrame(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Call(c, kMovieFields, 0x0026B450);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
