// Translation of testtitle/ee/movie.S (range 0x01000000-0x0100FFFF), written by hand in the form
// the translation tool produces.

#include "testtitle/movie_functions.h"

#include "testtitle/translated.h"

namespace lifted {

using namespace title;

namespace {

constexpr uint32_t kStrCallback = 0x01000200;
constexpr uint32_t kInit = 0x01000280;
constexpr uint32_t kCreate = 0x010002C0;
constexpr uint32_t kDelete = 0x01000300;
constexpr uint32_t kAddStrCallback = 0x01000340;
constexpr uint32_t kDemuxPss = 0x01000440;
constexpr uint32_t kGetPicture = 0x010003C0;
constexpr uint32_t kIsEnd = 0x01000400;
constexpr uint32_t kWaitBlanks = 0x00130140;
// Six words: the movie's size in bytes, then the expected values of the decoder's words at +8, +0
// and +4, the stream checksum and the stream byte total.
constexpr uint32_t kFigures = 0x01000F00;
constexpr uint32_t kMovie = 0x01001000;
// The decoder structure is at +0, its work area at +0x100, the callback's checksum and byte total
// at +0x800 and +0x804, and the picture at +0x1000.
constexpr uint32_t kBuffers = 0x01010000;

// lw t1, field(s0); lw t2, figure(t0); xor t1, t1, t2; or t3, t3, t1.
void CheckField(Context& c, uint32_t field, uint32_t figure) {
  // t3 stays 0 only while the compared words agree, so the caller must set it before the first
  // check.
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kS0) + field)));
  SetWord(c, kT2, static_cast<uint32_t>(Lw(Word(c, kT0) + figure)));
  c.gprLow[kT1] ^= c.gprLow[kT2];
  c.gprLow[kT3] |= c.gprLow[kT1];
}

}  // namespace

// Plays the embedded movie through the decoder calls: create, register the stream callback,
// demultiplex, then fetch pictures. Afterwards it compares the results with the build's figures.
// v0 is 0 if they match and 0x00010000 if not.
void MvDemo(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-32));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  Sd(Word(c, kSp) + 16, c.gprLow[kS1]);
  SetWord(c, kS0, kBuffers);
  // The callback adds to both totals across packets, so they must start at 0.
  Sw(Word(c, kS0) + 0x800, 0);
  Sw(Word(c, kS0) + 0x804, 0);
  Call(c, kInit, 0x01000020);
  c.gprLow[kA0] = c.gprLow[kS0];
  AddWord(c, kA1, kS0, 0x100);
  SetWord(c, kA2, 0x400);
  Call(c, kCreate, 0x01000030);
  c.gprLow[kA0] = c.gprLow[kS0];
  SetWord(c, kA1, 2);
  c.gprLow[kA2] = 0;
  SetWord(c, kA3, kStrCallback);
  c.gprLow[kT0] = 0;
  Call(c, kAddStrCallback, 0x0100004C);
  c.gprLow[kA0] = c.gprLow[kS0];
  SetWord(c, kA1, kMovie);
  SetWord(c, kT0, kFigures);
  SetWord(c, kA2, static_cast<uint32_t>(Lw(Word(c, kT0))));
  Call(c, kDemuxPss, 0x01000064);
  // Caps the loop at 64 picture requests, so a decoder that never reports its end cannot hold it
  // for ever.
  SetWord(c, kS1, 64);
  for (;;) {  // 0x01000068
    const bool last = c.gprLow[kS1] == 0;
    AddWord(c, kS1, kS1, static_cast<uint32_t>(-1));
    if (last) break;
    // The word at +8 is kept on the stack to see whether the picture call advanced it. If it did,
    // the loop waits one blank; if not, it asks for the end. With the bodies below it stays
    // unchanged and MvSceMpegIsEnd returns 1, so the first pass is the last.
    SetWord(c, kT0, static_cast<uint32_t>(Lw(Word(c, kS0) + 8)));
    Sw(Word(c, kSp) + 24, c.gprLow[kT0]);
    c.gprLow[kA0] = c.gprLow[kS0];
    AddWord(c, kA1, kS0, 0x1000);
    SetWord(c, kA2, 70);
    Call(c, kGetPicture, 0x01000088);
    SetWord(c, kT0, static_cast<uint32_t>(Lw(Word(c, kS0) + 8)));
    SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kSp) + 24)));
    if (c.gprLow[kT0] == c.gprLow[kT1]) {
      c.gprLow[kA0] = c.gprLow[kS0];
      Call(c, kIsEnd, 0x010000A0);
      if (c.gprLow[kV0] != 0) break;
    } else {
      SetWord(c, kA0, 1);
      Call(c, kWaitBlanks, 0x010000B8);
    }
    BackEdge(c, 0x01000068);
  }
  c.gprLow[kA0] = c.gprLow[kS0];
  Call(c, kDelete, 0x010000C8);
  SetWord(c, kT0, kFigures);
  // The structure is read after the delete call, which therefore has to leave its fields in place.
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kS0) + 8)));
  SetWord(c, kT2, static_cast<uint32_t>(Lw(Word(c, kT0) + 4)));
  c.gprLow[kT3] = c.gprLow[kT1] ^ c.gprLow[kT2];
  CheckField(c, 0, 8);
  CheckField(c, 4, 12);
  CheckField(c, 0x800, 16);
  CheckField(c, 0x804, 20);
  c.gprLow[kV0] = 0;
  if (c.gprLow[kT3] != 0) SetWord(c, kV0, 0x00010000);
  c.gprLow[kS1] = Ld(Word(c, kSp) + 16);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 32);
  c.gprLow[kRa] = ra;
}

// Folds one packet's payload into the running checksum and byte total in kBuffers. a1 points at
// the record MvSceMpegDemuxPss fills, with the address at +8 and the length at +12. Hash and byte
// combine as hash * 33 ^ byte, so a hash of 1 and a byte of 2 give 35.
void MvStrCallback(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kT0, static_cast<uint32_t>(Lw(Word(c, kA1) + 8)));
  SetWord(c, kT1, static_cast<uint32_t>(Lw(Word(c, kA1) + 12)));
  SetWord(c, kT2, kBuffers);
  SetWord(c, kT3, static_cast<uint32_t>(Lw(Word(c, kT2) + 0x800)));
  SetWord(c, kT4, static_cast<uint32_t>(Lw(Word(c, kT2) + 0x804)));
  // The total is updated first because the loop below counts t1 down to 0.
  SetWord(c, kT4, Word(c, kT4) + Word(c, kT1));
  Sw(Word(c, kT2) + 0x804, c.gprLow[kT4]);
  for (;;) {  // 0x0100021C
    if (c.gprLow[kT1] == 0) break;
    c.gprLow[kT5] = Lbu(Word(c, kT0));
    SetWord(c, kT6, Word(c, kT3) << 5);
    SetWord(c, kT3, Word(c, kT6) + Word(c, kT3));
    c.gprLow[kT3] ^= c.gprLow[kT5];
    AddWord(c, kT0, kT0, 1);
    AddWord(c, kT1, kT1, static_cast<uint32_t>(-1));
    BackEdge(c, 0x0100021C);
  }
  Sw(Word(c, kT2) + 0x800, c.gprLow[kT3]);
  SetWord(c, kV0, 1);
  c.gprLow[kRa] = ra;
}

void MvSceMpegInit(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  c.gprLow[kV0] = 0;
  c.gprLow[kRa] = ra;
}

// Clears the three result words and the callback at +60, and keeps the work area's address at +56.
// The demultiplexer relies on that address for its callback record.
void MvSceMpegCreate(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  Sw(Word(c, kA0) + 0, 0);
  Sw(Word(c, kA0) + 4, 0);
  Sw(Word(c, kA0) + 8, 0);
  Sw(Word(c, kA0) + 56, c.gprLow[kA1]);
  Sw(Word(c, kA0) + 60, 0);
  c.gprLow[kV0] = c.gprLow[kA0];
  c.gprLow[kRa] = ra;
}

void MvSceMpegDelete(Context& c) { MvSceMpegInit(c); }

// There is one slot: the channel goes to +12 and the callback to +60, so a second registration
// replaces the first. The stream type in a1 is not looked at.
void MvSceMpegAddStrCallback(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  Sw(Word(c, kA0) + 12, c.gprLow[kA2]);
  Sw(Word(c, kA0) + 60, c.gprLow[kA3]);
  c.gprLow[kV0] = 0;
  c.gprLow[kRa] = ra;
}

void MvSceMpegGetPicture(Context& c) { MvSceMpegInit(c); }

void MvSceMpegIsEnd(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  SetWord(c, kV0, 1);
  c.gprLow[kRa] = ra;
}

// Walks a program stream from a1 for a2 bytes and hands the payloads of the registered channel to
// the callback. s0 holds the decoder, s1 the current start code and s2 the end; they are saved
// registers because the callback may overwrite the others.
void MvSceMpegDemuxPss(Context& c) {
  const uint64_t ra = EntryReturnAddress(c);
  AddWord(c, kSp, kSp, static_cast<uint32_t>(-48));
  Sd(Word(c, kSp) + 0, c.gprLow[kRa]);
  Sd(Word(c, kSp) + 8, c.gprLow[kS0]);
  Sd(Word(c, kSp) + 16, c.gprLow[kS1]);
  Sd(Word(c, kSp) + 24, c.gprLow[kS2]);
  Sw(Word(c, kSp) + 32, c.gprLow[kA2]);
  c.gprLow[kS0] = c.gprLow[kA0];
  c.gprLow[kS1] = c.gprLow[kA1];
  SetWord(c, kS2, Word(c, kA1) + Word(c, kA2));
  for (;;) {  // 0x01000464
    // Stops when fewer than 6 bytes remain, the size of a start code plus its length field.
    AddWord(c, kT0, kS1, 6);
    c.gprLow[kT0] = Word(c, kS2) < Word(c, kT0) ? 1 : 0;
    const bool ends = c.gprLow[kT0] != 0;
    c.gprLow[kT2] = Lbu(Word(c, kS1) + 3);
    if (ends) break;
    SetWord(c, kT3, 0xB9);
    if (c.gprLow[kT2] == c.gprLow[kT3]) break;
    SetWord(c, kT3, 0xBA);
    const bool pack = c.gprLow[kT2] == c.gprLow[kT3];
    c.gprLow[kT4] = Lbu(Word(c, kS1) + 4);
    if (pack) {
      c.gprLow[kT4] = Lbu(Word(c, kS1) + 13);
      // A pack header is 14 bytes plus the stuffing counted in the low three bits of byte 13: 0xFB
      // there means 3, so 17 bytes are skipped.
      c.gprLow[kT4] &= 7;
      AddWord(c, kT4, kT4, 14);
      SetWord(c, kS1, Word(c, kS1) + Word(c, kT4));
      BackEdge(c, 0x01000464);
      continue;
    }
    c.gprLow[kT5] = Lbu(Word(c, kS1) + 5);  // 0x0100049C
    // The length is big-endian and counts what follows byte 5. Bytes 0x07 and 0xEC make 2028, so
    // the next packet starts 2034 bytes on.
    SetWord(c, kT4, Word(c, kT4) << 8);
    c.gprLow[kT4] |= c.gprLow[kT5];
    SetWord(c, kT3, 0xBD);
    bool skip = c.gprLow[kT2] != c.gprLow[kT3];
    AddWord(c, kT7, kS1, 6);
    if (!skip) {
      SetWord(c, kT7, Word(c, kT7) + Word(c, kT4));
      // Byte 8 is the length of the optional header, which puts the payload at 9 plus that value.
      // The low four bits of its first byte are the channel, and four bytes are skipped before the
      // data.
      c.gprLow[kT5] = Lbu(Word(c, kS1) + 8);
      AddWord(c, kT6, kS1, 9);
      SetWord(c, kT6, Word(c, kT6) + Word(c, kT5));
      c.gprLow[kT8] = Lbu(Word(c, kT6));
      c.gprLow[kT8] &= 0x0F;
      SetWord(c, kT9, static_cast<uint32_t>(Lw(Word(c, kS0) + 12)));
      skip = c.gprLow[kT8] != c.gprLow[kT9];
      AddWord(c, kT6, kT6, 4);
    }
    if (!skip) {
      // Packet end minus data start is the data's length. With a packet length of 100 and an
      // optional header of 5 that is 106 - 18 = 88; zero or less is skipped.
      SetWord(c, kT7, Word(c, kT7) - Word(c, kT6));
      skip = static_cast<int64_t>(c.gprLow[kT7]) <= 0;
      SetWord(c, kT8, static_cast<uint32_t>(Lw(Word(c, kS0) + 56)));
    }
    if (skip) {  // 0x01000510
      AddWord(c, kS1, kS1, 6);
      SetWord(c, kS1, Word(c, kS1) + Word(c, kT4));
      BackEdge(c, 0x01000464);
      continue;
    }
    Sw(Word(c, kT8) + 8, c.gprLow[kT6]);
    Sw(Word(c, kT8) + 12, c.gprLow[kT7]);
    // s1 moves to the next packet before the call, so nothing about this packet is needed
    // afterwards.
    AddWord(c, kS1, kS1, 6);
    SetWord(c, kS1, Word(c, kS1) + Word(c, kT4));
    c.gprLow[kA0] = c.gprLow[kS0];
    c.gprLow[kA1] = c.gprLow[kT8];
    SetWord(c, kT9, static_cast<uint32_t>(Lw(Word(c, kS0) + 60)));
    c.gprLow[kA2] = 0;
    Call(c, Word(c, kT9), 0x01000508);
    BackEdge(c, 0x01000464);
  }
  // Reports the full input size as consumed, wherever the walk stopped.
  SetWord(c, kV0, static_cast<uint32_t>(Lw(Word(c, kSp) + 32)));  // 0x0100051C
  c.gprLow[kS2] = Ld(Word(c, kSp) + 24);
  c.gprLow[kS1] = Ld(Word(c, kSp) + 16);
  c.gprLow[kS0] = Ld(Word(c, kSp) + 8);
  c.gprLow[kRa] = Ld(Word(c, kSp) + 0);
  AddWord(c, kSp, kSp, 48);
  c.gprLow[kRa] = ra;
}

}  // namespace lifted
