/*
 * Holds the MPEG-2 variable-length codes as printed bit strings and turns them into two-level
 * lookup tables, alongside the quantiser scale and coefficient scan orders. The strings become
 * code, length and value entries at compile time, and the Mpeg2VlcTable constructor expands a list
 * of them at run time into 1024 first-level slots and any second-level runs that longer codes
 * need. Each accessor builds its table on first use in a function-local static and then returns
 * the same object. The closing list pairs the raw entries with those accessors, so an entry list
 * and its built table can be reached together.
 */
#include "video/mpeg2_tables.h"

#include <algorithm>
#include <array>
#include <vector>

namespace ps2host {
namespace {

// Codes are written as the standard prints them, bits with spaces between groups.
consteval Mpeg2VlcEntry E(const char* bits, int32_t value) {
  // The code ends up right-aligned, with its leading zeros surviving only in the length: "0001 1"
  // gives code 3, length 5. A string may hold at most 16 bits, since further ones would push the
  // first out of the code. Characters other than '1' and space count as zero bits.
  uint16_t code = 0;
  uint16_t length = 0;
  for (const char* c = bits; *c != 0; ++c) {
    if (*c == ' ') continue;
    code = static_cast<uint16_t>((code << 1) | (*c == '1' ? 1 : 0));
    ++length;
  }
  return Mpeg2VlcEntry{code, length, value};
}

// Packs a pair into one value with the level in the low byte: RL(17, 1) is 4353, unpacked as 4353
// / 256 = 17 and 4353 % 256 = 1. Levels must stay below 256 or they would spill into the run. They
// are magnitudes, because the sign is a separate bit after the code in the stream.
consteval int32_t RL(int32_t run, int32_t level) { return run * 256 + level; }

// Increments stop at 33; a larger step is sent as one or more escapes, each adding 33, before a
// final code. An increment of 35 is therefore one escape followed by "011". Stuffing adds nothing
// to the address.
constexpr Mpeg2VlcEntry kAddressIncrement[] = {
    E("1", 1),
    E("011", 2),
    E("010", 3),
    E("0011", 4),
    E("0010", 5),
    E("0001 1", 6),
    E("0001 0", 7),
    E("0000 111", 8),
    E("0000 110", 9),
    E("0000 1011", 10),
    E("0000 1010", 11),
    E("0000 1001", 12),
    E("0000 1000", 13),
    E("0000 0111", 14),
    E("0000 0110", 15),
    E("0000 0101 11", 16),
    E("0000 0101 10", 17),
    E("0000 0101 01", 18),
    E("0000 0101 00", 19),
    E("0000 0100 11", 20),
    E("0000 0100 10", 21),
    E("0000 0100 011", 22),
    E("0000 0100 010", 23),
    E("0000 0100 001", 24),
    E("0000 0100 000", 25),
    E("0000 0011 111", 26),
    E("0000 0011 110", 27),
    E("0000 0011 101", 28),
    E("0000 0011 100", 29),
    E("0000 0011 011", 30),
    E("0000 0011 010", 31),
    E("0000 0011 001", 32),
    E("0000 0011 000", 33),
    E("0000 0001 111", kAddressStuffing),
    E("0000 0001 000", kAddressEscape),
};

// Short aliases for flags that are ORed together, so a macroblock type decodes straight to a mask
// of what follows in the stream.
constexpr int32_t kI = kMacroblockIntra;
constexpr int32_t kC = kMacroblockPattern;
constexpr int32_t kB = kMacroblockMotionBackward;
constexpr int32_t kF = kMacroblockMotionForward;
constexpr int32_t kQ = kMacroblockQuant;

constexpr Mpeg2VlcEntry kTypeI[] = {E("1", kI), E("01", kQ | kI)};

// "01" has a pattern but no forward flag: the macroblock is still predicted, with a zero vector,
// and must not be mistaken for an intra one, which is marked by kI alone or with kQ.
constexpr Mpeg2VlcEntry kTypeP[] = {
    E("1", kF | kC),           E("01", kC),          E("001", kF),          E("0001 1", kI),
    E("0001 0", kQ | kF | kC), E("0000 1", kQ | kC), E("0000 01", kQ | kI),
};

// Each non-intra type carries at least one direction flag here, unlike in P pictures. No code
// begins with six zeros, so that pattern stays unassigned in the built table.
constexpr Mpeg2VlcEntry kTypeB[] = {
    E("10", kF | kB),
    E("11", kF | kB | kC),
    E("010", kB),
    E("011", kB | kC),
    E("0010", kF),
    E("0011", kF | kC),
    E("0001 1", kI),
    E("0001 0", kQ | kF | kB | kC),
    E("0000 11", kQ | kF | kC),
    E("0000 10", kQ | kB | kC),
    E("0000 01", kQ | kI),
};

constexpr Mpeg2VlcEntry kTypeD[] = {E("1", kI)};

// The value is a six-bit mask with the first block in the highest bit. For 4:2:0, 60 is binary
// 111100, meaning all four luminance blocks and neither chrominance block. The list covers all 64
// masks, including 0.
constexpr Mpeg2VlcEntry kCodedBlockPattern[] = {
    E("111", 60),         E("1101", 4),         E("1100", 8),         E("1011", 16),
    E("1010", 32),        E("1001 1", 12),      E("1001 0", 48),      E("1000 1", 20),
    E("1000 0", 40),      E("0111 1", 28),      E("0111 0", 44),      E("0110 1", 52),
    E("0110 0", 56),      E("0101 1", 1),       E("0101 0", 61),      E("0100 1", 2),
    E("0100 0", 62),      E("0011 11", 24),     E("0011 10", 36),     E("0011 01", 3),
    E("0011 00", 63),     E("0010 111", 5),     E("0010 110", 9),     E("0010 101", 17),
    E("0010 100", 33),    E("0010 011", 6),     E("0010 010", 10),    E("0010 001", 18),
    E("0010 000", 34),    E("0001 1111", 7),    E("0001 1110", 11),   E("0001 1101", 19),
    E("0001 1100", 35),   E("0001 1011", 13),   E("0001 1010", 49),   E("0001 1001", 21),
    E("0001 1000", 41),   E("0001 0111", 14),   E("0001 0110", 50),   E("0001 0101", 22),
    E("0001 0100", 42),   E("0001 0011", 15),   E("0001 0010", 51),   E("0001 0001", 23),
    E("0001 0000", 43),   E("0000 1111", 25),   E("0000 1110", 37),   E("0000 1101", 26),
    E("0000 1100", 38),   E("0000 1011", 29),   E("0000 1010", 45),   E("0000 1001", 53),
    E("0000 1000", 57),   E("0000 0111", 30),   E("0000 0110", 46),   E("0000 0101", 54),
    E("0000 0100", 58),   E("0000 0011 1", 31), E("0000 0011 0", 47), E("0000 0010 1", 55),
    E("0000 0010 0", 59), E("0000 0001 1", 27), E("0000 0001 0", 39), E("0000 0000 1", 0),
};

// Values are magnitudes only; for a nonzero code the sign bit comes next in the stream and is not
// part of the length stored here. "0001" thus yields 3 and consumes four bits, leaving the sign to
// the caller.
constexpr Mpeg2VlcEntry kMotionCode[] = {
    E("1", 0),
    E("01", 1),
    E("001", 2),
    E("0001", 3),
    E("0000 11", 4),
    E("0000 101", 5),
    E("0000 100", 6),
    E("0000 011", 7),
    E("0000 0101 1", 8),
    E("0000 0101 0", 9),
    E("0000 0100 1", 10),
    E("0000 0100 01", 11),
    E("0000 0100 00", 12),
    E("0000 0011 11", 13),
    E("0000 0011 10", 14),
    E("0000 0011 01", 15),
    E("0000 0011 00", 16),
};

// The value is the number of bits in the DC differential that follows, not the differential
// itself. The codes fill the whole code space, so no bit pattern is unassigned, and at 9 bits or
// fewer they never need a second level.
constexpr Mpeg2VlcEntry kDcSizeLuma[] = {
    E("100", 0),      E("00", 1),        E("01", 2),           E("101", 3),
    E("110", 4),      E("1110", 5),      E("1111 0", 6),       E("1111 10", 7),
    E("1111 110", 8), E("1111 1110", 9), E("1111 1111 0", 10), E("1111 1111 1", 11),
};

// Also a complete code, with its longest entries at exactly 10 bits, the width of the first-level
// index.
constexpr Mpeg2VlcEntry kDcSizeChroma[] = {
    E("00", 0),
    E("01", 1),
    E("10", 2),
    E("110", 3),
    E("1110", 4),
    E("1111 0", 5),
    E("1111 10", 6),
    E("1111 110", 7),
    E("1111 1110", 8),
    E("1111 1111 0", 9),
    E("1111 1111 10", 10),
    E("1111 1111 11", 11),
};

// The codes of 12 bits and more, the same in both coefficient tables.
constexpr Mpeg2VlcEntry kDctLong[] = {
    E("0000 0001 1111", RL(17, 1)),      E("0000 0001 1010", RL(18, 1)),
    E("0000 0001 1001", RL(19, 1)),      E("0000 0001 0111", RL(20, 1)),
    E("0000 0001 0110", RL(21, 1)),      E("0000 0001 1110", RL(6, 2)),
    E("0000 0001 0101", RL(7, 2)),       E("0000 0001 0001", RL(8, 2)),
    E("0000 0001 1100", RL(3, 3)),       E("0000 0001 0010", RL(4, 3)),
    E("0000 0000 1011 0", RL(1, 6)),     E("0000 0000 1010 1", RL(1, 7)),
    E("0000 0000 1010 0", RL(2, 5)),     E("0000 0000 1001 1", RL(3, 4)),
    E("0000 0000 1001 0", RL(5, 3)),     E("0000 0000 1000 1", RL(9, 2)),
    E("0000 0000 1000 0", RL(10, 2)),    E("0000 0000 1111 1", RL(22, 1)),
    E("0000 0000 1111 0", RL(23, 1)),    E("0000 0000 1110 1", RL(24, 1)),
    E("0000 0000 1110 0", RL(25, 1)),    E("0000 0000 1101 1", RL(26, 1)),
    E("0000 0000 0111 11", RL(0, 16)),   E("0000 0000 0111 10", RL(0, 17)),
    E("0000 0000 0111 01", RL(0, 18)),   E("0000 0000 0111 00", RL(0, 19)),
    E("0000 0000 0110 11", RL(0, 20)),   E("0000 0000 0110 10", RL(0, 21)),
    E("0000 0000 0110 01", RL(0, 22)),   E("0000 0000 0110 00", RL(0, 23)),
    E("0000 0000 0101 11", RL(0, 24)),   E("0000 0000 0101 10", RL(0, 25)),
    E("0000 0000 0101 01", RL(0, 26)),   E("0000 0000 0101 00", RL(0, 27)),
    E("0000 0000 0100 11", RL(0, 28)),   E("0000 0000 0100 10", RL(0, 29)),
    E("0000 0000 0100 01", RL(0, 30)),   E("0000 0000 0100 00", RL(0, 31)),
    E("0000 0000 0011 000", RL(0, 32)),  E("0000 0000 0010 111", RL(0, 33)),
    E("0000 0000 0010 110", RL(0, 34)),  E("0000 0000 0010 101", RL(0, 35)),
    E("0000 0000 0010 100", RL(0, 36)),  E("0000 0000 0010 011", RL(0, 37)),
    E("0000 0000 0010 010", RL(0, 38)),  E("0000 0000 0010 001", RL(0, 39)),
    E("0000 0000 0010 000", RL(0, 40)),  E("0000 0000 0011 111", RL(1, 8)),
    E("0000 0000 0011 110", RL(1, 9)),   E("0000 0000 0011 101", RL(1, 10)),
    E("0000 0000 0011 100", RL(1, 11)),  E("0000 0000 0011 011", RL(1, 12)),
    E("0000 0000 0011 010", RL(1, 13)),  E("0000 0000 0011 001", RL(1, 14)),
    E("0000 0000 0001 0011", RL(1, 15)), E("0000 0000 0001 0010", RL(1, 16)),
    E("0000 0000 0001 0001", RL(1, 17)), E("0000 0000 0001 0000", RL(1, 18)),
    E("0000 0000 0001 0100", RL(6, 3)),  E("0000 0000 0001 1010", RL(11, 2)),
    E("0000 0000 0001 1001", RL(12, 2)), E("0000 0000 0001 1000", RL(13, 2)),
    E("0000 0000 0001 0111", RL(14, 2)), E("0000 0000 0001 0110", RL(15, 2)),
    E("0000 0000 0001 0101", RL(16, 2)), E("0000 0000 0001 1111", RL(27, 1)),
    E("0000 0000 0001 1110", RL(28, 1)), E("0000 0000 0001 1101", RL(29, 1)),
    E("0000 0000 0001 1100", RL(30, 1)), E("0000 0000 0001 1011", RL(31, 1)),
};

// Holds the codes that differ from table one, including some of 12 and 13 bits such as those for
// run 0, levels 8 to 15. The forms are those used after the first coefficient. In a non-intra
// block a first coefficient of run 0, level 1 is coded as "1" plus its sign, so an opening "10"
// means +1 there but would look up here as end of block; the caller has to handle that case before
// using the table.
constexpr Mpeg2VlcEntry kDctZeroShort[] = {
    E("10", kDctEndOfBlock),
    E("0000 01", kDctEscape),
    E("11", RL(0, 1)),
    E("011", RL(1, 1)),
    E("0100", RL(0, 2)),
    E("0101", RL(2, 1)),
    E("0010 1", RL(0, 3)),
    E("0011 1", RL(3, 1)),
    E("0011 0", RL(4, 1)),
    E("0001 10", RL(1, 2)),
    E("0001 11", RL(5, 1)),
    E("0001 01", RL(6, 1)),
    E("0001 00", RL(7, 1)),
    E("0000 110", RL(0, 4)),
    E("0000 100", RL(2, 2)),
    E("0000 111", RL(8, 1)),
    E("0000 101", RL(9, 1)),
    E("0010 0110", RL(0, 5)),
    E("0010 0001", RL(0, 6)),
    E("0010 0101", RL(1, 3)),
    E("0010 0100", RL(3, 2)),
    E("0010 0111", RL(10, 1)),
    E("0010 0011", RL(11, 1)),
    E("0010 0010", RL(12, 1)),
    E("0010 0000", RL(13, 1)),
    E("0000 0010 10", RL(0, 7)),
    E("0000 0011 00", RL(1, 4)),
    E("0000 0010 11", RL(2, 3)),
    E("0000 0011 11", RL(4, 2)),
    E("0000 0010 01", RL(5, 2)),
    E("0000 0011 10", RL(14, 1)),
    E("0000 0011 01", RL(15, 1)),
    E("0000 0010 00", RL(16, 1)),
    E("0000 0001 1101", RL(0, 8)),
    E("0000 0001 1000", RL(0, 9)),
    E("0000 0001 0011", RL(0, 10)),
    E("0000 0001 0000", RL(0, 11)),
    E("0000 0001 1011", RL(1, 5)),
    E("0000 0001 0100", RL(2, 4)),
    E("0000 0000 1101 0", RL(0, 12)),
    E("0000 0000 1100 1", RL(0, 13)),
    E("0000 0000 1100 0", RL(0, 14)),
    E("0000 0000 1011 1", RL(0, 15)),
};

// Codes the same run and level pairs as kDctZeroShort with different bits, none longer than 10.
// End of block is "0110" here and "10" there, so choosing the wrong table loses the position in
// the stream.
constexpr Mpeg2VlcEntry kDctOneShort[] = {
    E("0110", kDctEndOfBlock),   E("0000 01", kDctEscape),    E("10", RL(0, 1)),
    E("010", RL(1, 1)),          E("110", RL(0, 2)),          E("0010 1", RL(2, 1)),
    E("0111", RL(0, 3)),         E("0011 1", RL(3, 1)),       E("0001 10", RL(4, 1)),
    E("0011 0", RL(1, 2)),       E("0001 11", RL(5, 1)),      E("0000 110", RL(6, 1)),
    E("0000 100", RL(7, 1)),     E("1110 0", RL(0, 4)),       E("0000 111", RL(2, 2)),
    E("0000 101", RL(8, 1)),     E("1111 000", RL(9, 1)),     E("1110 1", RL(0, 5)),
    E("0001 01", RL(0, 6)),      E("1111 001", RL(1, 3)),     E("0010 0110", RL(3, 2)),
    E("1111 010", RL(10, 1)),    E("0010 0001", RL(11, 1)),   E("0010 0101", RL(12, 1)),
    E("0010 0100", RL(13, 1)),   E("0001 00", RL(0, 7)),      E("0010 0111", RL(1, 4)),
    E("1111 1100", RL(2, 3)),    E("1111 1101", RL(4, 2)),    E("0000 0010 0", RL(5, 2)),
    E("0000 0010 1", RL(14, 1)), E("0000 0011 1", RL(15, 1)), E("0000 0011 01", RL(16, 1)),
    E("1111 011", RL(0, 8)),     E("1111 100", RL(0, 9)),     E("0010 0011", RL(0, 10)),
    E("0010 0010", RL(0, 11)),   E("0010 0000", RL(1, 5)),    E("0000 0011 00", RL(2, 4)),
    E("1111 1010", RL(0, 12)),   E("1111 1011", RL(0, 13)),   E("1111 1110", RL(0, 14)),
    E("1111 1111", RL(0, 15)),
};

// Appends b to a at compile time, keeping the order of both. Each coefficient table comes to 43 +
// 70 = 113 entries.
template <size_t N, size_t M>
consteval std::array<Mpeg2VlcEntry, N + M> Join(const Mpeg2VlcEntry (&a)[N],
                                                const Mpeg2VlcEntry (&b)[M]) {
  std::array<Mpeg2VlcEntry, N + M> out{};
  for (size_t n = 0; n < N; ++n) out[n] = a[n];
  for (size_t n = 0; n < M; ++n) out[N + n] = b[n];
  return out;
}

constexpr auto kDctZero = Join(kDctZeroShort, kDctLong);
constexpr auto kDctOne = Join(kDctOneShort, kDctLong);

// The two overloads let plain arrays and joined std::arrays be counted with the same expression,
// so a length is never written by hand.
template <size_t N>
constexpr size_t Count(const Mpeg2VlcEntry (&)[N]) {
  return N;
}
template <size_t N>
constexpr size_t Count(const std::array<Mpeg2VlcEntry, N>&) {
  return N;
}

// The four tables live in one object, so the first request for any picture type builds all of
// them.
struct TypeTables {
  Mpeg2VlcTable i{kTypeI, Count(kTypeI)};
  Mpeg2VlcTable p{kTypeP, Count(kTypeP)};
  Mpeg2VlcTable b{kTypeB, Count(kTypeB)};
  Mpeg2VlcTable d{kTypeD, Count(kTypeD)};
};

// Initialisation of a local static runs once even when several threads arrive together; later
// calls just return the reference.
const TypeTables& Types() {
  static const TypeTables tables;
  return tables;
}

// These wrappers take no argument, which gives the entry list below a function pointer per picture
// type; MacroblockTypeTable needs a parameter and would not fit.
const Mpeg2VlcTable& TypeITable() { return Types().i; }
const Mpeg2VlcTable& TypePTable() { return Types().p; }
const Mpeg2VlcTable& TypeBTable() { return Types().b; }
const Mpeg2VlcTable& TypeDTable() { return Types().d; }

}  // namespace

Mpeg2VlcTable::Mpeg2VlcTable(const Mpeg2VlcEntry* entries, size_t count)
    : first_(new uint32_t[1024]()) {
  // The whole 16-bit table first, then each run of 64 that is not one entry moves to a part of its
  // own.
  std::vector<uint32_t> flat(65536, 0);
  // Each code claims all 16-bit values that start with it. "011" with value 2 has shift 13, so it
  // fills 24576 to 32767 with 2 * 256 + 3 = 515. Lengths must be 1 to 16. Entry order does not
  // matter as long as no code is a prefix of another; otherwise the later one would overwrite part
  // of the earlier. Values left at 0 have length 0, which no real code has, and so mark unassigned
  // patterns.
  for (size_t n = 0; n < count; ++n) {
    const Mpeg2VlcEntry& e = entries[n];
    const uint32_t shift = 16u - e.length;
    const uint32_t first = static_cast<uint32_t>(e.code) << shift;
    const uint32_t end = first + (1u << shift);
    // The length takes the low byte and the value the 24 bits above it, so a value wider than that
    // would lose its top bits.
    const uint32_t packed = (static_cast<uint32_t>(e.value) << 8) | e.length;
    for (uint32_t index = first; index < end; ++index) flat[index] = packed;
  }
  std::vector<uint32_t> second;
  // The prefix is the top 10 of the 16 bits and the run covers the remaining 6.
  for (uint32_t prefix = 0; prefix < 1024; ++prefix) {
    const uint32_t* run = flat.data() + prefix * 64;
    // A uniform run means the first 10 bits already settle the result, whether a code or an
    // unassigned pattern. The 515 from "011" fills prefixes 384 to 511 this way.
    if (std::all_of(run, run + 64, [&](uint32_t v) { return v == run[0]; })) {
      first_[prefix] = run[0];
      continue;
    }
    // The offset must be taken before the run is appended, so that it points at the run's start:
    // the first split prefix gets 0, the next 64. The marker occupies the byte where a direct
    // entry keeps its length, so it has to differ from the lengths 0 to 16. An 11-bit code such as
    // "0000 0100 011" needs this, since it shares its first 10 bits with "0000 0100 010".
    first_[prefix] = (static_cast<uint32_t>(second.size()) << 8) | kSecondLevel;
    second.insert(second.end(), run, run + 64);
  }
  // The extra element keeps the array non-empty when no prefix was split, as happens for the
  // macroblock type tables, whose codes have at most 6 bits.
  second_.reset(new uint32_t[second.size() + 1]());
  std::copy(second.begin(), second.end(), second_.get());
}

void Mpeg2VlcTable::EnableHitCounting() {
  // The counters start at zero, and a repeated call keeps the existing ones instead of resetting
  // them.
  if (!hits_) hits_.reset(new uint32_t[65536]());
}

const Mpeg2VlcTable& AddressIncrementTable() {
  static const Mpeg2VlcTable table(kAddressIncrement, Count(kAddressIncrement));
  return table;
}

const Mpeg2VlcTable& MacroblockTypeTable(uint8_t pictureCodingType) {
  switch (pictureCodingType & 7) {
    case 2:
      return TypePTable();
    case 3:
      return TypeBTable();
    case 4:
      return TypeDTable();
    default:
      return TypeITable();
  }
}

const Mpeg2VlcTable& CodedBlockPatternTable() {
  static const Mpeg2VlcTable table(kCodedBlockPattern, Count(kCodedBlockPattern));
  return table;
}

const Mpeg2VlcTable& MotionCodeTable() {
  static const Mpeg2VlcTable table(kMotionCode, Count(kMotionCode));
  return table;
}

const Mpeg2VlcTable& DcSizeLumaTable() {
  static const Mpeg2VlcTable table(kDcSizeLuma, Count(kDcSizeLuma));
  return table;
}

const Mpeg2VlcTable& DcSizeChromaTable() {
  static const Mpeg2VlcTable table(kDcSizeChroma, Count(kDcSizeChroma));
  return table;
}

// The joined array is a std::array, hence data(); the constructor reads the entries only while
// building and keeps no pointer to them.
const Mpeg2VlcTable& DctTableZero() {
  static const Mpeg2VlcTable table(kDctZero.data(), Count(kDctZero));
  return table;
}

const Mpeg2VlcTable& DctTableOne() {
  static const Mpeg2VlcTable table(kDctOne.data(), Count(kDctOne));
  return table;
}

// Storing accessor addresses builds nothing; a table is made when its function is first called. In
// each row the entries, the count and the accessor must belong to the same code, so a new table
// needs its own matching row.
const Mpeg2VlcEntryList kMpeg2VlcEntryLists[] = {
    {"macroblock address increment", kAddressIncrement, Count(kAddressIncrement),
     &AddressIncrementTable},
    {"macroblock type, I pictures", kTypeI, Count(kTypeI), &TypeITable},
    {"macroblock type, P pictures", kTypeP, Count(kTypeP), &TypePTable},
    {"macroblock type, B pictures", kTypeB, Count(kTypeB), &TypeBTable},
    {"macroblock type, D pictures", kTypeD, Count(kTypeD), &TypeDTable},
    {"coded block pattern", kCodedBlockPattern, Count(kCodedBlockPattern), &CodedBlockPatternTable},
    {"motion code", kMotionCode, Count(kMotionCode), &MotionCodeTable},
    {"DC size, luminance", kDcSizeLuma, Count(kDcSizeLuma), &DcSizeLumaTable},
    {"DC size, chrominance", kDcSizeChroma, Count(kDcSizeChroma), &DcSizeChromaTable},
    {"DCT coefficients, table zero", kDctZero.data(), Count(kDctZero), &DctTableZero},
    {"DCT coefficients, table one", kDctOne.data(), Count(kDctOne), &DctTableOne},
};
const size_t kMpeg2VlcEntryListCount = std::size(kMpeg2VlcEntryLists);

// Indexed by the five-bit quantiser scale code when the picture selects the non-linear scale.
// Steps are 1 up to 8, 2 up to 24, 4 up to 56 and 8 up to 112. Code 31 gives 112, where the linear
// scale, twice the code, would give 62.
const uint8_t kNonLinearQuantiserScale[32] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
    24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112,
};

// Maps a coefficient's position in the stream to row * 8 + column in the block. After position 0,
// a run of 2 skips positions 1 and 2 and puts the level at position 3, which is index 16: row 2,
// column 0. Each index appears exactly once, so no two positions share a coefficient.
const uint8_t kZigzagScan[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Used the same way, but it descends the columns sooner, which suits interlaced material with
// strong vertical detail: position 3 is index 24, row 3, instead of 16. It must match the scan the
// picture signals, or coefficients land at the wrong frequencies.
const uint8_t kAlternateScan[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
    4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
    52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63,
};

}  // namespace ps2host
