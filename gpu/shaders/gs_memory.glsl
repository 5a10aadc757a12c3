// GS local memory as the GPU sees it: the GS model's 4 MB byte for byte, in words, with its pixel
// addressing for every format. Writers of narrower formats share words with their neighbours, so
// they change only their own bits, atomically.

#ifdef MEMORY_READ_ONLY
#define MEMORY_ACCESS readonly
#else
#define MEMORY_ACCESS
#endif

layout(std430, set = 0, binding = 0) MEMORY_ACCESS buffer GsMemory { uint mem[]; };
layout(std430, set = 0, binding = 1) MEMORY_ACCESS buffer Linear { uint lin[]; };
layout(std430, set = 0, binding = 2) MEMORY_ACCESS buffer ClutWords { uint clut[]; };
layout(std430, set = 0, binding = 3) MEMORY_ACCESS buffer Tables { uint tables[]; };

const uint kPsmCt32 = 0x00u, kPsmCt24 = 0x01u, kPsmCt16 = 0x02u, kPsmCt16S = 0x0Au;
const uint kPsmT8 = 0x13u, kPsmT4 = 0x14u, kPsmT8H = 0x1Bu, kPsmT4HL = 0x24u, kPsmT4HH = 0x2Cu;
const uint kPsmZ32 = 0x30u, kPsmZ24 = 0x31u, kPsmZ16 = 0x32u, kPsmZ16S = 0x3Au;

// Block order inside a page, by block row and column.
const uint kB32[32] = uint[](0, 1, 4, 5, 16, 17, 20, 21, 2, 3, 6, 7, 18, 19, 22, 23, 8, 9, 12, 13,
                             24, 25, 28, 29, 10, 11, 14, 15, 26, 27, 30, 31);
const uint kBZ32[32] = uint[](24, 25, 28, 29, 8, 9, 12, 13, 26, 27, 30, 31, 10, 11, 14, 15, 16, 17,
                              20, 21, 0, 1, 4, 5, 18, 19, 22, 23, 2, 3, 6, 7);
const uint kB16[32] = uint[](0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15, 16, 18, 24, 26,
                             17, 19, 25, 27, 20, 22, 28, 30, 21, 23, 29, 31);
const uint kB16S[32] = uint[](0, 2, 16, 18, 1, 3, 17, 19, 8, 10, 24, 26, 9, 11, 25, 27, 4, 6, 20,
                              22, 5, 7, 21, 23, 12, 14, 28, 30, 13, 15, 29, 31);
const uint kBZ16[32] = uint[](24, 26, 16, 18, 25, 27, 17, 19, 28, 30, 20, 22, 29, 31, 21, 23, 8,
                              10, 0, 2, 9, 11, 1, 3, 12, 14, 4, 6, 13, 15, 5, 7);
const uint kBZ16S[32] = uint[](24, 26, 8, 10, 25, 27, 9, 11, 16, 18, 0, 2, 17, 19, 1, 3, 28, 30,
                               12, 14, 29, 31, 13, 15, 20, 22, 4, 6, 21, 23, 5, 7);
// Byte offsets inside a block of the 8-bit format, by row (0-7) and column (0-15).
const uint kC8[128] = uint[](
    0, 4, 16, 20, 32, 36, 48, 52, 2, 6, 18, 22, 34, 38, 50, 54,
    8, 12, 24, 28, 40, 44, 56, 60, 10, 14, 26, 30, 42, 46, 58, 62,
    33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23,
    41, 45, 57, 61, 9, 13, 25, 29, 43, 47, 59, 63, 11, 15, 27, 31,
    96, 100, 112, 116, 64, 68, 80, 84, 98, 102, 114, 118, 66, 70, 82, 86,
    104, 108, 120, 124, 72, 76, 88, 92, 106, 110, 122, 126, 74, 78, 90, 94,
    65, 69, 81, 85, 97, 101, 113, 117, 67, 71, 83, 87, 99, 103, 115, 119,
    73, 77, 89, 93, 105, 109, 121, 125, 75, 79, 91, 95, 107, 111, 123, 127);
// Nibble offsets inside a block of the 4-bit format, by row (0-7) and column (0-31).
const uint kC4[256] = uint[](
    0, 8, 32, 40, 64, 72, 96, 104, 2, 10, 34, 42, 66, 74, 98, 106,
    4, 12, 36, 44, 68, 76, 100, 108, 6, 14, 38, 46, 70, 78, 102, 110,
    16, 24, 48, 56, 80, 88, 112, 120, 18, 26, 50, 58, 82, 90, 114, 122,
    20, 28, 52, 60, 84, 92, 116, 124, 22, 30, 54, 62, 86, 94, 118, 126,
    65, 73, 97, 105, 1, 9, 33, 41, 67, 75, 99, 107, 3, 11, 35, 43,
    69, 77, 101, 109, 5, 13, 37, 45, 71, 79, 103, 111, 7, 15, 39, 47,
    81, 89, 113, 121, 17, 25, 49, 57, 83, 91, 115, 123, 19, 27, 51, 59,
    85, 93, 117, 125, 21, 29, 53, 61, 87, 95, 119, 127, 23, 31, 55, 63,
    192, 200, 224, 232, 128, 136, 160, 168, 194, 202, 226, 234, 130, 138, 162, 170,
    196, 204, 228, 236, 132, 140, 164, 172, 198, 206, 230, 238, 134, 142, 166, 174,
    208, 216, 240, 248, 144, 152, 176, 184, 210, 218, 242, 250, 146, 154, 178, 186,
    212, 220, 244, 252, 148, 156, 180, 188, 214, 222, 246, 254, 150, 158, 182, 190,
    129, 137, 161, 169, 193, 201, 225, 233, 131, 139, 163, 171, 195, 203, 227, 235,
    133, 141, 165, 173, 197, 205, 229, 237, 135, 143, 167, 175, 199, 207, 231, 239,
    145, 153, 177, 185, 209, 217, 241, 249, 147, 155, 179, 187, 211, 219, 243, 251,
    149, 157, 181, 189, 213, 221, 245, 253, 151, 159, 183, 191, 215, 223, 247, 255);

uint Column32(uint y, uint x) { return (y >> 1) * 16u + (y & 1u) * 2u + (x & 1u) + (x >> 1) * 4u; }
uint Column16(uint y, uint x) {
  return (y >> 1) * 32u + (y & 1u) * 4u + (x & 1u) * 2u + ((x >> 1) & 3u) * 8u + (x >> 3);
}

bool IsDepthFormat(uint psm) { return (psm & 0x30u) == 0x30u; }
bool Is16BitFormat(uint psm) {
  return psm == kPsmCt16 || psm == kPsmCt16S || psm == kPsmZ16 || psm == kPsmZ16S;
}
bool Is24BitFormat(uint psm) { return psm == kPsmCt24 || psm == kPsmZ24; }

// Byte address of pixel (x, y) of a buffer at block bp, bw 64-pixel units wide; nibble is 1 for
// the high half of a 4-bit pixel's byte.
uint PixelAddress(uint bp, uint bw, uint x, uint y, uint psm, out uint nibble) {
  nibble = 0u;
  const uint b = bp & 0xFFFFu;
  const uint yy = y & 0xFFFFu;
  const uint bw1 = max(bw, 1u);
  const uint bw2 = max(bw / 2u, 1u);
  if (psm == kPsmCt32 || psm == kPsmCt24 || psm == kPsmT8H || psm == kPsmT4HL ||
      psm == kPsmT4HH || psm == kPsmZ32 || psm == kPsmZ24) {
    const uint page = x / 64u + (yy / 32u) * bw1;
    const uint at = ((yy >> 3) & 3u) * 8u + ((x >> 3) & 7u);
    const uint block = (psm == kPsmZ32 || psm == kPsmZ24) ? kBZ32[at] : kB32[at];
    return ((b + page * 32u + block) * 256u + Column32(yy & 7u, x & 7u) * 4u) & 0x3FFFFCu;
  }
  if (Is16BitFormat(psm)) {
    const uint page = x / 64u + (yy / 64u) * bw1;
    const uint at = ((yy >> 3) & 7u) * 4u + ((x >> 4) & 3u);
    uint block;
    if (psm == kPsmCt16) {
      block = kB16[at];
    } else if (psm == kPsmCt16S) {
      block = kB16S[at];
    } else if (psm == kPsmZ16) {
      block = kBZ16[at];
    } else {
      block = kBZ16S[at];
    }
    return ((b + page * 32u + block) * 256u + Column16(yy & 7u, x & 15u) * 2u) & 0x3FFFFEu;
  }
  if (psm == kPsmT8) {
    const uint page = x / 128u + (yy >> 6) * bw2;
    const uint block = kB32[((yy >> 4) & 3u) * 8u + ((x >> 4) & 7u)];
    return ((b + page * 32u + block) * 256u + (yy & 8u) * 16u + kC8[(yy & 7u) * 16u + (x & 15u)]) &
           0x3FFFFFu;
  }
  if (psm == kPsmT4) {
    const uint page = x / 128u + (yy >> 7) * bw2;
    const uint block = kB16[((yy >> 4) & 7u) * 4u + ((x >> 5) & 3u)];
    const uint n = kC4[(yy & 7u) * 32u + (x & 31u)];
    nibble = n & 1u;
    return ((b + page * 32u + block) * 256u + (yy & 8u) * 16u + n / 2u) & 0x3FFFFFu;
  }
  return (x * 4u + (bw * yy + b) * 256u) & 0x3FFFFCu;
}

// The pixel's value in its format's width (0 for formats memory does not hold).
uint ReadPixel(uint bp, uint bw, uint x, uint y, uint psm) {
  uint nibble;
  const uint address = PixelAddress(bp, bw, x, y, psm, nibble);
  const uint word = mem[address >> 2];
  const uint shift = (address & 3u) * 8u;
  if (psm == kPsmCt32 || psm == kPsmZ32) return word;
  if (Is24BitFormat(psm)) return word & 0xFFFFFFu;
  if (Is16BitFormat(psm)) return (word >> shift) & 0xFFFFu;
  if (psm == kPsmT8) return (word >> shift) & 0xFFu;
  if (psm == kPsmT4) return (word >> (shift + nibble * 4u)) & 15u;
  if (psm == kPsmT8H) return word >> 24;
  if (psm == kPsmT4HL) return (word >> 24) & 15u;
  if (psm == kPsmT4HH) return word >> 28;
  return 0u;
}

#ifndef MEMORY_READ_ONLY
void StoreBits(uint wordIndex, uint mask, uint value) {
  if (mask == 0xFFFFFFFFu) {
    mem[wordIndex] = value;
    return;
  }
  atomicAnd(mem[wordIndex], ~mask);
  atomicOr(mem[wordIndex], value & mask);
}

void WritePixel(uint bp, uint bw, uint x, uint y, uint psm, uint value) {
  uint nibble;
  const uint address = PixelAddress(bp, bw, x, y, psm, nibble);
  const uint word = address >> 2;
  const uint shift = (address & 3u) * 8u;
  if (psm == kPsmCt32 || psm == kPsmZ32) {
    StoreBits(word, 0xFFFFFFFFu, value);
  } else if (Is24BitFormat(psm)) {
    StoreBits(word, 0xFFFFFFu, value);
  } else if (Is16BitFormat(psm)) {
    StoreBits(word, 0xFFFFu << shift, value << shift);
  } else if (psm == kPsmT8) {
    StoreBits(word, 0xFFu << shift, value << shift);
  } else if (psm == kPsmT4) {
    const uint at = shift + nibble * 4u;
    StoreBits(word, 15u << at, value << at);
  } else if (psm == kPsmT8H) {
    StoreBits(word, 0xFF000000u, value << 24);
  } else if (psm == kPsmT4HL) {
    StoreBits(word, 0x0F000000u, value << 24);
  } else if (psm == kPsmT4HH) {
    StoreBits(word, 0xF0000000u, value << 28);
  }
}
#endif

// GS colour values and RGBA8 texels: texels hold the GS bytes as they are (alpha 0x80 is 128).
uvec4 TexelOfPixel(uint value, uint psm) {
  if (Is16BitFormat(psm)) {
    return uvec4((value & 31u) << 3, ((value >> 5) & 31u) << 3, ((value >> 10) & 31u) << 3,
                 (value & 0x8000u) != 0u ? 0x80u : 0u);
  }
  if (Is24BitFormat(psm)) value &= 0xFFFFFFu;
  return uvec4(value & 0xFFu, (value >> 8) & 0xFFu, (value >> 16) & 0xFFu, value >> 24);
}

uint PixelOfTexel(uvec4 t, uint psm) {
  if (Is16BitFormat(psm)) {
    return (t.r >> 3) | ((t.g >> 3) << 5) | ((t.b >> 3) << 10) | ((t.a & 0x80u) != 0u ? 0x8000u : 0u);
  }
  return t.r | (t.g << 8) | (t.b << 16) | (t.a << 24);
}
