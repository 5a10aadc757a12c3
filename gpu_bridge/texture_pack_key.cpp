/*
 * Computes the key that names a texture and converts keys to and from the text used in file names.
 * MakeKey hashes texels from GS local memory, as raw 256-byte blocks where it can and otherwise as
 * converted rows, then adds the palette's hash and the format word. KeyText and ParseStem share
 * one form: texel hash, optional palette hash, optional region, flags, joined by dashes. A file is
 * found only when its name gives the same key, so the order and layout of the hashed bytes must
 * not change.
 */
#include "gpu_bridge/texture_pack_key.h"

#include <xxhash.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gs/gs_model.h"

namespace ps2host::texture_pack {
namespace {

struct FormatInfo {
  uint32_t blockWidth;
  uint32_t blockHeight;
  uint32_t paletteEntries;
  // True lets MakeKey hash a block's raw bytes. Where it is false each texel is read by itself:
  // 16- and 24-bit texels take their alpha from TEXA, and 0x1B, 0x24 and 0x2C fill only part of
  // each 32-bit word.
  bool wholeBlocks;
  // The size of a texel in the hashed row, not in GS memory: 16-bit texels are widened to four
  // bytes and 4-bit indices to one.
  uint32_t bytesPerTexel;
  int kind;  // 0 32-bit, 1 24-bit, 2 16-bit, 3 palette index
};

bool LookUp(uint32_t psm, FormatInfo* info) {
  switch (psm) {
    case 0x00:
    case 0x30:
      *info = {8, 8, 0, true, 4, 0};
      return true;
    case 0x01:
    case 0x31:
      *info = {8, 8, 0, false, 4, 1};
      return true;
    case 0x02:
    case 0x0A:
    case 0x32:
    case 0x3A:
      *info = {16, 8, 0, false, 4, 2};
      return true;
    case 0x13:
      *info = {16, 16, 256, true, 1, 3};
      return true;
    case 0x14:
      *info = {32, 16, 16, true, 1, 3};
      return true;
    case 0x1B:
      *info = {8, 8, 256, false, 1, 3};
      return true;
    case 0x24:
    case 0x2C:
      *info = {8, 8, 16, false, 1, 3};
      return true;
    default:
      return false;
  }
}

uint32_t RoundDown(uint32_t v, uint32_t m) { return v / m * m; }
uint32_t RoundUp(uint32_t v, uint32_t m) { return (v + m - 1) / m * m; }

// One axis of the clamp: [*first, *end) when the mode limits it.
bool UsedRange(uint32_t mode, uint32_t minimum, uint32_t maximum, uint32_t size, uint32_t* first,
               uint32_t* end) {
  if (mode == 2 && maximum >= minimum) {
    // A clamp to the whole axis counts as no limit, so the key equals that of the unclamped
    // texture. On false the outputs stay untouched and the caller's full range stands.
    if (minimum == 0 && maximum == size - 1) return false;
    *first = minimum;
    *end = maximum + 1;
    return true;
  }
  if (mode == 3 && minimum != 0) {
    // In mode 3 the coordinate becomes (u & minimum) | maximum, so it runs from maximum to minimum
    // | maximum. With minimum 0x1F and maximum 0x40 the range is [64, 96).
    const uint32_t top = minimum | maximum;
    const uint32_t span = top - maximum + 1;
    // A span as long as the axis is still a region when it starts past 0, since it then covers
    // other texels.
    if (span < size || (span == size && maximum != 0)) {
      *first = maximum;
      *end = top + 1;
      return true;
    }
  }
  return false;
}

bool ParseHex(const std::string& text, size_t maxDigits, uint64_t* value) {
  if (text.empty() || text.size() > maxDigits) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // Setting bit 0x20 lowers a letter, so 'F' and 'f' both give 15.
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

// The standard library's stoull reading, without exceptions.
bool ParseDecimal(const std::string& text, uint64_t* value) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // A minus sign wraps the result as stoull does: "-1" reads as 2^64 - 1.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  uint64_t v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, so v * 10 + digit cannot overflow.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = negative ? 0 - v : v;
  return true;
}

}  // namespace

Key MakeKey(const gs::Gs& gs, uint64_t tex0, uint64_t clamp, uint64_t texa, const uint32_t* clut) {
  const uint32_t psm = static_cast<uint32_t>((tex0 >> 20) & 0x3F);
  FormatInfo info;
  if (!LookUp(psm, &info)) return Key{};
  const uint32_t tbp = static_cast<uint32_t>(tex0 & 0x3FFF);
  const uint32_t tbw = static_cast<uint32_t>((tex0 >> 14) & 0x3F);
  const uint32_t tw = static_cast<uint32_t>((tex0 >> 26) & 0xF);
  const uint32_t th = static_cast<uint32_t>((tex0 >> 30) & 0xF);
  const uint32_t width = 1u << tw;
  const uint32_t height = 1u << th;

  Key key;
  uint32_t ul = 0, ur = width, vt = 0, vb = height;
  const bool uRange = UsedRange(static_cast<uint32_t>(clamp & 3), (clamp >> 4) & 0x3FF,
                                (clamp >> 14) & 0x3FF, width, &ul, &ur);
  const bool vRange = UsedRange(static_cast<uint32_t>((clamp >> 2) & 3), (clamp >> 24) & 0x3FF,
                                (clamp >> 34) & 0x3FF, height, &vt, &vb);
  const uint32_t uw = ur - ul;
  const uint32_t vh = vb - vt;
  // A region side of 0 means that the axis is not limited, not that it is empty.
  if (uRange) key.region_width = uw;
  if (vRange) key.region_height = vh;

  const uint32_t ta0 = static_cast<uint32_t>(texa & 0xFF);
  const bool aem = (texa >> 15) & 1;
  const uint32_t ta1 = static_cast<uint32_t>((texa >> 32) & 0xFF);

  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  const uint8_t* memory = gs.localMemory.get();
  constexpr uint32_t kMemoryMask = 4 * 1024 * 1024 - 1;
  // Raw blocks serve only when the columns are complete, the rows start at 0 and at least one
  // block fits. Smaller or offset textures take the row path, which leaves out neighbouring
  // texels.
  if (info.wholeBlocks && !uRange && vt == 0 && width >= info.blockWidth &&
      vh >= info.blockHeight) {
    // The last block row is hashed whole: 100 rows of 16-high blocks take in 112.
    const uint32_t rowsEnd = RoundUp(vb, info.blockHeight);
    for (uint32_t y = 0; y < rowsEnd; y += info.blockHeight) {
      for (uint32_t x = 0; x < width; x += info.blockWidth) {
        uint32_t nibble = 0;
        // Wraps at 4 MB and drops to the block's start, so the 256 bytes read stay inside local
        // memory.
        const uint32_t address =
            (gs::PixelAddressFast(tbp, tbw, x, y, psm, nibble) & kMemoryMask) & ~255u;
        XXH3_64bits_update(state, memory + address, 256);
      }
    }
  } else {
    const uint32_t ls = RoundDown(ul, info.blockWidth);
    const uint32_t re = RoundUp(ur, info.blockWidth);
    // The row begins at a block edge because the hashed part is offset from there. With ul 20, ur
    // 40, 8-wide blocks and 4-byte texels, ls is 16, the row has 96 bytes and bytes 4 to 83 are
    // hashed.
    std::vector<uint8_t> row(static_cast<size_t>(re - ls) * info.bytesPerTexel);
    for (uint32_t y = vt; y < vb; ++y) {
      // Only rows vt..vb-1 are fed, and rows are independent: build just those.
      for (uint32_t x = ls; x < re; ++x) {
        const uint32_t value = gs::ReadPixel(gs, tbp, tbw, x, y, psm);
        uint8_t* at = row.data() + static_cast<size_t>(x - ls) * info.bytesPerTexel;
        uint32_t word = value;
        switch (info.kind) {
          case 3:
            at[0] = static_cast<uint8_t>(value);
            // Goes on to the next x, past the four-byte store below, which would overrun a row of
            // one-byte texels.
            continue;
          case 0:
            break;
          case 1: {
            const uint32_t v = value & 0xFFFFFF;
            // Alpha is TA0, except that AEM makes a black texel fully transparent.
            word = v | ((aem && v == 0 ? 0 : ta0) << 24);
            break;
          }
          default: {
            const uint32_t v = value & 0xFFFF;
            // AEM applies only while bit 15 is clear; black with bit 15 set still takes TA1.
            const uint32_t alpha = (v & 0x8000) ? ta1 : (aem && v == 0) ? 0 : ta0;
            // Each 5-bit channel goes to the top of its byte, the low three bits left 0: 0x7FFF
            // with TA0 0x80 becomes 0x80F8F8F8.
            word = ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19) |
                   (alpha << 24);
            break;
          }
        }
        // Stored byte by byte, so the hash does not depend on the host's byte order.
        at[0] = static_cast<uint8_t>(word);
        at[1] = static_cast<uint8_t>(word >> 8);
        at[2] = static_cast<uint8_t>(word >> 16);
        at[3] = static_cast<uint8_t>(word >> 24);
      }
      // The offset counts bytes equal to the texel offset: packs were made with it so.
      XXH3_64bits_update(state, row.data() + (ul - ls),
                         static_cast<size_t>(uw) * info.bytesPerTexel);
    }
  }
  key.texel_hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);

  if (info.paletteEntries) {
    // A 16-entry palette starts at a multiple of 16 in the CLUT: a field value of 3 hashes entries
    // 48 to 63.
    const uint32_t first = info.paletteEntries == 16 ? ((tex0 >> 56) & 15) * 16 : 0;
    key.palette_hash = XXH3_64bits(clut + first, info.paletteEntries * 4);
  }
  // PSM takes bits 0-5, TW 6-9 and TH 10-13; bit 14 stays clear. A 256x256 texture of PSM 0x13
  // gives 0x2213. TEXA is added only for formats whose alpha comes from it, so other textures keep
  // one key whatever TEXA holds.
  key.flags = psm | (tw << 6) | (th << 10);
  if (info.kind == 1 || info.kind == 2)
    key.flags |= (ta0 << 15) | (uint32_t{aem} << 23) | (ta1 << 24);
  return key;
}

std::string KeyText(const Key& key) {
  char text[128];
  int length =
      std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(key.texel_hash));
  if (key.palette_hash) {
    length += std::snprintf(text + length, sizeof text - length, "-%llx",
                            static_cast<unsigned long long>(key.palette_hash));
  }
  // Both sides are written when either is set, so a limit on the width alone reads "-r64x0".
  if (key.region_width || key.region_height) {
    length += std::snprintf(text + length, sizeof text - length, "-r%ux%u", key.region_width,
                            key.region_height);
  }
  std::snprintf(text + length, sizeof text - length, "-%08x", key.flags);
  return text;
}

// Reads "1a2b-r64x32-00002213" as texel hash, region and flags. *out is written only when the
// whole stem is valid.
bool ParseStem(const std::string& stem, Key* out) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dash = stem.find('-', start);
    parts.push_back(
        stem.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  if (parts.size() < 2 || parts.size() > 4) return false;
  for (const auto& part : parts) {
    if (part.empty()) return false;
  }
  Key key;
  if (!ParseHex(parts.front(), 16, &key.texel_hash)) return false;
  uint64_t flags = 0;
  if (parts.back().size() != 8 || !ParseHex(parts.back(), 8, &flags)) return false;
  // MakeKey never sets bit 14, so a name that carries it could not match unless the bit is
  // dropped.
  key.flags = static_cast<uint32_t>(flags) & ~(1u << 14);
  size_t i = 1;
  // 'r' is no hex digit, so the first letter tells a region from a palette hash.
  if (parts.size() >= 3 && parts[1][0] != 'r') {
    if (!ParseHex(parts[1], 16, &key.palette_hash)) return false;
    i = 2;
  }
  // A region, when present, is the one part between the palette (or texel hash) and the flags.
  if (i + 1 != parts.size()) {
    const std::string& region = parts[i];
    const size_t cross = region.find('x');
    if (region[0] != 'r' || cross == std::string::npos) return false;
    uint64_t width = 0, height = 0;
    if (!ParseDecimal(region.substr(1, cross - 1), &width) ||
        !ParseDecimal(region.substr(cross + 1), &height)) {
      return false;
    }
    key.region_width = static_cast<uint32_t>(width);
    key.region_height = static_cast<uint32_t>(height);
    ++i;
  }
  // Refuses a part left over, such as a palette hash placed after the region.
  if (i + 1 != parts.size()) return false;
  *out = key;
  return true;
}

}  // namespace ps2host::texture_pack
