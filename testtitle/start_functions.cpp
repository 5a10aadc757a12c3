/*
 * Starts the title on a fresh stack, runs the demos of the other ranges in a fixed order and
 * gathers failures as bits of one word, which becomes the exit code. Some demos leave a log in
 * guest memory, a count with its words from +0x100, and the checkers compare it with one or more
 * expected logs. Order matters: SfDemo sets up the semaphore and handler that SoDemo later relies
 * on. The wait for vertical blanks, with its interrupt handler, also serves the sound range. A few
 * small entries just exit, trap, spin or fault.
 */
#include "testtitle/start_functions.h"

#include "guest/exceptions.h"
#include "guest/syscalls.h"
#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

constexpr uint32_t kWaitBlanks = 0x00130140;
constexpr uint32_t kBlankHandler = 0x00130200;
constexpr uint32_t kCheckLog = 0x00130280;
constexpr uint32_t kCheckLogs = 0x00130300;
constexpr uint32_t kRunAll = 0x00130380;
constexpr uint32_t kKernelLogs = 0x00130800;
constexpr uint32_t kArithLog = 0x00130A00;
constexpr uint32_t kSifLogs = 0x00130A80;
constexpr uint32_t kArithInputs = 0x00130B80;
// Room for a count and 31 words. An expected log has no gap after its count, unlike a real one,
// whose words start at +0x100.
constexpr uint32_t kExpectedLogStride = 0x80;
constexpr uint32_t kBlankStartCause = 2;
constexpr uint32_t kAnyWord = 0xFFFFFFFF;

constexpr uint32_t kGcMain = 0x00100000;
constexpr uint32_t kKnDemo = 0x00110600;
constexpr uint32_t kArFpuDemo = 0x00120000;
constexpr uint32_t kArPackedBytes = 0x00120080;
constexpr uint32_t kArVu0Demo = 0x00120100;
constexpr uint32_t kSfDemo = 0x00140400;
constexpr uint32_t kSyncPath = 0x00100400;
constexpr uint32_t kGsDemo = 0x00160000;
constexpr uint32_t kFxDemo = 0x00168000;
constexpr uint32_t kDmDemo = 0x00158000;
constexpr uint32_t kIpDemo = 0x0015C000;
constexpr uint32_t kKernelLogBase = 0x00190000;
constexpr uint32_t kSifLogBase = 0x001C0000;
constexpr uint32_t kResults = 0x001B0000;
constexpr uint32_t kSvLoadModule = 0x00170200;
constexpr uint32_t kSvDemo = 0x00170300;
constexpr uint32_t kMvDemo = 0x01000000;
constexpr uint32_t kServicesLogs = 0x00170800;
constexpr uint32_t kServicesLogBase = 0x001F0000;
constexpr uint32_t kSoDemo = 0x00178400;
constexpr uint32_t kSoundLogs = 0x00178C00;
constexpr uint32_t kSoundLogBase = 0x001F8000;
constexpr uint32_t kGmMain = 0x00101800;
constexpr uint32_t kFlPadOpen = 0x01040600;
constexpr uint32_t kFlDemo = 0x01040000;

// SYSCALL 4 (Exit) with a0 = code; the kernel ends the run, so the loop after it never runs.
void ExitWith(Context& c, uint32_t code, uint32_t loopHead) {
  SetWord(c, kA0, code);
  Sys(c, 4);
  for (;;) BackEdge(c, loopHead);
}

// lui rd, hi; addiu rd, rd, lo: an address of this range.
void LoadAddress(Context& c, int rd, uint32_t address) {
  SetWord(c, rd, address & 0xFFFF0000u);
  AddWord(c, rd, rd, address & 0xFFFFu);
}

// LQ and SQ: the low 4 address bits are ignored; the low doubleword comes first.
void Lq(Context& c, int rt, uint32_t address) {
  const uint32_t aligned = address & ~0xFu;
  c.gprLow[rt] = Ld(aligned);
  c.gprHigh[rt] = Ld(aligned + 8);
}

void Sq(Context& c, int rt, uint32_t address) {
  const uint32_t aligned = address & ~0xFu;
  Sd(aligned, c.gprLow[rt]);
  Sd(aligned + 8, c.gprHigh[rt]);
}

// sll v0, v0, shift; or s0, s0, v0: a failed check's bit into the answer.
void AddCheckBit(Context& c, int shift) {
  // Expects v0 to be 0 or 1: with shift 10 a failed check ORs in 0x400. The shifted value stays in
  // v0.
  SetWord(c, kV0, Word(c, kV0) << shift);
  c.gprLow[kS0] |= c.gprLow[kV0];
}

// a0 = the log, a1 = the first expected log (lui/addiu), a2 = how many (in the delay slot), then
// jal StCheckLogs.
void CheckLogs(Context& c, uint32_t log, uint32_t expected, uint32_t count,
               uint32_t returnAddress) {
  SetWord(c, kA0, log);
  LoadAddress(c, kA1, expected);
  SetWord(c, kA2, count);
  Call(c, kCheckLogs, returnAddress);
}

}  // namespace

void TitleStart(Context& c) {
  SetWord(c, kSp, 0x02000000);
  SetWord(c, kT0, 0x00430000);
  SetWord(c, kT1, 0x00440000);
  c.gprLow[kT1] |= 0x1080;
  // 0x00430000 - 0x7EC8 is 0x00428138, which receives 0x00441080.
  Sw(Word(c, kT0) - 0x7EC8, c.gprLow[kT1]);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));  // in the delay slot
  Call(c, kFlPadOpen, 0x0013001C);
  Call(c, kRunAll, 0x00130024);
  // The answer of StRunAll is the exit code, 0 when nothing failed.
  c.gprLow[kA0] = c.gprLow[kV0];
  ExitWith(c, Word(c, kA0), 0x00130030);
}

void StExitFive(Context& c) { ExitWith(c, 5, 0x0013004C); }

void StTrap(Context&) { throw Abort{0x00130080, kAbortTrap}; }

void StSpin(Context& c) {
  for (;;) BackEdge(c, 0x001300C0);
}

// Loads from 0x0A000000, past the 32 MB of main memory that end at 0x02000000.
void StFault(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, 0x0A000000);
  c.gprLow[kV0] = Lw(Word(c, kT0));
  c.gprLow[kRa] = ra;
}

// Sleeps for a0 vertical blanks. The handler signals a semaphore made for this call, and the loop
// takes it a0 times; an a0 of 0 skips the loop.
void StWaitBlanks(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-48));
  const uint32_t sp = Word(c, kSp);
  // Sw keeps just the low words of s0 and s1, where other functions here use Sd, so a caller can
  // hold only 32-bit values in them across the wait.
  Sw(sp + 0, c.gprLow[kRa]);
  Sw(sp + 4, c.gprLow[kS0]);
  Sw(sp + 8, c.gprLow[kS1]);
  c.gprLow[kS1] = c.gprLow[kA0];
  // A maximum count of 1 and a start of 0: blanks that pass while the thread is not waiting add up
  // to one signal at most.
  SetWord(c, kT0, 1);
  Sw(sp + 20, c.gprLow[kT0]);
  Sw(sp + 24, 0);
  SetWord(c, kA0, sp + 16);
  Sys(c, 64);  // CreateSema
  c.gprLow[kS0] = c.gprLow[kV0];
  SetWord(c, kA0, kBlankStartCause);
  SetWord(c, kA1, 0x00130000);
  AddWord(c, kA1, kA1, kBlankHandler - 0x00130000);
  c.gprLow[kA2] = 0;
  // The semaphore id travels as the handler's argument; StBlankHandler finds it in a1.
  c.gprLow[kA3] = c.gprLow[kS0];
  Sys(c, 16);  // AddIntcHandler
  Sw(sp + 12, c.gprLow[kV0]);
  SetWord(c, kA0, kBlankStartCause);
  Sys(c, 20);  // _EnableIntc
  while (c.gprLow[kS1] != 0) {
    c.gprLow[kA0] = c.gprLow[kS0];
    Sys(c, 68);                                       // WaitSema
    AddWord(c, kS1, kS1, static_cast<uint32_t>(-1));  // in the delay slot
    BackEdge(c, 0x0013019C);
  }
  // The interrupt goes off and the handler is removed before the semaphore is deleted, otherwise
  // the handler could signal an id that is gone.
  SetWord(c, kA0, kBlankStartCause);
  Sys(c, 21);  // _DisableIntc
  SetWord(c, kA0, kBlankStartCause);
  c.gprLow[kA1] = Lw(sp + 12);
  Sys(c, 17);  // RemoveIntcHandler
  c.gprLow[kA0] = c.gprLow[kS0];
  Sys(c, 65);  // DeleteSema
  c.gprLow[kS0] = Lw(sp + 4);
  c.gprLow[kS1] = Lw(sp + 8);
  AddWord(c, kSp, kSp, 48);
  c.gprLow[kRa] = ra;
}

void StBlankHandler(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.gprLow[kA0] = c.gprLow[kA1];
  Sys(c, -67);  // iSignalSema
  c.gprLow[kRa] = ra;
}

void StFrames(Context& c) {
  SetWord(c, kSp, 0x02000000);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  // As a count, -1 is 0xFFFFFFFF blanks, over two years at 60 Hz, so in practice the call does not
  // return.
  SetWord(c, kA0, static_cast<uint32_t>(-1));
  Call(c, kWaitBlanks, 0x00130250);
  for (;;) BackEdge(c, 0x00130250);
}

// Answers 0 in v0 when the log at a0 matches the expected log at a1, otherwise 1. The counts have
// to be equal, and two empty logs match. An expected word of 0xFFFFFFFF accepts whatever was
// logged in its place.
void StCheckLog(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.gprLow[kT0] = Lw(Word(c, kA0));
  c.gprLow[kT1] = Lw(Word(c, kA1));
  const bool countsDiffer = c.gprLow[kT0] != c.gprLow[kT1];
  AddWord(c, kA0, kA0, 0x100);
  bool same = false;
  if (!countsDiffer) {
    SetWord(c, kT4, kAnyWord);
    for (;;) {  // 0x00130294
      const bool done = c.gprLow[kT1] == 0;
      AddWord(c, kA1, kA1, 4);
      if (done) {
        same = true;
        break;
      }
      c.gprLow[kT2] = Lw(Word(c, kA0));
      c.gprLow[kT3] = Lw(Word(c, kA1));
      AddWord(c, kA0, kA0, 4);
      const bool any = c.gprLow[kT3] == c.gprLow[kT4];
      AddWord(c, kT1, kT1, static_cast<uint32_t>(-1));
      if (!any && c.gprLow[kT2] != c.gprLow[kT3]) break;
      BackEdge(c, 0x00130294);
    }
  }
  SetWord(c, kV0, same ? 0 : 1);
  c.gprLow[kRa] = ra;
}

// Tries up to a2 expected logs, 0x80 apart, and stops at the first match. The last answer of
// StCheckLog stays in v0, so 0 means that one matched. Four logs from 0x00130800 lie at
// 0x00130800, 0x00130880, 0x00130900 and 0x00130980. The count is tested after the check, so an a2
// of 0 still checks one.
void StCheckLogs(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-32));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  Sd(Word(c, kSp) + 16, c.gprLow[kS1]);
  Sd(Word(c, kSp) + 24, c.gprLow[kS2]);
  c.gprLow[kS0] = c.gprLow[kA0];
  c.gprLow[kS1] = c.gprLow[kA1];
  c.gprLow[kS2] = c.gprLow[kA2];
  for (;;) {  // 0x00130320
    c.gprLow[kA0] = c.gprLow[kS0];
    c.gprLow[kA1] = c.gprLow[kS1];
    Call(c, kCheckLog, 0x0013032C);
    const bool matched = c.gprLow[kV0] == 0;
    AddWord(c, kS2, kS2, static_cast<uint32_t>(-1));
    if (matched) break;
    const bool more = static_cast<int64_t>(c.gprLow[kS2]) > 0;
    AddWord(c, kS1, kS1, kExpectedLogStride);
    if (!more) break;
    BackEdge(c, 0x00130320);
  }
  c.gprLow[kS2] = Ld(Word(c, kSp) + 24);
  c.gprLow[kS1] = Ld(Word(c, kSp) + 16);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 32);
  c.gprLow[kRa] = ra;
}

void StRunAll(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-32));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  Sd(Word(c, kSp) + 16, c.gprLow[kS1]);
  Call(c, kGcMain, 0x00130398);
  // The first answer starts the failure word; later ones are ORed into it.
  c.gprLow[kS0] = c.gprLow[kV0];

  // The kernel range.
  SetWord(c, kT0, kKernelLogBase);
  Sw(Word(c, kT0), 0);
  Call(c, kKnDemo, 0x001303A8);
  CheckLogs(c, kKernelLogBase, kKernelLogs, 4, 0x001303BC);
  AddCheckBit(c, 8);

  // The arithmetic range.
  LoadAddress(c, kS1, kResults);
  SetWord(c, kT0, kArithInputs & 0xFFFF0000u);
  Lq(c, kA0, Word(c, kT0) + (kArithInputs & 0xFFFFu));
  Lq(c, kA1, Word(c, kT0) + (kArithInputs & 0xFFFFu) + 0x10);
  Call(c, kArPackedBytes, 0x001303DC);
  // The results are laid out as a log: 8 words from here, 4 at +0x120, then one each at +0x130,
  // +0x134 and +0x138, which makes the count of 15 stored below.
  Sq(c, kV0, Word(c, kS1) + 0x100);
  Sq(c, kV1, Word(c, kS1) + 0x110);
  SetWord(c, kT0, kArithInputs & 0xFFFF0000u);
  Lq(c, kA0, Word(c, kT0) + (kArithInputs & 0xFFFFu) + 0x20);
  Lq(c, kA1, Word(c, kT0) + (kArithInputs & 0xFFFFu) + 0x30);
  Call(c, kArVu0Demo, 0x001303F4);
  Sq(c, kV0, Word(c, kS1) + 0x120);
  Sw(Word(c, kS1) + 0x130, c.gprLow[kV1]);
  SetWord(c, kA0, 0x3F800000);
  c.gprLow[kA1] = 0;
  Call(c, kArFpuDemo, 0x00130408);
  Sw(Word(c, kS1) + 0x134, c.gprLow[kV0]);
  SetWord(c, kA0, 0x3F800000);
  SetWord(c, kA1, 0x40400000);
  Call(c, kArFpuDemo, 0x00130418);
  Sw(Word(c, kS1) + 0x138, c.gprLow[kV0]);
  SetWord(c, kT0, 15);
  Sw(Word(c, kS1), c.gprLow[kT0]);
  CheckLogs(c, Word(c, kS1), kArithLog, 1, 0x00130438);
  AddCheckBit(c, 9);

  // The title's IOP module, through the IOP services.
  SetWord(c, kT0, kServicesLogBase);
  // Cleared ahead of SvLoadModule and not again by this function before SvDemo, so one check can
  // cover the words of both.
  Sw(Word(c, kT0), 0);
  Call(c, kSvLoadModule, 0x0013044C);

  // The SIF range.
  SetWord(c, kT0, kSifLogBase);
  // SfDemo does not clear its count itself; without this its words would land behind older ones
  // and the check would fail.
  Sw(Word(c, kT0), 0);
  Call(c, kSfDemo, 0x00130458);
  CheckLogs(c, kSifLogBase, kSifLogs, 2, 0x0013046C);
  AddCheckBit(c, 10);

  Call(c, kSyncPath, 0x0013047C);
  // ORed in without a shift, so an answer like this has to keep off bits 8 to 11 and 15, which the
  // log checks use, for a failure to be told apart.
  c.gprLow[kS0] |= c.gprLow[kV0];
  Call(c, kGsDemo, 0x00130488);
  c.gprLow[kS0] |= c.gprLow[kV0];
  Call(c, kFxDemo, 0x00130490);
  Call(c, kDmDemo, 0x00130498);
  c.gprLow[kS0] |= c.gprLow[kV0];
  Call(c, kIpDemo, 0x001304A4);
  c.gprLow[kS0] |= c.gprLow[kV0];

  // The IOP services range.
  Call(c, kSvDemo, 0x001304B0);
  CheckLogs(c, kServicesLogBase, kServicesLogs, 3, 0x001304C4);
  AddCheckBit(c, 11);

  // The movie range, then the sound range.
  Call(c, kMvDemo, 0x001304D4);
  c.gprLow[kS0] |= c.gprLow[kV0];

  Call(c, kSoDemo, 0x001304E0);
  CheckLogs(c, kSoundLogBase, kSoundLogs, 2, 0x001304F8);
  AddCheckBit(c, 15);

  // The frame loop.
  Call(c, kFlDemo, 0x00130508);
  c.gprLow[kS0] |= c.gprLow[kV0];

  SetWord(c, kA0, 120);
  Call(c, kWaitBlanks, 0x00130514);

  // The game range.
  Call(c, kGmMain, 0x0013051C);
  c.gprLow[kS0] |= c.gprLow[kV0];
  // Has to come before s0 is given back the caller's value.
  c.gprLow[kV0] = c.gprLow[kS0];
  c.gprLow[kS1] = Ld(Word(c, kSp) + 16);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 32);
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
