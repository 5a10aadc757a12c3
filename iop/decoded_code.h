#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace ps2host::iop {

// What the interpreter does for one instruction word, with its fields pulled out once. Writes
// to $zero that have no other effect decode to kNop; MFC0, LUI and any operation whose result
// does not depend on a register to kConstant; one that copies a register unchanged to kMove
// (from rs); a compare with $zero to kBeqz or kBnez (on rs), and one whose outcome is fixed to
// kB or kNop. The common forms of compiled code so take one register read or none. kNop comes
// first so that a zero-filled slot is the decoding of the word 0. One list, so that the
// interpreter's table of entry points follows the enumeration.
#define KS2_IOP_OPERATIONS(X) \
  X(kNop)                     \
  X(kSll)                     \
  X(kSrl)                     \
  X(kSra)                     \
  X(kSllv)                    \
  X(kSrlv)                    \
  X(kSrav)                    \
  X(kJr)                      \
  X(kJalr)                    \
  X(kSyscall)                 \
  X(kBreak)                   \
  X(kMfhi)                    \
  X(kMthi)                    \
  X(kMflo)                    \
  X(kMtlo)                    \
  X(kMult)                    \
  X(kMultu)                   \
  X(kDiv)                     \
  X(kDivu)                    \
  X(kAddu)                    \
  X(kSubu)                    \
  X(kAnd)                     \
  X(kOr)                      \
  X(kXor)                     \
  X(kNor)                     \
  X(kSlt)                     \
  X(kSltu)                    \
  X(kBltz)                    \
  X(kBgez)                    \
  X(kBltzal)                  \
  X(kBgezal)                  \
  X(kJ)                       \
  X(kJal)                     \
  X(kBeq)                     \
  X(kBne)                     \
  X(kBlez)                    \
  X(kBgtz)                    \
  X(kAddiu)                   \
  X(kSlti)                    \
  X(kSltiu)                   \
  X(kAndi)                    \
  X(kOri)                     \
  X(kXori)                    \
  X(kConstant)                \
  X(kMove)                    \
  X(kBeqz)                    \
  X(kBnez)                    \
  X(kB)                       \
  X(kCop0Unsupported)         \
  X(kLb)                      \
  X(kLh)                      \
  X(kLwl)                     \
  X(kLw)                      \
  X(kLbu)                     \
  X(kLhu)                     \
  X(kLwr)                     \
  X(kSb)                      \
  X(kSh)                      \
  X(kSwl)                     \
  X(kSw)                      \
  X(kSwr)                     \
  X(kUnsupported)

enum class Operation : uint8_t {
#define KS2_IOP_ENUMERATOR(name) name,
  KS2_IOP_OPERATIONS(KS2_IOP_ENUMERATOR)
#undef KS2_IOP_ENUMERATOR
};

// The word is kept beside its decoding: a slot serves a fetch only while RAM still holds that
// word, so code rewritten by any path (guest stores, DMA, the EE side, module loads) is decoded
// again when it next runs. RAM is compared once per slot and epoch: only the guest's own stores
// can change it while one epoch lasts, and they clear the slots they write over.
struct DecodedInstruction {
  uint32_t word;
  Operation operation;
  uint8_t rs;
  uint8_t rt;
  uint8_t rd;
  // Sign- or zero-extended immediate, the shift amount, the constant of kConstant, the branch
  // offset in bytes plus 4 (added to the branch's own address), or the jump's low 28 target bits.
  uint32_t immediate;
  uint32_t checked;  // the epoch in which RAM was last seen to hold word (0: never)
};
static_assert(sizeof(DecodedInstruction) == 16);

DecodedInstruction Decode(uint32_t word);

// One slot per aligned word of IOP RAM, and two past the end that the interpreter may point at
// (never run) when a stretch ends at the last word. The slots are zero-filled pages from the
// allocator, so only pages that hold code that ran are ever touched. An epoch begins whenever
// anything but the guest's own stores may have written RAM: at every entry to the interpreter
// and after every host handler.
class DecodedCode final {
 public:
  static constexpr uint32_t kSlots = 0x200000 / 4;

  DecodedInstruction* Slots() {
    if (slots_ == nullptr) {
      slots_.reset(
          static_cast<DecodedInstruction*>(std::calloc(kSlots + 2, sizeof(DecodedInstruction))));
      if (slots_ == nullptr) throw std::bad_alloc();
    }
    return slots_.get();
  }

  uint32_t NextEpoch() {
    if (++epoch_ == 0) {
      // Once in 2^32 epochs: no slot may carry a stale epoch that comes round again.
      std::memset(static_cast<void*>(Slots()), 0, (kSlots + 2) * sizeof(DecodedInstruction));
      epoch_ = 1;
    }
    return epoch_;
  }

 private:
  struct Release {
    void operator()(DecodedInstruction* slots) const { std::free(slots); }
  };
  std::unique_ptr<DecodedInstruction, Release> slots_;
  uint32_t epoch_ = 0;
};

}  // namespace ps2host::iop
