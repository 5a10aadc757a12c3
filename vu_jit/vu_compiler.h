#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vu_jit/code_buffer.h"
#include "vu_jit/vu_block_analysis.h"
#include "vu_jit/vu_jit.h"

namespace ps2host {

class Vu;
class VuCodeArena;

// What one compile finds before it emits: the pairs, chunks, blocks and program-wide flag
// switches of the program reachable from a start pc.
struct VuCompilePlan {
  uint32_t start = 0;
  uint32_t microSize = 0;
  std::vector<uint32_t> reached;
  std::unordered_map<uint32_t, uint64_t> pairs;  // byte offset -> lower | upper << 32
  std::vector<VuProgramChunk> chunks;
  std::unordered_set<uint32_t> blockStarts;
  std::vector<std::vector<uint32_t>> blocks;  // consecutive pair offsets each
  bool statusNeverRead = false;
  bool flagsNeverObserved = false;
};

// Nothing when no pair is reached.
std::unique_ptr<VuCompilePlan> PlanVuProgram(const Vu& vu, bool vu1, uint32_t start,
                                             uint8_t fastFlags);

// Emits the code of one planned program.
class VuCompiler final {
 public:
  explicit VuCompiler(const VuCompilePlan& plan, bool vu1);

  // Prologue, every block, exit. False when a pair has no translation.
  bool EmitProgram();
  VuCodeBuffer& Buffer() { return code_; }

  // The fixed sequences, public for the byte tests.
  void EmitPrologue(uint32_t startLabel);
  void EmitExit();
  void EmitBlockEntry(uint32_t blockPc, uint32_t pairCount);
  void JumpToPc(uint32_t pc);
  // Stalls, Q and P waits and the delivery before pair i of the analysed block.
  void EmitPairTiming(const VuBlockAnalysis& analysis, size_t i, uint64_t pair);
  // The lower half of a branch: the branch word at [rsp + 0x34].
  void EmitBranch(uint32_t pc, uint32_t lower);
  void EmitEndOfPair(const std::vector<uint64_t>& block, const VuBlockAnalysis& analysis, size_t i,
                     uint32_t pc);

  // The lower instruction of pair i (no I bit), after its timing and branch code.
  void EmitLower(uint32_t pc, uint64_t pair);
  // The upper instruction; decides whether the pair pushes a flag-ring entry.
  void EmitUpper(const VuBlockAnalysis& analysis, size_t i, uint32_t pc, uint64_t pair);
  // The I register, the lower's write-back, the ready cycles and the flag-ring entry.
  void EmitPairCompletion(const VuBlockAnalysis& analysis, size_t i, uint64_t pair);
  // After a routine that may have parked an exception: leaves at pc when it did.
  void EmitFaultCheck(uint32_t pc);
  void EmitFlagRingPush(bool clip);
  bool PushFlags() const { return pushFlags_; }

  uint32_t ExitLabel() const { return exitLabel_; }

  // Which VF components (VF0-VF31, then ACC as 32) hold values that need no operand clamp, as
  // far as the pairs emitted so far in this block show.
  using ClampFreeMarks = uint8_t[33][4];
  const ClampFreeMarks& ClampFree() const { return clampFree_; }
  void ResetClampFree();
  // upperDest: the destination mask of the pair's upper word.
  void UpdateClampFree(const UpperInfo& upper, const LowerWrite& write, int32_t upperDest);

 private:
  bool EmitBlock(const std::vector<uint32_t>& offsets);

  const VuCompilePlan& plan_;
  VuCodeBuffer code_;
  uint32_t exitLabel_ = 0;
  std::unordered_map<uint32_t, uint32_t> blockLabels_;
  ClampFreeMarks clampFree_ = {};
  bool pushFlags_ = false;
  bool routineWroteAnything_ = false;  // a macro-mode routine ran: no clamp-free mark holds
};

// The whole compile: plan, emit, install. Nothing when no pair is reached or the code does not
// fit.
std::unique_ptr<VuProgram> CompileVuProgram(Vu& vu, bool vu1, uint32_t start, uint8_t fastFlags,
                                            VuCodeArena& arena);

}  // namespace ps2host
