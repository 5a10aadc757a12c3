// GS local memory as the GPU sees it: the GS model's 4 MB byte for byte, in words, with its pixel
// addressing for every format. Writers of narrower formats share words with their neighbours, so
// they change only their own bits, atomically.

#ifdef MEMORY_READ_ONLY
#define MEMORY_ACCESS readonly
#else
#define MEMORY_ACCESS
#endif

// GS_ADDRESS_ONLY: the addressing alone, for shaders that bind no memory buffers.
#ifndef GS_ADDRESS_ONLY
layout(std430, set = 0, binding = 0) MEMORY_ACCESS buffer GsMemory { uint mem[]; };
layout(std430, set = 0, binding = 1) MEMORY_ACCESS buffer Linear { uint lin[]; };
layout(std430, set = 0, binding = 2) MEMORY_ACCESS buffer ClutWords { uint clut[]; };
layout(std430, set = 0, binding = 3) MEMORY_ACCESS buffer Tables { uint tables[]; };
#endif

const uint kPsmCt32 = 0x00u, kPsmCt24 = 0x01u, kPsmCt16 = 0x02u, kPsmCt16S = 0x0Au;
const uint kPsmT8 = 0x13u, kPsmT4 = 0x14u, kPsmT8H = 0x1Bu, kPsmT4HL = 0x24u, kPsmT4HH = 0x2Cu;
const uint kPsmZ32 = 0x30u, kPsmZ24 = 0x31u, kPsmZ16 = 0x32u, kPsmZ16S = 0x3Au;

// Block order inside a page by block row r and column c, and byte or nibble order inside the
// blocks of the 8- and 4-bit formats, as bit arithmetic: drivers turn dynamically indexed constant
// tables into long chains of selects, which makes pipelines slow to build.
uint Block32(uint r, uint c) {
  return (c & 1u) | ((r & 1u) << 1) | ((c & 2u) << 1) | ((r & 2u) << 2) | ((c & 4u) << 2);
}
uint Block16(uint r, uint c) {
  return (r & 1u) | ((c & 1u) << 1) | ((r & 2u) << 1) | ((c & 2u) << 2) | ((r & 4u) << 2);
}
uint Block16S(uint r, uint c) {
  return (r & 1u) | ((c & 1u) << 1) | (r & 4u) | ((r & 2u) << 2) | ((c & 2u) << 3);
}
// The depth formats' blocks are the colour formats' with the two top bits flipped.
uint BlockOf(uint psm, uint r, uint c) {
  switch (psm) {
    case kPsmZ32:
    case kPsmZ24:
      return Block32(r, c) ^ 24u;
    case kPsmCt16:
      return Block16(r, c);
    case kPsmCt16S:
      return Block16S(r, c);
    case kPsmZ16:
      return Block16(r, c) ^ 24u;
    case kPsmZ16S:
      return Block16S(r, c) ^ 24u;
    default:
      return Block32(r, c);
  }
}
// Rows 0-7 of a block of the 8-bit format, columns 0-15: bytes.
uint Column8(uint y, uint x) {
  const uint base = (x & 1u) * 4u + ((x >> 1) & 3u) * 16u + (x >> 3) * 2u;
  const uint swap = ((y >> 1) ^ (y >> 2)) & 1u;
  return (base ^ (swap * 32u)) + ((y >> 1) & 1u) + ((y >> 2) & 1u) * 64u + (y & 1u) * 8u;
}
// Rows 0-7 of a block of the 4-bit format, columns 0-31: nibbles.
uint Column4(uint y, uint x) {
  const uint base = (x & 1u) * 8u + ((x >> 1) & 3u) * 32u + ((x >> 3) & 3u) * 2u;
  const uint swap = ((y >> 1) ^ (y >> 2)) & 1u;
  return (base ^ (swap * 64u)) + ((y >> 1) & 1u) + ((y >> 2) & 1u) * 128u + (y & 1u) * 16u;
}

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
    const uint block = BlockOf(psm, (yy >> 3) & 3u, (x >> 3) & 7u);
    return ((b + page * 32u + block) * 256u + Column32(yy & 7u, x & 7u) * 4u) & 0x3FFFFCu;
  }
  if (Is16BitFormat(psm)) {
    const uint page = x / 64u + (yy / 64u) * bw1;
    const uint block = BlockOf(psm, (yy >> 3) & 7u, (x >> 4) & 3u);
    return ((b + page * 32u + block) * 256u + Column16(yy & 7u, x & 15u) * 2u) & 0x3FFFFEu;
  }
  if (psm == kPsmT8) {
    const uint page = x / 128u + (yy >> 6) * bw2;
    const uint block = Block32((yy >> 4) & 3u, (x >> 4) & 7u);
    return ((b + page * 32u + block) * 256u + (yy & 8u) * 16u + Column8(yy & 7u, x & 15u)) &
           0x3FFFFFu;
  }
  if (psm == kPsmT4) {
    const uint page = x / 128u + (yy >> 7) * bw2;
    const uint block = Block16((yy >> 4) & 7u, (x >> 5) & 3u);
    const uint n = Column4(yy & 7u, x & 31u);
    nibble = n & 1u;
    return ((b + page * 32u + block) * 256u + (yy & 8u) * 16u + n / 2u) & 0x3FFFFFu;
  }
  return (x * 4u + (bw * yy + b) * 256u) & 0x3FFFFCu;
}

#ifndef GS_ADDRESS_ONLY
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
#endif  // GS_ADDRESS_ONLY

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
