// Texels read along a texture row against the plain per-texel lookup, for every texture format,
// over rows and columns that cross block and page edges, under every wrap mode and at level 0 and
// two smaller mip levels.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "gs/gs_model.h"
#include "gs/software_draw.h"
#include "gs/texel_row.h"

namespace ps2host::gs {
namespace {

template <TexelKind K>
uint32_t RowTexel(const Gs& gs, const DrawState& d, int u, int v, int level) {
  return TexelRow<K>(gs, d, v, level).At(u);
}

uint32_t RowTexelOf(const Gs& gs, const DrawState& d, int u, int v, int level) {
  switch (TexelKindOf(d.tpsm)) {
    case TexelKind::k32:
      return RowTexel<TexelKind::k32>(gs, d, u, v, level);
    case TexelKind::k24:
      return RowTexel<TexelKind::k24>(gs, d, u, v, level);
    case TexelKind::k16:
      return RowTexel<TexelKind::k16>(gs, d, u, v, level);
    case TexelKind::kT8:
      return RowTexel<TexelKind::kT8>(gs, d, u, v, level);
    case TexelKind::kT4:
      return RowTexel<TexelKind::kT4>(gs, d, u, v, level);
    case TexelKind::kT8H:
      return RowTexel<TexelKind::kT8H>(gs, d, u, v, level);
    case TexelKind::kT4HL:
      return RowTexel<TexelKind::kT4HL>(gs, d, u, v, level);
    case TexelKind::kT4HH:
      return RowTexel<TexelKind::kT4HH>(gs, d, u, v, level);
    case TexelKind::kNone:
      return RowTexel<TexelKind::kNone>(gs, d, u, v, level);
  }
  return 0;
}

struct Wrap {
  uint32_t wms, wmt, minu, maxu, minv, maxv;
};

TEST(TexelRow, EveryFormatGivesThePlainLookupsTexels) {
  auto gs = std::make_unique<Gs>();
  std::mt19937 random(88);
  uint8_t* memory = gs->localMemory.get();
  for (uint32_t i = 0; i < Gs::kLocalMemoryBytes; i += 4) {
    const uint32_t word = static_cast<uint32_t>(random());
    std::memcpy(memory + i, &word, 4);
  }
  // Every fourth texel reads as zero, so that the zero-colour alpha rule shows.
  for (uint32_t i = 0; i < Gs::kLocalMemoryBytes; i += 16) std::memset(memory + i, 0, 4);
  auto clut = std::make_shared<std::array<uint32_t, 256>>();
  for (uint32_t& entry : *clut) entry = static_cast<uint32_t>(random());

  const uint32_t formats[] = {kPsmCt32, kPsmCt24, kPsmCt16, kPsmCt16S, kPsmZ32,  kPsmZ24,  kPsmZ16,
                              kPsmZ16S, kPsmT8,   kPsmT4,   kPsmT8H,   kPsmT4HL, kPsmT4HH, 0x3F};
  const Wrap wraps[] = {{0, 0, 0, 0, 0, 0},  // repeat
                        {1, 1, 0, 0, 0, 0},  // clamp
                        // Region clamp and repeat, their bounds past the smaller levels' sizes.
                        {2, 2, 37, 600, 5, 300},
                        {3, 3, 0x0F, 0x260, 7, 0x148}};  // region repeat
  // Rows on either side of block (8 or 16 rows) and page (32, 64 or 128 rows) edges.
  const int rows[] = {-9, 0, 7, 8, 15, 16, 31, 32, 63, 64, 127, 128, 129, 255, 300, 2100};
  for (const uint32_t psm : formats) {
    for (const Wrap& wrap : wraps) {
      for (const bool aem : {false, true}) {
        DrawJob job;
        DrawState& d = job.state;
        d.tpsm = psm;
        d.tbp0 = 0x1A40;  // not on a page
        d.tbw = 5;        // odd, so that the 128-wide formats' halved width rounds
        d.textureWidth = 512;
        d.textureHeight = 256;
        d.wms = wrap.wms;
        d.wmt = wrap.wmt;
        d.minu = wrap.minu;
        d.maxu = wrap.maxu;
        d.minv = wrap.minv;
        d.maxv = wrap.maxv;
        d.ta0 = 0x41;
        d.ta1 = 0xC3;
        d.aem = aem;
        d.csa = 21;  // beyond 15: only its low bits choose the palette
        d.clut = clut;
        d.mips.count = 3;
        d.mips.base[1] = 0x2E20;  // an odd block
        d.mips.width[1] = 3;
        d.mips.base[2] = 0x3000;
        d.mips.width[2] = 0;  // read as 1
        SCOPED_TRACE("psm " + std::to_string(psm) + " wms " + std::to_string(wrap.wms) + " aem " +
                     std::to_string(aem));
        int mismatches = 0;
        for (const int level : {0, 1, 2}) {
          for (const int v : rows) {
            for (int u = -40; u < 700 && mismatches < 5; ++u) {
              const uint32_t expected = FetchTexel(*gs, job, u, v, level);
              const uint32_t got = RowTexelOf(*gs, d, u, v, level);
              if (got != expected) {
                ++mismatches;
                ADD_FAILURE() << "level " << level << " texel (" << u << ", " << v
                              << "): " << std::hex << got << " instead of " << expected;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ps2host::gs
