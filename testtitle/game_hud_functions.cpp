// Translation of the game range's HUD and 2D kicks (GmHudKick, GmMenuScissor, GmMenuKick,
// GmHeaderText and GmSubmenuKick of ee/game.S; the HUD's sheet sprite, slots and drawing of
// ee/game_mission.S), written by hand in the form the translation tool produces.

#include "testtitle/game_hud_functions.h"

#include <utility>

#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

// Sends the 2D packets of the HUD and the menu from the scratchpad to the GIF DMA channel.
// GmHudDraw runs six slot packets through GmHudPacket, then has GmHudSheet patch and send a sheet
// sprite; both paths end in GmHudKick. The header text instead works in a packet found through a
// gp-relative table and goes out through GmMenuKick. Buffers are reused from one packet to the
// next, so a build relies on the wait that ends the previous kick.
constexpr uint32_t kHudKick = 0x0010A980;
constexpr uint32_t kHudSheet = 0x001144A0;
constexpr uint32_t kSheetPacket = 0x00114580;
constexpr uint32_t kSheetTex0 = 0x00114640;
constexpr uint32_t kRadar = 0x00115CA8;
constexpr uint32_t kAp = 0x001160E0;
constexpr uint32_t kEnergy = 0x00116908;
constexpr uint32_t kWeapon = 0x00116E30;
constexpr uint32_t kTimer = 0x00117D80;
constexpr uint32_t kHeat = 0x00118050;
constexpr uint32_t kHudPacket = 0x00118800;
constexpr uint32_t kRadarPacket = 0x00118A00;
constexpr uint32_t kApPacket = 0x00118A60;
constexpr uint32_t kEnergyPacket = 0x00118AC0;
constexpr uint32_t kWeaponPacket = 0x00118B20;
constexpr uint32_t kTimerPacket = 0x00118B80;
constexpr uint32_t kHeatPacket = 0x00118BE0;
constexpr uint32_t kMenuKick = 0x00232688;
constexpr uint32_t kHeaderPacket = 0x00232C00;
constexpr uint32_t kSubmenuPacket = 0x00248800;
constexpr uint32_t kFlCopy = 0x01040700;

// lui t0, 0x1000; ori t0, 0xA000; andi t1, <packet>, 0x3FFF; lui t2, 0x8000; or t1, t1, t2; the
// channel started from the scratchpad with the quadword count in qwcReg, then the bounded wait.
void SendFromScratchpad(Context& c, int packetReg, int qwcReg, uint32_t loopHead) {
  // 0x1000A000 is the GIF channel's control register, with the address at +0x10 and the quadword
  // count at +0x20. Bit 31 of the address selects the scratchpad and the mask keeps its 16 KB
  // offset, so a packet at 0x70001000 is written as 0x80001000. Address and count must be in place
  // before the store of 0x101, which starts the transfer.
  SetWord(c, kT0, 0x1000A000);
  c.gprLow[kT1] = c.gprLow[packetReg] & 0x3FFF;
  SetWord(c, kT2, 0x80000000);
  c.gprLow[kT1] |= c.gprLow[kT2];
  Sw(Word(c, kT0) + 0x10, c.gprLow[kT1]);
  Sw(Word(c, kT0) + 0x20, c.gprLow[qwcReg]);
  SetWord(c, kT1, 0x101);
  Sw(Word(c, kT0), c.gprLow[kT1]);
  SetWord(c, kT2, 10000);
  for (;;) {
    c.gprLow[kT1] = Lw(Word(c, kT0));
    c.gprLow[kT1] &= 0x100;
    // The start bit reads zero once the transfer is over. The result is taken before the
    // decrement, as in the guest's delay slot, so the counter also drops on the last pass; after
    // 10000 polls the loop gives up and returns with the channel still busy.
    const bool ended = c.gprLow[kT1] == 0;
    AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
    if (ended) break;
    if (c.gprLow[kT2] == 0) break;
    BackEdge(c, loopHead);
  }
}

// lw reg, -0x3E74(gp); sll reg, reg, 2; addu reg, reg, gp; lw reg, -0x46C0(reg).
void MenuPacketAddress(Context& c, int reg) {
  // The word at gp-0x3E74 is an index into a table of packet addresses at gp-0x46C0; index 1 reads
  // gp-0x46BC. Only reg is changed, so callers keep their other arguments.
  c.gprLow[reg] = Lw(Word(c, kGp) - 0x3E74);
  SetWord(c, reg, Word(c, reg) << 2);
  SetWord(c, reg, Word(c, reg) + Word(c, kGp));
  c.gprLow[reg] = Lw(Word(c, reg) - 0x46C0);
}

void Slot(Context& c, uint32_t packet) {
  SetWord(c, kA1, packet);  // in the delay slot of j GmHudPacket
  TailCall(c, kHudPacket);
}

}  // namespace

void GmHudKick(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SendFromScratchpad(c, kA0, kA1, 0x0010A9A8);
  c.gprLow[kRa] = ra;
}

// Takes the 64-bit texture word in a2 and a pointer to four coordinate words in a3, and builds in
// the buffer that gp-0x4124 points to. That pointer must be set first, as GmHudDraw does.
void GmHudSheet(Context& c) {
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-32));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  // The arguments and the buffer address go to the stack because the copy call may overwrite the
  // registers that hold them.
  Sd(Word(c, kSp) + 8, c.gprLow[kA2]);
  Sw(Word(c, kSp) + 16, c.gprLow[kA3]);
  c.gprLow[kA0] = Lw(Word(c, kGp) - 0x4124);
  Sw(Word(c, kSp) + 20, c.gprLow[kA0]);
  SetWord(c, kA1, kSheetPacket);
  SetWord(c, kA2, 11 * 16);
  Call(c, kFlCopy, 0x001144C8);
  c.gprLow[kT0] = Lw(Word(c, kSp) + 20);
  c.gprLow[kT1] = Ld(Word(c, kSp) + 8);
  Sd(Word(c, kT0) + 0x30, c.gprLow[kT1]);
  c.gprLow[kT2] = Lw(Word(c, kSp) + 16);
  // The first pair of words lands at 0x70 and 0x74, the second at 0x90 and 0x94; the rest of the
  // 176-byte template stays as copied.
  for (const auto& [from, to] : {std::pair{0u, 0x70u}, {4u, 0x74u}, {8u, 0x90u}, {12u, 0x94u}}) {
    c.gprLow[kT1] = Lw(Word(c, kT2) + from);
    Sw(Word(c, kT0) + to, c.gprLow[kT1]);
  }
  c.gprLow[kA0] = c.gprLow[kT0];
  SetWord(c, kA1, 11);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 32);  // in the delay slot of j GmHudKick
  TailCall(c, kHudKick);
}

// Only builds four quadwords at the gp-0x4124 buffer and sends nothing; the caller has to kick
// them.
void GmHudSheetClamp(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.gprLow[kT0] = Lw(Word(c, kGp) - 0x4124);
  // The GIF tag announces three address-and-data pairs as the end of the packet. Each pair is the
  // 64-bit value followed by its GS register number: 0x3F flushes the texture cache, 0x06 takes
  // the a0 value as TEX0, 0x08 sets CLAMP to zero, which repeats the texture both ways.
  SetWord(c, kT1, 0x8003);
  Sw(Word(c, kT0) + 0, c.gprLow[kT1]);
  SetWord(c, kT1, 0x10000000);
  Sw(Word(c, kT0) + 4, c.gprLow[kT1]);
  SetWord(c, kT1, 0x0E);
  Sw(Word(c, kT0) + 8, c.gprLow[kT1]);
  Sw(Word(c, kT0) + 12, 0);
  Sd(Word(c, kT0) + 0x10, 0);
  SetWord(c, kT1, 0x3F);
  Sd(Word(c, kT0) + 0x18, c.gprLow[kT1]);
  Sd(Word(c, kT0) + 0x20, c.gprLow[kA0]);
  SetWord(c, kT1, 0x06);
  Sd(Word(c, kT0) + 0x28, c.gprLow[kT1]);
  Sd(Word(c, kT0) + 0x30, 0);
  SetWord(c, kT1, 0x08);
  Sd(Word(c, kT0) + 0x38, c.gprLow[kT1]);
  c.gprLow[kRa] = ra;
}

void GmHudRadar(Context& c) { Slot(c, kRadarPacket); }
void GmHudAp(Context& c) { Slot(c, kApPacket); }
void GmHudEnergy(Context& c) { Slot(c, kEnergyPacket); }
void GmHudWeapon(Context& c) { Slot(c, kWeaponPacket); }
void GmHudTimer(Context& c) { Slot(c, kTimerPacket); }
void GmHudHeat(Context& c) { Slot(c, kHeatPacket); }

// Expects the template address in a1 and moves 96 bytes, so a slot template is exactly six
// quadwords, the spacing of the slot packet addresses. All slots share the buffer at 0x70001000.
void GmHudPacket(Context& c) {
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  SetWord(c, kA0, 0x70001000);
  SetWord(c, kA2, 6 * 16);
  Call(c, kFlCopy, 0x00118818);
  SetWord(c, kA0, 0x70001000);
  SetWord(c, kA1, 6);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);  // in the delay slot of j GmHudKick
  TailCall(c, kHudKick);
}

void GmHudDraw(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  const uint32_t slots[] = {kRadar, kAp, kEnergy, kWeapon, kTimer, kHeat};
  // Return addresses step by 8, a guest call plus its delay slot: slot 0 returns to 0x00118910,
  // slot 5 to 0x00118938.
  for (int i = 0; i < 6; ++i) Call(c, slots[i], 0x00118910 + 8u * static_cast<uint32_t>(i));
  // The sheet gets its own buffer, clear of the slots' 0x70001000 to 0x7000105F, and GmHudSheet
  // reads this pointer, so the store must come before the call.
  SetWord(c, kT0, 0x70001800);
  Sw(Word(c, kGp) - 0x4124, c.gprLow[kT0]);
  c.gprLow[kA2] = Ld(kSheetTex0);
  SetWord(c, kA3, kSheetTex0 + 8);
  Call(c, kHudSheet, 0x00118958);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Overwrites the packet's second quadword with a value from a1 and a register number from a0; the
// tag in front of it must already be there.
void GmMenuScissor(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  MenuPacketAddress(c, kT0);
  Sd(Word(c, kT0) + 0x10, c.gprLow[kA1]);
  Sd(Word(c, kT0) + 0x18, c.gprLow[kA0]);
  c.gprLow[kRa] = ra;
}

void GmMenuKick(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  // The address goes into t3 because the send overwrites t0, t1 and t2 before it has finished with
  // its arguments.
  MenuPacketAddress(c, kT3);
  SendFromScratchpad(c, kT3, kA0, 0x002326C0);
  c.gprLow[kRa] = ra;
}

void GmHeaderText(Context& c) {
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  MenuPacketAddress(c, kA0);
  SetWord(c, kA1, kHeaderPacket);
  SetWord(c, kA2, 19 * 16);
  Call(c, kFlCopy, 0x00232BB8);
  // GmMenuKick takes only the count and looks the packet up again, so the table index must not
  // change between the copy and the kick.
  SetWord(c, kA0, 19);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);  // in the delay slot of j GmMenuKick
  TailCall(c, kMenuKick);
}

void GmSubmenuKick(Context& c) {
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  SetWord(c, kA0, 0x70002800);
  SetWord(c, kA1, kSubmenuPacket);
  SetWord(c, kA2, 6 * 16);
  Call(c, kFlCopy, 0x00248798);
  SetWord(c, kA0, 0x70002800);
  SetWord(c, kA1, 6);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 16);  // in the delay slot of j GmHudKick
  TailCall(c, kHudKick);
}

}  // namespace lifted
