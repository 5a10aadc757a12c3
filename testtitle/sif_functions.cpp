// Translations of testtitle/ee/sif.S (range 0x00140000-0x0014FFFF), written by hand in the form
// the translation tool produces.

#include "testtitle/sif_functions.h"

#include "guest/guest_memory.h"
#include "guest/syscalls.h"
#include "testtitle/translated.h"

namespace lifted {

using title::AddWord;
using title::BackEdge;
using title::Call;
using title::Sys;
using title::EntryReturnAddress;

namespace {

constexpr uint32_t kSfLog = 0x00140000;
constexpr uint32_t kSfTransact = 0x00140040;
constexpr uint32_t kSfHeader = 0x00140140;
constexpr uint32_t kSfDescriptor = 0x00140180;
constexpr uint32_t kSfDemo = 0x00140400;
// State shared by SfDemo, the interrupt handler and SoCall in the sound range: the log count at
// +0, the semaphore id at +4, the server's two words at +0x10 and +0x14. The log starts at +0x100
// and has room for 64 words before the DMA descriptors at +0x200.
constexpr uint32_t kData = 0x001C0000;

// li t1, value; sw t1, offset(s0)
void StoreAtData(Context& c, uint32_t offset, uint32_t value) {
  SetWord(c, kT1, value);
  Sw(Word(c, kS0) + offset, c.gprLow[kT1]);
}

// jal SfLog with "lw a0, offset(s0)" in the delay slot.
void LogDataWord(Context& c, uint32_t offset, uint32_t returnAddress) {
  c.gprLow[kA0] = Lw(Word(c, kS0) + offset);
  Call(c, kSfLog, returnAddress);
}

// a0 = s0 | packet, a1 = size, a2 = id (lui 0x8000 / ori low), then jal SfHeader.
void Header(Context& c, uint32_t packet, uint32_t size, uint32_t idLow, uint32_t returnAddress) {
  // The OR acts as an add because the low 16 bits of s0 are clear: packet 0x0340 gives 0x001C0340.
  // The id stays behind in a2, so a2 has to be set again before Descriptor.
  SetWord(c, kA0, Word(c, kS0) | packet);
  SetWord(c, kA1, size);
  SetWord(c, kA2, 0x80000000u | idLow);
  Call(c, kSfHeader, returnAddress);
}

// a0 = s0 | slot, a1 = s0 | source, a2 as set by the caller, a3 = size, then jal SfDescriptor.
void Descriptor(Context& c, uint32_t slot, uint32_t source, uint32_t size, uint32_t returnAddress) {
  SetWord(c, kA0, Word(c, kS0) | slot);
  SetWord(c, kA1, Word(c, kS0) | source);
  SetWord(c, kA3, size);
  Call(c, kSfDescriptor, returnAddress);
}

// a0 = s0 | 0x200, a1 = count, a2 = waits, then jal SfTransact.
void Transact(Context& c, uint32_t count, uint32_t waits, uint32_t returnAddress) {
  SetWord(c, kA0, Word(c, kS0) | 0x0200);
  SetWord(c, kA1, count);
  SetWord(c, kA2, waits);
  Call(c, kSfTransact, returnAddress);
}

}  // namespace

// Appends a0 to the log: with a count of 2 the word goes to 0x001C0108 and the count becomes 3.
void SfLog(Context& c) {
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

// Starts a1 transfers from the descriptors at a0, then takes the semaphore a2 times. SfSifHandler
// signals once per run, so a2 has to match the number of packets expected: one too many and the
// thread sleeps until another packet comes, one too few and the next transaction returns early. An
// a2 of 0 still waits once.
void SfTransact(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  c.gprLow[kS0] = c.gprLow[kA2];
  Sys(c, 119);  // SifSetDma
  for (;;) {
    SetWord(c, kT0, kData);
    c.gprLow[kA0] = Lw(Word(c, kT0) + 4);
    Sys(c, 68);  // WaitSema
    AddWord(c, kS0, kS0, static_cast<uint32_t>(-1));
    if (static_cast<int64_t>(c.gprLow[kS0]) <= 0) break;
    BackEdge(c, 0x00140058);
  }
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Registered by SfDemo and run at interrupt time. It logs the packet at +0x800, keeps the server's
// words from an end packet, and signals the semaphore last, so the thread woken in SfTransact
// finds both complete.
void SfSifHandler(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  SetWord(c, kS0, kData);
  LogDataWord(c, 0x808, 0x001400D8);  // the packet's command id
  // Loaded again because SfLog used t1 for its count.
  c.gprLow[kT1] = Lw(Word(c, kS0) + 0x808);
  SetWord(c, kT2, 0x80000008);
  // Both sides are whole 64-bit registers, so the match relies on Lw and SetWord extending bit 31
  // in the same way.
  if (c.gprLow[kT1] == c.gprLow[kT2]) {
    c.gprLow[kT1] = Lw(Word(c, kS0) + 0x824);
    // Any packet with this id replaces both words, so they have to be read after the bind they
    // belong to and before a later end packet.
    Sw(Word(c, kS0) + 0x10, c.gprLow[kT1]);
    c.gprLow[kT1] = Lw(Word(c, kS0) + 0x828);
    Sw(Word(c, kS0) + 0x14, c.gprLow[kT1]);
    LogDataWord(c, 0x820, 0x00140104);  // the ended command
    LogDataWord(c, 0x824, 0x0014010C);  // the server record
  }
  LogDataWord(c, 0x810, 0x00140114);  // word 4
  c.gprLow[kA0] = Lw(Word(c, kS0) + 4);
  Sys(c, -67);  // iSignalSema
  c.gprLow[kV0] = 0;
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

void SfHeader(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  Sw(Word(c, kA0) + 0, c.gprLow[kA1]);
  Sw(Word(c, kA0) + 4, 0);
  Sw(Word(c, kA0) + 8, c.gprLow[kA2]);
  Sw(Word(c, kA0) + 12, 0);
  c.gprLow[kRa] = ra;
}

// Fills one 16-byte descriptor. The slots at +0x200 and +0x210 are therefore neighbours, and
// SifSetDma can take them as an array of two.
void SfDescriptor(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  Sw(Word(c, kA0) + 0, c.gprLow[kA1]);
  Sw(Word(c, kA0) + 4, c.gprLow[kA2]);
  Sw(Word(c, kA0) + 8, c.gprLow[kA3]);
  Sw(Word(c, kA0) + 12, 0);
  c.gprLow[kRa] = ra;
}

void SfMain(Context& c) {
  Call(c, kSfDemo, 0x00140208);
  SetWord(c, kA0, 0x51);
  Sys(c, 4);  // Exit
  for (;;) BackEdge(c, 0x00140214);
}

void SfDemo(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  SetWord(c, kS0, kData);
  // A maximum count of 4 and a start of 0, so the first wait blocks until the handler has
  // signalled.
  StoreAtData(c, 0x24, 4);
  Sw(Word(c, kS0) + 0x28, 0);
  SetWord(c, kA0, Word(c, kS0) + 0x20);
  Sys(c, 64);  // CreateSema
  Sw(Word(c, kS0) + 4, c.gprLow[kV0]);
  SetWord(c, kA0, 5);
  SetWord(c, kA1, 0x001400C0);
  c.gprLow[kA2] = 0;
  c.gprLow[kA3] = 0;
  Sys(c, 18);  // AddDmacHandler
  SetWord(c, kA0, 5);
  Sys(c, 22);  // _EnableDmac

  // The receive address.
  Header(c, 0x0300, 20, 0, 0x00140464);
  SetWord(c, kT1, Word(c, kS0) | 0x0800);
  Sw(Word(c, kS0) + 0x310, c.gprLow[kT1]);
  c.gprLow[kA2] = 0;
  Descriptor(c, 0x0200, 0x0300, 20, 0x00140480);
  // Sent directly, without SfTransact, because no answer is waited for. The packet carries +0x800,
  // where SfSifHandler reads, so it has to precede the bind.
  SetWord(c, kA0, Word(c, kS0) | 0x0200);
  SetWord(c, kA1, 1);
  Sys(c, 119);  // SifSetDma

  // Bind server 0x51F0.
  Header(c, 0x0340, 36, 9, 0x001404A4);
  StoreAtData(c, 0x350, 0xB1);
  Sw(Word(c, kS0) + 0x354, 0);
  Sw(Word(c, kS0) + 0x358, 0);
  Sw(Word(c, kS0) + 0x35C, 0);
  StoreAtData(c, 0x360, 0x51F0);
  c.gprLow[kA2] = 0;
  Descriptor(c, 0x0200, 0x0340, 36, 0x001404D4);
  Transact(c, 1, 1, 0x001404E4);

  // Procedure 1.
  StoreAtData(c, 0x400, 0x11);
  StoreAtData(c, 0x404, 0x22);
  StoreAtData(c, 0x408, 0x33);
  StoreAtData(c, 0x40C, 0x44);
  Header(c, 0x0380, 56, 0xA, 0x00140518);
  StoreAtData(c, 0x390, 0xC1);
  Sw(Word(c, kS0) + 0x394, 0);
  Sw(Word(c, kS0) + 0x398, 0);
  Sw(Word(c, kS0) + 0x39C, 0);
  StoreAtData(c, 0x3A0, 1);
  StoreAtData(c, 0x3A4, 16);
  StoreAtData(c, 0x3A8, Word(c, kS0) | 0x0A00);
  StoreAtData(c, 0x3AC, 16);
  Sw(Word(c, kS0) + 0x3B0, 0);
  // SfSifHandler stored these at the end of the bind: +0x10 names the server in the packet, +0x14
  // is where the request data goes.
  c.gprLow[kT1] = Lw(Word(c, kS0) + 0x10);
  Sw(Word(c, kS0) + 0x3B4, c.gprLow[kT1]);
  c.gprLow[kA2] = Lw(Word(c, kS0) + 0x14);
  Descriptor(c, 0x0200, 0x0400, 16, 0x0014056C);
  c.gprLow[kA2] = 0;
  // The data takes the first slot and the packet the second, so the request is sent ahead of the
  // command that uses it.
  Descriptor(c, 0x0210, 0x0380, 56, 0x00140580);
  Transact(c, 2, 1, 0x00140590);
  LogDataWord(c, 0xA00, 0x00140598);
  LogDataWord(c, 0xA04, 0x001405A0);
  LogDataWord(c, 0xA08, 0x001405A8);
  LogDataWord(c, 0xA0C, 0x001405B0);

  // Procedure 2: two answers when procedure 1 was served, the end only when it was answered
  // with zeros.
  StoreAtData(c, 0x390, 0xC2);
  StoreAtData(c, 0x3A0, 2);
  c.gprLow[kT1] = Lw(Word(c, kS0) + 0xA00);
  // A first answer word of 0x11 gives 1 + 1 = 2 waits, and 0 gives 0 + 1 = 1.
  SetWord(c, kA2, c.gprLow[kT1] != 0 ? 1 : 0);
  SetWord(c, kA0, Word(c, kS0) | 0x0200);
  SetWord(c, kA1, 2);
  AddWord(c, kA2, kA2, 1);
  Call(c, kSfTransact, 0x001405D8);
  LogDataWord(c, 0xA00, 0x001405E0);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
