#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gs/gs_model.h"

// Texels read along one texture row: the row's page base and its page-table
// offsets are found once, so that a texel costs a wrap, a table read and its format's own load and
// conversion. Every value is the one FetchTexel gives for the same texel.

namespace ps2host::gs {

// Texture coordinates may come from any S, T and Q bit patterns: infinities and NaN become
// bounded texel indices instead of an undefined conversion.
inline int FloorToTexel(float value) {
  constexpr float kLimit = 16777216.0f;
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(std::floor(value), -kLimit, kLimit));
}

// A texel index under a wrap mode (repeat, clamp, region clamp, region repeat).
inline int WrapTexel(int x, uint32_t mode, int size, int minimum, int maximum) {
  switch (mode) {
    case 0:
      return x & (size - 1);
    case 1:
      return x < size ? std::max(x, 0) : size - 1;
    case 2:
      if (x > maximum) return maximum;
      return x > minimum ? x : minimum;
    default:
      return (x & minimum) | maximum;
  }
}

// The four texels' blend of a bilinear sample, weighed in sixteenths a across and b down.
inline uint32_t BilinearTexel(uint32_t t00, uint32_t t10, uint32_t t01, uint32_t t11, int a,
                              int b) {
  uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    const int c00 = static_cast<int>((t00 >> (8 * i)) & 0xFF);
    const int c10 = static_cast<int>((t10 >> (8 * i)) & 0xFF);
    const int c01 = static_cast<int>((t01 >> (8 * i)) & 0xFF);
    const int c11 = static_cast<int>((t11 >> (8 * i)) & 0xFF);
    const int top = c00 + (((c10 - c00) * a) >> 4);
    const int bottom = c01 + (((c11 - c01) * a) >> 4);
    const int value = top + (((bottom - top) * b) >> 4);
    result |= static_cast<uint32_t>(value & 0xFF) << (8 * i);
  }
  return result;
}

// How a texture format's texel is loaded and turned into a colour.
enum class TexelKind : uint8_t { k32, k24, k16, kT8, kT4, kT8H, kT4HL, kT4HH, kNone };

inline TexelKind TexelKindOf(uint32_t psm) {
  switch (psm) {
    case kPsmCt32:
    case kPsmZ32:
      return TexelKind::k32;
    case kPsmCt24:
    case kPsmZ24:
      return TexelKind::k24;
    case kPsmCt16:
    case kPsmCt16S:
    case kPsmZ16:
    case kPsmZ16S:
      return TexelKind::k16;
    case kPsmT8:
      return TexelKind::kT8;
    case kPsmT4:
      return TexelKind::kT4;
    case kPsmT8H:
      return TexelKind::kT8H;
    case kPsmT4HL:
      return TexelKind::kT4HL;
    case kPsmT4HH:
      return TexelKind::kT4HH;
    default:
      return TexelKind::kNone;
  }
}

// Calls f.template operator()<K>() for the texel format K of psm, so that code for one format
// is chosen once for all the texels it reads.
template <class F>
[[gnu::always_inline]] inline decltype(auto) WithTexelKind(uint32_t psm, F&& f) {
  switch (TexelKindOf(psm)) {
    case TexelKind::k32:
      return f.template operator()<TexelKind::k32>();
    case TexelKind::k24:
      return f.template operator()<TexelKind::k24>();
    case TexelKind::k16:
      return f.template operator()<TexelKind::k16>();
    case TexelKind::kT8:
      return f.template operator()<TexelKind::kT8>();
    case TexelKind::kT4:
      return f.template operator()<TexelKind::kT4>();
    case TexelKind::kT8H:
      return f.template operator()<TexelKind::kT8H>();
    case TexelKind::kT4HL:
      return f.template operator()<TexelKind::kT4HL>();
    case TexelKind::kT4HH:
      return f.template operator()<TexelKind::kT4HH>();
    case TexelKind::kNone:
      break;
  }
  return f.template operator()<TexelKind::kNone>();
}

// Row v (any integer; it is wrapped here) of mip level `level` of a draw state's texture, in
// format K (which must be TexelKindOf(state.tpsm)).
template <TexelKind K>
class TexelRow {
 public:
  [[gnu::always_inline]] TexelRow(const Gs& gs, const DrawState& d, int v, int level = 0)
      : memory_(gs.localMemory.get()),
        clut_(d.clut.get()),
        wrap_(d.wms),
        width_(static_cast<int>(d.textureWidth)),
        minimum_(static_cast<int>(d.minu)),
        maximum_(static_cast<int>(d.maxu)),
        ta0_(d.ta0),
        ta1_(d.ta1),
        paletteBase_((d.csa & 15) * 16),
        aem_(d.aem),
        level0_(level == 0) {
    if constexpr (K != TexelKind::kNone) {
      int height = static_cast<int>(d.textureHeight);
      int minv = static_cast<int>(d.minv), maxv = static_cast<int>(d.maxv);
      uint32_t base = d.tbp0, bufferWidth = d.tbw;
      if (level > 0) {
        width_ = std::max(width_ >> level, 1);
        height = std::max(height >> level, 1);
        minimum_ >>= level;
        maximum_ >>= level;
        minv >>= level;
        maxv >>= level;
        base = d.mips.base[level];
        bufferWidth = std::max(d.mips.width[level], 1u);
      }
      int wrapped = WrapTexel(v, d.wmt, height, minv, maxv);
      wrapped = level0_ ? wrapped & 0x7FF : std::min(wrapped, height - 1);
      const auto y = static_cast<uint32_t>(wrapped);
      const PageTable& t = *PageTableOf(d.tpsm);
      offsets_ = t.offsets.data() + (y & (t.height - 1)) * t.width;
      columnMask_ = t.width - 1;
      widthBits_ = t.widthBits;
      // A page's base is linear in its column: the row's first page plus a page per column.
      rowBase_ =
          (std::max(bufferWidth >> t.widthShift, 1u) * (y >> t.heightBits) * 32 + (base & 0xFFFF)) *
          256;
    }
  }

  // The colour of texel u (any integer; it is wrapped here).
  [[gnu::always_inline]] uint32_t At(int u) const {
    if constexpr (K == TexelKind::kNone) {
      return 0;
    } else {
      const int wrapped = WrapTexel(u, wrap_, width_, minimum_, maximum_);
      const auto x =
          static_cast<uint32_t>(level0_ ? wrapped & 0x7FF : std::min(wrapped, width_ - 1));
      const uint32_t o = offsets_[x & columnMask_];
      const uint32_t page = rowBase_ + (x >> widthBits_) * kPageBytes;
      const uint8_t* m = memory_;
      if constexpr (K == TexelKind::k32) {
        uint32_t word;
        std::memcpy(&word, m + ((page + o) & kAddressMask), 4);
        return word;
      } else if constexpr (K == TexelKind::k24) {
        const uint32_t a = (page + o) & kAddressMask;
        const uint32_t rgb = m[a] | (m[a + 1] << 8) | (uint32_t{m[a + 2]} << 16);
        const uint32_t alpha = aem_ && rgb == 0 ? 0 : ta0_;
        return rgb | (alpha << 24);
      } else if constexpr (K == TexelKind::k16) {
        const uint32_t a = (page + o) & kAddressMask;
        const uint32_t value = m[a] | (m[a + 1] << 8);
        const uint32_t rgb =
            ((value & 0x1F) << 3) | (((value >> 5) & 0x1F) << 11) | (((value >> 10) & 0x1F) << 19);
        uint32_t alpha = ta0_;
        if ((value & 0x8000) != 0) {
          alpha = ta1_;
        } else if (aem_ && value == 0) {
          alpha = 0;
        }
        return rgb | (alpha << 24);
      } else if constexpr (K == TexelKind::kT8) {
        return (*clut_)[m[(page + o) & kAddressMask]];
      } else if constexpr (K == TexelKind::kT4) {
        const uint8_t byte = m[(page + (o >> 1)) & kAddressMask];
        const uint32_t value = (o & 1) != 0 ? byte >> 4 : byte & 15;
        return (*clut_)[(paletteBase_ + value) & 0xFF];
      } else if constexpr (K == TexelKind::kT8H) {
        return (*clut_)[m[((page + o) & kAddressMask) + 3]];
      } else if constexpr (K == TexelKind::kT4HL) {
        return (*clut_)[(paletteBase_ + (m[((page + o) & kAddressMask) + 3] & 15)) & 0xFF];
      } else {
        return (*clut_)[(paletteBase_ + (m[((page + o) & kAddressMask) + 3] >> 4)) & 0xFF];
      }
    }
  }

 private:
  static constexpr uint32_t kAddressMask = 0x3FFFFF;
  static constexpr uint32_t kPageBytes = 32 * 256;

  const uint8_t* memory_;
  const std::array<uint32_t, 256>* clut_;
  const uint16_t* offsets_ = nullptr;  // the row's offsets within a page
  uint32_t columnMask_ = 0;            // pixels across a page, less one
  uint32_t widthBits_ = 0;             // log2 of pixels across a page
  uint32_t rowBase_ = 0;               // byte address of the row's first page, before wrapping
  uint32_t wrap_;
  int width_, minimum_, maximum_;
  uint32_t ta0_, ta1_;
  uint32_t paletteBase_;  // the CSA's first entry, for 4-bit texels
  bool aem_;
  bool level0_;  // level 0 wraps indices into 11 bits; smaller levels clamp them to their size
};

}  // namespace ps2host::gs
