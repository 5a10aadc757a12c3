#pragma once

#include <cstdint>
#include <cstring>

#include "guest/ee_float.h"
#include "guest/vu0_macro.h"

// Vector-register lanes and COP2 instruction words for the macro-mode tests.
namespace ks2test {

inline uint32_t Lane(const float lanes[4], int lane) {
  uint32_t bits;
  std::memcpy(&bits, &lanes[lane], 4);
  return bits;
}

inline void SetLanes(float lanes[4], uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
  const uint32_t bits[4] = {x, y, z, w};
  std::memcpy(lanes, bits, 16);
}

inline constexpr uint32_t kXyzw = 0xF;

// funct 0x00-0x3B forms.
constexpr uint32_t Special1(uint32_t funct, uint32_t fd, uint32_t fs, uint32_t ft,
                            uint32_t dest = kXyzw) {
  return 0x4A000000u | dest << 21 | ft << 16 | fs << 11 | fd << 6 | funct;
}

// funct 0x3C-0x3F forms (the accumulator and lane forms), the code split over bits 6-10 and 0-1.
constexpr uint32_t Special2(uint32_t code, uint32_t fs, uint32_t ft, uint32_t dest = kXyzw) {
  return 0x4A000000u | dest << 21 | ft << 16 | fs << 11 | (code >> 2) << 6 | 0x3C | (code & 3);
}

// Sets whether COP2 arithmetic is exact for one scope and puts the old mode back.
class Cop2ExactScope final {
 public:
  explicit Cop2ExactScope(bool exact) : saved_(lifted::Cop2ExactFloat) {
    lifted::Cop2ExactFloat = exact;
  }
  ~Cop2ExactScope() { lifted::Cop2ExactFloat = saved_; }
  Cop2ExactScope(const Cop2ExactScope&) = delete;
  Cop2ExactScope& operator=(const Cop2ExactScope&) = delete;

 private:
  bool saved_;
};

// Sets for one scope whether the lone FMAC takes the road of the instructions that carry their
// rounding (only where the processor has them) and puts the old choice back.
class EmbeddedRoundingScope final {
 public:
  explicit EmbeddedRoundingScope(bool embedded) : saved_(lifted::vu0_detail::EmbeddedRounding) {
    lifted::vu0_detail::EmbeddedRounding = embedded && saved_;
  }
  ~EmbeddedRoundingScope() { lifted::vu0_detail::EmbeddedRounding = saved_; }
  EmbeddedRoundingScope(const EmbeddedRoundingScope&) = delete;
  EmbeddedRoundingScope& operator=(const EmbeddedRoundingScope&) = delete;

 private:
  bool saved_;
};

}  // namespace ks2test
