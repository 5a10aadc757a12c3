/*
 * Checks the code tables against their entry lists and against quoted codes, then the scans and
 * the quantiser scale. A table is indexed by 16 stream bits, so a code of length L must answer for
 * all 2^(16-L) indices that begin with it. Index turns a written code into the first of these.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "video/mpeg2_tables.h"

namespace ps2host {
namespace {

// The index whose leading bits are `bits` (written with spaces), the rest zero.
uint32_t Index(const char* bits) {
  uint32_t index = 0;
  int n = 0;
  for (const char* c = bits; *c; ++c) {
    if (*c == ' ') continue;
    // The first digit lands in bit 15, so 0110 gives 0x6000; a string may hold at most 16 digits.
    index |= (*c == '1' ? 1u : 0u) << (15 - n);
    ++n;
  }
  return index;
}

TEST(Mpeg2Tables, EachListHasItsLengthIsPrefixFreeAndFillsItsTable) {
  // One count per list, in list order; position 6, for example, has the 17 motion magnitudes 0 to
  // 16.
  const size_t lengths[] = {35, 2, 7, 11, 1, 64, 17, 12, 12, 113, 113};
  ASSERT_EQ(kMpeg2VlcEntryListCount, std::size(lengths));
  for (size_t n = 0; n < kMpeg2VlcEntryListCount; ++n) {
    const Mpeg2VlcEntryList& list = kMpeg2VlcEntryLists[n];
    SCOPED_TRACE(list.name);
    EXPECT_EQ(list.count, lengths[n]);
    for (size_t a = 0; a < list.count; ++a) {
      const Mpeg2VlcEntry& e = list.entries[a];
      ASSERT_GE(e.length, 1);
      ASSERT_LE(e.length, 16);
      for (size_t b = 0; b < list.count; ++b) {
        if (a == b) continue;
        const Mpeg2VlcEntry& f = list.entries[b];
        // A shorter code cannot extend e, and that pair is tested with the roles swapped. Equal
        // lengths stay in, which also catches two entries with the same code.
        if (f.length < e.length) continue;
        EXPECT_NE(f.code >> (f.length - e.length), e.code) << "entry " << a << " prefixes " << b;
      }
      const Mpeg2VlcTable& table = list.table();
      // The code 01 must fill 0x4000 to 0x7FFF.
      const uint32_t first = static_cast<uint32_t>(e.code) << (16 - e.length);
      for (uint32_t i = first; i < first + (1u << (16 - e.length)); ++i) {
        ASSERT_EQ(table.Length(i), e.length);
        ASSERT_EQ(table.Value(i), e.value);
      }
    }
    // Sixteen zero bits begin no code, except in the DC size tables, where 00 is a size.
    const bool dcSize = list.table == &DcSizeLumaTable || list.table == &DcSizeChromaTable;
    // Length 0 is how a table reports an index that no code covers.
    EXPECT_EQ(list.table().Length(0), dcSize ? 2 : 0);
  }
}

TEST(Mpeg2Tables, QuotedCodesLookUpAsTheStandardGivesThem) {
  struct Case {
    const Mpeg2VlcTable& (*table)();
    const char* bits;
    int length;
    int32_t value;
  };
  const Case cases[] = {
      {&AddressIncrementTable, "0000 0000 000", 0, 0},
      {&AddressIncrementTable, "0000 0001 111", 11, kAddressStuffing},
      {&AddressIncrementTable, "0000 0001 000", 11, kAddressEscape},
      {&AddressIncrementTable, "0000 0011 000", 11, 33},
      {&MotionCodeTable, "1", 1, 0},
      {&MotionCodeTable, "0000 0011 00", 10, 16},
      {&DctTableZero, "10", 2, kDctEndOfBlock},
      {&DctTableZero, "11", 2, 1},
      {&DctTableOne, "10", 2, 1},
      {&DctTableOne, "0110", 4, kDctEndOfBlock},
      {&DctTableZero, "0000 01", 6, kDctEscape},
      {&DctTableOne, "0000 01", 6, kDctEscape},
      {&CodedBlockPatternTable, "111", 3, 60},
      {&CodedBlockPatternTable, "0000 0000 1", 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const uint32_t index = Index(c.bits);
    EXPECT_EQ(c.table().Length(index), c.length);
    EXPECT_EQ(c.table().Value(index), c.value);
  }
  // Macroblock types of P pictures: 1, 01, 001, 0001 1, 0001 0, 0000 1, 0000 01.
  const char* pCodes[] = {"1", "01", "001", "0001 1", "0001 0", "0000 1", "0000 01"};
  // Values are sums of macroblock flags: intra 1, pattern 2, backward 4, forward 8, quantiser 16.
  // So 26 is quantiser, forward and pattern.
  const int32_t pValues[] = {10, 2, 8, 1, 26, 18, 17};
  for (int n = 0; n < 7; ++n) EXPECT_EQ(MacroblockTypeTable(2).Value(Index(pCodes[n])), pValues[n]);
  EXPECT_EQ(MacroblockTypeTable(1).Value(Index("01")), 17);
  EXPECT_EQ(MacroblockTypeTable(4).Value(Index("1")), 1);
  EXPECT_EQ(MacroblockTypeTable(4).Length(Index("01")), 0);
  for (uint8_t type : {0, 1, 5, 6, 7})
    EXPECT_EQ(&MacroblockTypeTable(type), &MacroblockTypeTable(1));
  EXPECT_EQ(&MacroblockTypeTable(3), &MacroblockTypeTable(3));
  EXPECT_NE(&MacroblockTypeTable(3), &MacroblockTypeTable(2));
}

TEST(Mpeg2Tables, ScansArePermutationsAndTheScaleTableIsTheNonLinearColumn) {
  for (const uint8_t* scan : {kZigzagScan, kAlternateScan}) {
    // Sorting must give 0 to 63 exactly, so a missing or repeated position shows up.
    uint8_t sorted[64];
    std::memcpy(sorted, scan, 64);
    std::sort(sorted, sorted + 64);
    for (int n = 0; n < 64; ++n) ASSERT_EQ(sorted[n], n);
  }
  // A transposed scan would still be a permutation; the opening entries pin the direction.
  const uint8_t zigzagStart[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};
  const uint8_t alternateStart[] = {0, 8, 16, 24, 1, 9, 2, 10, 17, 25};
  EXPECT_EQ(std::memcmp(kZigzagScan, zigzagStart, 10), 0);
  EXPECT_EQ(std::memcmp(kAlternateScan, alternateStart, 10), 0);
  EXPECT_EQ(kNonLinearQuantiserScale[0], 0);
  EXPECT_EQ(kNonLinearQuantiserScale[1], 1);
  // The non-linear scale first departs from its code here, with 10 for code 9.
  EXPECT_EQ(kNonLinearQuantiserScale[9], 10);
  EXPECT_EQ(kNonLinearQuantiserScale[31], 112);
}

}  // namespace
}  // namespace ps2host
