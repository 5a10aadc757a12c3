#include "guest/mmi.h"

namespace lifted {

namespace {

constexpr uint64_t kLaneTopBits = 0x8080808080808080ull;
constexpr uint64_t kLaneLowBits = 0x7F7F7F7F7F7F7F7Full;

// The low seven bits of each lane are combined with their top bits masked off, so no carry or
// borrow leaves a lane; the top bits are then fixed up with XOR.
inline uint64_t AddLanes(uint64_t a, uint64_t b) {
  return ((a & kLaneLowBits) + (b & kLaneLowBits)) ^ ((a ^ b) & kLaneTopBits);
}

inline uint64_t SubtractLanes(uint64_t a, uint64_t b) {
  return ((a | kLaneTopBits) - (b & kLaneLowBits)) ^ ((a ^ ~b) & kLaneTopBits);
}

}  // namespace

void MmiPackedByteAddSub(uint64_t* resultLow, uint64_t* resultHigh, uint64_t aLow, uint64_t aHigh,
                         uint64_t bLow, uint64_t bHigh, bool subtract) {
  if (subtract) {
    *resultLow = SubtractLanes(aLow, bLow);
    *resultHigh = SubtractLanes(aHigh, bHigh);
    return;
  }
  *resultLow = AddLanes(aLow, bLow);
  *resultHigh = AddLanes(aHigh, bHigh);
}

}  // namespace lifted
