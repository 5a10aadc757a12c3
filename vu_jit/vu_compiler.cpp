/*
 * Turns a VU micro program into x86-64 code and installs it in a code arena. PlanVuProgram gathers
 * the reached pairs, decides which flag work can be dropped and cuts the pairs into blocks;
 * VuCompiler then emits a prologue, the blocks and one shared exit. Compiled code keeps the state
 * in rbx, data memory in rbp, the run block in r12, the budget in r13, the cycle in r14 and the
 * count of pairs run in r15. Branch targets and the end bit pass from pair to pair in stack slots,
 * because both take effect one pair late.
 */
#include "vu_jit/vu_compiler.h"

#include <cstring>

#include "ee_devices/vu.h"
#include "vu_jit/code_arena.h"
#include "vu_jit/vu_jit_offsets.h"

namespace ps2host {

namespace {

constexpr uint32_t kRax = 0;
constexpr uint32_t kRbx = 3;
constexpr uint32_t kRbp = 5;
constexpr uint32_t kR12 = 12;
constexpr uint32_t kR14 = 14;
constexpr uint32_t kR15 = 15;

constexpr uint32_t kNoBranch = 0xFFFFFFFF;

uint32_t Opcode(uint32_t lower) { return lower >> 25; }
uint32_t Fs(uint32_t word) { return (word >> 11) & 0x1F; }
uint32_t Ft(uint32_t word) { return (word >> 16) & 0x1F; }
int32_t Imm11(uint32_t lower) { return static_cast<int32_t>(lower << 21) >> 21; }

bool IsUnconditionalJump(uint32_t lower) {
  const uint32_t opcode = Opcode(lower);
  return opcode == 0x20 || opcode == 0x21 || opcode == 0x24 || opcode == 0x25;
}

// Ends the block after the pair that follows it.
bool EndsBlockAfterNext(uint64_t pair) {
  return PairHasEBit(pair) || (!PairHasIBit(pair) && IsUnconditionalJump(PairLower(pair)));
}

bool IsQOperation(uint64_t pair) {
  if (PairHasIBit(pair)) return false;
  const int32_t s = LowerSpecialIndex(PairLower(pair));
  return s >= 56 && s <= 59;
}

bool IsPOperation(uint64_t pair) {
  if (PairHasIBit(pair)) return false;
  const int32_t s = LowerSpecialIndex(PairLower(pair));
  return s == 123 || (s >= 112 && s != 119 && s != 127);
}

bool IsBranchPair(uint64_t pair) {
  return !PairHasIBit(pair) && IsBranchOpcode(Opcode(PairLower(pair)));
}

// Selects pairs that need due results delivered before they run: users of Q or P, lower index 60,
// and halves run by a generic routine. EmitPairTiming emits no check for the others.
bool NeedsDelivery(uint64_t pair, const UpperInfo& upper, const LowerWrite& write) {
  if (!PairHasIBit(pair)) {
    const int32_t s = LowerSpecialIndex(PairLower(pair));
    if (s == 60 || s == 100) return true;
  }
  if (IsQOperation(pair) || IsPOperation(pair)) return true;
  if (upper.decoded && upper.op.source == FmacOp::kQ) return true;
  if (write.viaGenericRoutine) return true;
  return UpperGoesToRoutine(upper);
}

}  // namespace

// Returns null when the scan reaches nothing. Offsets are in bytes and are wrapped with size - 1,
// which requires the micro memory size to be a power of two.
std::unique_ptr<VuCompilePlan> PlanVuProgram(const Vu& vu, bool vu1, uint32_t start,
                                             uint8_t fastFlags) {
  auto plan = std::make_unique<VuCompilePlan>();
  plan->microSize = static_cast<uint32_t>(vu.microBytes);
  const uint32_t wrap = plan->microSize - 1;
  // Rounds down to a pair boundary inside micro memory: with 4096 bytes, 0x1234 becomes 0x230.
  plan->start = start & wrap & ~7u;
  plan->reached = VuJit::ScanReached(vu, plan->start);
  if (plan->reached.empty()) return nullptr;
  for (const uint32_t o : plan->reached) {
    uint32_t words[2];
    std::memcpy(words, vu.micro + o, 8);
    plan->pairs[o] = words[0] | static_cast<uint64_t>(words[1]) << 32;
  }
  plan->chunks = VuJit::RecordChunks(vu, plan->reached);

  if (fastFlags == 1 && vu1) {
    bool walkedToEnd = true;
    bool macReaderOrJump = false;
    for (const uint32_t o : plan->reached) {
      const uint64_t pair = plan->pairs[o];
      if (PairHasIBit(pair)) continue;
      const uint32_t opcode = Opcode(PairLower(pair));
      // One status instruction among the reached pairs leaves both shortcuts off. A MAC reader, or
      // a register jump, whose target is known at run time, rules out flagsNeverObserved alone.
      if (opcode >= 0x14 && opcode <= 0x17) {
        walkedToEnd = false;
        break;
      }
      if (opcode == 0x18 || opcode == 0x1A || opcode == 0x1B || opcode == 0x24 || opcode == 0x25) {
        macReaderOrJump = true;
      }
    }
    plan->statusNeverRead = walkedToEnd;
    plan->flagsNeverObserved = walkedToEnd && !macReaderOrJump;
  }

  plan->blockStarts.insert(plan->start);
  for (const uint32_t o : plan->reached) {
    const uint64_t pair = plan->pairs[o];
    const uint32_t lower = PairLower(pair);
    if (!PairHasIBit(pair) && IsStaticBranchOpcode(Opcode(lower))) {
      // Unsigned arithmetic and the mask let a target wrap in either direction: o = 0x100 with
      // immediate -3 gives 0xF0. A target outside the reached pairs gets no block, and JumpToPc
      // leaves compiled code for it.
      const uint32_t target = (o + 8 + 8 * static_cast<uint32_t>(Imm11(lower))) & wrap;
      if (plan->pairs.count(target)) plan->blockStarts.insert(target);
    }
    if (EndsBlockAfterNext(pair)) plan->blockStarts.insert((o + 16) & wrap);
  }

  bool previousEnded = false;
  for (size_t k = 0; k < plan->reached.size(); ++k) {
    const uint32_t o = plan->reached[k];
    const bool consecutive = k > 0 && plan->reached[k - 1] + 8 == o;
    // A gap in the offsets must start a new block, because EmitBlock runs from one pair straight
    // into the next and takes the last offset + 8 as the following pc.
    if (plan->blocks.empty() || plan->blockStarts.count(o) || !consecutive || previousEnded) {
      plan->blocks.emplace_back();
    }
    plan->blocks.back().push_back(o);
    // This pair ends its block when the pair before it in memory is an E-bit pair or jump.
    const auto before = o >= 8 ? plan->pairs.find(o - 8) : plan->pairs.end();
    previousEnded = before != plan->pairs.end() && EndsBlockAfterNext(before->second);
  }
  return plan;
}

VuCompiler::VuCompiler(const VuCompilePlan& plan, bool vu1) : plan_(plan), code_(vu1) {}

// Entered with the state in rcx, the run block in rdx and the budget in r8. The branch target and
// end bit of the last run are copied to rsp+0x38 and rsp+0x3C, so a run that stopped between a
// branch and its delay slot can continue.
void VuCompiler::EmitPrologue(uint32_t startLabel) {
  // Eight pushes and the return address take 72 bytes, and 0x48 more makes 144, which keeps rsp
  // 16-byte aligned at calls. The lowest 0x20 bytes are shadow space for called routines, so the
  // code's own slots start at rsp+0x20.
  code_.Bytes({0x53, 0x55, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0x57, 0x56});
  code_.Bytes({0x48, 0x83, 0xEC, 0x48});
  code_.Bytes({0x48, 0x89, 0xCB, 0x49, 0x89, 0xD4, 0x4D, 0x89, 0xC5});
  code_.Bytes({0x48, 0x8B});
  code_.Modrm(kRbp, kRbx, VuJitOffsets::kData);
  code_.Bytes({0x4C, 0x8B});
  code_.Modrm(kR14, kRbx, VuJitOffsets::kCycle);
  code_.Bytes({0x4D, 0x8B});
  code_.Modrm(kR15, kR12, VuJitOffsets::kRunCycles);
  code_.Bytes({0x41, 0x8B});
  code_.Modrm(kRax, kR12, VuJitOffsets::kRunBranchTarget);
  code_.Bytes({0x89, 0x44, 0x24, 0x38});
  code_.Bytes({0x41, 0x0F, 0xB6});
  code_.Modrm(kRax, kR12, VuJitOffsets::kRunEndPending);
  code_.Bytes({0x89, 0x44, 0x24, 0x3C});
  code_.Jmp(startLabel);
}

// Undoes the prologue, with the pops in reverse order of the pushes. It does not set the next pc,
// so code that jumps to exitLabel_ must store it first.
void VuCompiler::EmitExit() {
  code_.Bytes({0x4C, 0x89});
  code_.Modrm(kR14, kRbx, VuJitOffsets::kCycle);
  code_.Bytes({0x4D, 0x89});
  code_.Modrm(kR15, kR12, VuJitOffsets::kRunCycles);
  code_.Bytes({0x8B, 0x44, 0x24, 0x38, 0x41, 0x89});
  code_.Modrm(kRax, kR12, VuJitOffsets::kRunBranchTarget);
  code_.Bytes({0x8B, 0x44, 0x24, 0x3C, 0x41, 0x88});
  code_.Modrm(kRax, kR12, VuJitOffsets::kRunEndPending);
  code_.Bytes({0x48, 0x83, 0xC4, 0x48, 0x5E, 0x5F, 0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C,
               0x5D, 0x5B, 0xC3});
}

// Enters the block only if all its pairs fit in the budget: with 95 pairs run, a budget of 100 and
// 8 pairs, 103 > 100 leaves with this block's pc. r15 counts pairs and not stalls, so the sum is
// known on entry.
void VuCompiler::EmitBlockEntry(uint32_t blockPc, uint32_t pairCount) {
  code_.Bytes({0x49, 0x8D});
  code_.Modrm(kRax, kR15, static_cast<int32_t>(pairCount));
  code_.Bytes({0x4C, 0x39, 0xE8});
  const uint32_t fits = code_.NewLabel();
  code_.Jcc(0x86, fits);
  code_.StoreRunBlockImm(VuJitOffsets::kRunNextPc, blockPc);
  code_.Jmp(exitLabel_);
  code_.Bind(fits);
}

// A block's label lies before its EmitBlockEntry code, so a loop inside compiled code meets the
// budget check on each turn.
void VuCompiler::JumpToPc(uint32_t pc) {
  const auto label = blockLabels_.find(pc);
  if (label != blockLabels_.end()) {
    code_.Jmp(label->second);
    return;
  }
  code_.StoreRunBlockImm(VuJitOffsets::kRunNextPc, pc);
  code_.Jmp(exitLabel_);
}

// Raises r14 to the pair's issue cycle before its other code runs. Delivery is tested last,
// because the waits can move r14 past the due cycle of an event.
void VuCompiler::EmitPairTiming(const VuBlockAnalysis& analysis, size_t i, uint64_t pair) {
  const auto loadDue = [&](int32_t displacement) {
    code_.Bytes({0x48, 0x8B});
    code_.Modrm(kRax, kRbx, displacement);
  };
  // Sets r14 to the later of itself and rax, so a due cycle that has already passed costs nothing.
  const auto takeLater = [&] { code_.Bytes({0x49, 0x39, 0xC6, 0x4C, 0x0F, 0x42, 0xF0}); };
  for (const HazardRead& read : analysis.hazardReads[i]) {
    loadDue(VuJitOffsets::Ready(read.reg, read.component));
    takeLater();
  }
  const auto wait = [&](int32_t pending, int32_t due) {
    const uint32_t clear = code_.NewLabel();
    code_.Byte(0x80);
    code_.Modrm(7, kRbx, pending);
    code_.Byte(0x00);
    code_.Jcc(0x84, clear);
    loadDue(due);
    takeLater();
    code_.Bind(clear);
  };
  if (IsQOperation(pair)) wait(VuJitOffsets::kQPending, VuJitOffsets::kQDue);
  // ERLENG issues without waiting for P in the interpreter, which compiled code follows.
  if (IsPOperation(pair) && LowerSpecialIndex(PairLower(pair)) != 115) {
    wait(VuJitOffsets::kPPending, VuJitOffsets::kPDue);
  }
  if (NeedsDelivery(pair, analysis.upperInfo[i], analysis.lowerWrites[i])) {
    const uint32_t later = code_.NewLabel();
    code_.Bytes({0x4C, 0x39});
    code_.Modrm(kR14, kRbx, VuJitOffsets::kNextEvent);
    // The jump is taken when the next event is strictly later than r14, so an event due in this
    // very cycle is delivered.
    code_.Jcc(0x87, later);
    code_.CallRoutine(reinterpret_cast<const void*>(&VuJit::RetireDue));
    code_.Bind(later);
  }
}

// Leaves the decision at rsp+0x34, a target or -1 for not taken. EmitEndOfPair moves it to
// rsp+0x38, and the end of the following pair acts on it, which gives the delay slot.
void VuCompiler::EmitBranch(uint32_t pc, uint32_t lower) {
  const uint32_t wrap = plan_.microSize - 1;
  const uint32_t opcode = Opcode(lower);
  const uint32_t is = Fs(lower);
  const uint32_t it = Ft(lower);
  const uint32_t target = (pc + 8 + 8 * static_cast<uint32_t>(Imm11(lower))) & wrap;
  // The link is the pair index after the delay slot: pc 0x40 gives 0x50 >> 3 = 10. A register jump
  // multiplies by 8 to get the byte offset back.
  const uint32_t link = ((pc + 16) >> 3) & 0xFFFF;
  const auto setTarget = [&] {
    code_.Bytes({0xC7, 0x44, 0x24, 0x34});
    code_.Dword(target);
  };
  const auto writeLink = [&] {
    if (it < 1 || it > 15) return;
    code_.Byte(0xC7);
    code_.Modrm(0, kRbx, VuJitOffsets::Vi(it));
    code_.Dword(link);
  };
  // Integer registers 16-31 read as zero in branches, as the interpreter has them.
  const auto load = [&](uint32_t reg, uint32_t into) {
    if (reg >= 16) {
      code_.Bytes({0x31, static_cast<uint8_t>(0xC0 | into << 3 | into)});
      return;
    }
    code_.Byte(0x8B);
    code_.Modrm(into, kRbx, VuJitOffsets::Vi(reg));
  };
  const auto jumpTarget = [&] {
    code_.Bytes({0xC1, 0xE0, 0x03, 0x81, 0xE0});
    code_.Dword(wrap);
  };
  code_.Bytes({0xC7, 0x44, 0x24, 0x34, 0xFF, 0xFF, 0xFF, 0xFF});
  switch (opcode) {
    case 0x20:
      setTarget();
      return;
    case 0x21:
      writeLink();
      setTarget();
      return;
    case 0x24:
    case 0x25:
      // The target is read before the link is written, since both fields may name the same
      // register. writeLink stores an immediate and leaves eax alone.
      load(is, 0);
      jumpTarget();
      if (opcode == 0x25) writeLink();
      code_.Bytes({0x89, 0x44, 0x24, 0x34});
      return;
    case 0x28:
    case 0x29: {
      const uint32_t skip = code_.NewLabel();
      load(is, 0);
      code_.Bytes({0x0F, 0xBF, 0xC0});
      load(it, 1);
      code_.Bytes({0x0F, 0xBF, 0xC9, 0x39, 0xC8});
      code_.Jcc(opcode == 0x28 ? 0x85 : 0x84, skip);
      setTarget();
      code_.Bind(skip);
      return;
    }
    default: {
      // These are conditions for skipping, the inverse of each branch: jge, jle, jg and jl for
      // opcodes 0x2C to 0x2F. The value is sign-extended from 16 bits, so VI = 0xFFFF counts as -1
      // and 0x2C branches.
      static constexpr uint8_t kSkipWhen[4] = {0x8D, 0x8E, 0x8F, 0x8C};
      const uint32_t skip = code_.NewLabel();
      load(is, 0);
      code_.Bytes({0x0F, 0xBF, 0xC0, 0x83, 0xF8, 0x00});
      code_.Jcc(kSkipWhen[opcode - 0x2C], skip);
      setTarget();
      code_.Bind(skip);
      return;
    }
  }
}

// Forgets which lanes need no operand clamp, except those of VF0, whose value is constant.
void VuCompiler::ResetClampFree() {
  std::memset(clampFree_, 0, sizeof clampFree_);
  for (uint8_t& lane : clampFree_[0]) lane = 1;
}

void VuCompiler::UpdateClampFree(const UpperInfo& upper, const LowerWrite& write,
                                 int32_t upperDest) {
  const auto mark = [&](uint32_t reg, int32_t mask, uint8_t value) {
    for (uint32_t c = 0; c < 4; ++c) {
      if (mask & (8 >> c)) clampFree_[reg][c] = value;
    }
  };
  // The lower's lanes are cleared before the upper's are marked, because the upper wins where both
  // write the same lanes. The masks with 14 below match EmitUpper, which does not write w for
  // those two kinds.
  if (write.reg > 0) mark(static_cast<uint32_t>(write.reg), write.mask, 0);
  if (upper.writesAcc) {
    mark(32, upper.isOpmula ? upperDest & 14 : upperDest, upper.resultClampFree);
  } else if (upper.destReg > 0) {
    mark(static_cast<uint32_t>(upper.destReg),
         upper.isOpmsub ? upper.destMask & 14 : upper.destMask, upper.resultClampFree);
  }
}

void VuCompiler::EmitEndOfPair(const std::vector<uint64_t>& block, const VuBlockAnalysis& analysis,
                               size_t i, uint32_t pc) {
  const uint32_t wrap = plan_.microSize - 1;
  const uint32_t next = (pc + 8) & wrap;
  const uint64_t pair = block[i];
  // VI0 is zeroed where it could hold something else: at a block's first pair and after the
  // generic routine. Inline integer writes skip register 0.
  if (i == 0 || analysis.lowerWrites[i].viaGenericRoutine) {
    code_.Byte(0xC7);
    code_.Modrm(0, kRbx, VuJitOffsets::Vi(0));
    code_.Dword(0);
  }
  UpdateClampFree(analysis.upperInfo[i], analysis.lowerWrites[i],
                  static_cast<int32_t>((PairUpper(pair) >> 21) & 15));
  code_.Bytes({0x49, 0x83, 0xC6, 0x01, 0x49, 0x83, 0xC7, 0x01});

  // What ran before a block's first pair is not known here, so the end bit and branch target are
  // tested at run time. Later pairs get a test only if the pair before them could have set one.
  const bool afterEnd = i == 0 || PairHasEBit(block[i - 1]);
  const bool afterBranch = i == 0 || IsBranchPair(block[i - 1]);
  const bool afterStatic =
      i > 0 && afterBranch && IsStaticBranchOpcode(Opcode(PairLower(block[i - 1])));
  if (afterEnd) {
    const uint32_t running = code_.NewLabel();
    code_.Bytes({0x83, 0x7C, 0x24, 0x3C, 0x00});
    code_.Jcc(0x84, running);
    code_.StoreRunBlockImm(VuJitOffsets::kRunNextPc, next);
    code_.Bytes({0x41, 0xC6});
    code_.Modrm(0, kR12, VuJitOffsets::kRunStopped);
    code_.Byte(0x01);
    // An ended run carries neither the end bit nor a branch, as the interpreter leaves it.
    code_.Bytes({0xC7, 0x44, 0x24, 0x3C, 0x00, 0x00, 0x00, 0x00});
    code_.Bytes({0xC7, 0x44, 0x24, 0x38, 0xFF, 0xFF, 0xFF, 0xFF});
    code_.Jmp(exitLabel_);
    code_.Bind(running);
  }
  // Set after the test above, so the end bit stops the run at the end of the next pair and not of
  // this one.
  if (PairHasEBit(pair)) code_.Bytes({0xC7, 0x44, 0x24, 0x3C, 0x01, 0x00, 0x00, 0x00});
  const bool branch = IsBranchPair(pair);
  // Copies through ecx, because the taken-branch path below still needs the target in eax.
  const auto carryDecision = [&] { code_.Bytes({0x8B, 0x4C, 0x24, 0x34, 0x89, 0x4C, 0x24, 0x38}); };
  if (afterBranch) {
    const uint32_t none = code_.NewLabel();
    code_.Bytes({0x8B, 0x44, 0x24, 0x38, 0x83, 0xF8, 0xFF});
    code_.Jcc(0x84, none);
    // A branch in a delay slot hands its own decision to the first pair run at the target;
    // otherwise the slot is cleared so the old target is not taken again.
    if (branch) {
      carryDecision();
    } else {
      code_.Bytes({0xC7, 0x44, 0x24, 0x38, 0xFF, 0xFF, 0xFF, 0xFF});
    }
    if (afterStatic) {
      const uint32_t lower = PairLower(block[i - 1]);
      // pc is the delay slot, one pair past the branch, so pc + 8 * immediate equals the target
      // EmitBranch computed. With a register jump or an unknown predecessor, the target in eax
      // becomes the next pc and the run leaves.
      JumpToPc((pc + 8 * static_cast<uint32_t>(Imm11(lower))) & wrap);
    } else {
      code_.Bytes({0x41, 0x89});
      code_.Modrm(kRax, kR12, VuJitOffsets::kRunNextPc);
      code_.Jmp(exitLabel_);
    }
    code_.Bind(none);
  }
  if (branch) carryDecision();
}

bool VuCompiler::EmitBlock(const std::vector<uint32_t>& offsets) {
  std::vector<uint64_t> block;
  block.reserve(offsets.size());
  for (const uint32_t o : offsets) block.push_back(plan_.pairs.at(o));
  const VuBlockAnalysis analysis = AnalyseBlock(block, plan_.flagsNeverObserved);
  ResetClampFree();
  EmitBlockEntry(offsets.front(), static_cast<uint32_t>(offsets.size()));
  for (size_t i = 0; i < block.size(); ++i) {
    EmitPairTiming(analysis, i, block[i]);
    if (IsBranchPair(block[i])) EmitBranch(offsets[i], PairLower(block[i]));
    if (!PairHasIBit(block[i])) EmitLower(offsets[i], block[i]);
    EmitUpper(analysis, i, offsets[i], block[i]);
    EmitPairCompletion(analysis, i, block[i]);
    // The reset comes before EmitEndOfPair, whose UpdateClampFree then records this pair's own
    // results.
    if (routineWroteAnything_) {
      ResetClampFree();
      routineWroteAnything_ = false;
    }
    EmitEndOfPair(block, analysis, i, offsets[i]);
  }
  JumpToPc((offsets.back() + 8) & (plan_.microSize - 1));
  return true;
}

bool VuCompiler::EmitProgram() {
  // Labels exist for all blocks before any is emitted, so JumpToPc finds blocks that come later
  // and does not leave compiled code for them.
  for (const std::vector<uint32_t>& block : plan_.blocks) {
    blockLabels_[block.front()] = code_.NewLabel();
  }
  exitLabel_ = code_.NewLabel();
  EmitPrologue(blockLabels_.at(plan_.start));
  for (const std::vector<uint32_t>& block : plan_.blocks) {
    code_.Bind(blockLabels_.at(block.front()));
    if (!EmitBlock(block)) return false;
  }
  code_.Bind(exitLabel_);
  EmitExit();
  return code_.ResolveJumps();
}

// Returns null when nothing is reached, when emission or jump resolution fails, or when the arena
// gives no entry, so callers must check the result.
std::unique_ptr<VuProgram> CompileVuProgram(Vu& vu, bool vu1, uint32_t start, uint8_t fastFlags,
                                            VuCodeArena& arena) {
  const std::unique_ptr<VuCompilePlan> plan = PlanVuProgram(vu, vu1, start, fastFlags);
  if (plan == nullptr) return nullptr;
  VuJitOffsetTable();  // filled once, before the first program's code is made
  VuCompiler compiler(*plan, vu1);
  if (!compiler.EmitProgram()) return nullptr;
  VuCodeBuffer& code = compiler.Buffer();
  const uint8_t* const entry = arena.Install(code.Code().data(), code.Size(), code.RipFixups());
  if (entry == nullptr) return nullptr;
  auto program = std::make_unique<VuProgram>();
  program->entry = reinterpret_cast<VuProgramEntry>(const_cast<uint8_t*>(entry));
  program->chunks = std::move(plan->chunks);
  return program;
}

}  // namespace ps2host
