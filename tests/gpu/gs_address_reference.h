/*
 * Computes on the CPU where a pixel lies in the 4 MiB of GS local memory, and writes pixels there.
 * PixelAddress finds the page, looks up the block within it, then adds the pixel's place inside
 * the block; the tables supply the orders that simple bit arithmetic does not. WritePixel stores a
 * value at that address without disturbing neighbouring bits, and FormatMask tells how much of the
 * value survives. Nothing is kept between calls.
 */
#pragma once

// The GS local-memory address order on the CPU, as the GS model computes it, for checking the
// memory shaders. Kept here until the GS model's own PixelAddress is on this branch.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace gs_reference {

// Indexed by block row and column within a page, giving the block's number from 0 to 31. The 8-bit
// format uses it too, with blocks of 16 x 16 pixels instead of 8 x 8.
inline constexpr uint8_t kB32[4][8] = {{0, 1, 4, 5, 16, 17, 20, 21},
                                       {2, 3, 6, 7, 18, 19, 22, 23},
                                       {8, 9, 12, 13, 24, 25, 28, 29},
                                       {10, 11, 14, 15, 26, 27, 30, 31}};
inline constexpr uint8_t kBZ32[4][8] = {{24, 25, 28, 29, 8, 9, 12, 13},
                                        {26, 27, 30, 31, 10, 11, 14, 15},
                                        {16, 17, 20, 21, 0, 1, 4, 5},
                                        {18, 19, 22, 23, 2, 3, 6, 7}};
// Block order for a page eight blocks high and four wide. The 4-bit format shares it, with blocks
// of 32 x 16 pixels instead of 16 x 8.
inline constexpr uint8_t kB16[8][4] = {{0, 2, 8, 10},    {1, 3, 9, 11},    {4, 6, 12, 14},
                                       {5, 7, 13, 15},   {16, 18, 24, 26}, {17, 19, 25, 27},
                                       {20, 22, 28, 30}, {21, 23, 29, 31}};
inline constexpr uint8_t kB16S[8][4] = {{0, 2, 16, 18},   {1, 3, 17, 19},  {8, 10, 24, 26},
                                        {9, 11, 25, 27},  {4, 6, 20, 22},  {5, 7, 21, 23},
                                        {12, 14, 28, 30}, {13, 15, 29, 31}};
inline constexpr uint8_t kBZ16[8][4] = {{24, 26, 16, 18}, {25, 27, 17, 19}, {28, 30, 20, 22},
                                        {29, 31, 21, 23}, {8, 10, 0, 2},    {9, 11, 1, 3},
                                        {12, 14, 4, 6},   {13, 15, 5, 7}};
inline constexpr uint8_t kBZ16S[8][4] = {{24, 26, 8, 10}, {25, 27, 9, 11},  {16, 18, 0, 2},
                                         {17, 19, 1, 3},  {28, 30, 12, 14}, {29, 31, 13, 15},
                                         {20, 22, 4, 6},  {21, 23, 5, 7}};
// Byte offsets for the upper eight rows of a block; PixelAddress adds 128 for the lower eight.
inline constexpr uint8_t kC8[8][16] = {
    {0, 4, 16, 20, 32, 36, 48, 52, 2, 6, 18, 22, 34, 38, 50, 54},
    {8, 12, 24, 28, 40, 44, 56, 60, 10, 14, 26, 30, 42, 46, 58, 62},
    {33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23},
    {41, 45, 57, 61, 9, 13, 25, 29, 43, 47, 59, 63, 11, 15, 27, 31},
    {96, 100, 112, 116, 64, 68, 80, 84, 98, 102, 114, 118, 66, 70, 82, 86},
    {104, 108, 120, 124, 72, 76, 88, 92, 106, 110, 122, 126, 74, 78, 90, 94},
    {65, 69, 81, 85, 97, 101, 113, 117, 67, 71, 83, 87, 99, 103, 115, 119},
    {73, 77, 89, 93, 105, 109, 121, 125, 75, 79, 91, 95, 107, 111, 123, 127}};
// Counts nibbles, not bytes: half the entry is the byte offset and its lowest bit picks the half
// of that byte.
inline constexpr uint8_t kC4[8][32] = {
    {0, 8,  32, 40, 64, 72, 96,  104, 2, 10, 34, 42, 66, 74, 98,  106,
     4, 12, 36, 44, 68, 76, 100, 108, 6, 14, 38, 46, 70, 78, 102, 110},
    {16, 24, 48, 56, 80, 88, 112, 120, 18, 26, 50, 58, 82, 90, 114, 122,
     20, 28, 52, 60, 84, 92, 116, 124, 22, 30, 54, 62, 86, 94, 118, 126},
    {65, 73, 97,  105, 1, 9,  33, 41, 67, 75, 99,  107, 3, 11, 35, 43,
     69, 77, 101, 109, 5, 13, 37, 45, 71, 79, 103, 111, 7, 15, 39, 47},
    {81, 89, 113, 121, 17, 25, 49, 57, 83, 91, 115, 123, 19, 27, 51, 59,
     85, 93, 117, 125, 21, 29, 53, 61, 87, 95, 119, 127, 23, 31, 55, 63},
    {192, 200, 224, 232, 128, 136, 160, 168, 194, 202, 226, 234, 130, 138, 162, 170,
     196, 204, 228, 236, 132, 140, 164, 172, 198, 206, 230, 238, 134, 142, 166, 174},
    {208, 216, 240, 248, 144, 152, 176, 184, 210, 218, 242, 250, 146, 154, 178, 186,
     212, 220, 244, 252, 148, 156, 180, 188, 214, 222, 246, 254, 150, 158, 182, 190},
    {129, 137, 161, 169, 193, 201, 225, 233, 131, 139, 163, 171, 195, 203, 227, 235,
     133, 141, 165, 173, 197, 205, 229, 237, 135, 143, 167, 175, 199, 207, 231, 239},
    {145, 153, 177, 185, 209, 217, 241, 249, 147, 155, 179, 187, 211, 219, 243, 251,
     149, 157, 181, 189, 213, 221, 245, 253, 151, 159, 183, 191, 215, 223, 247, 255}};

// PixelAddress, FormatMask and WritePixel must each handle every format listed here.
inline constexpr uint32_t kFormats[13] = {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B,
                                          0x24, 0x2C, 0x30, 0x31, 0x32, 0x3A};

// Word index inside an 8 x 8 block, where each pair of rows takes 16 words. For y = 3, x = 5 it is
// 16 + 2 + 1 + 8 = 27, which is byte 108.
inline uint32_t C32(uint32_t y, uint32_t x) {
  return (y >> 1) * 16 + (y & 1) * 2 + (x & 1) + (x >> 1) * 4;
}
// Halfword index inside a block 16 wide and 8 high, where each pair of rows takes 32. For y = 3, x
// = 13 it is 32 + 4 + 2 + 16 + 1 = 55.
inline uint32_t C16(uint32_t y, uint32_t x) {
  return (y >> 1) * 32 + (y & 1) * 4 + (x & 1) * 2 + ((x >> 1) & 3) * 8 + (x >> 3);
}

inline bool Is16(uint32_t psm) { return psm == 0x02 || psm == 0x0A || psm == 0x32 || psm == 0x3A; }

// Returns a byte address; nibble becomes 1 only for the upper half of a byte in format 0x14.
// Formats 0x1B, 0x24 and 0x2C get the address of their 32-bit word, and WritePixel adds 3 to reach
// the byte they use. A format that no branch names is treated as 0x14.
inline uint32_t PixelAddress(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm,
                             uint32_t& nibble) {
  nibble = 0;
  const uint32_t b = bp & 0xFFFF;
  const uint32_t yy = y & 0xFFFF;
  const uint32_t bw1 = std::max(bw, 1u);
  // bw counts units of 64 pixels but these pages are 128 wide, so it is halved. The floor of 1
  // keeps a width of 0 or 1 from putting all page rows on top of each other.
  const uint32_t bw2 = std::max(bw / 2, 1u);
  if (psm == 0x00 || psm == 0x01 || psm == 0x1B || psm == 0x24 || psm == 0x2C || psm == 0x30 ||
      psm == 0x31) {
    const auto& blocks = (psm == 0x30 || psm == 0x31) ? kBZ32 : kB32;
    const uint32_t page = x / 64 + (yy / 32) * bw1;
    // A page is 32 blocks of 256 bytes. With bp 0, bw 10, x 70, y 40 the page is 1 + 10 = 11, the
    // block is 2 and the word is 12, so the address is (352 + 2) * 256 + 48 = 90672. The mask
    // wraps addresses at 4 MiB.
    return ((b + page * 32 + blocks[(yy >> 3) & 3][(x >> 3) & 7]) * 256 + C32(yy & 7, x & 7) * 4) &
           0x3FFFFC;
  }
  if (Is16(psm)) {
    const auto& blocks = psm == 0x02 ? kB16 : psm == 0x0A ? kB16S : psm == 0x32 ? kBZ16 : kBZ16S;
    const uint32_t page = x / 64 + (yy / 64) * bw1;
    return ((b + page * 32 + blocks[(yy >> 3) & 7][(x >> 4) & 3]) * 256 + C16(yy & 7, x & 15) * 2) &
           0x3FFFFE;
  }
  if (psm == 0x13) {
    const uint32_t page = x / 128 + (yy >> 6) * bw2;
    // yy & 8 times 16 is the 128 bytes of the upper half block. For bp 0, x 20, y 10 this gives
    // 256 + 128 + 1 = 385.
    return ((b + page * 32 + kB32[(yy >> 4) & 3][(x >> 4) & 7]) * 256 + (yy & 8) * 16 +
            kC8[yy & 7][x & 15]) &
           0x3FFFFF;
  }
  const uint32_t page = x / 128 + (yy >> 7) * bw2;
  // For x = 1, y = 2 the entry is 73: byte 36, upper half.
  const uint32_t n = kC4[yy & 7][x & 31];
  nibble = n & 1;
  return ((b + page * 32 + kB16[(yy >> 4) & 7][(x >> 5) & 3]) * 256 + (yy & 8) * 16 + n / 2) &
         0x3FFFFF;
}

// The value bits a format holds.
inline uint32_t FormatMask(uint32_t psm) {
  switch (psm) {
    case 0x00:
    case 0x30:
      return 0xFFFFFFFF;
    case 0x01:
    case 0x31:
      return 0xFFFFFF;
    case 0x13:
    case 0x1B:
      return 0xFF;
    case 0x14:
    case 0x24:
    case 0x2C:
      return 0xF;
    default:
      return 0xFFFF;
  }
}

// m must hold the full 4 MiB. The address masks leave room for the last byte of each format, so
// even a wrapped address stays inside.
inline void WritePixel(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm,
                       uint32_t v) {
  uint32_t nibble = 0;
  const uint32_t a = PixelAddress(bp, bw, x, y, psm, nibble);
  switch (psm) {
    case 0x00:
    case 0x30:
      std::memcpy(m + a, &v, 4);
      return;
    case 0x01:
    case 0x31:
      // The fourth byte stays as it was, because formats 0x1B, 0x24 and 0x2C keep their pixels
      // there.
      m[a] = v & 0xFF, m[a + 1] = (v >> 8) & 0xFF, m[a + 2] = (v >> 16) & 0xFF;
      return;
    case 0x13:
      m[a] = v & 0xFF;
      return;
    case 0x14:
      // Storing into a byte drops the bits of v << 4 above the eighth, so v needs no mask in the
      // upper-half case.
      m[a] = nibble ? (m[a] & 0x0F) | (v << 4) : (m[a] & 0xF0) | (v & 15);
      return;
    case 0x1B:
      m[a + 3] = v & 0xFF;
      return;
    case 0x24:
      // Formats 0x24 and 0x2C share the top byte of the word, low and high half, so each keeps the
      // other's four bits.
      m[a + 3] = (m[a + 3] & 0xF0) | (v & 15);
      return;
    case 0x2C:
      m[a + 3] = (m[a + 3] & 0x0F) | (v << 4);
      return;
    default:
      m[a] = v & 0xFF, m[a + 1] = (v >> 8) & 0xFF;
      return;
  }
}

}  // namespace gs_reference
