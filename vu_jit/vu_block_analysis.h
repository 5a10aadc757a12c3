#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "guest/fmac_op.h"

namespace ps2host {

// What one pair's upper instruction is and writes, decoded once per block.
struct UpperInfo {
  uint8_t decoded = 0;  // the FMAC decoder accepted it; op is valid
  FmacOp op;
  int32_t destReg = -1;  // VF register written, -1 none
  int32_t destMask = 0;  // x = 8 ... w = 1, when destReg > 0
  uint8_t writesFlags = 0;
  uint8_t isClip = 0;
  uint8_t writesAcc = 0;
  uint8_t resultClampFree = 0;
  uint8_t isOpmsub = 0;
  uint8_t isOpmula = 0;
  uint8_t isItof = 0;
  uint8_t isFtoi = 0;
  uint8_t isAbs = 0;
  uint8_t isNop = 0;
  int32_t fixedShift = 0;  // ITOF/FTOI: the low two bits of the word
};

// The VF components one pair reads: upper entries first, then lower ones.
struct PairReads {
  static constexpr int kMax = 6;
  struct Entry {
    int32_t reg;
    int32_t mask;
  };
  int32_t count = 0;
  Entry entries[kMax] = {};
};

// The VF register a pair's lower instruction may write.
struct LowerWrite {
  int32_t reg = -1;
  int32_t mask = 0;
  uint8_t unconditional = 0;      // always left in the lower result slot and written back
  uint8_t viaGenericRoutine = 0;  // run by VuJit::LowerGeneric, which defers its write
};

struct HazardRead {
  uint32_t reg;
  uint32_t component;  // 0 = x ... 3 = w
};

// The tables one block's emission consults, indexed by pair number in the block.
struct VuBlockAnalysis {
  std::vector<UpperInfo> upperInfo;
  std::vector<PairReads> pairReads;
  std::vector<LowerWrite> lowerWrites;
  std::vector<uint8_t> syncPairs;
  std::vector<uint32_t> delaySlots;
  std::vector<uint8_t> deadFlagWrites;
  std::vector<std::vector<HazardRead>> hazardReads;
};

// Pair words: lower in bits 0-31, upper in bits 32-63.
inline uint32_t PairLower(uint64_t pair) { return static_cast<uint32_t>(pair); }
inline uint32_t PairUpper(uint64_t pair) { return static_cast<uint32_t>(pair >> 32); }
inline bool PairHasIBit(uint64_t pair) { return (PairUpper(pair) >> 31) & 1; }
inline bool PairHasEBit(uint64_t pair) { return (PairUpper(pair) >> 30) & 1; }

// Lower instructions by their 7-bit opcode.
bool IsBranchOpcode(uint32_t opcode);        // B, BAL, JR, JALR and the six conditional ones
bool IsStaticBranchOpcode(uint32_t opcode);  // a branch with a target in the word
// Special index of a lower word with low six bits 0x3C-0x3F, else -1.
int32_t LowerSpecialIndex(uint32_t lower);

UpperInfo AnalyseUpper(uint32_t upper);
// The upper is none of the translated kinds: the generic upper routine runs it.
bool UpperGoesToRoutine(const UpperInfo& upper);
PairReads AnalyseReads(uint64_t pair);
LowerWrite AnalyseLowerWrite(uint64_t pair);

// The whole block of pairs, in order. flagsNeverObserved skips the delay-slot and dead-flag tables
// (left empty and all clear).
VuBlockAnalysis AnalyseBlock(const std::vector<uint64_t>& pairs, bool flagsNeverObserved);

// Whether a value pair p writes into (reg, mask) may be read before it is ready, so that its
// ready cycles must be stored: a sync pair within two pairs, or a listed hazard read of one of
// its components in the next three pairs before an overwrite.
bool ReadSoon(const VuBlockAnalysis& analysis, size_t p, int32_t reg, int32_t mask);

}  // namespace ps2host
