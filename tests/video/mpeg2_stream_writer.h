/*
 * Assembles a stream from syntax elements chosen by the caller, taking variable length codes from
 * the shared entry lists. A bit buffer sits below, and the stream class adds headers, macroblock
 * fields and blocks on top. Callers keep the bitstream order: Sequence, Picture, Slice, then per
 * macroblock Increment, Type, vectors, Pattern and blocks, with End last. Picture stores the
 * picture type that Type needs later, and the public flags count at the moment a header is
 * written, so set them first.
 */
#pragma once

// Writes small MPEG-1/2 video streams bit by bit, for cases that no encoder at hand makes
// (field pictures, chosen macroblock codes, exact coefficient values).
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "video/mpeg2_tables.h"

namespace ps2host::testing {

class BitWriter {
 public:
  // Takes the low bits of value, highest first: Put(5, 4) appends 0101, and anything above the
  // given width is dropped.
  void Put(uint32_t value, unsigned bits) {
    for (unsigned n = bits; n-- > 0;) PutBit((value >> n) & 1);
  }
  void PutBit(uint32_t bit) {
    current_ = static_cast<uint8_t>(current_ << 1 | (bit & 1));
    if (++count_ == 8) {
      bytes_.push_back(current_);
      current_ = 0;
      count_ = 0;
    }
  }
  void Align() {
    while (count_ != 0) PutBit(0);
  }
  void StartCode(uint8_t code) {
    // The prefix 00 00 01 must begin on a byte boundary; when already on one, Align adds nothing.
    Align();
    for (uint8_t b : {uint8_t{0}, uint8_t{0}, uint8_t{1}, code}) Put(b, 8);
  }
  // The code of the entry with this value in the named list.
  void Code(size_t list, int32_t value) {
    const Mpeg2VlcEntryList& l = kMpeg2VlcEntryLists[list];
    for (size_t n = 0; n < l.count; ++n) {
      if (l.entries[n].value == value) {
        Put(l.entries[n].code, l.entries[n].length);
        return;
      }
    }
    // A flag set or pattern without a code fails the test before any of its bits are written.
    throw std::logic_error("no such code");
  }
  std::vector<uint8_t> Take() {
    Align();
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
  uint8_t current_ = 0;
  unsigned count_ = 0;
};

// Indices into kMpeg2VlcEntryLists.
enum : size_t {
  // The numbers follow the order of kMpeg2VlcEntryLists, so both must change together.
  kListAddress = 0,
  kListTypeI = 1,
  kListTypeP = 2,
  kListTypeB = 3,
  kListPattern = 5,
  kListMotion = 6,
  kListDcLuma = 7,
  kListDcChroma = 8,
  kListDctZero = 9,
  kListDctOne = 10,
};

struct RunLevel {
  int run;
  int level;
};

// One block: for intra blocks the DC differential, then run/level pairs (escaped when the table
// has no code for them).
struct BlockCode {
  int dcDifferential = 0;
  std::vector<RunLevel> coefficients;
};

class StreamWriter {
 public:
  explicit StreamWriter(bool mpeg2 = true) : mpeg2_(mpeg2) {}

  // Raw access for fields without a method here, such as the motion type, field select and
  // macroblock quantiser code.
  BitWriter& Bits() { return w_; }

  void Sequence(uint32_t width, uint32_t height, const uint8_t* intraMatrixZigzag = nullptr) {
    w_.StartCode(0xB3);
    w_.Put(width & 0xFFF, 12);
    w_.Put(height & 0xFFF, 12);
    w_.Put(1, 4);         // square pixels
    w_.Put(3, 4);         // 25 Hz
    w_.Put(0x3FFFF, 18);  // bit rate
    w_.Put(1, 1);
    w_.Put(112, 10);
    w_.Put(0, 1);
    if (intraMatrixZigzag != nullptr) {
      w_.Put(1, 1);
      for (int n = 0; n < 64; ++n) w_.Put(intraMatrixZigzag[n], 8);
    } else {
      w_.Put(0, 1);
    }
    w_.Put(0, 1);
    if (mpeg2_) {
      // A decoder tells MPEG-2 from MPEG-1 by this extension straight after the sequence header.
      w_.StartCode(0xB5);
      w_.Put(1, 4);
      w_.Put(0x48, 8);  // main profile, main level
      w_.Put(progressiveSequence ? 1 : 0, 1);
      w_.Put(1, 2);  // 4:2:0
      // The header holds only the low 12 bits of each size: a width of 4112 is 16 there and 1
      // here.
      w_.Put(width >> 12, 2);
      w_.Put(height >> 12, 2);
      w_.Put(0, 12);
      w_.Put(1, 1);
      w_.Put(0, 8);
      w_.Put(0, 1);
      w_.Put(rateExtensionN, 2);
      w_.Put(rateExtensionD, 5);
    }
    w_.StartCode(0xB8);  // group of pictures, closed
    w_.Put(0, 25);
    w_.Put(1, 1);
    w_.Put(0, 1);
  }

  // structure: 3 frame, 1 top field, 2 bottom field.
  void Picture(uint32_t temporalReference, uint32_t type, uint32_t structure = 3) {
    type_ = type;
    structure_ = structure;
    w_.StartCode(0x00);
    w_.Put(temporalReference, 10);
    w_.Put(type, 3);
    w_.Put(0xFFFF, 16);
    if (type == 2 || type == 3) {
      w_.Put(0, 1);
      w_.Put(1, 3);
    }
    if (type == 3) {
      w_.Put(0, 1);
      w_.Put(1, 3);
    }
    w_.Put(0, 1);
    if (!mpeg2_) return;
    w_.StartCode(0xB5);
    w_.Put(8, 4);
    for (int n = 0; n < 4; ++n) w_.Put(type == 1 ? 15 : (type == 2 && n >= 2 ? 15 : 1), 4);
    w_.Put(0, 2);  // DC precision 8 bits
    w_.Put(structure, 2);
    w_.Put(1, 1);  // top field first
    w_.Put(framePredFrameDct ? 1 : 0, 1);
    w_.Put(0, 1);
    w_.Put(qScaleType ? 1 : 0, 1);
    // Intra blocks use DCT table zero while this bit is 0, which is why Coefficients needs just
    // one list.
    w_.Put(0, 1);
    w_.Put(0, 1);
    w_.Put(0, 1);
    w_.Put(1, 1);  // chroma 420 type
    w_.Put(structure == 3 && progressiveSequence ? 1 : 0, 1);
    w_.Put(0, 1);
  }

  void Slice(uint32_t row, uint32_t quantiserScaleCode) {
    // Slice codes start at 1 for row 0. In a field picture, rows count within the field.
    w_.StartCode(static_cast<uint8_t>(row + 1));
    w_.Put(quantiserScaleCode, 5);
    w_.Put(0, 1);
  }

  void Increment(int increment, bool stuffing = false) {
    if (stuffing) w_.Code(kListAddress, kAddressStuffing);
    // An increment of 1 is the next macroblock. 39 becomes an escape and 6, while 33 needs no
    // escape, so the remainder is never 0.
    while (increment > 33) {
      w_.Code(kListAddress, kAddressEscape);
      increment -= 33;
    }
    w_.Code(kListAddress, increment);
  }

  void Type(int32_t flags) {
    w_.Code(type_ == 1 ? kListTypeI : (type_ == 2 ? kListTypeP : kListTypeB), flags);
  }

  // One motion vector component with f_code 1: the difference from the predictor, -16 to 15.
  void MotionDelta(int delta) {
    // The list holds magnitudes, the sign follows as one bit, and zero has no sign. Units are half
    // samples.
    w_.Code(kListMotion, std::abs(delta));
    if (delta != 0) w_.Put(delta < 0 ? 1 : 0, 1);
  }

  // Bit 32 stands for block 0 and bit 1 for block 5; the caller then writes one block per set bit.
  void Pattern(int32_t pattern) { w_.Code(kListPattern, pattern); }

  void IntraBlock(int block, const BlockCode& b) {
    const int diff = b.dcDifferential;
    int size = 0;
    while ((std::abs(diff) >> size) != 0) ++size;
    w_.Code(block < 4 ? kListDcLuma : kListDcChroma, size);
    // Negative values are offset so their top bit is 0: 100 is written as 100 in 7 bits, -60 as 3
    // in 6 bits.
    if (size > 0) w_.Put(diff > 0 ? diff : diff + (1 << size) - 1, size);
    Coefficients(b.coefficients, false);
  }

  // Needs at least one pair, because the end of block bits 10 in first place would read as a level
  // of 1.
  void NonIntraBlock(const BlockCode& b) { Coefficients(b.coefficients, true); }

  std::vector<uint8_t> End() {
    w_.StartCode(0xB7);
    return w_.Take();
  }

  bool progressiveSequence = true;
  bool framePredFrameDct = true;
  bool qScaleType = false;
  uint32_t rateExtensionN = 0;
  uint32_t rateExtensionD = 0;

 private:
  void Coefficients(const std::vector<RunLevel>& list, bool nonIntra) {
    for (size_t n = 0; n < list.size(); ++n) {
      const RunLevel c = list[n];
      const int magnitude = std::abs(c.level);
      // The first coefficient has a shorter form, 1 and a sign, since no end of block can stand
      // there.
      if (nonIntra && n == 0 && c.run == 0 && magnitude == 1) {
        w_.Put(1, 1);
        w_.Put(c.level < 0 ? 1 : 0, 1);
        continue;
      }
      if (HasCode(c.run, magnitude)) {
        w_.Code(kListDctZero, c.run * 256 + magnitude);
        w_.Put(c.level < 0 ? 1 : 0, 1);
        continue;
      }
      w_.Code(kListDctZero, kDctEscape);
      w_.Put(static_cast<uint32_t>(c.run), 6);
      if (mpeg2_) {
        // Twelve bits in two's complement: -60 becomes 0xFC4.
        w_.Put(static_cast<uint32_t>(c.level) & 0xFFF, 12);
      } else if (magnitude < 128) {
        w_.Put(static_cast<uint32_t>(c.level) & 0xFF, 8);
      } else {
        // MPEG-1 levels from 128 up take a second byte: 130 is 0, 130 and -130 is 128, 126.
        w_.Put(c.level > 0 ? 0 : 128, 8);
        w_.Put(static_cast<uint32_t>(c.level > 0 ? c.level : c.level + 256) & 0xFF, 8);
      }
    }
    w_.Code(kListDctZero, kDctEndOfBlock);
  }

  static bool HasCode(int run, int level) {
    const Mpeg2VlcEntryList& l = kMpeg2VlcEntryLists[kListDctZero];
    for (size_t n = 0; n < l.count; ++n) {
      if (l.entries[n].value == run * 256 + level) return true;
    }
    return false;
  }

  bool mpeg2_;
  BitWriter w_;
  uint32_t type_ = 1;
  uint32_t structure_ = 3;
};

}  // namespace ps2host::testing
