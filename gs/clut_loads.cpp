// The CLUT buffer's loads from local memory (CLD rules, CSM1 and CSM2 arrangements).

#include <algorithm>
#include <cstring>
#include <memory>

#include "gs/software_draw.h"

namespace ps2host::gs {
namespace {

// The count must stay below 64, because shifting a 64-bit value by 64 is undefined.
uint32_t Bits(uint64_t value, int first, int count) {
  return static_cast<uint32_t>((value >> first) & ((uint64_t{1} << count) - 1));
}

bool Is8BitIndexed(uint32_t psm) { return psm == kPsmT8 || psm == kPsmT8H; }
bool Is4BitIndexed(uint32_t psm) { return psm == kPsmT4 || psm == kPsmT4HL || psm == kPsmT4HH; }

// The table slot of a CLUT format with CSM1 offset tables, or -1.
int TableSlot(uint32_t cpsm) {
  switch (cpsm) {
    case kPsmCt32:
      return 0;
    case kPsmCt24:
      return 1;
    case kPsmCt16:
      return 2;
    case kPsmCt16S:
      return 3;
    default:
      return -1;
  }
}

// The order must match TableSlot: the slot it returns selects the table that was built for the
// format listed here.
constexpr uint32_t kTableFormats[4] = {kPsmCt32, kPsmCt24, kPsmCt16, kPsmCt16S};

// Gives the pixel that holds entry k. In the 8-bit arrangement bits 3 and 4 trade roles: bit 4
// picks the right half and bit 3 the odd row, so entry 8 lies at (0, 1) and entry 16 at (8, 0).
void Csm1Position(uint32_t k, bool eightBit, uint32_t* x, uint32_t* y) {
  if (eightBit) {
    *x = (k & 7) | (((k >> 4) & 1) * 8);
    *y = ((k >> 5) * 2) | ((k >> 3) & 1);
  } else {
    *x = k & 7;
    *y = k >> 3;
  }
}

uint32_t ReadAt(const uint8_t* memory, uint32_t address, uint32_t cpsm) {
  switch (cpsm) {
    case kPsmCt32: {
      uint32_t word;
      std::memcpy(&word, memory + address, 4);
      return word;
    }
    case kPsmCt24:
      return memory[address] | (memory[address + 1] << 8) | (uint32_t{memory[address + 2]} << 16);
    default:
      // Only formats with a table slot get here, so this case serves the two 16-bit ones.
      return memory[address] | (memory[address + 1] << 8);
  }
}

uint32_t ToColour(uint32_t v, uint32_t cpsm, uint32_t ta0, bool aem, uint32_t ta1) {
  if (cpsm == kPsmCt32) return v;
  if (cpsm == kPsmCt24) {
    const uint32_t rgb = v & 0xFFFFFF;
    return rgb | ((aem && rgb == 0 ? 0 : ta0) << 24);
  }
  // Each five-bit channel moves to the top of its byte with the low three bits zero, so 0x1F
  // becomes 0xF8. The top bit selects TA1 over TA0, and AEM clears alpha only for a value that is
  // zero throughout: 0x8000 still gets TA1.
  const uint32_t rgb = ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19);
  uint32_t alpha = ta0;
  if ((v & 0x8000) != 0) {
    alpha = ta1;
  } else if (aem && v == 0) {
    alpha = 0;
  }
  return rgb | (alpha << 24);
}

}  // namespace

// Built once, on the first call. The offsets are for base 0 and buffer width 1, so a load only has
// to add its own base.
const ClutTables& BuildClutTables() {
  static const ClutTables tables = [] {
    ClutTables t{};
    for (int slot = 0; slot < 4; ++slot) {
      uint32_t nibble = 0;
      for (uint32_t k = 0; k < 16; ++k) {
        uint32_t x, y;
        Csm1Position(k, false, &x, &y);
        t.offsets4[slot][k] = PixelAddress(0, 1, x, y, kTableFormats[slot], nibble);
      }
      for (uint32_t k = 0; k < 256; ++k) {
        uint32_t x, y;
        Csm1Position(k, true, &x, &y);
        t.offsets8[slot][k] = PixelAddress(0, 1, x, y, kTableFormats[slot], nibble);
      }
    }
    return t;
  }();
  return tables;
}

void Gs::LoadClutBuffer(uint64_t tex0) {
  const uint32_t psm = Bits(tex0, 20, 6);
  const bool eightBit = Is8BitIndexed(psm);
  if (!eightBit && !Is4BitIndexed(psm)) return;
  const uint32_t cbp = Bits(tex0, 37, 14);
  bool load = false;
  // CLD 2 and 3 load and remember the base; 4 and 5 load only when the base differs from the
  // remembered one. The comparison must come before the assignment, or it would never find a
  // difference. Other values load nothing.
  switch (Bits(tex0, 61, 3)) {
    case 1:
      load = true;
      break;
    case 2:
      load = true;
      cbp0 = cbp;
      break;
    case 3:
      load = true;
      cbp1 = cbp;
      break;
    case 4:
      load = cbp != cbp0;
      cbp0 = cbp;
      break;
    case 5:
      load = cbp != cbp1;
      cbp1 = cbp;
      break;
    default:
      break;
  }
  if (!load) return;
  // Drawing still in progress could write the memory the palette is read from.
  FinishJobs();
  ++clutLoads;
  // A hook that returns true replaces the load: the CLUT stays as it was, but the remembered base
  // and the load count have already changed.
  if (clutLoadHook && clutLoadHook(tex0, texa)) return;
  const uint32_t cpsm = Bits(tex0, 51, 4);
  const bool csm2 = Bits(tex0, 55, 1) != 0;
  const uint32_t csa = Bits(tex0, 56, 5);
  const uint32_t cbw = std::max(Bits(texclut, 0, 6), 1u);
  const uint32_t cou = Bits(texclut, 6, 6);
  const uint32_t cov = Bits(texclut, 12, 10);
  const uint32_t n = eightBit ? 256 : 16;
  if (memoryAccessHook) {
    // The blocks the entries are really read from: a CSM2 row lies wherever COU, COV and CBW put
    // it (and runs on into the next page row past the buffer's width), far beyond CBP + 8.
    uint32_t end = cbp + 1;
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t x = cou * 16 + k, y = cov, width = cbw;
      if (!csm2) {
        Csm1Position(k, eightBit, &x, &y);
        width = 1;
      }
      uint32_t nibble = 0;
      // Blocks are 256 bytes and the end is exclusive: address 0x2345 lies in block 0x23 and
      // raises the end to 0x24.
      end = std::max(end, (PixelAddress(cbp, width, x, y, cpsm, nibble) >> 8) + 1);
    }
    memoryAccessHook(cbp, end, false);
  }
  // Starts from a copy because a 16-entry load replaces only part of the buffer. The pointer is
  // swapped at the end, so holders of the old buffer, such as a Saved state, keep their colours.
  auto next = std::make_shared<std::array<uint32_t, 256>>(*clut);
  const uint32_t ta0 = Bits(texa, 0, 8);
  const bool aem = Bits(texa, 15, 1) != 0;
  const uint32_t ta1 = Bits(texa, 32, 8);
  const int slot = TableSlot(cpsm);
  const ClutTables* tables = !csm2 && slot >= 0 ? &BuildClutTables() : nullptr;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t v;
    if (csm2) {
      v = ReadPixel(*this, cbp, cbw, cou * 16 + k, cov, cpsm);
    } else if (tables != nullptr) {
      const uint32_t offset = eightBit ? tables->offsets8[slot][k] : tables->offsets4[slot][k];
      // The base counts 256-byte blocks, and the mask wraps the address at 4 MB.
      v = ReadAt(localMemory.get(), (cbp * 256 + offset) & 0x3FFFFF, cpsm);
    } else {
      uint32_t x, y;
      Csm1Position(k, eightBit, &x, &y);
      v = ReadPixel(*this, cbp, 1, x, y, cpsm);
    }
    // A 4-bit CSM1 load fills one row of 16: CSA 3 puts entry 5 at 3 * 16 + 5 = 53. Masking CSA
    // keeps the index below 256.
    const uint32_t index = eightBit || csm2 ? k : ((csa & 15) * 16 + k);
    (*next)[index] = ToColour(v, cpsm, ta0, aem, ta1);
  }
  clut = std::move(next);
}

}  // namespace ps2host::gs
