// Translations of testtitle/ee/sound.S (range 0x00178000-0x0017FFFF), written by hand in the form
// the translation tool produces.

#include "testtitle/sound_functions.h"

#include "guest/guest_memory.h"
#include "guest/syscalls.h"
#include "testtitle/translated.h"

namespace lifted {

using title::AddWord;
using title::BackEdge;
using title::Call;
using title::EntryReturnAddress;
using title::Sys;

namespace {

constexpr uint32_t kSoLog = 0x00178000;
constexpr uint32_t kSoCall = 0x00178040;
constexpr uint32_t kSoStage = 0x00178200;
constexpr uint32_t kSoStatus = 0x00178240;
constexpr uint32_t kSoNote = 0x001782C0;
constexpr uint32_t kSoBank = 0x00179000;
constexpr uint32_t kSoSample = 0x00179400;
constexpr uint32_t kSoNoteOn = 0x00179440;
constexpr uint32_t kSoNoteOff = 0x00179460;
constexpr uint32_t kSoSong = 0x00179800;
constexpr uint32_t kSfTransact = 0x00140040;
constexpr uint32_t kStWaitBlanks = 0x00130140;
// The log has the same form as the SIF one. The driver's staging address is at +0x20, answers
// arrive at +0x400 and requests are built at +0x500. The low 15 bits are clear, so ORing in these
// offsets adds them.
constexpr uint32_t kData = 0x001F8000;
constexpr uint32_t kSifData = 0x001C0000;
constexpr uint32_t kDriverServer = 0x1010;
constexpr uint32_t kSoundRam = 0x6000;

// li t1, value; sw t1, offset(base)
void Store(Context& c, int base, uint32_t offset, uint32_t value) {
  SetWord(c, kT1, value);
  Sw(Word(c, base) + offset, c.gprLow[kT1]);
}

void StoreZero(Context& c, int base, uint32_t offset) { Sw(Word(c, base) + offset, 0); }

// The DRIVER macro: a call of the driver's procedure with size request bytes from +0x500 of s0.
void Driver(Context& c, uint32_t procedure, uint32_t size, uint32_t returnAddress) {
  // Needs s0 at kData. The first answer word comes back in v0, and the whole answer stays at
  // +0x400 until the next call.
  SetWord(c, kA0, kDriverServer);
  SetWord(c, kA1, procedure);
  SetWord(c, kA2, Word(c, kS0) | 0x0500);
  SetWord(c, kA3, size);
  Call(c, kSoCall, returnAddress);
}

// jal SoLog with "move a0, v0" in the delay slot.
void LogResult(Context& c, uint32_t returnAddress) {
  c.gprLow[kA0] = c.gprLow[kV0];
  Call(c, kSoLog, returnAddress);
}

// jal SoLog with "sltu a0, zero, v0" in the delay slot.
void LogNonZero(Context& c, uint32_t returnAddress) {
  // Logs 1 for any address, so the log does not depend on which address came back.
  SetWord(c, kA0, Word(c, kV0) != 0 ? 1 : 0);
  Call(c, kSoLog, returnAddress);
}

// a0 = source, a1 = destination, a2 = size, then jal SoStage.
void Stage(Context& c, uint32_t source, uint32_t destination, uint32_t size,
           uint32_t returnAddress) {
  SetWord(c, kA0, source);
  SetWord(c, kA1, destination);
  SetWord(c, kA2, size);
  Call(c, kSoStage, returnAddress);
}

}  // namespace

void SoLog(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, kData);
  c.gprLow[kT1] = Lw(Word(c, kT0));
  SetWord(c, kT2, Word(c, kT1) << 2);
  AddWord(c, kT2, kT2, Word(c, kT0));
  Sw(Word(c, kT2) + 0x100, c.gprLow[kA0]);
  AddWord(c, kT1, kT1, 1);
  Sw(Word(c, kT0), c.gprLow[kT1]);
  c.gprLow[kRa] = ra;
}

// Binds to server a0, calls its procedure a1 with a3 bytes from a2, and returns the first answer
// word in v0. It waits through SfTransact on the SIF range's semaphore, handler and receive
// address, so SfDemo has to have run first.
void SoCall(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-32));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  Sd(Word(c, kSp) + 16, c.gprLow[kS1]);
  SetWord(c, kS1, kData);
  SetWord(c, kS0, kSifData);
  c.gprLow[kT1] = Lw(Word(c, kS0));
  // SfSifHandler adds to the SIF log while SfTransact waits. The count is kept here and put back
  // at the end, so the packets of this call do not lengthen that log.
  Sw(Word(c, kS1) + 0x0C, c.gprLow[kT1]);
  // SfTransact needs a1 and a2 for itself, so the call's arguments wait in memory during the bind.
  // The server id in a0 is used up before it.
  Sw(Word(c, kS1) + 0x10, c.gprLow[kA1]);
  Sw(Word(c, kS1) + 0x14, c.gprLow[kA2]);
  Sw(Word(c, kS1) + 0x18, c.gprLow[kA3]);
  // The bind.
  Store(c, kS1, 0x300, 36);
  StoreZero(c, kS1, 0x304);
  Store(c, kS1, 0x308, 0x80000009);
  // Five words, +0x30C to +0x31C. The server id follows as the ninth and last word of the 36
  // bytes.
  for (uint32_t offset = 0x30C; offset <= 0x31C; offset += 4) StoreZero(c, kS1, offset);
  Sw(Word(c, kS1) + 0x320, c.gprLow[kA0]);
  Store(c, kS1, 0x200, Word(c, kS1) | 0x0300);
  StoreZero(c, kS1, 0x204);
  Store(c, kS1, 0x208, 36);
  StoreZero(c, kS1, 0x20C);
  SetWord(c, kA0, Word(c, kS1) | 0x0200);
  SetWord(c, kA1, 1);
  SetWord(c, kA2, 1);
  Call(c, kSfTransact, 0x001780C8);
  // The call.
  Store(c, kS1, 0x380, 56);
  StoreZero(c, kS1, 0x384);
  Store(c, kS1, 0x388, 0x8000000A);
  for (uint32_t offset = 0x38C; offset <= 0x39C; offset += 4) StoreZero(c, kS1, offset);
  c.gprLow[kT1] = Lw(Word(c, kS1) + 0x10);
  Sw(Word(c, kS1) + 0x3A0, c.gprLow[kT1]);
  c.gprLow[kT1] = Lw(Word(c, kS1) + 0x18);
  Sw(Word(c, kS1) + 0x3A4, c.gprLow[kT1]);
  Store(c, kS1, 0x3A8, Word(c, kS1) | 0x0400);
  // An answer of 160 bytes ends at +0x4A0, short of the request at +0x500.
  Store(c, kS1, 0x3AC, 160);
  StoreZero(c, kS1, 0x3B0);
  // Valid only after the bind above, whose end packet sets this word and the buffer address at
  // +0x14.
  c.gprLow[kT1] = Lw(Word(c, kS0) + 0x10);
  Sw(Word(c, kS1) + 0x3B4, c.gprLow[kT1]);
  // The request to the server's receive buffer, then the call.
  c.gprLow[kT1] = Lw(Word(c, kS1) + 0x14);
  Sw(Word(c, kS1) + 0x200, c.gprLow[kT1]);
  c.gprLow[kT1] = Lw(Word(c, kS0) + 0x14);
  Sw(Word(c, kS1) + 0x204, c.gprLow[kT1]);
  c.gprLow[kT1] = Lw(Word(c, kS1) + 0x18);
  Sw(Word(c, kS1) + 0x208, c.gprLow[kT1]);
  StoreZero(c, kS1, 0x20C);
  Store(c, kS1, 0x210, Word(c, kS1) | 0x0380);
  StoreZero(c, kS1, 0x214);
  Store(c, kS1, 0x218, 56);
  StoreZero(c, kS1, 0x21C);
  SetWord(c, kA0, Word(c, kS1) | 0x0200);
  SetWord(c, kA1, 2);
  SetWord(c, kA2, 1);
  Call(c, kSfTransact, 0x00178164);
  c.gprLow[kT1] = Lw(Word(c, kS1) + 0x0C);
  Sw(Word(c, kS0), c.gprLow[kT1]);
  c.gprLow[kV0] = Lw(Word(c, kS1) + 0x400);
  c.gprLow[kS1] = Ld(Word(c, kSp) + 16);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 32);
  c.gprLow[kRa] = ra;
}

// Sends a2 bytes from a0 to the IOP address a1 and returns without waiting on the semaphore. Its
// descriptor at +0x240 lies clear of the two at +0x200 and +0x210 that SoCall fills.
void SoStage(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, kData);
  Sw(Word(c, kT0) + 0x240, c.gprLow[kA0]);
  Sw(Word(c, kT0) + 0x244, c.gprLow[kA1]);
  Sw(Word(c, kT0) + 0x248, c.gprLow[kA2]);
  StoreZero(c, kT0, 0x24C);
  SetWord(c, kA0, Word(c, kT0) | 0x0240);
  SetWord(c, kA1, 1);
  Sys(c, 119);  // SifSetDma
  c.gprLow[kRa] = ra;
}

void SoStatus(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  SetWord(c, kS0, kData);
  StoreZero(c, kS0, 0x500);
  Driver(c, 0x81020, 4, 0x00178270);
  // Words 1 and 2 of the answer are logged; word 0, which Driver left in v0, is not.
  c.gprLow[kA0] = Lw(Word(c, kS0) + 0x404);
  Call(c, kSoLog, 0x00178278);
  c.gprLow[kA0] = Lw(Word(c, kS0) + 0x408);
  Call(c, kSoLog, 0x00178280);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// The note's address in a0 goes straight on to SoStage, which sends its 16 bytes to the address
// kept at +0x20. The driver call has to follow that transfer. Fifteen blanks then pass before the
// status is logged.
void SoNote(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  SetWord(c, kS0, kData);
  c.gprLow[kA1] = Lw(Word(c, kS0) + 0x20);
  SetWord(c, kA2, 16);
  Call(c, kSoStage, 0x001782E0);
  StoreZero(c, kS0, 0x500);
  Driver(c, 0x1080, 4, 0x001782F8);
  LogResult(c, 0x00178300);
  SetWord(c, kA0, 15);
  Call(c, kStWaitBlanks, 0x00178308);
  Call(c, kSoStatus, 0x00178310);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

void SoDemo(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-32));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  Sd(Word(c, kSp) + 16, c.gprLow[kS1]);
  Sd(Word(c, kSp) + 24, c.gprLow[kS2]);
  SetWord(c, kS0, kData);
  // The log count is cleared here, so StRunAll does not do it.
  StoreZero(c, kS0, 0);
  // Each way out goes through this, with sp still as the prologue left it.
  const auto leave = [&] {
    c.gprLow[kS2] = Ld(Word(c, kSp) + 24);
    c.gprLow[kS1] = Ld(Word(c, kSp) + 16);
    c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
    c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
    AddWord(c, kSp, kSp, 32);
    c.gprLow[kRa] = ra;
  };

  // The initialisation: where no driver answers, nothing more.
  StoreZero(c, kS0, 0x500);
  Driver(c, 0x10, 4, 0x00178438);
  Sw(Word(c, kS0) + 0x20, c.gprLow[kV0]);
  LogNonZero(c, 0x00178444);
  c.gprLow[kT0] = Lw(Word(c, kS0) + 0x20);
  // The log is then the single word 0.
  if (Word(c, kT0) == 0) return leave();

  // An IOP heap block.
  Store(c, kS0, 0x500, 0x1000);
  SetWord(c, kA0, 0x80000003);
  SetWord(c, kA1, 1);
  SetWord(c, kA2, Word(c, kS0) | 0x0500);
  SetWord(c, kA3, 4);
  Call(c, kSoCall, 0x00178470);
  c.gprLow[kS1] = c.gprLow[kV0];
  LogNonZero(c, 0x0017847C);
  if (Word(c, kS1) == 0) return leave();

  // The bank header, the sample and the song into it.
  Stage(c, kSoBank, Word(c, kS1), 0x400, 0x00178498);
  Stage(c, kSoSample, Word(c, kS1) + 0x400, 16, 0x001784AC);
  Stage(c, kSoSong, Word(c, kS1) + 0x800, 0x400, 0x001784C0);

  // The sample to sound RAM, then the bank on port 1.
  StoreZero(c, kS0, 0x504);
  // The 20 bytes sent from +0x500 reach through the word at +0x510.
  Store(c, kS0, 0x508, Word(c, kS1) + 0x400);
  Store(c, kS0, 0x50C, kSoundRam);
  Store(c, kS0, 0x510, 16);
  Driver(c, 0x1000, 20, 0x001784F0);
  LogResult(c, 0x001784F8);
  Store(c, kS0, 0x504, 1);
  Store(c, kS0, 0x508, kSoundRam);
  Sw(Word(c, kS0) + 0x50C, c.gprLow[kS1]);
  StoreZero(c, kS0, 0x510);
  Driver(c, 0x1010, 20, 0x00178524);
  LogResult(c, 0x0017852C);

  // The note, then its end.
  SetWord(c, kA0, kSoNoteOn);
  Call(c, kSoNote, 0x00178538);
  SetWord(c, kA0, kSoNoteOff);
  Call(c, kSoNote, 0x00178544);

  // The song on player 0.
  StoreZero(c, kS0, 0x504);
  Store(c, kS0, 0x508, kSoundRam);
  Sw(Word(c, kS0) + 0x50C, c.gprLow[kS1]);
  StoreZero(c, kS0, 0x510);
  Store(c, kS0, 0x514, 1);
  Driver(c, 0x2070, 24, 0x00178574);
  LogResult(c, 0x0017857C);
  Store(c, kS0, 0x508, Word(c, kS1) + 0x800);
  Driver(c, 0x2000, 12, 0x00178598);
  LogResult(c, 0x001785A0);
  Store(c, kS0, 0x508, 1);
  Driver(c, 0x2030, 12, 0x001785BC);
  LogResult(c, 0x001785C4);
  Driver(c, 0x2010, 8, 0x001785D8);
  LogResult(c, 0x001785E0);

  // Polled until it ends.
  SetWord(c, kS2, 200);
  for (;;) {
    SetWord(c, kA0, 3);
    Call(c, kStWaitBlanks, 0x001785EC);
    Driver(c, 0x2010, 8, 0x00178600);
    const bool ended = Word(c, kV0) == 0;
    AddWord(c, kS2, kS2, static_cast<uint32_t>(-1));
    if (ended || static_cast<int32_t>(Word(c, kS2)) <= 0) break;
    BackEdge(c, 0x001785E4);
  }
  // Only the last poll is logged, so the length of the log does not depend on the number of
  // rounds. The word is 0 for a song that ended, otherwise the last nonzero answer.
  LogResult(c, 0x00178618);
  Call(c, kSoStatus, 0x00178620);
  leave();
}

}  // namespace lifted
