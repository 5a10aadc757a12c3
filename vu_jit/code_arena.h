#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/code_memory.h"

namespace ps2host {

// A reference from code to a constant-pool entry, resolved when the code's place is known.
// Positions are byte offsets from the start of the code.
struct VuRipFixup {
  uint64_t displacementAt = 0;  // the 32-bit displacement
  uint64_t poolOffset = 0;      // byte offset of the entry in the pool
  uint64_t instructionEnd = 0;  // just after the instruction that holds it
};

// Byte offsets of the 128-bit constants at the start of every code region, and their values.
struct VuConstantPool {
  static constexpr uint32_t kBytes = 512;
  static constexpr uint32_t kAbsMask = 0;           // 0x7FFFFFFF
  static constexpr uint32_t kMaxFloat = 16;         // 0x7F7FFFFF
  static constexpr uint32_t kMinNormal = 32;        // 0x00800000
  static constexpr uint32_t kExponentMask = 48;     // 0x7F800000
  static constexpr uint32_t kTwoPower31 = 64;       // 2147483648.0
  static constexpr uint32_t kToFloatScale = 80;     // + 16 x shift code: 1, 1/16, 1/4096, 1/32768
  static constexpr uint32_t kToIntegerScale = 144;  // + 16 x shift code: 1, 16, 4096, 32768
  static constexpr uint32_t kClipAbove = 208;       // 1, 4, 16, 0
  static constexpr uint32_t kClipBelow = 224;       // 2, 8, 32, 0
  static constexpr uint32_t kXyzLanes = 240;
  static constexpr uint32_t kLaneMasks = 256;  // + 16 x destination mask

  // The 512 bytes as they are written to a region.
  static void Fill(uint8_t out[kBytes]);
};

// Executable memory for compiled VU programs: regions of at least 256 KiB, each starting with the
// constant pool, code packed behind it at 16-byte steps. Used only under the VU JIT's mutex;
// code already installed keeps running while more is installed (see platform/code_memory.h).
// Regions stay until ReleaseAll, never on destruction: the process-wide arena is destroyed at exit
// while another thread may still be running its code.
class VuCodeArena final {
 public:
  static constexpr size_t kRegionBytes = 262144;
  static constexpr size_t kRegionSlack = 576;  // the pool plus room so that a large program fits

  struct Region {
    const uint8_t* base;
    size_t size;
  };

  // preferTwoViews false uses the one-view form of code memory (tests of that road).
  explicit VuCodeArena(bool preferTwoViews = true) : preferTwoViews_(preferTwoViews) {}

  // Copies size bytes of code with resolved jumps into executable memory and resolves its pool
  // references for that place. The result, 16-byte aligned, runs from the moment it is
  // returned; null when no memory could be had or made executable (nothing installed).
  const uint8_t* Install(const uint8_t* code, size_t size, const std::vector<VuRipFixup>& fixups);

  // Gives every region back and starts afresh; no code of this arena may run any more.
  void ReleaseAll();

  std::vector<Region> Regions() const;
  // Region offset at which the next program goes when it fits the current region.
  size_t Used() const { return used_; }
  // The current region's size; 0 before the first.
  size_t Capacity() const { return regions_.empty() ? 0 : regions_.back().size; }

 private:
  bool NewRegion(size_t size16);

  bool preferTwoViews_;
  size_t used_ = 0;                            // in the current region
  std::vector<platform::CodeMemory> regions_;  // the current one last
};

}  // namespace ps2host
