/*
 * Places finished VU code in executable memory, in regions that each open with a constant pool.
 * Install finds room in the newest region or opens another, copies the code through the writable
 * view, patches its pool references and publishes the bytes before it hands out their executable
 * address.
 */
#include "vu_jit/code_arena.h"

#include <algorithm>
#include <cstring>

namespace ps2host {

namespace {

size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

void Row(uint8_t* out, uint32_t offset, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
  const uint32_t lanes[4] = {x, y, z, w};
  std::memcpy(out + offset, lanes, sizeof lanes);
}

void Splat(uint8_t* out, uint32_t offset, uint32_t value) {
  Row(out, offset, value, value, value, value);
}

}  // namespace

void VuConstantPool::Fill(uint8_t out[kBytes]) {
  // The entries below fill the pool without a gap: the last lane mask starts at 256 + 16 x 15 =
  // 496 and ends at 512. Another entry needs a larger kBytes, which kRegionSlack must still cover.
  std::memset(out, 0, kBytes);
  Splat(out, kAbsMask, 0x7FFFFFFF);
  Splat(out, kMaxFloat, 0x7F7FFFFF);
  Splat(out, kMinNormal, 0x00800000);
  Splat(out, kExponentMask, 0x7F800000);
  Splat(out, kTwoPower31, 0x4F000000);
  // Fixed-point conversions for 0, 4, 12 and 15 fraction bits, indexed by the shift code.
  const uint32_t toFloat[4] = {0x3F800000, 0x3D800000, 0x39800000, 0x38000000};
  const uint32_t toInteger[4] = {0x3F800000, 0x41800000, 0x45800000, 0x47000000};
  for (uint32_t code = 0; code < 4; ++code) {
    Splat(out, kToFloatScale + 16 * code, toFloat[code]);
    Splat(out, kToIntegerScale + 16 * code, toInteger[code]);
  }
  Row(out, kClipAbove, 1, 4, 16, 0);
  Row(out, kClipBelow, 2, 8, 32, 0);
  Row(out, kXyzLanes, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0);
  for (uint32_t mask = 0; mask < 16; ++mask) {
    // Mask bit 3 is x and bit 0 is w, while x comes first in memory. Mask 10 (binary 1010) gives
    // ones in x and z.
    const auto lane = [&](uint32_t bit) { return (mask >> bit & 1) ? 0xFFFFFFFFu : 0u; };
    Row(out, kLaneMasks + 16 * mask, lane(3), lane(2), lane(1), lane(0));
  }
}

bool VuCodeArena::NewRegion(size_t size16) {
  // A 300000-byte program asks for 300576 bytes, which 4096-byte pages round up to 303104.
  size_t want = size16 + kRegionSlack > kRegionBytes ? size16 + kRegionSlack : kRegionBytes;
  want = RoundUp(want, platform::CodePageSize());
  platform::CodeMemory memory;
  if (!platform::ReserveCodeMemory(want, preferTwoViews_, &memory)) return false;
  VuConstantPool::Fill(memory.writable);
  regions_.push_back(memory);
  used_ = VuConstantPool::kBytes;
  return true;
}

void VuCodeArena::ReleaseAll() {
  for (platform::CodeMemory& memory : regions_) platform::ReleaseCodeMemory(&memory);
  regions_.clear();
  used_ = 0;
}

std::vector<VuCodeArena::Region> VuCodeArena::Regions() const {
  std::vector<Region> regions;
  for (const platform::CodeMemory& memory : regions_)
    regions.push_back({memory.executable, memory.size});
  return regions;
}

const uint8_t* VuCodeArena::Install(const uint8_t* code, size_t size,
                                    const std::vector<VuRipFixup>& fixups) {
  // Every reference is checked before memory is reserved or written, so a bad one leaves the arena
  // unchanged.
  for (const VuRipFixup& fixup : fixups) {
    if (fixup.displacementAt + 4 > size || fixup.instructionEnd > size ||
        fixup.poolOffset + 16 > VuConstantPool::kBytes) {
      return nullptr;  // a compiler fault; installing it would write outside the program
    }
  }
  const size_t size16 = RoundUp(size, 16);
  // With one view, sealed pages take no more code: a program starts on the first open page.
  const auto start = [&] {
    return RoundUp(std::max(used_, platform::FirstWritableOffset(regions_.back())), 16);
  };
  if (regions_.empty() || start() + size16 > regions_.back().size) {
    if (!NewRegion(size16)) return nullptr;
    if (start() + size16 > regions_.back().size) return nullptr;
  }
  platform::CodeMemory& memory = regions_.back();
  const size_t at = start();
  uint8_t* const target = memory.writable + at;
  std::memcpy(target, code, size);
  for (const VuRipFixup& fixup : fixups) {
    // Counted from the end of the instruction, with the pool at region offset 0. Entry 16, used by
    // an instruction that ends at 20 in code placed at 512, gives 16 - 532 = -516.
    const int64_t displacement =
        static_cast<int64_t>(fixup.poolOffset) - static_cast<int64_t>(at + fixup.instructionEnd);
    const int32_t value = static_cast<int32_t>(displacement);
    std::memcpy(target + fixup.displacementAt, &value, 4);
  }
  // used_ moves on after publishing has worked, so a failure leaves it unchanged.
  if (!platform::PublishCode(memory, at + size)) return nullptr;
  used_ = at + size16;
  return memory.executable + at;
}

}  // namespace ps2host
