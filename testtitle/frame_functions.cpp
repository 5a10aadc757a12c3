// Translations of testtitle/ee/frame.S (range 0x01040000-0x0104FFFF), written by hand in the form
// the translation tool produces.

#include "testtitle/frame_functions.h"

#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

constexpr uint32_t kData = 0x01050000;
constexpr uint32_t kCopy = 0x01040700;
constexpr uint32_t kStart = 0x01040740;
constexpr uint32_t kChain = 0x01040780;
constexpr uint32_t kVifChain = 0x01040800;
constexpr uint32_t kGifChain = 0x01040900;
constexpr uint32_t kColoursA = 0x01040A80;
constexpr uint32_t kColoursB = 0x01040AC0;
constexpr uint32_t kExpect = 0x01040B80;
constexpr uint32_t kSearchStep = 0x01040C00;
constexpr uint32_t kPadStep = 0x01040D80;
constexpr uint32_t kSinCos = 0x01041000;
constexpr uint32_t kVifSetup = 0x01041400;
constexpr uint32_t kSvStep = 0x00170040;
constexpr uint32_t kSoCall = 0x00178040;
constexpr uint32_t kWaitBlanks = 0x00130140;
constexpr uint32_t kSoundData = 0x001F8000;
constexpr uint32_t kSifData = 0x001C0000;
constexpr uint32_t kServicesData = 0x001F0000;
// Sets the loop's length and also the kick count expected from VU1 at the end.
constexpr uint32_t kFrames = 180;

// lui rd, hi; addiu rd, rd, lo.
void LoadAddress(Context& c, int rd, uint32_t address) {
  SetWord(c, rd, address & 0xFFFF0000u);
  AddWord(c, rd, rd, address & 0xFFFFu);
}

// The DRIVER macro: a0 = 0x1010, a1 = procedure, a2 = s0 + 0x200, jal SoCall, a3 = size.
void Driver(Context& c, uint32_t procedure, uint32_t size, uint32_t returnAddress) {
  SetWord(c, kA0, 0x1010);
  SetWord(c, kA1, procedure);
  AddWord(c, kA2, kS0, 0x200);
  SetWord(c, kA3, size);
  Call(c, kSoCall, returnAddress);
}

// srl t7, t4, bit; andi t7, t7, 1; xori t7, t7, 1; sll t7, t7, 1: 2 while the button is held.
uint32_t HeldTwice(Context& c, int bit) {
  SetWord(c, kT7, Word(c, kT4) >> bit);
  c.gprLow[kT7] &= 1;
  c.gprLow[kT7] ^= 1;
  SetWord(c, kT7, Word(c, kT7) << 1);
  return Word(c, kT7);
}

// slti t7, rd, limit; li t8, value; movn/movz rd, t8, t7.
void Clamp(Context& c, int rd, int64_t limit, uint32_t value, bool whenBelow) {
  c.gprLow[kT7] = static_cast<int64_t>(c.gprLow[rd]) < limit ? 1 : 0;
  SetWord(c, kT8, value);
  if ((c.gprLow[kT7] != 0) == whenBelow) c.gprLow[rd] = c.gprLow[kT8];
}

}  // namespace

// Draws kFrames frames, one per blank, while a sound stream may play. Across the calls s0 holds
// the data base, s1 the frame number, s2 and s3 the position steered by the pad, s4 the failures
// ORed together and s5 the stream's state: 0 none, 1 playing, 2 ended. The result in v0 is 0 or 1
// << 19.
void FlDemo(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-64));
  const uint32_t sp = Word(c, kSp);
  Sd(sp + 0, c.gprLow[kRa]);
  Sd(sp + 8, c.gprLow[kS0]);
  Sd(sp + 16, c.gprLow[kS1]);
  Sd(sp + 24, c.gprLow[kS2]);
  Sd(sp + 32, c.gprLow[kS3]);
  Sd(sp + 40, c.gprLow[kS4]);
  Sd(sp + 48, c.gprLow[kS5]);
  SetWord(c, kS0, kData);
  c.gprLow[kS4] = 0;
  // Both chains are copied into the data area because each frame patches words inside the copies:
  // 0x420 to 0x474 in the VIF one, 0x520 to 0x610 in the GIF one.
  AddWord(c, kA0, kS0, 0x400);
  LoadAddress(c, kA1, kVifChain);
  SetWord(c, kA2, 0xD0);
  Call(c, kCopy, 0x0104003C);
  AddWord(c, kA0, kS0, 0x500);
  LoadAddress(c, kA1, kGifChain);
  SetWord(c, kA2, 0x130);
  Call(c, kCopy, 0x01040050);
  SetWord(c, kA0, 0x10009000);
  LoadAddress(c, kT1, kVifSetup);
  Sw(Word(c, kA0) + 0x10, c.gprLow[kT1]);
  SetWord(c, kT1, 16);
  Sw(Word(c, kA0) + 0x20, c.gprLow[kT1]);
  SetWord(c, kA1, 0x101);
  Call(c, kStart, 0x01040074);

  // The stream, where the driver answered its initialisation.
  SetWord(c, kT0, kSoundData + 0x20);
  c.gprLow[kT0] = Lw(Word(c, kT0));
  // Without the driver the whole stream part is skipped and s5 stays 0, which also switches off
  // the query in the frame loop.
  const bool driver = c.gprLow[kT0] != 0;
  c.gprLow[kS5] = 0;
  if (driver) {
    SetWord(c, kT0, kSifData);
    c.gprLow[kT1] = Lw(Word(c, kT0));
    // Kept in the data area over the SvStep call and written back after it, so the word survives
    // whatever the step leaves there.
    Sw(Word(c, kS0) + 0x128, c.gprLow[kT1]);
    LoadAddress(c, kA0, kSearchStep);
    Call(c, kSvStep, 0x010400A0);
    c.gprLow[kT1] = Lw(Word(c, kS0) + 0x128);
    SetWord(c, kT0, kSifData);
    Sw(Word(c, kT0), c.gprLow[kT1]);
    Sw(Word(c, kS0) + 0x200, 0);
    SetWord(c, kT1, 1);
    Sw(Word(c, kS0) + 0x204, c.gprLow[kT1]);
    c.gprLow[kT1] = Lw(Word(c, kS0) + 0x300);
    Sw(Word(c, kS0) + 0x208, c.gprLow[kT1]);
    SetWord(c, kT1, 0x4000);
    Sw(Word(c, kS0) + 0x20C, c.gprLow[kT1]);
    Driver(c, 0x30C0, 16, 0x010400DC);
    Sw(Word(c, kS0) + 0x120, c.gprLow[kV0]);
    // A nonzero answer counts as a failure.
    c.gprLow[kS4] |= c.gprLow[kV0];
    // Borrowed as a try counter, at most eight polls, until it takes the stream's state below.
    // Running out of tries is not itself recorded as a failure.
    SetWord(c, kS5, 8);
    for (;;) {  // 0x010400E8
      Driver(c, 0x30B0, 8, 0x010400FC);
      const bool ready = c.gprLow[kV0] != 0;
      AddWord(c, kS5, kS5, static_cast<uint32_t>(-1));
      if (ready) break;
      if (static_cast<int64_t>(c.gprLow[kS5]) <= 0) break;
      BackEdge(c, 0x010400E8);
    }
    Sw(Word(c, kS0) + 0x208, 0);
    Driver(c, 0x3020, 12, 0x01040124);
    c.gprLow[kS4] |= c.gprLow[kV0];
    SetWord(c, kS5, 1);
  }

  // The start, once the pad has had 160 refreshes (200 blanks at most).
  SetWord(c, kS2, 320);
  SetWord(c, kS3, 224);
  c.gprLow[kS1] = 0;
  for (;;) {  // 0x01040138
    c.gprLow[kT0] = Lw(Word(c, kS0) + 0x58);
    c.gprLow[kT1] = Lw(Word(c, kS0) + 0xD8);
    SetWord(c, kT0, Word(c, kT0) + Word(c, kT1));
    // The two halves of the pad buffer carry consecutive counts, so 160 refreshes show as 159 +
    // 160 = 319.
    c.gprLow[kT0] = c.gprLow[kT0] < 319 ? 1 : 0;
    // Ends the wait after 200 blanks even if the pad's counts never move.
    c.gprLow[kT1] = c.gprLow[kS1] < 200 ? 1 : 0;
    c.gprLow[kT0] &= c.gprLow[kT1];
    if (c.gprLow[kT0] == 0) break;
    SetWord(c, kA0, 1);
    Call(c, kWaitBlanks, 0x01040160);
    AddWord(c, kS1, kS1, 1);
    BackEdge(c, 0x01040138);
  }
  c.gprLow[kS1] = 0;

  for (;;) {  // 0x0104016C
    SetWord(c, kA0, 1);
    Call(c, kWaitBlanks, 0x01040174);
    // FRAME_1: the buffer that is not shown.
    c.gprLow[kT0] = c.gprLow[kS1] & 1;
    SetWord(c, kT0, Word(c, kT0) << 8);
    SetWord(c, kT1, 0x000A0000);
    c.gprLow[kT1] |= c.gprLow[kT0];
    Sw(Word(c, kS0) + 0x520, c.gprLow[kT1]);

    // The pad's newer half.
    c.gprLow[kT0] = Lw(Word(c, kS0) + 0x58);
    c.gprLow[kT1] = Lw(Word(c, kS0) + 0xD8);
    c.gprLow[kT2] = c.gprLow[kT0] < c.gprLow[kT1] ? 1 : 0;
    // Turns the comparison into an offset of 0 or 0x80, the distance between the halves; equal
    // counts pick the first.
    SetWord(c, kT2, Word(c, kT2) << 7);
    SetWord(c, kT2, Word(c, kT2) + Word(c, kS0));
    c.gprLow[kT3] = Lbu(Word(c, kT2) + 0x70);
    // Defaults for a pad whose state byte is not 6: no button held and both stick axes centred, so
    // the position stays put.
    c.gprLow[kT4] = 0xFFFF;
    SetWord(c, kT5, 0x80);
    SetWord(c, kT6, 0x80);
    c.gprLow[kT3] ^= 6;
    if (c.gprLow[kT3] == 0) {
      c.gprLow[kT4] = Lbu(Word(c, kT2) + 2);
      c.gprLow[kT7] = Lbu(Word(c, kT2) + 3);
      SetWord(c, kT7, Word(c, kT7) << 8);
      c.gprLow[kT4] |= c.gprLow[kT7];
      c.gprLow[kT5] = Lbu(Word(c, kT2) + 6);
      c.gprLow[kT6] = Lbu(Word(c, kT2) + 7);
    }
    // Packs the input into one word, buttons in the low half, X in bits 16 to 23 and Y above, and
    // logs it per frame from s0 + 0x1000. An idle pad gives 0x8080FFFF.
    SetWord(c, kT7, Word(c, kT5) << 16);
    c.gprLow[kT7] |= c.gprLow[kT4];
    SetWord(c, kT8, Word(c, kT6) << 24);
    c.gprLow[kT7] |= c.gprLow[kT8];
    SetWord(c, kT8, Word(c, kS1) << 2);
    SetWord(c, kT8, Word(c, kT8) + Word(c, kS0));
    Sw(Word(c, kT8) + 0x1000, c.gprLow[kT7]);

    // The left stick, then the d-pad.
    SetWord(c, kT5, Word(c, kT5) >> 5);
    AddWord(c, kT5, kT5, static_cast<uint32_t>(-4));
    SetWord(c, kS2, Word(c, kS2) + Word(c, kT5));
    SetWord(c, kT6, Word(c, kT6) >> 5);
    AddWord(c, kT6, kT6, static_cast<uint32_t>(-4));
    SetWord(c, kS3, Word(c, kS3) + Word(c, kT6));
    SetWord(c, kS2, Word(c, kS2) + HeldTwice(c, 5));  // right
    SetWord(c, kS2, Word(c, kS2) - HeldTwice(c, 7));  // left
    SetWord(c, kS3, Word(c, kS3) - HeldTwice(c, 4));  // up
    SetWord(c, kS3, Word(c, kS3) + HeldTwice(c, 6));  // down
    // Clamped only after stick and d-pad have both been added, so no sum of the two can leave the
    // range.
    Clamp(c, kS2, 64, 64, true);
    Clamp(c, kS2, 577, 576, false);
    Clamp(c, kS3, 64, 64, true);
    Clamp(c, kS3, 385, 384, false);

    // Cross held: the second colours.
    SetWord(c, kT7, Word(c, kT4) >> 14);
    c.gprLow[kT7] &= 1;
    LoadAddress(c, kT8, kColoursA);
    LoadAddress(c, kT9, kColoursB);
    // Bit 14 is 0 while the button is held, which selects the second table. Only the address goes
    // into the chain copy, not the colours.
    if (c.gprLow[kT7] == 0) c.gprLow[kT8] = c.gprLow[kT9];
    Sw(Word(c, kS0) + 0x474, c.gprLow[kT8]);

    // The sprite's X at its two corners.
    c.gprLow[kT0] = c.gprLow[kS1] & 127;
    SetWord(c, kT0, Word(c, kT0) << 2);
    AddWord(c, kT0, kT0, 32);
    SetWord(c, kT0, Word(c, kT0) << 4);
    Sw(Word(c, kS0) + 0x5F0, c.gprLow[kT0]);
    AddWord(c, kT0, kT0, 0x200);
    Sw(Word(c, kS0) + 0x610, c.gprLow[kT0]);
    SetWord(c, kA0, 0x1000A000);
    AddWord(c, kA1, kS0, 0x500);
    // The chain may start only after its patched words are stored. FlChain returns once the
    // channel has ended or its poll has run out.
    Call(c, kChain, 0x010402D0);

    // The matrix.
    c.gprLow[kT0] = c.gprLow[kS1] & 127;
    SetWord(c, kT0, Word(c, kT0) << 3);
    LoadAddress(c, kT1, kSinCos);
    SetWord(c, kT1, Word(c, kT1) + Word(c, kT0));
    c.gprLow[kT2] = Lw(Word(c, kT1));
    c.gprLow[kT3] = Lw(Word(c, kT1) + 4);
    Sw(Word(c, kS0) + 0x420, c.gprLow[kT2]);
    Sw(Word(c, kS0) + 0x424, c.gprLow[kT3]);
    // Flipping the sign bit negates a float without the FPU. The rows become (a, b) and (-b, a), a
    // rotation.
    SetWord(c, kT4, 0x80000000);
    c.gprLow[kT4] ^= c.gprLow[kT3];
    Sw(Word(c, kS0) + 0x430, c.gprLow[kT4]);
    Sw(Word(c, kS0) + 0x434, c.gprLow[kT2]);
    Sw(Word(c, kS0) + 0x450, c.gprLow[kS2]);
    Sw(Word(c, kS0) + 0x454, c.gprLow[kS3]);
    SetWord(c, kA0, 0x10009000);
    AddWord(c, kA1, kS0, 0x400);
    Call(c, kChain, 0x0104031C);
    // DISPFB1: the buffer just drawn.
    c.gprLow[kT0] = c.gprLow[kS1] & 1;
    SetWord(c, kT0, Word(c, kT0) << 8);
    c.gprLow[kT0] |= 0x1400;
    SetWord(c, kT2, 0x12000000);
    // Switches the display after both chains, so the buffer is not shown while they are still
    // being sent.
    Sd(Word(c, kT2) + 0x70, c.gprLow[kT0]);

    // The fourth frame: VU1's first vertex.
    c.gprLow[kT0] = c.gprLow[kS1] ^ 3;
    const bool check = c.gprLow[kT0] == 0;
    SetWord(c, kT0, 0x11000000);  // in the delay slot
    if (check) {
      c.gprLow[kT0] |= 0xC620;
      c.gprLow[kT1] = Lw(Word(c, kT0));
      c.gprLow[kT2] = Lw(Word(c, kT0) + 4);
      LoadAddress(c, kT3, kExpect);
      c.gprLow[kT4] = Lw(Word(c, kT3));
      c.gprLow[kT5] = Lw(Word(c, kT3) + 4);
      c.gprLow[kT1] ^= c.gprLow[kT4];
      c.gprLow[kT2] ^= c.gprLow[kT5];
      c.gprLow[kT1] |= c.gprLow[kT2];
      c.gprLow[kT1] = c.gprLow[kT1] != 0 ? 1 : 0;
      c.gprLow[kS4] |= c.gprLow[kT1];
    }

    // The stream, while it plays.
    SetWord(c, kT0, 1);
    if (c.gprLow[kS5] == c.gprLow[kT0]) {
      Driver(c, 0x3090, 8, 0x0104038C);
      // An answer of 0 means the stream is over: the state moves to 2, which stops further
      // queries, and the frame number is kept at 0x124.
      if (c.gprLow[kV0] == 0) {
        SetWord(c, kS5, 2);
        Sw(Word(c, kS0) + 0x124, c.gprLow[kS1]);
      }
    }
    AddWord(c, kS1, kS1, 1);
    c.gprLow[kT0] = static_cast<int64_t>(c.gprLow[kS1]) < kFrames ? 1 : 0;
    if (c.gprLow[kT0] == 0) break;
    BackEdge(c, 0x0104016C);
  }

  // VU1's kick count; the stream's end, then its close.
  SetWord(c, kT0, 0x1100C050);
  c.gprLow[kT1] = Lw(Word(c, kT0));
  // Expects one kick per frame; any other count becomes a failure.
  c.gprLow[kT1] ^= kFrames;
  c.gprLow[kT1] = c.gprLow[kT1] != 0 ? 1 : 0;
  c.gprLow[kS4] |= c.gprLow[kT1];
  SetWord(c, kT0, kSoundData + 0x20);
  c.gprLow[kT0] = Lw(Word(c, kT0));
  // Zero only if the stream ended within the frames. One still playing gives 1 ^ 2 = 3 and fails,
  // but this counts only where the driver is present.
  c.gprLow[kT1] = c.gprLow[kS5] ^ 2;  // in the delay slot
  if (c.gprLow[kT0] != 0) {
    c.gprLow[kT1] = c.gprLow[kT1] != 0 ? 1 : 0;
    c.gprLow[kS4] |= c.gprLow[kT1];
    Driver(c, 0x3030, 8, 0x010403F4);
  }
  c.gprLow[kV0] = c.gprLow[kS4] != 0 ? 1 : 0;
  SetWord(c, kV0, Word(c, kV0) << 19);
  c.gprLow[kS5] = Ld(sp + 48);
  c.gprLow[kS4] = Ld(sp + 40);
  c.gprLow[kS3] = Ld(sp + 32);
  c.gprLow[kS2] = Ld(sp + 24);
  c.gprLow[kS1] = Ld(sp + 16);
  c.gprLow[kS0] = Ld(sp + 8);
  AddWord(c, kSp, kSp, 64);
  c.gprLow[kRa] = ra;
}

// Sets up a semaphore and a handler on DMA channel 5, sends a 20-byte packet over the SIF, runs
// the steps at kPadStep and then takes both down again.
void FlPadOpen(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-16));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  SetWord(c, kS0, kSifData);
  // The maximum count is 4 and the initial count below is 0, so a wait blocks until something
  // signals.
  SetWord(c, kT1, 4);
  Sw(Word(c, kS0) + 0x24, c.gprLow[kT1]);
  Sw(Word(c, kS0) + 0x28, 0);
  AddWord(c, kA0, kS0, 0x20);
  Sys(c, 64);  // CreateSema
  Sw(Word(c, kS0) + 4, c.gprLow[kV0]);
  SetWord(c, kA0, 5);
  SetWord(c, kA1, 0x001400C0);
  c.gprLow[kA2] = 0;
  c.gprLow[kA3] = 0;
  Sys(c, 18);  // AddDmacHandler
  SetWord(c, kT0, kData);
  // Kept in memory because the removal at the end needs the id after several calls have reused the
  // registers.
  Sw(Word(c, kT0) + 0x134, c.gprLow[kV0]);
  SetWord(c, kA0, 5);
  // Handler and channel are ready before the packet goes out, so a transfer that ends soon
  // afterwards finds them in place.
  Sys(c, 22);  // _EnableDmac
  SetWord(c, kT0, kServicesData);
  SetWord(c, kT1, 20);
  Sw(Word(c, kT0) + 0x300, c.gprLow[kT1]);
  Sw(Word(c, kT0) + 0x304, 0);
  SetWord(c, kT1, 0x80000000);
  Sw(Word(c, kT0) + 0x308, c.gprLow[kT1]);
  Sw(Word(c, kT0) + 0x30C, 0);
  // The OR works as an addition because the base's low 16 bits are zero: 0x001C0000 becomes
  // 0x001C0800.
  c.gprLow[kT1] = c.gprLow[kS0] | 0x0800;
  Sw(Word(c, kT0) + 0x310, c.gprLow[kT1]);
  c.gprLow[kT1] = c.gprLow[kT0] | 0x0300;
  // The transfer descriptor's four words: source, destination, size and attributes. The size must
  // match the five words built above.
  Sw(Word(c, kT0) + 0x200, c.gprLow[kT1]);
  Sw(Word(c, kT0) + 0x204, 0);
  SetWord(c, kT1, 20);
  Sw(Word(c, kT0) + 0x208, c.gprLow[kT1]);
  Sw(Word(c, kT0) + 0x20C, 0);
  c.gprLow[kA0] = c.gprLow[kT0] | 0x0200;
  SetWord(c, kA1, 1);
  Sys(c, 119);  // SifSetDma
  LoadAddress(c, kA0, kPadStep);
  Call(c, kSvStep, 0x010406B4);
  SetWord(c, kA0, 5);
  SetWord(c, kT0, kData);
  c.gprLow[kA1] = Lw(Word(c, kT0) + 0x134);
  // The handler goes first, so no DMA end can reach it once the semaphore is deleted.
  Sys(c, 19);  // RemoveDmacHandler
  c.gprLow[kA0] = Lw(Word(c, kS0) + 4);
  Sys(c, 65);  // DeleteSema
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  AddWord(c, kSp, kSp, 16);
  c.gprLow[kRa] = ra;
}

// Copies a2 bytes from a1 to a0 in whole words. The test follows the copy, so a size of 0 still
// moves one word and 5 moves two. All three registers are changed, and callers load them afresh.
void FlCopy(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  for (;;) {  // 0x01040700
    c.gprLow[kT0] = Lw(Word(c, kA1));
    Sw(Word(c, kA0), c.gprLow[kT0]);
    AddWord(c, kA1, kA1, 4);
    AddWord(c, kA2, kA2, static_cast<uint32_t>(-4));
    const bool more = static_cast<int64_t>(c.gprLow[kA2]) > 0;
    AddWord(c, kA0, kA0, 4);
    if (!more) break;
    BackEdge(c, 0x01040700);
  }
  c.gprLow[kRa] = ra;
}

// Writes a1 to the channel control register at a0, then polls until the start bit 0x100 clears. It
// gives up after 100000 reads and returns just as it does after a normal end, so a caller cannot
// tell the two apart.
void FlStart(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  Sw(Word(c, kA0), c.gprLow[kA1]);
  SetWord(c, kT2, 100000);
  for (;;) {  // 0x0104074C
    c.gprLow[kT1] = Lw(Word(c, kA0));
    c.gprLow[kT1] &= 0x100;
    const bool ended = c.gprLow[kT1] == 0;
    AddWord(c, kT2, kT2, static_cast<uint32_t>(-1));
    if (ended) break;
    if (c.gprLow[kT2] == 0) break;
    BackEdge(c, 0x0104074C);
  }
  c.gprLow[kRa] = ra;
}

// Starts a chain at tag a1 on the channel at a0. The quadword count is zeroed so that the tag is
// fetched first, and a1 must be stored before it is reused for the control value. FlStart returns
// straight to this function's caller, hence no return address is kept here.
void FlChain(Context& c) {
  Sw(Word(c, kA0) + 0x20, 0);
  Sw(Word(c, kA0) + 0x30, c.gprLow[kA1]);
  SetWord(c, kA1, 0x105);  // in the delay slot of j FlStart
  TailCall(c, kStart);
}

}  // namespace lifted
