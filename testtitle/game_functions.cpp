// Translation of the game range of testtitle/ee/game.S (and its GS setup entry in ee/kernel.S),
// written by hand in the form the translation tool produces.

#include "testtitle/game_functions.h"

#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

constexpr uint32_t kSvStep = 0x00170040;
constexpr uint32_t kWaitBlanks = 0x00130140;
constexpr uint32_t kScene = 0x00101900;
constexpr uint32_t kBlank = 0x00101980;
constexpr uint32_t kGsSetup = 0x00101A00;
constexpr uint32_t kCheck = 0x00101A40;
constexpr uint32_t kPadStep = 0x00101B00;
constexpr uint32_t kExpected = 0x00101B80;
constexpr uint32_t kMissionLoop = 0x00108400;
constexpr uint32_t kFrameBoundary = 0x0010A8B8;
constexpr uint32_t kGsSetupEntry = 0x001102F8;
constexpr uint32_t kMovie = 0x00269500;
constexpr uint32_t kMovieFields = 0x0026B320;
constexpr uint32_t kMovieFrame = 0x0026B400;
constexpr uint32_t kData = 0x002A0000;
constexpr uint32_t kSifLogBase = 0x001C0000;
constexpr uint32_t kServicesLogBase = 0x001F0000;
constexpr uint32_t kMissionPasses = 4000;
constexpr uint32_t kMissionSteps = 240;
constexpr uint32_t kMissionStart = 0x001A8A00;
constexpr uint32_t kBlankWait = 0x00281BA0;

// The mission loop's call sites (ra) and what they call, in pass order after the frame boundary.
struct MissionCall {
  uint32_t target;
  uint32_t returnAddress;
};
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
  SetWord(c, kT0, 0x00020000);
  SetWord(c, kT0, Word(c, kA0) + Word(c, kT0));
  return Word(c, kT0);
}

}  // namespace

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
  Call(c, kMissionStart, 0x00101870);
  SetWord(c, kA0, kMissionPasses);
  Call(c, kMissionLoop, 0x00101878);
  SetWord(c, kA0, 2);
  Call(c, kScene, 0x00101880);
  SetWord(c, kA0, 0x00360000);
  Call(c, kMovie, 0x00101888);
  Call(c, kCheck, 0x00101890);
  c.gprLow[kGp] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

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

void GmGsSetup(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, kData);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x184);
  AddWord(c, kT1, kT1, 1);
  Sw(Word(c, kT0) + 0x184, c.gprLow[kT1]);
  c.gprLow[kRa] = ra;
}

void GmCheck(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  auto fail = [&] {
    SetWord(c, kV0, 0x00040000);
    c.gprLow[kRa] = ra;
  };
  SetWord(c, kT0, kExpected);
  for (;;) {  // 0x00101A48
    c.gprLow[kT1] = Lw(Word(c, kT0));
    const bool end = Word(c, kT1) == 0;
    c.gprLow[kT2] = Lw(Word(c, kT0) + 4);
    if (end) break;
    c.gprLow[kT3] = Lw(Word(c, kT1));
    const bool differs = c.gprLow[kT2] != c.gprLow[kT3];
    AddWord(c, kT0, kT0, 8);
    if (differs) return fail();
    BackEdge(c, 0x00101A48);
  }
  SetWord(c, kT0, kData);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x1A0);
  const bool padOpened = Word(c, kT1) != 0;
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x18C);
  if (padOpened && Word(c, kT1) == 0) return fail();
  SetWord(c, kT1, 0x00380000);
  c.gprLow[kT2] = Lw(Word(c, kT1) - 0x5B60);
  c.gprLow[kT3] = Lw(Word(c, kT1) - 0x5B40);
  c.gprLow[kT4] = Lw(Word(c, kT0) + 0x190);
  bool differs = c.gprLow[kT2] != c.gprLow[kT4];
  c.gprLow[kT5] = Lw(Word(c, kT0) + 0x194);
  if (differs) return fail();
  differs = c.gprLow[kT3] != c.gprLow[kT5];
  SetWord(c, kT6, 0x00100000);
  if (differs) return fail();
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

void GmMissionLoop(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-32));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  Sd(Word(c, kSp) + 16, c.gprLow[kS1]);
  c.gprLow[kS0] = c.gprLow[kA0];
  SetWord(c, kS1, kData);
  for (;;) {  // 0x00108418
    c.gprLow[kT0] = Lw(Word(c, kS1) + 0x58);
    c.gprLow[kT1] = Lw(Word(c, kS1) + 0xD8);
    c.gprLow[kT2] = c.gprLow[kT0] < c.gprLow[kT1] ? 1 : 0;  // sltu on the sign-extended words
    c.gprLow[kT3] = c.gprLow[kS1];
    if (c.gprLow[kT2] != 0) {
      AddWord(c, kT3, kS1, 0x80);
      c.gprLow[kT0] = c.gprLow[kT1];
    }
    Sw(Word(c, kS1) + 0x18C, c.gprLow[kT0]);
    c.gprLow[kT4] = Lbu(Word(c, kT3) + 2);
    c.gprLow[kT5] = Lbu(Word(c, kT3) + 3);
    SetWord(c, kT5, Word(c, kT5) << 8);
    c.gprLow[kT4] |= c.gprLow[kT5];
    Sw(Word(c, kS1) + 0x188, c.gprLow[kT4]);
    Call(c, kFrameBoundary, 0x00108458);
    for (const MissionCall& call : kAfterBoundary) Call(c, call.target, call.returnAddress);
    SetWord(c, kA0, 0x002A0000);      // in the delay slot
    Call(c, 0x0010E1B0, 0x001084A8);  // terrain kick
    for (const MissionCall& call : kAfterKick) Call(c, call.target, call.returnAddress);
    SetWord(c, kA0, 0);               // in the delay slot
    Call(c, 0x0012B600, 0x00108B04);  // render
    for (const MissionCall& call : kAfterRender) Call(c, call.target, call.returnAddress);
    c.gprLow[kT1] = Lw(Word(c, kS1) + 0x1000);
    c.gprLow[kT2] = Word(c, kT1) < kMissionSteps ? 1 : 0;
    AddWord(c, kS0, kS0, static_cast<uint32_t>(-1));
    if (c.gprLow[kT2] == 0) break;
    if (static_cast<int64_t>(c.gprLow[kS0]) <= 0) break;
    BackEdge(c, 0x00108418);
  }
  c.gprLow[kS1] = Ld(Word(c, kSp) + 16);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 32);
  c.gprLow[kRa] = ra;
}

void GmFrameBoundary(Context& c) { TailCall(c, kBlankWait); }

void GmGsSetupEntry(Context& c) { TailCall(c, kGsSetup); }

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
