/*
 * Walks the GIF tags of a packet in VU data memory and hands each tag with its data to the hook
 * that is set. DataQuadwords gives the length behind a tag, which also locates the next one. The
 * address is in quadwords and wraps through the data mask.
 */
#include "ee_devices/xgkick.h"

#include <algorithm>
#include <cstring>

namespace ps2host {

namespace {

constexpr uint32_t kFlagPacked = 0;
constexpr uint32_t kFlagRegisterList = 1;

// Data quadwords that follow a tag.
uint32_t DataQuadwords(uint32_t w0, uint32_t w1) {
  const uint32_t loops = w0 & 0x7FFF;
  const uint32_t flag = (w1 >> 26) & 3;
  uint32_t registers = w1 >> 28;
  if (registers == 0) registers = 16;
  if (flag == kFlagPacked) return loops * registers;
  // Two registers share a quadword and an odd total rounds up: 3 loops of 3 registers take 5.
  if (flag == kFlagRegisterList) return (loops * registers + 1) / 2;
  return loops;  // IMAGE, and 3 alike
}

}  // namespace

void Xgkick(Vu& unit, uint32_t address) {
  ++unit.counters.xgkicks;
  const uint32_t mask = unit.dataMask;
  uint32_t a = address & mask;
  for (uint32_t tags = 0; tags < kXgkickTagLimit; ++tags) {
    uint32_t tag[4];
    std::memcpy(tag, unit.data + static_cast<uint64_t>(a) * 16, sizeof tag);
    const uint32_t quadwords = DataQuadwords(tag[0], tag[1]) + 1;
    if (unit.accesses != nullptr) {
      for (uint32_t i = 0; i < quadwords; ++i) unit.accesses->Read((a + i) & mask, 0xF);
    }
    if (unit.kickBlock) {
      for (uint32_t left = quadwords; left > 0;) {
        // With mask 0x3FF, a at 0x3FE and 5 quadwords left, the pieces are 2, then 3 from address
        // 0.
        const uint32_t piece = std::min(left, mask - a + 1);
        unit.kickBlock(reinterpret_cast<const uint32_t*>(unit.data + static_cast<uint64_t>(a) * 16),
                       4 * piece);
        a = (a + piece) & mask;
        left -= piece;
      }
    } else if (unit.kickQuadword) {
      for (uint32_t i = 0; i < quadwords; ++i) {
        uint64_t halves[2];
        std::memcpy(halves, unit.data + static_cast<uint64_t>(a) * 16, sizeof halves);
        unit.kickQuadword(halves[0], halves[1]);
        a = (a + 1) & mask;
      }
    } else {
      a = (a + quadwords) & mask;
    }
    if (tag[0] & 0x8000) return;  // EOP
  }
}

}  // namespace ps2host
