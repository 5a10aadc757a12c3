/*
 * Turns the instruction pairs of one VU block into tables about each pair: the VF lanes it reads
 * and writes, whether its flag results can go unseen, and which reads come close behind a write.
 * AnalyseBlock decodes each pair on its own, then searches for dead flag writes, then walks the
 * block with a table of last writers. ReadSoon answers from those finished tables without decoding
 * again. Lane masks run from x = 8 to w = 1, so component c is bit 8 >> c.
 */
#include "vu_jit/vu_block_analysis.h"

#include <algorithm>
#include <cstring>

#include "guest/fmac_decode.h"

namespace ps2host {

namespace {

constexpr int32_t kXyz = 14;

uint32_t Fd(uint32_t word) { return (word >> 6) & 0x1F; }
uint32_t Fs(uint32_t word) { return (word >> 11) & 0x1F; }
uint32_t Ft(uint32_t word) { return (word >> 16) & 0x1F; }
int32_t Dest(uint32_t word) { return static_cast<int32_t>((word >> 21) & 0xF); }
int32_t Bc(uint32_t word) { return 8 >> (word & 3); }
int32_t LaneMask(uint32_t field) { return 8 >> (field & 3); }

// Register 0 is constant on the VU, so a read of it never waits and is left out. One pair asks for
// at most four entries, two from each half.
void Add(PairReads& reads, uint32_t reg, int32_t mask) {
  if (reg == 0 || mask == 0 || reads.count >= PairReads::kMax) return;
  reads.entries[reads.count++] = {static_cast<int32_t>(reg), mask};
}

void UpperReads(uint32_t upper, PairReads& reads) {
  const uint32_t opcode = upper & 0x3F;
  const uint32_t fs = Fs(upper);
  const uint32_t ft = Ft(upper);
  const int32_t dest = Dest(upper);
  if (opcode <= 0x1B) {
    Add(reads, fs, dest);
    Add(reads, ft, Bc(upper));
  } else if (opcode <= 0x27) {
    Add(reads, fs, dest);
  } else if (opcode <= 0x2F) {
    const int32_t mask = opcode == 0x2E ? kXyz : dest;
    Add(reads, fs, mask);
    Add(reads, ft, mask);
  } else if (opcode >= 0x3C) {
    // Words with low six bits from 0x3C up are told apart by a seven-bit index: Fd gives its upper
    // five bits, the lowest two bits the rest. Fd = 7 with low bits 3 gives 31, the clip form,
    // which reads x, y, z of fs and w of ft.
    const uint32_t s = (Fd(upper) << 2) | (upper & 3);
    if (s == 31) {
      Add(reads, fs, kXyz);
      Add(reads, ft, 1);
    } else if (s <= 15 || (s >= 24 && s <= 27)) {
      Add(reads, fs, dest);
      Add(reads, ft, Bc(upper));
    } else if ((s >= 16 && s <= 23) || (s >= 28 && s <= 39)) {
      Add(reads, fs, dest);
    } else if (s >= 40 && s <= 46) {
      const int32_t mask = s == 46 ? kXyz : dest;
      Add(reads, fs, mask);
      Add(reads, ft, mask);
    }
  }
}

void LowerReads(uint32_t lower, PairReads& reads) {
  const uint32_t opcode = lower >> 25;
  const uint32_t fs = Fs(lower);
  const uint32_t ft = Ft(lower);
  const int32_t dest = Dest(lower);
  const int32_t fsf = LaneMask((lower >> 21) & 3);
  const int32_t ftf = LaneMask((lower >> 23) & 3);
  if (opcode == 0x01) {
    Add(reads, fs, dest);
    return;
  }
  const int32_t s = LowerSpecialIndex(lower);
  if (s < 48 || s > 126) return;
  switch (s) {
    case 48:
    case 53:
    case 55:
      Add(reads, fs, dest);
      return;
    case 49:
      // The interpreter stalls MR32 on its destination lanes turned the other way (x on fs.w);
      // compiled code waits as it does, so that both count the same cycles.
      Add(reads, fs, ((dest << 1) | (dest >> 3)) & 15);
      return;
    case 56:
    case 58:
      Add(reads, fs, fsf);
      Add(reads, ft, ftf);
      return;
    case 57:
      Add(reads, ft, ftf);
      return;
    case 60:
    case 66:
    case 67:
    case 120:
    case 121:
    case 122:
    case 124:
    case 125:
    case 126:
      Add(reads, fs, fsf);
      return;
    case 112:
    case 113:
    case 114:
    case 115:
      Add(reads, fs, kXyz);
      return;
    case 116:
      Add(reads, fs, 12);
      return;
    case 117:
      Add(reads, fs, 10);
      return;
    case 118:
      Add(reads, fs, 15);
      return;
    default:
      return;
  }
}

bool IsFlagReader(uint32_t lower) {
  const uint32_t opcode = lower >> 25;
  return (opcode >= 0x14 && opcode <= 0x18) || opcode == 0x1A || opcode == 0x1B;
}

// Depends on the order of the FmacOp values: each one from kMaximum up counts as max or min, so a
// new operation of another kind has to go below it.
bool IsMaxOrMin(uint32_t operation) { return operation >= FmacOp::kMaximum; }

}  // namespace

bool IsBranchOpcode(uint32_t opcode) {
  return opcode == 0x20 || opcode == 0x21 || opcode == 0x24 || opcode == 0x25 || opcode == 0x28 ||
         opcode == 0x29 || (opcode >= 0x2C && opcode <= 0x2F);
}

bool IsStaticBranchOpcode(uint32_t opcode) {
  return IsBranchOpcode(opcode) && opcode != 0x24 && opcode != 0x25;
}

int32_t LowerSpecialIndex(uint32_t lower) {
  if ((lower >> 25) != 0x40 || (lower & 0x3F) < 0x3C) return -1;
  return static_cast<int32_t>((Fd(lower) << 2) | (lower & 3));
}

bool UpperGoesToRoutine(const UpperInfo& upper) {
  return !(upper.decoded || upper.isOpmsub || upper.isOpmula || upper.isItof || upper.isFtoi ||
           upper.isAbs || upper.isNop || upper.isClip);
}

UpperInfo AnalyseUpper(uint32_t upper) {
  UpperInfo info;
  FmacOp op;
  if (DecodeCop2Fmac((upper & 0x01FFFFFF) | 0x4A000000, &op)) {
    info.decoded = 1;
    info.op = op;
  }
  const uint32_t opcode = upper & 0x3F;
  if (opcode <= 0x2F) {
    info.destReg = static_cast<int32_t>(Fd(upper));
    const bool maxMin = (opcode >= 0x10 && opcode <= 0x17) || opcode == 0x1D || opcode == 0x1F ||
                        opcode == 0x2B || opcode == 0x2F;
    info.writesFlags = maxMin ? 0 : 1;
    if (opcode == 0x2E) {
      info.isOpmsub = 1;
      info.resultClampFree = 1;
    }
    if (info.decoded) {
      info.writesAcc = op.accumulator ? 1 : 0;
      info.resultClampFree = IsMaxOrMin(op.op) ? 0 : 1;
    }
  } else if (opcode <= 0x3B) {
    info.isNop = 1;
  } else {
    const uint32_t s = (Fd(upper) << 2) | (upper & 3);
    const uint32_t form = Fd(upper);
    if (s == 47) {
      info.isNop = 1;
    } else if (s == 31) {
      info.writesFlags = 1;
      info.isClip = 1;
    } else if (form == 4 || form == 5) {
      // These forms write ft, not fd, because the fd bits are part of the opcode here. fixedShift
      // holds the selector 0 to 3, not a bit count.
      info.destReg = static_cast<int32_t>(Ft(upper));
      info.isItof = form == 4 ? 1 : 0;
      info.isFtoi = form == 5 ? 1 : 0;
      info.fixedShift = static_cast<int32_t>(upper & 3);
      info.resultClampFree = form == 4 ? 1 : 0;
    } else if (s == 29) {
      info.destReg = static_cast<int32_t>(Ft(upper));
      info.isAbs = 1;
      info.resultClampFree = 1;
    } else {
      info.writesFlags = 1;
      info.writesAcc = 1;
      if (s == 46) {
        info.isOpmula = 1;
        info.resultClampFree = 1;
      }
      if (info.decoded) {
        info.writesAcc = op.accumulator ? 1 : 0;
        info.resultClampFree = IsMaxOrMin(op.op) ? 0 : 1;
      } else if (s != 46) {
        // Run as its macro-mode twin, which computes no flags: the interpreter queues none.
        info.writesFlags = 0;
      }
    }
  }
  if (info.destReg > 0) info.destMask = Dest(upper);
  return info;
}

PairReads AnalyseReads(uint64_t pair) {
  PairReads reads;
  UpperReads(PairUpper(pair), reads);
  if (!PairHasIBit(pair)) LowerReads(PairLower(pair), reads);
  return reads;
}

LowerWrite AnalyseLowerWrite(uint64_t pair) {
  LowerWrite write;
  if (PairHasIBit(pair)) return write;
  const uint32_t lower = PairLower(pair);
  const uint32_t ft = Ft(lower);
  const int32_t dest = Dest(lower);
  // Records a write without setting unconditional, which matters in ReadSoon: only an
  // unconditional lower write ends its search of a lane. Register 0 becomes -1 with no lanes.
  const auto possible = [&](bool generic) {
    write.reg = ft == 0 ? -1 : static_cast<int32_t>(ft);
    write.mask = ft == 0 ? 0 : dest;
    write.viaGenericRoutine = generic ? 1 : 0;
  };
  const uint32_t opcode = lower >> 25;
  const int32_t s = LowerSpecialIndex(lower);
  const bool loads = opcode == 0x00 || s == 52 || s == 54 || s == 100;
  if (loads) {
    if (ft != 0) write = {static_cast<int32_t>(ft), dest, 1, 0};
    return write;
  }
  if (s == 48 || s == 49 || s == 61) {
    possible(false);
    return write;
  }
  if (s == 60 && UpperGoesToRoutine(AnalyseUpper(PairUpper(pair)))) {
    // MTIR next to an upper that may stop the run or write VI: the interpreter lands MTIR's
    // write after the upper, so it goes through the generic routine's deferred write-back.
    write.viaGenericRoutine = 1;
    return write;
  }
  // The low six bits 0x00-0x2F go to the generic routine as well, which parks a write of ft.
  const bool lowSixGeneric = opcode == 0x40 && ((lower & 0x3F) <= 0x2F ||
                                                ((lower & 0x3F) >= 0x36 && (lower & 0x3F) <= 0x3B));
  const bool specialGeneric =
      s >= 0 && ((s >= 64 && s <= 67) || s < 48 || s == 50 || s == 51 || (s >= 68 && s <= 99) ||
                 (s >= 101 && s <= 103) || s == 106 || s == 107 || (s >= 109 && s <= 111));
  if (lowSixGeneric || specialGeneric) possible(true);
  return write;
}

VuBlockAnalysis AnalyseBlock(const std::vector<uint64_t>& pairs, bool flagsNeverObserved) {
  const size_t n = pairs.size();
  VuBlockAnalysis a;
  a.upperInfo.resize(n);
  a.pairReads.resize(n);
  a.lowerWrites.resize(n);
  a.syncPairs.assign(n, 0);
  a.deadFlagWrites.assign(n, 0);
  a.hazardReads.resize(n);
  const auto branchAt = [&](size_t i) {
    return !PairHasIBit(pairs[i]) && IsBranchOpcode(PairLower(pairs[i]) >> 25);
  };
  for (size_t i = 0; i < n; ++i) {
    a.pairReads[i] = AnalyseReads(pairs[i]);
    a.upperInfo[i] = AnalyseUpper(PairUpper(pairs[i]));
    a.lowerWrites[i] = AnalyseLowerWrite(pairs[i]);
    // A sync pair is the first or last of the block, or one that follows a branch or an E bit.
    // Testing i == 0 first keeps i - 1 from wrapping round.
    a.syncPairs[i] = i == 0 || i + 1 == n || branchAt(i - 1) || PairHasEBit(pairs[i - 1]) ? 1 : 0;
  }

  // With flagsNeverObserved the marks stay 0 and delaySlots stays empty, so a 0 in deadFlagWrites
  // then says nothing about whether the flags are read.
  if (!flagsNeverObserved) {
    for (size_t i = 1; i < n; ++i) {
      if (branchAt(i - 1)) a.delaySlots.push_back(static_cast<uint32_t>(i));
    }
    const auto flagWriter = [&](size_t i) {
      return a.upperInfo[i].writesFlags && !a.upperInfo[i].isClip;
    };
    // The flags of pair s are dead when a later pair k replaces them inside the block and nothing
    // can look in between. The window reaches k + 3 because k's own flags take a few pairs to
    // appear. With writers at 2 and 5, the block needs at least 9 pairs, no delay slot among 2 to
    // 7 and no flag reader among 3 to 8. Pair 0 is never marked.
    for (size_t s = 1; s < n; ++s) {
      if (!flagWriter(s)) continue;
      size_t k = s + 1;
      while (k < n && !flagWriter(k)) ++k;
      if (k >= n || k + 3 >= n) continue;
      bool live = false;
      for (const uint32_t d : a.delaySlots) live = live || (d >= s && d < k + 3);
      for (size_t j = s + 1; j <= k + 3 && !live; ++j) {
        live = !PairHasIBit(pairs[j]) && IsFlagReader(PairLower(pairs[j]));
      }
      if (!live) a.deadFlagWrites[s] = 1;
    }
  }

  int32_t lastWriter[32][4];
  // Filling with 0xFF bytes makes every entry -1, which means no writer yet in this block.
  std::memset(lastWriter, 0xFF, sizeof lastWriter);
  for (size_t i = 0; i < n; ++i) {
    uint8_t listed[32][4] = {};
    const PairReads& reads = a.pairReads[i];
    for (int32_t e = 0; e < reads.count; ++e) {
      const auto r = static_cast<uint32_t>(reads.entries[e].reg);
      for (uint32_t c = 0; c < 4; ++c) {
        if (!(reads.entries[e].mask & (8 >> c)) || listed[r][c]) continue;
        const int32_t last = lastWriter[r][c];
        // A result can be waited for in the three pairs after its writer: written at 5, a read at
        // 8 is listed and one at 9 is not. Without a writer in the block, reads in the first three
        // pairs are listed, as a write from before the block may still be under way.
        const bool hazard = last < 0 ? i < 3 : static_cast<int32_t>(i) - last < 4;
        if (!hazard) continue;
        a.hazardReads[i].push_back({r, c});
        listed[r][c] = 1;
      }
    }
    const auto written = [&](int32_t reg, int32_t mask) {
      if (reg <= 0) return;
      for (uint32_t c = 0; c < 4; ++c) {
        if (mask & (8 >> c)) lastWriter[reg][c] = static_cast<int32_t>(i);
      }
    };
    // Writes are entered after the pair's reads are checked, so a pair that reads and overwrites a
    // lane is compared with the earlier writer, not with itself.
    written(a.lowerWrites[i].reg, a.lowerWrites[i].mask);
    written(a.upperInfo[i].destReg, a.upperInfo[i].destMask);
  }
  return a;
}

// Tells whether lanes written at pair p may be needed within the next three pairs. A sync pair at
// p, p + 1 or p + 2 gives true before any lane is looked at; register 0 or below, an empty mask
// and p past the end give false.
bool ReadSoon(const VuBlockAnalysis& analysis, size_t p, int32_t reg, int32_t mask) {
  const size_t n = analysis.syncPairs.size();
  if (reg <= 0 || (mask & 15) == 0 || p >= n) return false;
  for (size_t q = p; q <= std::min(p + 2, n - 1); ++q) {
    if (analysis.syncPairs[q]) return true;
  }
  const size_t last = std::min(p + 4, n);
  for (uint32_t c = 0; c < 4; ++c) {
    if (!(mask & (8 >> c))) continue;
    // For p = 10 this looks at pairs 11 to 13, the same reach as the hazard test in AnalyseBlock.
    // Reads are tested before writes because a pair that does both still reads the old value. Once
    // a lane is overwritten, only that lane's search ends.
    for (size_t q = p + 1; q < last; ++q) {
      for (const HazardRead& read : analysis.hazardReads[q]) {
        if (static_cast<int32_t>(read.reg) == reg && read.component == c) return true;
      }
      const LowerWrite& lower = analysis.lowerWrites[q];
      const UpperInfo& upper = analysis.upperInfo[q];
      if ((lower.unconditional && lower.reg == reg && (lower.mask & (8 >> c))) ||
          (upper.destReg == reg && (upper.destMask & (8 >> c)))) {
        break;
      }
    }
  }
  return false;
}

}  // namespace ps2host
