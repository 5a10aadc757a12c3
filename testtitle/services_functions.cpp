// Translations of testtitle/ee/services.S (range 0x00170000-0x00177FFF), written by hand in the
// form the translation tool produces.

#include "testtitle/services_functions.h"

#include "guest/guest_memory.h"
#include "guest/syscalls.h"
#include "iop/interpreted_modules.h"
#include "testtitle/translated.h"

namespace lifted {

using title::AddWord;
using title::BackEdge;
using title::Call;
using title::EntryReturnAddress;
using title::Sys;

namespace {

constexpr uint32_t kSvLog = 0x00170000;
constexpr uint32_t kSvStep = 0x00170040;
constexpr uint32_t kSvLoadStep = 0x00170A00;
constexpr uint32_t kSvSteps = 0x00170A80;
constexpr uint32_t kSfTransact = 0x00140040;
constexpr uint32_t kSfSifHandler = 0x001400C0;
constexpr uint32_t kData = 0x001F0000;
constexpr uint32_t kSifData = 0x001C0000;

// The title's IOP module runs on the interpreter, as the game layer names the game's modules;
// the module loading service takes it from the disc.
const bool kTitleModuleInterpreted = [] {
  ps2host::iop::InterpretModule("TITLEIOP.IRX");
  return true;
}();

// li t1, value; sw t1, offset(base)
void Store(Context& c, int base, uint32_t offset, uint32_t value) {
  SetWord(c, kT1, value);
  Sw(Word(c, base) + offset, c.gprLow[kT1]);
}

void StoreZero(Context& c, int base, uint32_t offset) { Sw(Word(c, base) + offset, 0); }

}  // namespace

// Appends a0 to the log at kData, where the count comes first and the entries start at +0x100.
// With a count of 2 the value goes to 0x001F0108 and the count becomes 3.
void SvLog(Context& c) {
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

// Performs one remote call described by the 32-byte record at a0: the server at +0, the function
// at +4, the request and its size at +8 and +12, a patch offset and source at +16 and +20, where
// the reply word goes at +24, and an extra word to log at +28. It binds to the server, sends the
// request and logs the answer.
void SvStep(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-32));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  Sd(Word(c, kSp) + 16, c.gprLow[kS1]);
  c.gprLow[kS0] = c.gprLow[kA0];
  SetWord(c, kS1, kData);
  // The bind.
  Store(c, kS1, 0x300, 36);
  StoreZero(c, kS1, 0x304);
  Store(c, kS1, 0x308, 0x80000009);
  for (uint32_t offset = 0x30C; offset <= 0x31C; offset += 4) StoreZero(c, kS1, offset);
  c.gprLow[kT1] = Lw(Word(c, kS0));
  Sw(Word(c, kS1) + 0x320, c.gprLow[kT1]);
  // The transfer descriptor at 0x200 is reused for the bind and the call. kData's low half is
  // zero, so OR acts as addition.
  Store(c, kS1, 0x200, Word(c, kS1) | 0x0300);
  StoreZero(c, kS1, 0x204);
  Store(c, kS1, 0x208, 36);
  StoreZero(c, kS1, 0x20C);
  SetWord(c, kA0, Word(c, kS1) | 0x0200);
  SetWord(c, kA1, 1);
  SetWord(c, kA2, 1);
  Call(c, kSfTransact, 0x001700B4);
  // The request.
  c.gprLow[kT0] = Lw(Word(c, kS0) + 8);
  c.gprLow[kT1] = Lw(Word(c, kS0) + 12);
  SetWord(c, kT2, Word(c, kS1) | 0x2000);
  for (;;) {
    c.gprLow[kT3] = Lw(Word(c, kT0));
    Sw(Word(c, kT2), c.gprLow[kT3]);
    AddWord(c, kT0, kT0, 4);
    AddWord(c, kT1, kT1, static_cast<uint32_t>(-4));
    // The size is tested after the copy, in steps of four: 6 bytes copy two words (6, 2, -2), and
    // a size of 0 still copies one.
    const bool again = static_cast<int32_t>(Word(c, kT1)) > 0;
    AddWord(c, kT2, kT2, 4);
    if (!again) break;
    BackEdge(c, 0x001700C0);
  }
  c.gprLow[kT0] = Lw(Word(c, kS0) + 16);
  // A negative offset means no patch. Otherwise one word of the copied request is replaced by a
  // value read now, which lets a step use a result an earlier one stored through +24. This has to
  // follow the copy, which would overwrite it.
  if (static_cast<int32_t>(Word(c, kT0)) >= 0) {
    c.gprLow[kT1] = Lw(Word(c, kS0) + 20);
    c.gprLow[kT1] = Lw(Word(c, kT1));
    AddWord(c, kT0, kT0, Word(c, kS1));
    Sw(Word(c, kT0) + 0x2000, c.gprLow[kT1]);
  }
  // The call.
  Store(c, kS1, 0x380, 56);
  StoreZero(c, kS1, 0x384);
  Store(c, kS1, 0x388, 0x8000000A);
  for (uint32_t offset = 0x38C; offset <= 0x39C; offset += 4) StoreZero(c, kS1, offset);
  c.gprLow[kT1] = Lw(Word(c, kS0) + 4);
  Sw(Word(c, kS1) + 0x3A0, c.gprLow[kT1]);
  c.gprLow[kT1] = Lw(Word(c, kS0) + 12);
  Sw(Word(c, kS1) + 0x3A4, c.gprLow[kT1]);
  Store(c, kS1, 0x3A8, Word(c, kS1) | 0x0400);
  Store(c, kS1, 0x3AC, 16);
  StoreZero(c, kS1, 0x3B0);
  SetWord(c, kT0, kSifData);
  // The words at +0x10 and +0x14 are read after the bind has returned, since the call packet and
  // the request's destination are built from them.
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x10);
  Sw(Word(c, kS1) + 0x3B4, c.gprLow[kT1]);
  Store(c, kS1, 0x200, Word(c, kS1) | 0x2000);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x14);
  Sw(Word(c, kS1) + 0x204, c.gprLow[kT1]);
  c.gprLow[kT1] = Lw(Word(c, kS0) + 12);
  Sw(Word(c, kS1) + 0x208, c.gprLow[kT1]);
  StoreZero(c, kS1, 0x20C);
  // The second descriptor carries the call packet, placed after the request data it refers to.
  Store(c, kS1, 0x210, Word(c, kS1) | 0x0380);
  StoreZero(c, kS1, 0x214);
  Store(c, kS1, 0x218, 56);
  StoreZero(c, kS1, 0x21C);
  SetWord(c, kA0, Word(c, kS1) | 0x0200);
  SetWord(c, kA1, 2);
  SetWord(c, kA2, 1);
  Call(c, kSfTransact, 0x00170194);
  // The reply's first word, then the extra word.
  c.gprLow[kA0] = Lw(Word(c, kS1) + 0x400);
  c.gprLow[kT1] = Lw(Word(c, kS0) + 24);
  Sw(Word(c, kT1), c.gprLow[kA0]);
  Call(c, kSvLog, 0x001701A4);
  c.gprLow[kT1] = Lw(Word(c, kS0) + 28);
  // An address of 0 means the step has no extra word.
  if (Word(c, kT1) != 0) {
    c.gprLow[kA0] = Lw(Word(c, kT1));
    Call(c, kSvLog, 0x001701B8);
  }
  c.gprLow[kS1] = Ld(Word(c, kSp) + 16);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 32);
  c.gprLow[kRa] = ra;
}

// Sets up the receiving side, loads the module through a single step and takes the handler out
// again. The semaphore id is stored before the handler is installed and enabled.
void SvLoadModule(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  SetWord(c, kS0, kSifData);
  Store(c, kS0, 0x24, 4);
  StoreZero(c, kS0, 0x28);
  SetWord(c, kA0, Word(c, kS0) + 0x20);
  Sys(c, 64);  // CreateSema
  Sw(Word(c, kS0) + 4, c.gprLow[kV0]);
  SetWord(c, kA0, 5);
  SetWord(c, kA1, kSfSifHandler);
  c.gprLow[kA2] = 0;
  c.gprLow[kA3] = 0;
  Sys(c, 18);  // AddDmacHandler
  SetWord(c, kT0, kData);
  Sw(Word(c, kT0) + 8, c.gprLow[kV0]);
  SetWord(c, kA0, 5);
  Sys(c, 22);  // _EnableDmac
  // The receive address.
  SetWord(c, kT0, kData);
  Store(c, kT0, 0x300, 20);
  StoreZero(c, kT0, 0x304);
  Store(c, kT0, 0x308, 0x80000000);
  StoreZero(c, kT0, 0x30C);
  // Announces 0x001C0800 as the receive address, so this packet has to go out before the first
  // step expects an answer.
  Store(c, kT0, 0x310, Word(c, kS0) | 0x0800);
  Store(c, kT0, 0x200, Word(c, kT0) | 0x0300);
  StoreZero(c, kT0, 0x204);
  Store(c, kT0, 0x208, 20);
  StoreZero(c, kT0, 0x20C);
  SetWord(c, kA0, Word(c, kT0) | 0x0200);
  SetWord(c, kA1, 1);
  Sys(c, 119);  // SifSetDma
  SetWord(c, kA0, kSvLoadStep);
  Call(c, kSvStep, 0x001702B4);
  SetWord(c, kA0, 5);
  // SvStep overwrites t0, so the base is loaded again before the handler id is fetched.
  SetWord(c, kT0, kData);
  c.gprLow[kA1] = Lw(Word(c, kT0) + 8);
  Sys(c, 19);  // RemoveDmacHandler
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Runs the step table in order, then checks its own semaphore. The first word of kSifData is saved
// at kData+0x14 and put back at the end, so later users find it as it was.
void SvDemo(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  SetWord(c, kT0, kSifData);
  c.gprLow[kT1] = Lw(Word(c, kT0));
  SetWord(c, kT0, kData);
  Sw(Word(c, kT0) + 0x14, c.gprLow[kT1]);
  SetWord(c, kT0, kData);
  Store(c, kT0, 0x24, 4);
  StoreZero(c, kT0, 0x28);
  SetWord(c, kA0, Word(c, kT0) + 0x20);
  Sys(c, 64);  // CreateSema
  SetWord(c, kT0, kData);
  Sw(Word(c, kT0) + 4, c.gprLow[kV0]);
  SetWord(c, kS0, kSvSteps);
  for (;;) {
    c.gprLow[kT0] = Lw(Word(c, kS0));
    // A record whose first word is 0 ends the table, so that value cannot name a server.
    if (Word(c, kT0) == 0) break;
    c.gprLow[kA0] = c.gprLow[kS0];
    Call(c, kSvStep, 0x0017035C);
    AddWord(c, kS0, kS0, 32);
    BackEdge(c, 0x00170348);
  }
  SetWord(c, kT0, kData);
  c.gprLow[kA0] = Lw(Word(c, kT0) + 4);
  Sys(c, 69);  // PollSema
  // PollSema does not block and gives a negative result when the count is 0. The log therefore
  // gets 1 if no signal was pending after the steps, and 0 if one was taken.
  SetWord(c, kA0, static_cast<int32_t>(Word(c, kV0)) < 0 ? 1 : 0);
  Call(c, kSvLog, 0x0017037C);
  SetWord(c, kT0, kData);
  c.gprLow[kT1] = Lw(Word(c, kT0) + 0x14);
  SetWord(c, kT0, kSifData);
  Sw(Word(c, kT0), c.gprLow[kT1]);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
