/*
 * Converts whole texture levels between 32-bit RGBA texels and 4x4 compressed blocks: BC1, BC2,
 * BC3 and BC7 are decoded, and the first three are also encoded. DecodeBlockLevel hands each block
 * to a decoder that fills sixteen texels in row order, then crops them to the level size;
 * EncodeBlockLevel goes the other way and repeats edge texels to fill partial blocks. BC2 and BC3
 * reuse the BC1 colour code for their second eight bytes and treat alpha separately. BC7 is driven
 * by constant tables that fix the width of each bit field. No mutable state outlives a call, so
 * blocks can be decoded in any order.
 */
#include "gpu_bridge/block_compression.h"

#include <algorithm>
#include <cstring>

namespace ps2host::texture_pack {
namespace {

// Red lands in the lowest byte and alpha in the highest, the layout that the >> 24 alpha tests and
// the 0x00FFFFFF masks below rely on. Inputs are not masked, so each must already be 0 to 255 or
// it spills into the next channel.
uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// Assembling from bytes makes the result independent of host byte order and of the alignment of p.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Little-endian bit reader over one 128-bit BC7 block.
class BitReader {
 public:
  // Keeps only the pointer, so the 16 bytes must outlive the reader.
  explicit BitReader(const uint8_t* block) : block_(block) {}
  // The first bit read becomes bit 0 of the result. A count of zero returns 0 and leaves the
  // position alone, which lets the BC7 decoder read fields that a mode lacks without a special
  // case. There is no bounds check: the total read from one block must stay within 128 bits.
  uint32_t Read(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i, ++position_) {
      value |= ((block_[position_ >> 3] >> (position_ & 7)) & 1u) << i;
    }
    return value;
  }

 private:
  const uint8_t* block_;
  uint32_t position_ = 0;
};

// Two-subset partitions: bit t gives texel t's subset.
constexpr uint16_t kPartitions2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80,
    0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310,
    0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA,
    0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC,
    0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6,
    0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22};

// Three-subset partitions, one subset number per texel in row order. Texel 0 is in subset 0 in
// every row, which is why IsAnchor can treat it as a fixed anchor. Mode 0 has four partition bits
// and so reaches just the first 16 rows; mode 2 reaches all 64.
constexpr uint8_t kPartitions3[64][16] = {{0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2},
                                          {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
                                          {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1},
                                          {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
                                          {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2},
                                          {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
                                          {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1},
                                          {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
                                          {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2},
                                          {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
                                          {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2},
                                          {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
                                          {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2},
                                          {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
                                          {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2},
                                          {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
                                          {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2},
                                          {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
                                          {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2},
                                          {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
                                          {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2},
                                          {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
                                          {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2},
                                          {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
                                          {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0},
                                          {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
                                          {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0},
                                          {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
                                          {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2},
                                          {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
                                          {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1},
                                          {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
                                          {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2},
                                          {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
                                          {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2},
                                          {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
                                          {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0},
                                          {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
                                          {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0},
                                          {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
                                          {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1},
                                          {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
                                          {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1},
                                          {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
                                          {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1},
                                          {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
                                          {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1},
                                          {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
                                          {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2},
                                          {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
                                          {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2},
                                          {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
                                          {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2},
                                          {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
                                          {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2},
                                          {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
                                          {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2},
                                          {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
                                          {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2},
                                          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
                                          {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1},
                                          {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
                                          {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
                                          {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0}};

// Anchor texel of subset 1 in each two-subset partition. An anchor's index is stored one bit
// short, so a wrong entry shifts every index after it. Partition 17, for example, is 0x008E, which
// puts texels 1, 2, 3 and 7 in subset 1, and its anchor is texel 2.
constexpr uint8_t kAnchor2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                  15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,
                                  15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6,
                                  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15};
// Anchors of subset 1 for the three-subset partitions. The row number is the same as in
// kPartitions3, so the tables must change together.
constexpr uint8_t kAnchor3Second[64] = {
    3,  3,  15, 15, 8, 3,  15, 15, 8,  8,  6, 6,  6, 5,  3, 3,  3,  3,  8,  15, 3,  3,
    6,  10, 5,  8,  8, 6,  8,  5,  15, 15, 8, 15, 3, 5,  6, 10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5, 10, 5, 10, 8, 13, 15, 12, 3,  3};
// Anchors of subset 2 for the same partitions. In row 0 the anchors are texels 3 and 15, which
// kPartitions3 places in subsets 1 and 2.
constexpr uint8_t kAnchor3Third[64] = {
    15, 8, 8, 3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6, 6, 8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};

// Interpolation weights in 64ths, indexed by a 2-, 3- or 4-bit index. The steps are not quite even
// because 64 does not divide by 3, 7 or 15.
constexpr uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Field widths in bits for one BC7 mode, apart from subsets, which is a count. Zero means the mode
// does not have that field.
struct Bc7Mode {
  uint8_t subsets;
  uint8_t partitionBits;
  uint8_t rotationBits;
  uint8_t selectorBits;
  uint8_t colorBits;
  uint8_t alphaBits;
  uint8_t endpointPBits;  // one per endpoint
  uint8_t sharedPBits;    // one per subset
  uint8_t indexBits;
  uint8_t secondIndexBits;
};

// Row n describes mode n. With the n + 1 mode bits, each row's fields add up to exactly 128 bits.
// Mode 0 gives 1 + 4 partition + 72 colour + 6 p-bits + 45 index bits, where the index total is 16
// * 3 less one for each of three anchors. Changing a width without balancing another breaks this.
constexpr Bc7Mode kModes[8] = {{3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
                               {3, 6, 0, 0, 5, 0, 0, 0, 2, 0}, {2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
                               {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
                               {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0}};

// Any width other than 2 or 3 gets the 16-entry table, so callers must pass 2, 3 or 4.
const uint8_t* WeightsFor(uint32_t bits) {
  return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4;
}

// Widens to 8 bits by copying the top bits into the gap, so that zero stays 0 and the maximum
// becomes 255: 31 at 5 bits gives 248 | 7 = 255. One copy fills the gap only for widths of 4 to 8;
// the modes here use 5 to 8.
uint32_t Expand(uint32_t value, uint32_t bits) {
  value <<= 8 - bits;
  return value | (value >> bits);
}

// One-subset modes have no partition field, so they must return before the tables are consulted.
uint32_t Subset(const Bc7Mode& mode, uint32_t partition, uint32_t texel) {
  if (mode.subsets == 1) return 0;
  if (mode.subsets == 2) return (kPartitions2[partition] >> texel) & 1u;
  return kPartitions3[partition][texel];
}

// An anchor's top index bit is implied to be zero and is not stored. Texel 0 is the anchor of
// subset 0 in every mode; the others depend on the partition.
bool IsAnchor(const Bc7Mode& mode, uint32_t partition, uint32_t texel) {
  if (texel == 0) return true;
  if (mode.subsets == 2) return texel == kAnchor2[partition];
  if (mode.subsets == 3) {
    return texel == kAnchor3Second[partition] || texel == kAnchor3Third[partition];
  }
  return false;
}

// Weight 0 gives e0 and weight 64 gives e1 exactly; adding 32 rounds to nearest. For 0 and 255 at
// weight 21 the result is (5355 + 32) >> 6 = 84.
uint32_t Interpolate(uint32_t e0, uint32_t e1, uint32_t weight) {
  return ((64 - weight) * e0 + weight * e1 + 32) >> 6;
}

}  // namespace

// Writes 16 texels to out. The order of the two endpoints doubles as a mode flag: c0 > c1 means
// four opaque colours, otherwise three colours plus transparent black. force_four ignores that
// flag, as BC2 and BC3 need because their alpha is stored elsewhere.
void DecodeBc1Block(const uint8_t* block, uint32_t* out, bool force_four) {
  const uint16_t c0 = Read16(block);
  const uint16_t c1 = Read16(block + 2);
  const uint32_t r0 = c0 >> 11, g0 = (c0 >> 5) & 63, b0 = c0 & 31;
  const uint32_t r1 = c1 >> 11, g1 = (c1 >> 5) & 63, b1 = c1 & 31;
  // These integer formulas scale 5- and 6-bit values to 0..255 with rounding and no division. At
  // the top end, (31 * 527 + 23) >> 6 and (63 * 259 + 33) >> 6 both give 255.
  auto wide5 = [](uint32_t v) { return (v * 527 + 23) >> 6; };
  auto wide6 = [](uint32_t v) { return (v * 259 + 33) >> 6; };
  uint32_t palette[4];
  palette[0] = Pack(wide5(r0), wide6(g0), wide5(b0), 255);
  palette[1] = Pack(wide5(r1), wide6(g1), wide5(b1), 255);
  if (force_four || c0 > c1) {
    // Takes the weighted sum 2a + b of unexpanded endpoints, so division by three and widening
    // happen in one rounding. The largest 5-bit sum is 93, and (93 * 351 + 61) >> 7 = 255.
    auto third5 = [](uint32_t s) { return (s * 351 + 61) >> 7; };
    auto third6 = [](uint32_t s) { return (s * 2763 + 1039) >> 11; };
    palette[2] = Pack(third5(2 * r0 + r1), third6(2 * g0 + g1), third5(2 * b0 + b1), 255);
    palette[3] = Pack(third5(r0 + 2 * r1), third6(g0 + 2 * g1), third5(b0 + 2 * b1), 255);
  } else {
    // Same idea for the midpoint, where the input is a plain sum of two endpoints, at most 62 or
    // 126.
    auto half5 = [](uint32_t s) { return (s * 1053 + 125) >> 8; };
    auto half6 = [](uint32_t s) { return (s * 4145 + 1019) >> 11; };
    palette[2] = Pack(half5(r0 + r1), half6(g0 + g1), half5(b0 + b1), 255);
    // Index 3 is fully transparent, with colour zero as well as alpha zero.
    palette[3] = 0;
  }
  const uint32_t indices = Read32(block + 4);
  for (uint32_t t = 0; t < 16; ++t) out[t] = palette[(indices >> (2 * t)) & 3];
}

void DecodeBc2Block(const uint8_t* block, uint32_t* out) {
  // Colour must be decoded first, since it writes whole texels with alpha 255; the loop then
  // replaces just the top byte.
  DecodeBc1Block(block + 8, out, true);
  for (uint32_t t = 0; t < 16; ++t) {
    // Each alpha byte holds two texels, the even one in the low nibble. Multiplying by 17 repeats
    // the nibble, so 15 becomes 255 and 8 becomes 136.
    const uint32_t alpha = (block[t >> 1] >> ((t & 1) * 4)) & 15;
    out[t] = (out[t] & 0x00FFFFFF) | ((alpha * 17) << 24);
  }
}

void DecodeBc3Block(const uint8_t* block, uint32_t* out) {
  DecodeBc1Block(block + 8, out, true);
  const uint32_t a0 = block[0], a1 = block[1];
  uint32_t values[8] = {a0, a1};
  // The order of the alpha endpoints selects the palette. A larger a0 gives six blends between the
  // ends; otherwise, equality included, there are four blends plus fixed 0 and 255. With 255 and
  // 0, entry 2 is 6 * 255 / 7 = 218.
  if (a0 > a1) {
    for (uint32_t i = 1; i < 7; ++i) values[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (uint32_t i = 1; i < 5; ++i) values[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    values[6] = 0;
    values[7] = 255;
  }
  // The sixteen 3-bit codes fill 48 bits and cross byte boundaries, so the six bytes are joined
  // into one integer before extraction.
  uint64_t field = 0;
  for (int i = 0; i < 6; ++i) field |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  for (uint32_t t = 0; t < 16; ++t) {
    out[t] = (out[t] & 0x00FFFFFF) | (values[(field >> (3 * t)) & 7] << 24);
  }
}

void DecodeBc7Block(const uint8_t* block, uint32_t* out) {
  // The mode is the position of the lowest set bit in the first byte: 0x40 is mode 6.
  uint32_t modeNumber = 0;
  while (modeNumber < 8 && !(block[0] & (1u << modeNumber))) ++modeNumber;
  // A first byte of zero names no mode, so the block becomes transparent black instead of indexing
  // past kModes.
  if (modeNumber == 8) {
    std::memset(out, 0, 16 * sizeof(uint32_t));
    return;
  }
  const Bc7Mode& mode = kModes[modeNumber];
  BitReader bits(block);
  // Skips the mode prefix. From here the reads must follow the stored order exactly: partition,
  // rotation, selector, colour, alpha, p-bits, indices.
  bits.Read(modeNumber + 1);
  const uint32_t partition = bits.Read(mode.partitionBits);
  const uint32_t rotation = bits.Read(mode.rotationBits);
  const uint32_t selector = bits.Read(mode.selectorBits);

  // endpoints[subset * 2 + end][channel]
  uint32_t endpoints[6][4] = {};
  const uint32_t ends = mode.subsets * 2u;
  // Values are grouped by channel, not by endpoint: all reds come first, then all greens, then all
  // blues.
  for (uint32_t channel = 0; channel < 3; ++channel) {
    for (uint32_t e = 0; e < ends; ++e) endpoints[e][channel] = bits.Read(mode.colorBits);
  }
  for (uint32_t e = 0; e < ends; ++e) {
    // Modes without alpha get a full 255 here, and the p-bit and expansion steps below leave it
    // untouched.
    endpoints[e][3] = mode.alphaBits ? bits.Read(mode.alphaBits) : 255;
  }
  uint32_t colorBits = mode.colorBits;
  uint32_t alphaBits = mode.alphaBits;
  if (mode.endpointPBits || mode.sharedPBits) {
    // Just the first `ends` entries are filled, and the loop that uses them has the same limit.
    uint32_t pbits[6];
    if (mode.endpointPBits) {
      for (uint32_t e = 0; e < ends; ++e) pbits[e] = bits.Read(1);
    } else {
      // A shared p-bit serves both ends of its subset, so it is stored twice to let the next loop
      // ignore the difference.
      for (uint32_t s = 0; s < mode.subsets; ++s) pbits[2 * s] = pbits[2 * s + 1] = bits.Read(1);
    }
    for (uint32_t e = 0; e < ends; ++e) {
      for (uint32_t channel = 0; channel < 3; ++channel) {
        // The p-bit becomes the new lowest bit of each channel, adding one bit of precision. The
        // widths are raised afterwards to match.
        endpoints[e][channel] = (endpoints[e][channel] << 1) | pbits[e];
      }
      if (mode.alphaBits) endpoints[e][3] = (endpoints[e][3] << 1) | pbits[e];
    }
    ++colorBits;
    if (alphaBits) ++alphaBits;
  }
  // Expansion has to wait for the p-bit. In mode 0 a stored 15 becomes 31 or 30, which expand to
  // 255 and 247.
  for (uint32_t e = 0; e < ends; ++e) {
    for (uint32_t channel = 0; channel < 3; ++channel) {
      endpoints[e][channel] = Expand(endpoints[e][channel], colorBits);
    }
    if (alphaBits) endpoints[e][3] = Expand(endpoints[e][3], alphaBits);
  }

  uint32_t index[16];
  uint32_t secondIndex[16] = {};
  for (uint32_t t = 0; t < 16; ++t) {
    // The shorter anchor read yields an index in the lower half of the weight table.
    const uint32_t count = mode.indexBits - (IsAnchor(mode, partition, t) ? 1 : 0);
    index[t] = bits.Read(count);
  }
  // The second index set starts after all sixteen first indices. Modes that have one use a single
  // subset, so texel 0 is its sole anchor.
  if (mode.secondIndexBits) {
    for (uint32_t t = 0; t < 16; ++t) secondIndex[t] = bits.Read(mode.secondIndexBits - (t == 0));
  }

  for (uint32_t t = 0; t < 16; ++t) {
    const uint32_t subset = Subset(mode, partition, t);
    const uint32_t* e0 = endpoints[2 * subset];
    const uint32_t* e1 = endpoints[2 * subset + 1];
    uint32_t colorWeight;
    uint32_t alphaWeight;
    if (mode.secondIndexBits) {
      const uint32_t first = WeightsFor(mode.indexBits)[index[t]];
      const uint32_t second = WeightsFor(mode.secondIndexBits)[secondIndex[t]];
      // Colour and alpha use separate index sets here. A set selector, which only mode 4 can have,
      // gives colour the 3-bit set and alpha the 2-bit one.
      colorWeight = selector ? second : first;
      alphaWeight = selector ? first : second;
    } else {
      colorWeight = alphaWeight = WeightsFor(mode.indexBits)[index[t]];
    }
    uint32_t channels[4];
    for (uint32_t channel = 0; channel < 3; ++channel) {
      channels[channel] = Interpolate(e0[channel], e1[channel], colorWeight);
    }
    channels[3] = Interpolate(e0[3], e1[3], alphaWeight);
    // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It must follow interpolation,
    // because the swapped channel was stored with alpha's precision and weights.
    if (rotation) std::swap(channels[3], channels[rotation - 1]);
    out[t] = Pack(channels[0], channels[1], channels[2], channels[3]);
  }
}

// Sizes are rounded up to whole blocks, so a 5x5 level takes 2 * 2 blocks: 32 bytes for format 1
// and 64 for any other. A zero dimension gives 0.
uint64_t BlockLevelBytes(uint32_t width, uint32_t height, int format) {
  const uint64_t blocks = static_cast<uint64_t>((width + 3) / 4) * ((height + 3) / 4);
  return blocks * (format == 1 ? 8 : 16);
}

// data must hold at least BlockLevelBytes for the same arguments, since no length is passed to
// check against. Formats other than 1, 2 and 3 are decoded as BC7.
std::vector<uint32_t> DecodeBlockLevel(const uint8_t* data, uint32_t width, uint32_t height,
                                       int format) {
  std::vector<uint32_t> level(static_cast<size_t>(width) * height, 0);
  const uint32_t across = (width + 3) / 4;
  const uint32_t down = (height + 3) / 4;
  const uint32_t blockBytes = format == 1 ? 8 : 16;
  uint32_t texels[16];
  for (uint32_t by = 0; by < down; ++by) {
    for (uint32_t bx = 0; bx < across; ++bx) {
      const uint8_t* block = data + (static_cast<size_t>(by) * across + bx) * blockBytes;
      switch (format) {
        case 1:
          DecodeBc1Block(block, texels, false);
          break;
        case 2:
          DecodeBc2Block(block, texels);
          break;
        case 3:
          DecodeBc3Block(block, texels);
          break;
        default:
          DecodeBc7Block(block, texels);
          break;
      }
      for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t y = 4 * by + i;
        // Blocks on the bottom and right edges may extend past the level; their surplus texels are
        // dropped.
        if (y >= height) break;
        for (uint32_t j = 0; j < 4; ++j) {
          const uint32_t x = 4 * bx + j;
          if (x < width) level[static_cast<size_t>(y) * width + x] = texels[4 * i + j];
        }
      }
    }
  }
  return level;
}

// Writes eight bytes: two 5:6:5 endpoints taken from the block's colour bounding box, then sixteen
// 2-bit indices. With punch_through, texels with alpha below 128 become the transparent index;
// without it, alpha is ignored.
void EncodeBc1Colors(const uint32_t* texels, uint8_t* out, bool punch_through) {
  int minimum[3] = {255, 255, 255};
  int maximum[3] = {0, 0, 0};
  bool any = false;
  for (uint32_t t = 0; t < 16; ++t) {
    // Texels that will be transparent must not stretch the colour range of the visible ones.
    if (punch_through && (texels[t] >> 24) < 128) continue;
    any = true;
    for (int c = 0; c < 3; ++c) {
      const int v = static_cast<int>((texels[t] >> (8 * c)) & 0xFF);
      minimum[c] = std::min(minimum[c], v);
      maximum[c] = std::max(maximum[c], v);
    }
  }
  // With every texel transparent the bounds are still inverted at 255 and 0, so they are reset to
  // black.
  if (!any) {
    for (int c = 0; c < 3; ++c) minimum[c] = maximum[c] = 0;
  }
  for (int c = 0; c < 3; ++c) {
    // Pulls both ends in by a sixteenth of the range, so that outliers weigh less on the blended
    // colours. A range of 0 to 160 becomes 10 to 150, and ranges under 16 are unchanged.
    const int inset = (maximum[c] - minimum[c]) / 16;
    minimum[c] = std::clamp(minimum[c] + inset, 0, 255);
    maximum[c] = std::clamp(maximum[c] - inset, 0, 255);
  }
  auto pack565 = [](const int* rgb) {
    // Adding 127 before dividing by 255 rounds to the nearest 5- or 6-bit level: 128 in red gives
    // 4095 / 255 = 16.
    return static_cast<uint16_t>((((31 * rgb[0] + 127) / 255) << 11) |
                                 (((63 * rgb[1] + 127) / 255) << 5) | ((31 * rgb[2] + 127) / 255));
  };
  const uint16_t high = pack565(maximum);
  const uint16_t low = pack565(minimum);
  uint16_t c0 = std::max(high, low);
  uint16_t c1 = std::min(high, low);
  // Putting the smaller endpoint first is what makes DecodeBc1Block choose the three-colour
  // palette.
  if (punch_through) std::swap(c0, c1);

  auto widen = [](uint16_t c, int* rgb) {
    rgb[0] = (c >> 11) * 255 / 31;
    rgb[1] = ((c >> 5) & 63) * 255 / 63;
    rgb[2] = (c & 31) * 255 / 31;
  };
  int w0[3], w1[3];
  widen(c0, w0);
  widen(c1, w1);
  uint32_t indices = 0;
  // Unequal endpoints also guarantee that lengthSquared is not zero, because distinct 5- or 6-bit
  // codes widen to distinct values.
  if (c0 > c1) {
    const int d[3] = {w0[0] - w1[0], w0[1] - w1[1], w0[2] - w1[2]};
    const int lengthSquared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Steps count thirds of the way from c1 to c0, while the palette order is c0, c1, two thirds
    // c0, one third c0; this maps one to the other.
    constexpr uint32_t kIndexOfStep[4] = {1, 3, 2, 0};
    for (uint32_t t = 0; t < 16; ++t) {
      int dot = 0;
      for (int c = 0; c < 3; ++c) {
        dot += (static_cast<int>((texels[t] >> (8 * c)) & 0xFF) - w1[c]) * d[c];
      }
      // Projects the texel onto the line between the endpoints and rounds to the nearest third.
      // With pure red ends at 255 and 0, a red of 100 gives (153000 + 65025) / 130050 = 1, hence
      // index 3. Texels beyond either end are clamped below.
      int step = (6 * dot + lengthSquared) / (2 * lengthSquared);
      if (step < 1) step = 0;
      if (step > 2) step = 3;
      indices |= kIndexOfStep[step] << (2 * t);
    }
  } else {
    // Reached in punch-through mode, or when both endpoints are equal. In the latter case all
    // three distances tie and index 0 is chosen, which means c0 in either palette mode.
    const int middle[3] = {(w0[0] + w1[0]) >> 1, (w0[1] + w1[1]) >> 1, (w0[2] + w1[2]) >> 1};
    auto distance = [](uint32_t texel, const int* rgb) {
      int sum = 0;
      for (int c = 0; c < 3; ++c) {
        const int delta = static_cast<int>((texel >> (8 * c)) & 0xFF) - rgb[c];
        sum += delta * delta;
      }
      return sum;
    };
    for (uint32_t t = 0; t < 16; ++t) {
      uint32_t index;
      if (punch_through && (texels[t] >> 24) < 128) {
        index = 3;
      } else {
        const int d0 = distance(texels[t], w0);
        const int d1 = distance(texels[t], w1);
        const int dm = distance(texels[t], middle);
        index = dm < std::min(d0, d1) ? 2 : d1 < d0 ? 1 : 0;
      }
      indices |= index << (2 * t);
    }
  }
  // Low byte first, matching Read16 and Read32 in the decoder.
  out[0] = static_cast<uint8_t>(c0);
  out[1] = static_cast<uint8_t>(c0 >> 8);
  out[2] = static_cast<uint8_t>(c1);
  out[3] = static_cast<uint8_t>(c1 >> 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(indices >> (8 * i));
}

// Appends to out and keeps what is already there, so several levels can be packed one after
// another. level must hold width * height texels.
void EncodeBlockLevel(const std::vector<uint32_t>& level, uint32_t width, uint32_t height,
                      int format, std::vector<uint8_t>& out) {
  const uint32_t across = (width + 3) / 4;
  const uint32_t down = (height + 3) / 4;
  const uint32_t blockBytes = format == 1 ? 8 : 16;
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(across) * down * blockBytes, 0);
  // One translucent texel anywhere makes the whole level three-colour, so that the level's blocks
  // agree on what alpha they can carry.
  bool punchThrough = false;
  if (format == 1) {
    punchThrough =
        std::any_of(level.begin(), level.end(), [](uint32_t t) { return (t >> 24) < 128; });
  }
  uint32_t texels[16];
  for (uint32_t by = 0; by < down; ++by) {
    for (uint32_t bx = 0; bx < across; ++bx) {
      for (uint32_t i = 0; i < 4; ++i) {
        // Repeats the last row and column into partial blocks, so padding adds no new colours to
        // the endpoint search.
        const uint32_t y = std::min(4 * by + i, height - 1);
        for (uint32_t j = 0; j < 4; ++j) {
          const uint32_t x = std::min(4 * bx + j, width - 1);
          texels[4 * i + j] = level[static_cast<size_t>(y) * width + x];
        }
      }
      // The pointer is taken after the resize, which may have moved the buffer.
      uint8_t* block = out.data() + start + (static_cast<size_t>(by) * across + bx) * blockBytes;
      if (format == 1) {
        EncodeBc1Colors(texels, block, punchThrough);
        continue;
      }
      if (format == 2) {
        for (uint32_t k = 0; k < 8; ++k) {
          // Keeps the top four bits of each alpha, the even texel in the low nibble as
          // DecodeBc2Block expects. An alpha of 200 is stored as 12 and decodes to 204.
          block[k] = static_cast<uint8_t>(((texels[2 * k + 1] >> 24) & 0xF0) |
                                          ((texels[2 * k] >> 24) >> 4));
        }
      } else {
        uint32_t lowest = 255, highest = 0;
        for (uint32_t t = 0; t < 16; ++t) {
          lowest = std::min(lowest, texels[t] >> 24);
          highest = std::max(highest, texels[t] >> 24);
        }
        // Storing the larger alpha first selects the palette with six blends whenever the two
        // differ.
        block[0] = static_cast<uint8_t>(highest);
        block[1] = static_cast<uint8_t>(lowest);
        uint64_t field = 0;
        // A flat block skips the division by a zero range; its codes stay 0, which select the
        // first endpoint.
        if (lowest < highest) {
          const uint32_t range = highest - lowest;
          for (uint32_t t = 0; t < 16; ++t) {
            // Rounds to the nearest seventh of the range, then renumbers it, since code 0 is the
            // highest alpha, 1 the lowest, and 2 to 7 descend between them. With a range of 0 to
            // 255, alpha 100 gives step 3 and code 5, which decodes to 109.
            const uint32_t step = (((texels[t] >> 24) - lowest) * 14 + range) / (2 * range);
            const uint64_t code = step == 7 ? 0 : step == 0 ? 1 : 8 - step;
            field |= code << (3 * t);
          }
        }
        for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<uint8_t>(field >> (8 * i));
      }
      // Alpha already has its own eight bytes, so colour is encoded without punch-through and uses
      // all texels.
      EncodeBc1Colors(texels, block + 8, false);
    }
  }
}

}  // namespace ps2host::texture_pack
