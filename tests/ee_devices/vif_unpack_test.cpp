// UNPACK against a reference of its own: every element decoded, placed and masked straight from
// the equations of the write cycle, element by element, with no streaming state. The engine is fed
// three ways (FIFO words, split DMA runs, the scalar path) and must match it each time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/ee_devices/vif_test_support.h"

namespace {

using ks2test::FeedWay;
using ks2test::StreamUnderTest;
using ks2test::VifCode;

// One row of the table: the UNPACK command's fields plus the register values it depends on. The
// rows of kCases are positional, so a field added or moved here shifts the meaning of every row.
struct UnpackCase {
  const char* name;
  // Bits 3-2 hold the component count minus one and bits 1-0 the size, 32 >> value bits. 0xF is
  // the exception, four components packed in 16 bits.
  uint32_t format;
  uint32_t cl;
  uint32_t wl;
  uint32_t mode;
  bool masked;
  // Sent to the mask register in every case, but applied only when masked is set.
  uint32_t mask;
  bool isUnsigned;
  bool flg;
  uint32_t num;  // as in the command: 0 means 256
  uint32_t address;
  int vuIndex;
  uint8_t vif;
  uint32_t tops;
};

// Indexed by component. The large values make the additions of modes 1 and 2 cross the sign bit or
// wrap: 0x7FFFFFFF + 1 gives 0x80000000, and 0xFFFFFFF0 + 0x10 gives 0.
constexpr uint32_t kRow[4] = {0x10, 0x7FFFFFFF, 0xFFFFFFF0, 0x300};
// Indexed by position in the write cycle, not by component, so one value goes to every COL-masked
// component of a quadword.
constexpr uint32_t kCol[4] = {0xC0000000, 0xC1, 0xC2, 0xC3};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
// of the raw bytes of the struct.
void PrintTo(const UnpackCase& c, std::ostream* out) { *out << c.name; }

uint32_t Num(const UnpackCase& c) { return c.num == 0 ? 256 : c.num; }
bool Valid(uint32_t format) { return format == 0xF || (format & 3) != 3; }

// Counts the data words that follow the command. When filling, only the first CL writes of each WL
// take an element: CL 1, WL 3, NUM 10 gives 1 * 3 + min(1, 1) = 4 elements, and at 24 bits each
// that is 3 words. The sum is rounded up to a whole word. WL 0 never reaches the division, since
// CL < 0 is false for unsigned values. Formats without a name go through the same arithmetic, as
// their words must still be consumed.
uint32_t DataWords(const UnpackCase& c) {
  const uint32_t num = Num(c);
  const uint32_t n = c.cl < c.wl ? c.cl * (num / c.wl) + std::min(num % c.wl, c.cl) : num;
  const uint32_t vn = c.format >> 2, vl = c.format & 3;
  const uint32_t bits = c.format == 0xF ? 16 : (32 >> vl) * (vn + 1);
  return (n * bits + 31) / 32;
}

// Data with the edges of every width at the front: the sign bits, all ones, one.
std::vector<uint32_t> MakeData(uint32_t words, uint32_t seed) {
  std::vector<uint32_t> data = {0x80008000, 0xFF01FF80, 0xFFFF0001, 0x7FFF00FF,
                                0x80000000, 0x0001FFFF, 0x807F7F80, 0xFFFFFFFF};
  // Grown to at least eight words so that the random fill can start at index 8, then cut back to
  // the requested count below. Zero words yields an empty vector.
  data.resize(std::max<size_t>(words, 8));
  std::mt19937 random(seed);
  for (size_t i = 8; i < data.size(); ++i) data[i] = static_cast<uint32_t>(random());
  data.resize(words);
  return data;
}

// Widens one little-endian component to 32 bits. The sign choice has no effect at four bytes,
// where no bits are left to extend.
int32_t Component(const uint8_t* bytes, uint32_t size, bool isUnsigned) {
  if (size == 4) {
    int32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
  }
  if (size == 2) {
    const uint16_t v = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return isUnsigned ? v : static_cast<int16_t>(v);
  }
  return isUnsigned ? bytes[0] : static_cast<int8_t>(bytes[0]);
}

struct Element {
  int32_t c[4];
};

// Expands one packed element to x, y, z, w before masking and mode are applied. The caller must
// pass a format accepted by Valid.
Element Decode(const UnpackCase& c, const uint8_t* bytes) {
  Element e{};
  if (c.format == 0xF) {
    // Three 5-bit fields move to the top of a byte and the last bit becomes bit 7, so 0xFFFF
    // decodes to 0xF8, 0xF8, 0xF8, 0x80. The unsigned flag plays no part here.
    const uint32_t b = bytes[0] | bytes[1] << 8;
    e.c[0] = static_cast<int32_t>((b & 0x1F) << 3);
    e.c[1] = static_cast<int32_t>(((b >> 5) & 0x1F) << 3);
    e.c[2] = static_cast<int32_t>(((b >> 10) & 0x1F) << 3);
    e.c[3] = static_cast<int32_t>(((b >> 15) & 1) << 7);
    return e;
  }
  const uint32_t vn = c.format >> 2, size = 4 >> (c.format & 3);
  for (uint32_t i = 0; i <= vn; ++i) e.c[i] = Component(bytes + i * size, size, c.isUnsigned);
  // A single component is copied to all four, and a pair x, y repeats as x, y, x, y.
  if (vn == 0) e.c[1] = e.c[2] = e.c[3] = e.c[0];
  if (vn == 1) e.c[2] = e.c[0], e.c[3] = e.c[1];
  // A placeholder: Reference does not write w from three-component data. Being zero, it also
  // leaves ROW w unchanged when mode 2 adds and stores it back.
  if (vn == 2) e.c[3] = 0;
  return e;
}

// Memory and ROW after the UNPACK, by the equations.
void Reference(const UnpackCase& c, const std::vector<uint32_t>& data,
               std::vector<uint32_t>* memory, uint32_t row[4]) {
  // Memory and ROW must stay as they were for these formats, although the stream still carries
  // their data words.
  if (!Valid(c.format)) return;
  const uint32_t num = Num(c);
  const uint32_t quadwords = c.vuIndex == 0 ? 256 : 1024;
  const uint32_t address = c.address + (c.flg && c.vif == 1 ? c.tops : 0);
  const uint32_t elementBytes = c.format == 0xF ? 2 : (4 >> (c.format & 3)) * ((c.format >> 2) + 1);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const bool v3 = (c.format >> 2) == 2;
  // Elements consumed so far. It runs separately from b because a filling write stores a quadword
  // without taking any data.
  uint32_t taken = 0;
  for (uint32_t b = 0; b < num; ++b) {
    // With CL 2 and WL 4, writes 0 and 1 take data, 2 and 3 are filled, and 4 and 5 take data
    // again. CL 0 makes every write a filling one.
    const bool isData = c.cl < c.wl ? b % c.wl < c.cl : true;
    Element e{};
    if (isData) e = Decode(c, bytes + elementBytes * taken++);
    uint32_t target;
    // Tested first because the last branch divides by WL. The address then advances by CL for each
    // write, or by 1 if CL is 0.
    if (c.wl == 0) {
      target = address + std::max(c.cl, 1u) * b;
    } else if (c.cl < c.wl) {
      target = address + b;
    } else {
      // With CL 4 and WL 2, writes 0, 1, 2, 3 land at offsets 0, 1, 4, 5, and the two quadwords
      // between are left alone.
      target = address + c.cl * (b / c.wl) + b % c.wl;
    }
    // Targets wrap at the end of the unit's memory: address 1020 plus TOPS 8 is 1028, which
    // becomes quadword 4 on VU1.
    uint32_t* q = memory->data() + 4 * (target % quadwords);
    // The mask has four rows, so writes beyond the fourth of a cycle would keep using row 3.
    const uint32_t r = c.wl == 0 ? 0 : std::min(b % c.wl, 3u);
    for (uint32_t i = 0; i < 4; ++i) {
      // Each row takes a byte and each component two bits, x lowest. Row 0 of kEveryCode is 0xB1:
      // x comes from ROW, y from data, z is left unwritten and w comes from COL.
      uint32_t code = c.masked ? (c.mask >> (8 * r + 2 * i)) & 3 : 0;
      // A filling write has no element to store, so a component that asks for data takes ROW
      // instead.
      if (!isData && code == 0) code = 1;
      if (code == 0) {
        uint32_t value = static_cast<uint32_t>(e.c[i]);
        if (c.mode == 1 || c.mode == 2) value += row[i];
        // Mode 2 keeps the sum, so the next element adds to it. Components masked away from data
        // do not reach this line and leave their ROW value alone.
        if (c.mode == 2) row[i] = value;
        if (!(v3 && i == 3)) q[i] = value;
      } else if (code == 1) {
        q[i] = row[i];
      } else if (code == 2) {
        q[i] = kCol[r];
      }
    }
  }
}

// The whole stream: registers set by commands, the UNPACK, its data, and a MARK after it that
// shows the data was counted right.
std::vector<uint32_t> MakeStream(const UnpackCase& c, const std::vector<uint32_t>& data) {
  // BASE comes before OFFSET because OFFSET copies BASE into TOPS, which is how c.tops reaches the
  // register that FLG adds. The mask, ROW and COL commands are followed by one, four and four
  // words of their own.
  std::vector<uint32_t> s = {VifCode(0x03, c.tops), VifCode(0x02, 0), ks2test::Stcycl(c.cl, c.wl),
                             VifCode(0x05, c.mode), VifCode(0x20),    c.mask,
                             VifCode(0x30)};
  s.insert(s.end(), kRow, kRow + 4);
  s.push_back(VifCode(0x31));
  s.insert(s.end(), kCol, kCol + 4);
  s.push_back(ks2test::Unpack(c.format, c.num, c.address, c.masked, c.isUnsigned, c.flg));
  s.insert(s.end(), data.begin(), data.end());
  s.push_back(VifCode(0x07));
  return s;
}

class UnpackTable : public ::testing::TestWithParam<UnpackCase> {};

// Runs each case once per feed way, on a new unit every time, and compares the whole data memory,
// so stray writes outside the target range are caught too.
TEST_P(UnpackTable, EveryWayMatchesTheReference) {
  const UnpackCase& c = GetParam();
  const std::vector<uint32_t> data = MakeData(DataWords(c), c.format * 131 + c.num);
  const std::vector<uint32_t> words = MakeStream(c, data);
  for (const FeedWay way : {FeedWay::kCommand, FeedWay::kSplitFeed, FeedWay::kScalarFeed}) {
    SCOPED_TRACE(static_cast<int>(way));
    StreamUnderTest t(c.vuIndex, c.vif);
    // The expected memory is copied after the fill, so a component that should stay unwritten has
    // to keep its pattern value.
    ks2test::FillPattern(*t.vu, 7);
    std::vector<uint32_t> expected(t.vu->dataBytes / 4);
    std::memcpy(expected.data(), t.vu->data, t.vu->dataBytes);
    uint32_t row[4];
    std::memcpy(row, kRow, sizeof row);
    Reference(c, data, &expected, row);

    ks2test::FeedStream(*t.stream, words, way, c.num + c.cl);
    // If the engine took too many data words it would swallow the final MARK, and if too few it
    // would read data as commands.
    EXPECT_EQ(t.stream->commandCounts[0x07], 1u) << "the data words were not counted right";
    EXPECT_EQ(t.stream->wordsExpected, 0u);
    EXPECT_EQ(std::vector<uint32_t>(row, row + 4),
              std::vector<uint32_t>(t.stream->row, t.stream->row + 4));
    for (uint32_t q = 0; q < expected.size() / 4; ++q) {
      const uint32_t* got = reinterpret_cast<const uint32_t*>(t.vu->data) + 4 * q;
      // ASSERT leaves the test at the first differing quadword, so one misplaced write does not
      // print hundreds of failures, and the remaining ways are not run.
      ASSERT_EQ(std::vector<uint32_t>(got, got + 4),
                std::vector<uint32_t>(expected.begin() + 4 * q, expected.begin() + 4 * q + 4))
          << "quadword " << q;
    }
  }
}

constexpr uint32_t kEveryCode = 0xE41B4EB1;  // all four codes in every row, in different places

// Columns follow UnpackCase: name, format, CL, WL, mode, masked, mask, unsigned, FLG, NUM,
// address, VU, VIF, TOPS. In the mask 0x40404040 only w comes from ROW, in all four rows. The WL 1
// variants put that code in row 0 alone, and the other rows must have no effect.
const UnpackCase kCases[] = {
    // Every format, plain cycle, signed and unsigned.
    {"S32", 0x0, 4, 4, 0, false, 0, false, false, 12, 10, 1, 1, 0},
    {"S16", 0x1, 4, 4, 0, false, 0, false, false, 12, 10, 1, 1, 0},
    {"S16u", 0x1, 4, 4, 0, false, 0, true, false, 12, 10, 1, 1, 0},
    {"S8", 0x2, 4, 4, 0, false, 0, false, false, 17, 10, 1, 1, 0},
    {"S8u", 0x2, 4, 4, 0, false, 0, true, false, 17, 10, 1, 1, 0},
    {"V2_32", 0x4, 4, 4, 0, false, 0, false, false, 9, 10, 1, 1, 0},
    {"V2_16", 0x5, 4, 4, 0, false, 0, false, false, 9, 10, 1, 1, 0},
    {"V2_16u", 0x5, 4, 4, 0, false, 0, true, false, 9, 10, 1, 1, 0},
    {"V2_8", 0x6, 4, 4, 0, false, 0, false, false, 9, 10, 1, 1, 0},
    {"V3_32", 0x8, 4, 4, 0, false, 0, false, false, 9, 10, 1, 1, 0},
    {"V3_16", 0x9, 4, 4, 0, false, 0, false, false, 11, 10, 1, 1, 0},
    {"V3_16u", 0x9, 4, 4, 0, false, 0, true, false, 11, 10, 1, 1, 0},
    {"V3_8", 0xA, 4, 4, 0, false, 0, false, false, 13, 10, 1, 1, 0},
    {"V3_8u", 0xA, 4, 4, 0, false, 0, true, false, 13, 10, 1, 1, 0},
    {"V4_32", 0xC, 4, 4, 0, false, 0, false, false, 9, 10, 1, 1, 0},
    {"V4_16", 0xD, 4, 4, 0, false, 0, false, false, 9, 10, 1, 1, 0},
    {"V4_8", 0xE, 4, 4, 0, false, 0, false, false, 9, 10, 1, 1, 0},
    {"V4_8u", 0xE, 4, 4, 0, false, 0, true, false, 9, 10, 1, 1, 0},
    {"V4_5", 0xF, 4, 4, 0, false, 0, false, false, 15, 10, 1, 1, 0},
    // Formats without a name: their words are consumed, nothing is written.
    {"Format3", 0x3, 4, 4, 0, false, 0, false, false, 9, 10, 1, 1, 0},
    {"Format7", 0x7, 1, 4, 0, true, kEveryCode, false, false, 9, 10, 1, 1, 0},
    {"FormatB", 0xB, 0, 4, 0, false, 0, false, false, 9, 10, 1, 1, 0},
    // Skipping (CL > WL), filling (CL < WL, CL = 0), WL = 0.
    {"SkipV4_32", 0xC, 4, 2, 0, false, 0, false, false, 10, 0, 1, 1, 0},
    {"SkipV3_16", 0x9, 3, 1, 0, false, 0, false, false, 7, 0, 1, 1, 0},
    {"SkipV2_8", 0x6, 5, 3, 1, false, 0, false, false, 11, 0, 1, 1, 0},
    {"FillV4_32", 0xC, 2, 4, 0, false, 0, false, false, 8, 0, 1, 1, 0},
    {"FillV3_8Odd", 0xA, 1, 3, 0, false, 0, false, false, 10, 0, 1, 1, 0},
    {"FillMasked", 0xD, 2, 4, 0, true, kEveryCode, false, false, 10, 0, 1, 1, 0},
    {"FillClZero", 0xC, 0, 4, 0, false, 0, false, false, 6, 0, 1, 1, 0},
    {"FillClZeroMasked", 0xC, 0, 4, 0, true, 0xB1E41B4E, false, false, 6, 0, 1, 1, 0},
    {"WlZero", 0xC, 2, 0, 0, false, 0, false, false, 5, 0, 1, 1, 0},
    {"WlZeroClZero", 0x1, 0, 0, 1, false, 0, false, false, 5, 0, 1, 1, 0},
    // Every mask code, masked with each mode, and the w-from-ROW masks of the fast loops.
    {"MaskV4_32", 0xC, 4, 4, 0, true, kEveryCode, false, false, 8, 0, 1, 1, 0},
    {"MaskV3_32", 0x8, 4, 4, 0, true, kEveryCode, false, false, 8, 0, 1, 1, 0},
    {"MaskS8Mode1", 0x2, 4, 4, 1, true, kEveryCode, false, false, 8, 0, 1, 1, 0},
    {"MaskV2_16Mode2", 0x5, 4, 4, 2, true, kEveryCode, false, false, 8, 0, 1, 1, 0},
    {"MaskSkipWl3", 0xE, 4, 3, 0, true, kEveryCode, false, false, 9, 0, 1, 1, 0},
    {"WFromRowV3_32", 0x8, 4, 4, 0, true, 0x40404040, false, false, 8, 0, 1, 1, 0},
    {"WFromRowV3_16Mode1", 0x9, 4, 4, 1, true, 0x40404040, false, false, 8, 0, 1, 1, 0},
    {"WFromRowWl1", 0xD, 2, 1, 1, true, 0xFFFFFF40, false, false, 8, 0, 1, 1, 0},
    {"WFromRowWl1Sole", 0xD, 1, 1, 0, true, 0x00000040, false, false, 8, 0, 1, 1, 0},
    // MODE 1, 2 and 3 unmasked.
    {"OffsetV4_16", 0xD, 4, 4, 1, false, 0, false, false, 8, 0, 1, 1, 0},
    {"OffsetV3_32", 0x8, 4, 4, 1, false, 0, false, false, 8, 0, 1, 1, 0},
    {"DifferenceV4_32", 0xC, 4, 4, 2, false, 0, false, false, 8, 0, 1, 1, 0},
    {"DifferenceV3_8", 0xA, 4, 4, 2, false, 0, false, false, 8, 0, 1, 1, 0},
    {"Mode3V4_32", 0xC, 4, 4, 3, false, 0, false, false, 8, 0, 1, 1, 0},
    // NUM 0, targets wrapping, FLG with TOPS on VIF1 only.
    {"Num0V4_32", 0xC, 4, 4, 0, false, 0, false, false, 0, 0, 1, 1, 0},
    {"Num0V4_8", 0xE, 1, 1, 0, false, 0, false, false, 0, 0, 1, 1, 0},
    {"WrapVu1Tops", 0xC, 4, 4, 0, false, 0, false, true, 12, 1020, 1, 1, 8},
    {"WrapVu1Skip", 0x9, 4, 2, 0, false, 0, false, false, 12, 1020, 1, 1, 0},
    {"WrapVu0", 0xC, 4, 4, 0, false, 0, false, false, 12, 250, 0, 0, 0},
    {"FlgIgnoredOnVif0", 0xC, 4, 4, 0, false, 0, false, true, 4, 20, 0, 0, 8},
};

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Vif, UnpackTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The Part's worked values, checked as numbers.
TEST(VifUnpackTest, DecodingEdges) {
  // The word holds one element in its low bits, and the rest pads it to a full word.
  struct Edge {
    uint32_t format;
    bool isUnsigned;
    uint32_t word;
    uint32_t expected[4];
  };
  const Edge edges[] = {
      {0x1, false, 0x8000, {0xFFFF8000, 0xFFFF8000, 0xFFFF8000, 0xFFFF8000}},
      {0x1, true, 0x8000, {0x8000, 0x8000, 0x8000, 0x8000}},
      {0x2, false, 0xFF, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
      {0x2, true, 0xFF, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0xF, false, 0xFFFF, {0xF8, 0xF8, 0xF8, 0x80}},
      {0xF, false, 0x0001, {8, 0, 0, 0}},
  };
  for (const Edge& edge : edges) {
    StreamUnderTest t(1);
    // CL and WL of 1 write consecutive quadwords without skipping or filling, so one data word
    // completes each UNPACK below.
    t.stream->Command(ks2test::Stcycl(1, 1));
    t.stream->Command(ks2test::Unpack(edge.format, 1, 3, false, edge.isUnsigned));
    t.stream->Command(edge.word);
    // Address 3 counts quadwords, so the result begins at word 12.
    const uint32_t* q = reinterpret_cast<const uint32_t*>(t.vu->data) + 12;
    EXPECT_EQ(std::vector<uint32_t>(q, q + 4),
              std::vector<uint32_t>(edge.expected, edge.expected + 4))
        << std::hex << edge.format << " " << edge.word;
  }
}

TEST(VifUnpackTest, DifferenceModeCarriesRow) {
  StreamUnderTest t(1);
  // ROW starts at zero in a new stream. The first quadword of ones gives 1 and stores it in ROW,
  // and the second gives 1 + 1 = 2, which is also what ROW holds at the end.
  const std::vector<uint32_t> words = {
      ks2test::Stcycl(1, 1), VifCode(0x05, 2), ks2test::Unpack(0xC, 2, 0), 1, 1, 1, 1, 1, 1, 1, 1};
  t.stream->Feed(words.data(), static_cast<uint32_t>(words.size()), 0);
  const uint32_t* q = reinterpret_cast<const uint32_t*>(t.vu->data);
  EXPECT_EQ(std::vector<uint32_t>(q, q + 8), std::vector<uint32_t>({1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(std::vector<uint32_t>(t.stream->row, t.stream->row + 4),
            std::vector<uint32_t>({2, 2, 2, 2}));
}

TEST(VifUnpackTest, DataCountsAndTheLastZeroUnpack) {
  StreamUnderTest t(1);
  t.stream->Command(ks2test::Stcycl(4, 4));
  t.stream->Command(ks2test::Unpack(0xC, 0, 0));
  // NUM 0 means 256 quadwords of four words each.
  EXPECT_EQ(t.stream->wordsExpected, 1024u);
  EXPECT_EQ(ps2host::LastZeroUnpackWords.load(), 1024u);
  // Drops the pending data, so that the next word is taken as a command and not as UNPACK data.
  t.stream->wordsExpected = 0;
  t.stream->Command(ks2test::Unpack(0xC, 1, 0, false, false, true));  // FLG set: not a zero UNPACK
  // This UNPACK needs 4 words, so the unchanged 1024 shows that it was not recorded.
  EXPECT_EQ(ps2host::LastZeroUnpackWords.load(), 1024u);
  t.stream->wordsExpected = 0;
  t.stream->Command(ks2test::Stcycl(2, 4));
  t.stream->Command(ks2test::Unpack(0xC, 8, 0));
  // CL 2 and WL 4 take two elements in each of two cycles, which is 4 elements of 4 words.
  EXPECT_EQ(t.stream->wordsExpected, 16u);
  EXPECT_EQ(ps2host::LastZeroUnpackWords.load(), 16u);
}

// A run that stops inside an element keeps its bytes for the next one, with or without a VU.
TEST(VifUnpackTest, ElementsStraddleRuns) {
  for (const bool bound : {true, false}) {
    StreamUnderTest t(1);
    // Only the stream's pointer is cleared; t.vu still owns the unit. The counters below must come
    // out the same although there is no memory to write.
    if (!bound) t.stream->vu = nullptr;
    const std::vector<uint32_t> words = {ks2test::Stcycl(1, 1),
                                         ks2test::Unpack(0x9, 4, 0),
                                         0x00020001,
                                         0x00040003,
                                         0x00060005,
                                         0x00080007,
                                         0x000A0009,
                                         0x000C000B};
    // Two commands and two data words are fed. The 8 data bytes hold one 6-byte element and leave
    // 2 bytes of the second.
    t.stream->Feed(words.data(), 4, 0);
    EXPECT_EQ(t.stream->partialLength, 2u);
    // The 2 kept bytes and 16 new ones make exactly three more elements.
    t.stream->Feed(words.data() + 4, 4, 16);
    EXPECT_EQ(t.stream->unpackDone, 4u);
    EXPECT_EQ(t.stream->partialLength, 0u);
    if (bound) {
      const uint32_t* q = reinterpret_cast<const uint32_t*>(t.vu->data);
      // Quadword 1 is the element split between the runs: its 4 came from the first and its 5 and
      // 6 from the second. w is left out because three-component data does not write it.
      EXPECT_EQ(std::vector<uint32_t>(q + 4, q + 7), std::vector<uint32_t>({4, 5, 6}));
      EXPECT_EQ(std::vector<uint32_t>(q + 12, q + 15), std::vector<uint32_t>({10, 11, 12}));
    }
  }
}

}  // namespace
