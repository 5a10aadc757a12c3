// The R3000A interpreter over IOP RAM, no cycle model and no load delay. Each word is decoded
// once into its RAM slot and the decoding is reused while RAM still holds that word. Import
// stubs were rewritten into SYSCALLs that reach host handlers.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "iop/decoded_code.h"
#include "iop/export_names.h"
#include "iop/hex_word.h"
#include "iop/vm.h"

namespace ps2host::iop {
namespace {

constexpr uint64_t kInterruptsOffGrace = 1000000;
constexpr uint64_t kCallFunctionBudget = 20000000;

[[noreturn]] void Unsupported(uint32_t word, uint32_t address) {
  Fail("instruction " + HexWord(word) + " at " + HexWord(address));
}

}  // namespace

void Vm::CountCall(uint32_t target, uint32_t caller) {
  CallCount& record = callCounts[target];
  ++record.count;
  record.lastCaller = caller;
}

// Answers through *answer when the interpreter must stop; false to go on.
bool Vm::Syscall(Context& c, uint32_t word, uint32_t address, int* answer) {
  const uint32_t code = (word >> 6) & 0xFFFFF;
  if (code < kFirstHandlerCode || code - kFirstHandlerCode >= boundHandlers.size()) {
    Fail("syscall " + HexWord(code) + " at " + HexWord(address));
  }
  const uint32_t args[4] = {c.gpr[kA0], c.gpr[kA1], c.gpr[kA2], c.gpr[kA3]};
  // Copied: a handler may bind further modules, which appends to the vector.
  const Handler handler = boundHandlers[code - kFirstHandlerCode];
  const Outcome outcome = handler(*this, c);
  if (trace) {
    const auto site = importSites.find(address);
    const std::string library = site == importSites.end() ? std::string() : site->second.library;
    const int32_t index = site == importSites.end() ? 0 : site->second.index;
    const std::string who = handlerCall ? "handler" : "t" + std::to_string(runningThreadId);
    std::fprintf(stderr, "[iop] %s %s#%u %s(%08X, %08X, %08X, %08X) -> %08X%s from %08X\n",
                 who.c_str(), library.c_str(), static_cast<unsigned>(index),
                 ExportName(library, index).c_str(), args[0], args[1], args[2], args[3], c.gpr[kV0],
                 outcome == Outcome::kBlocks ? " (waits)" : "", c.gpr[kRa] - 8);
  }
  if (outcome == Outcome::kRetry) {
    c.pc = address;
    c.nextPc = address + 4;
    *answer = 1;
    return true;
  }
  c.pc = c.gpr[kRa];
  c.nextPc = c.gpr[kRa] + 4;
  if (outcome == Outcome::kBlocks || outcome == Outcome::kYield) {
    *answer = static_cast<int>(outcome);
    return true;
  }
  if (switchRequest && !handlerCall) {
    *answer = 2;
    return true;
  }
  return false;
}

namespace {

// Puts the interpreter's locals back where handlers, fault reports and the caller see them.
inline void Store(Vm& vm, Context& c, uint32_t pc, uint32_t nextPc, uint64_t executed,
                  uint32_t address) {
  c.pc = pc;
  c.nextPc = nextPc;
  vm.executedInstructions = executed;
  vm.currentInstructionAddress = address;
}

// The slot of the word at an aligned RAM offset: the offset scaled to the slot size in one step.
inline DecodedInstruction* SlotAt(DecodedInstruction* slots, uint32_t alignedOffset) {
  static_assert(sizeof(DecodedInstruction) == 16);
  return reinterpret_cast<DecodedInstruction*>(reinterpret_cast<char*>(slots) +
                                               uintptr_t{alignedOffset} * 4);
}

// Compares the slot with the RAM word it stands for, decodes that word again when they differ,
// and marks the slot checked in this epoch.
inline void Check(DecodedInstruction* slot, const uint8_t* word, uint32_t epoch) {
  uint32_t fetched;
  std::memcpy(&fetched, word, 4);
  if (slot->word != fetched) *slot = Decode(fetched);
  slot->checked = epoch;
}

// A guest store of bytes at RAM offset: the slots of the words it touched must be checked again.
inline void Written(DecodedInstruction* slots, uint32_t offset, uint32_t bytes) {
  slots[offset / 4].checked = 0;
  slots[(offset + bytes - 1) / 4].checked = 0;
}

// Past its budget only a thread with interrupts off runs on, for a bounded grace.
bool RunsPastBudget(const Vm& vm, uint64_t count, uint64_t budget) {
  if (vm.handlerCall || vm.runningThreadId == 0) return false;
  const auto running = vm.threads.find(vm.runningThreadId);
  return running != vm.threads.end() && running->second.interruptsOff &&
         count < budget + kInterruptsOffGrace;
}

}  // namespace

// Threaded dispatch over stretches of straight-line code. Enter starts a stretch at pc: its first
// slot and the slot where it must stop (the budget, the end of RAM, or just past a taken branch's
// delay slot). Inside a stretch an operation moves to the next slot, checks that the slot was
// compared with RAM in this epoch, and jumps to its entry: no pc arithmetic, no count and no
// address check per instruction, one compare with the stop. Boundary turns the
// stretch back into pc and nextPc and enters again. Every operation ends with its own copy of that
// step, so the host's branch predictor sees one indirect jump per guest operation; GCC would merge
// those copies back into one (global CSE and cross-jumping), hence the attribute.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-gcse", "no-crossjumping")))
#endif
int Vm::Interpret(Context& c, uint64_t budget, bool* returned) {
  bool ignored = false;
  if (returned == nullptr) returned = &ignored;
  *returned = false;
  static const void* const kEntries[] = {
#define KS2_IOP_ENTRY(name) &&name,
      KS2_IOP_OPERATIONS(KS2_IOP_ENTRY)
#undef KS2_IOP_ENTRY
  };
  uint8_t* const base = ram;
  DecodedInstruction* const slots = decoded_.Slots();
  uint32_t* const r = c.gpr;
  // Between stretches: the next pc pair, the instructions run in this call and the address of the
  // one that ran last. STORE puts them where handlers, fault reports and the caller see them.
  uint32_t pc = c.pc;
  uint32_t nextPc = c.nextPc;
  uint64_t count = 0;
  uint32_t address = currentInstructionAddress;
  uint64_t executedBefore = executedInstructions;
  // Past the budget a thread with interrupts off runs on; whether it does can change only in a
  // handler, so the check is made again after every SYSCALL.
  uint64_t limit = budget;
  // RAM words are compared with their slots once per epoch (see DecodedCode).
  uint32_t epoch = decoded_.NextEpoch();
  // The stretch: d is the running slot.
  DecodedInstruction* d = nullptr;
  DecodedInstruction* first = nullptr;
  DecodedInstruction* stop = nullptr;
  uint32_t firstAddress = 0;
  uint64_t firstCount = 0;
  // Just past a taken branch's delay slot in this stretch (null when none), and where the branch
  // goes. An odd pc runs in unaligned[0], with room for the pointers past it.
  DecodedInstruction* afterDelaySlot = nullptr;
  uint32_t pending = 0;
  DecodedInstruction unaligned[3];

#define STORE() Store(*this, c, pc, nextPc, executedBefore + count, address)
#define HERE() (firstAddress + static_cast<uint32_t>(d - first) * 4)
// pc, nextPc, count and address as they stand while the instruction at d runs.
#define SETTLE()                                          \
  do {                                                    \
    address = HERE();                                     \
    count = firstCount + (d - first) + 1;                 \
    pc = d + 1 == afterDelaySlot ? pending : address + 4; \
    nextPc = pc + 4;                                      \
  } while (false)
#define NEXT()                                          \
  do {                                                  \
    ++d;                                                \
    if (d >= stop) [[unlikely]]                         \
      goto Boundary;                                    \
    if (d->checked != epoch) [[unlikely]]               \
      goto Stale;                                       \
    goto* kEntries[static_cast<uint8_t>(d->operation)]; \
  } while (false)
// NEXT for an operation that compiled code often repeats (register shuffles, the saves and
// restores of a prologue and an epilogue): a direct branch back to its own entry where the next
// slot repeats it, which the host predicts far better than the shared indirect jump.
#define NEXT_OR_AGAIN(self)                             \
  do {                                                  \
    ++d;                                                \
    if (d >= stop) [[unlikely]]                         \
      goto Boundary;                                    \
    if (d->checked != epoch) [[unlikely]]               \
      goto Stale;                                       \
    if (d->operation == Operation::self) goto self;     \
    goto* kEntries[static_cast<uint8_t>(d->operation)]; \
  } while (false)
// A control transfer to target: the delay slot runs, then the stretch ends. One in the delay slot
// of another goes to the first target for one instruction and then to its own. A NOP in the
// delay slot is passed over without a dispatch of its own (a fifth of compiled branches).
#define TAKE(target)                                                                          \
  do {                                                                                        \
    const uint32_t to = (target);                                                             \
    if (d + 1 == afterDelaySlot) [[unlikely]] {                                               \
      SETTLE();                                                                               \
      nextPc = to;                                                                            \
      goto Enter;                                                                             \
    }                                                                                         \
    afterDelaySlot = d + 2;                                                                   \
    pending = to;                                                                             \
    if (stop > d + 2) stop = d + 2;                                                           \
    if (d + 1 < stop && (d + 1)->checked == epoch && (d + 1)->operation == Operation::kNop) { \
      d += 2;                                                                                 \
      goto Boundary;                                                                          \
    }                                                                                         \
    NEXT();                                                                                   \
  } while (false)
// A stretch at pc, aligned and in RAM: its first slot, decoded afresh when RAM changed, and
// where it stops (the budget, or the end of RAM, where the next word is the first again).
#define OPEN()                                                    \
  do {                                                            \
    const uint32_t offset = RamOffset(pc);                        \
    first = SlotAt(slots, offset);                                \
    const uint64_t room = DecodedCode::kSlots - offset / 4;       \
    stop = first + (limit - count < room ? limit - count : room); \
    if (first->checked != epoch) [[unlikely]]                     \
      Check(first, base + offset, epoch);                         \
    d = first;                                                    \
    firstAddress = pc;                                            \
    firstCount = count;                                           \
    afterDelaySlot = nullptr;                                     \
  } while (false)
#define READ_FAULT(at) \
  do {                 \
    SETTLE();          \
    STORE();           \
    ReadFault(at);     \
  } while (false)
#define WRITE_FAULT(at, value) \
  do {                         \
    SETTLE();                  \
    STORE();                   \
    WriteFault(at, value);     \
  } while (false)

Enter:
  if (count >= limit) {
    if (!RunsPastBudget(*this, count, budget)) {
      STORE();
      return 0;
    }
    limit = budget + kInterruptsOffGrace;
  }
  if ((pc & (kUnmappedMask | 3u)) == 0 && base != nullptr) [[likely]] {
    OPEN();
  } else {
    if (pc == kRpcReturnTrap || pc == kThreadEndTrap || pc == kCallReturnTrap) {
      STORE();
      *returned = true;
      return pc == kCallReturnTrap ? 0 : 1;
    }
    if (!WordInRam(pc) || base == nullptr) {
      address = pc;
      STORE();
      ReadFault(pc);
    }
    // An odd pc: the four bytes there, one instruction at a time.
    uint32_t fetched;
    std::memcpy(&fetched, base + RamOffset(pc), 4);
    unaligned[0] = Decode(fetched);
    first = &unaligned[0];
    stop = first + 1;
    d = first;
    firstAddress = pc;
    firstCount = count;
    afterDelaySlot = nullptr;
  }
  if (nextPc != pc + 4) {
    // Resuming in a delay slot.
    afterDelaySlot = first + 1;
    pending = nextPc;
    stop = first + 1;
  }
  goto* kEntries[static_cast<uint8_t>(d->operation)];

Boundary : {
  // d has not run; the one before it was the stretch's last. The empty asm keeps GCC from
  // hoisting the compares below into every operation's step, where they cost each instruction.
#if defined(__GNUC__)
  asm("" : "+r"(d));
#endif
  const uint32_t ran = static_cast<uint32_t>(d - first);
  count = firstCount + ran;
  // The common end: a taken branch to code in RAM, within the budget.
  if (d == afterDelaySlot && count < limit && (pending & (kUnmappedMask | 3u)) == 0) [[likely]] {
    pc = pending;
    OPEN();
    goto* kEntries[static_cast<uint8_t>(d->operation)];
  }
  address = firstAddress + 4 * (ran - 1);
  if (d == afterDelaySlot) {
    pc = pending;
    nextPc = pc + 4;
  } else {
    pc = firstAddress + 4 * ran;
    nextPc = d + 1 == afterDelaySlot ? pending : pc + 4;
  }
  goto Enter;
}

Stale:
  // Never an odd pc's slot: that stretch stops after its one instruction.
  Check(d, base + static_cast<uint32_t>(d - slots) * 4, epoch);
  goto* kEntries[static_cast<uint8_t>(d->operation)];

kNop:
  NEXT();
kSll:
  r[d->rd] = r[d->rt] << d->immediate;
  NEXT();
kSrl:
  r[d->rd] = r[d->rt] >> d->immediate;
  NEXT();
kSra:
  r[d->rd] = static_cast<uint32_t>(static_cast<int32_t>(r[d->rt]) >> d->immediate);
  NEXT();
kSllv:
  r[d->rd] = r[d->rt] << (r[d->rs] & 31);
  NEXT();
kSrlv:
  r[d->rd] = r[d->rt] >> (r[d->rs] & 31);
  NEXT();
kSrav:
  r[d->rd] = static_cast<uint32_t>(static_cast<int32_t>(r[d->rt]) >> (r[d->rs] & 31));
  NEXT();
kJr:
  TAKE(r[d->rs]);
kJalr : {
  const uint32_t target = r[d->rs];
  if (d->rd != 0) r[d->rd] = HERE() + 8;
  if (trace) CountCall(target, HERE());
  TAKE(target);
}
kSyscall : {
  const uint32_t code = d->word;
  SETTLE();
  STORE();
  int answer = 0;
  if (Syscall(c, code, address, &answer)) return answer;
  // The handler may have run guest code of its own.
  pc = c.pc;
  nextPc = c.nextPc;
  executedBefore = executedInstructions - count;
  address = currentInstructionAddress;
  limit = budget;
  epoch = decoded_.NextEpoch();
  goto Enter;
}
kBreak:
  SETTLE();
  STORE();
  Fail("break at " + HexWord(address));
kMfhi:
  r[d->rd] = c.hi;
  NEXT();
kMthi:
  c.hi = r[d->rs];
  NEXT();
kMflo:
  r[d->rd] = c.lo;
  NEXT();
kMtlo:
  c.lo = r[d->rs];
  NEXT();
kMult : {
  const int64_t p = static_cast<int64_t>(static_cast<int32_t>(r[d->rs])) *
                    static_cast<int64_t>(static_cast<int32_t>(r[d->rt]));
  c.hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
  c.lo = static_cast<uint32_t>(p);
  NEXT();
}
kMultu : {
  const uint64_t p = static_cast<uint64_t>(r[d->rs]) * r[d->rt];
  c.hi = static_cast<uint32_t>(p >> 32);
  c.lo = static_cast<uint32_t>(p);
  NEXT();
}
kDiv : {
  const uint32_t n = r[d->rs];
  const int32_t divisor = static_cast<int32_t>(r[d->rt]);
  if (divisor == 0) {
    c.lo = static_cast<int32_t>(n) >= 0 ? 0xFFFFFFFFu : 1u;
    c.hi = n;
  } else if (n == 0x80000000u && divisor == -1) {
    c.lo = 0x80000000u;
    c.hi = 0;
  } else {
    c.lo = static_cast<uint32_t>(static_cast<int32_t>(n) / divisor);
    c.hi = static_cast<uint32_t>(static_cast<int32_t>(n) % divisor);
  }
  NEXT();
}
kDivu : {
  const uint32_t n = r[d->rs];
  const uint32_t divisor = r[d->rt];
  if (divisor == 0) {
    c.lo = 0xFFFFFFFFu;
    c.hi = n;
  } else {
    c.lo = n / divisor;
    c.hi = n % divisor;
  }
  NEXT();
}
kAddu:
  r[d->rd] = r[d->rs] + r[d->rt];
  NEXT();
kSubu:
  r[d->rd] = r[d->rs] - r[d->rt];
  NEXT();
kAnd:
  r[d->rd] = r[d->rs] & r[d->rt];
  NEXT();
kOr:
  r[d->rd] = r[d->rs] | r[d->rt];
  NEXT();
kXor:
  r[d->rd] = r[d->rs] ^ r[d->rt];
  NEXT();
kNor:
  r[d->rd] = ~(r[d->rs] | r[d->rt]);
  NEXT();
kSlt:
  r[d->rd] = static_cast<int32_t>(r[d->rs]) < static_cast<int32_t>(r[d->rt]) ? 1 : 0;
  NEXT();
kSltu:
  r[d->rd] = r[d->rs] < r[d->rt] ? 1 : 0;
  NEXT();
kBltz:
  if (static_cast<int32_t>(r[d->rs]) < 0) TAKE(HERE() + d->immediate);
  NEXT();
kBgez:
  if (static_cast<int32_t>(r[d->rs]) >= 0) TAKE(HERE() + d->immediate);
  NEXT();
kBltzal : {
  const bool taken = static_cast<int32_t>(r[d->rs]) < 0;
  r[kRa] = HERE() + 8;
  if (taken) TAKE(HERE() + d->immediate);
  NEXT();
}
kBgezal : {
  const bool taken = static_cast<int32_t>(r[d->rs]) >= 0;
  r[kRa] = HERE() + 8;
  if (taken) TAKE(HERE() + d->immediate);
  NEXT();
}
kJ:
  TAKE((HERE() & 0xE0000000u) | d->immediate);
kJal : {
  const uint32_t target = (HERE() & 0xE0000000u) | d->immediate;
  r[kRa] = HERE() + 8;
  if (trace) CountCall(target, HERE());
  TAKE(target);
}
kBeq:
  if (r[d->rs] == r[d->rt]) TAKE(HERE() + d->immediate);
  NEXT();
kBne:
  if (r[d->rs] != r[d->rt]) TAKE(HERE() + d->immediate);
  NEXT();
kBlez:
  if (static_cast<int32_t>(r[d->rs]) <= 0) TAKE(HERE() + d->immediate);
  NEXT();
kBgtz:
  if (static_cast<int32_t>(r[d->rs]) > 0) TAKE(HERE() + d->immediate);
  NEXT();
kAddiu:
  r[d->rt] = r[d->rs] + d->immediate;
  NEXT();
kSlti:
  r[d->rt] = static_cast<int32_t>(r[d->rs]) < static_cast<int32_t>(d->immediate) ? 1 : 0;
  NEXT();
kSltiu:
  r[d->rt] = r[d->rs] < d->immediate ? 1 : 0;
  NEXT();
kAndi:
  r[d->rt] = r[d->rs] & d->immediate;
  NEXT();
kOri:
  r[d->rt] = r[d->rs] | d->immediate;
  NEXT();
kXori:
  r[d->rt] = r[d->rs] ^ d->immediate;
  NEXT();
kConstant:
  r[d->rt] = d->immediate;
  NEXT();
kMove:
  r[d->rd] = r[d->rs];
  NEXT_OR_AGAIN(kMove);
kBeqz:
  if (r[d->rs] == 0) TAKE(HERE() + d->immediate);
  NEXT();
kBnez:
  if (r[d->rs] != 0) TAKE(HERE() + d->immediate);
  NEXT();
kB:
  TAKE(HERE() + d->immediate);
kCop0Unsupported:
  SETTLE();
  STORE();
  Fail("COP0 instruction " + HexWord(d->word) + " at " + HexWord(address));
kLb:
kLbu : {
  const uint32_t a = r[d->rs] + d->immediate;
  if (!InRam(a)) [[unlikely]]
    READ_FAULT(a);
  const uint8_t b = base[RamOffset(a)];
  const uint32_t value =
      d->operation == Operation::kLb ? static_cast<uint32_t>(static_cast<int8_t>(b)) : b;
  if (d->rt != 0) r[d->rt] = value;
  NEXT();
}
kLh:
kLhu : {
  const uint32_t a = r[d->rs] + d->immediate;
  if (!InRam(a) || RamOffset(a) == kRamOffsetMask) [[unlikely]]
    READ_FAULT(a);
  uint16_t h;
  std::memcpy(&h, base + RamOffset(a), 2);
  const uint32_t value =
      d->operation == Operation::kLh ? static_cast<uint32_t>(static_cast<int16_t>(h)) : h;
  if (d->rt != 0) r[d->rt] = value;
  NEXT();
}
kLw : {
  const uint32_t a = r[d->rs] + d->immediate;
  if (!WordInRam(a)) [[unlikely]]
    READ_FAULT(a);
  uint32_t value;
  std::memcpy(&value, base + RamOffset(a), 4);
  if (d->rt != 0) r[d->rt] = value;
  NEXT_OR_AGAIN(kLw);
}
kLwl:
kLwr:
kSwl:
kSwr : {
  const uint32_t a = r[d->rs] + d->immediate;
  const uint32_t aligned = a & ~3u;
  if (!InRam(a)) [[unlikely]]
    READ_FAULT(aligned);
  uint8_t* const at = base + RamOffset(aligned);
  uint32_t word;
  std::memcpy(&word, at, 4);
  const uint32_t s = (a & 3) * 8;
  const uint32_t value = r[d->rt];
  switch (d->operation) {
    case Operation::kLwl:
      if (d->rt != 0) r[d->rt] = (word << (24 - s)) | (value & (0x00FFFFFFu >> s));
      break;
    case Operation::kLwr:
      if (d->rt != 0) r[d->rt] = (word >> s) | (value & ~(0xFFFFFFFFu >> s));
      break;
    case Operation::kSwl:
      word = (value >> (24 - s)) | (word & ~(0xFFFFFFFFu >> (24 - s)));
      std::memcpy(at, &word, 4);
      Written(slots, RamOffset(aligned), 4);
      break;
    default:
      word = (value << s) | (word & ~(0xFFFFFFFFu << s));
      std::memcpy(at, &word, 4);
      Written(slots, RamOffset(aligned), 4);
      break;
  }
  NEXT();
}
kSb : {
  const uint32_t a = r[d->rs] + d->immediate;
  if (!InRam(a)) [[unlikely]]
    WRITE_FAULT(a, r[d->rt]);
  base[RamOffset(a)] = static_cast<uint8_t>(r[d->rt]);
  Written(slots, RamOffset(a), 1);
  NEXT();
}
kSh : {
  const uint32_t a = r[d->rs] + d->immediate;
  if (!InRam(a) || RamOffset(a) == kRamOffsetMask) [[unlikely]]
    WRITE_FAULT(a, r[d->rt]);
  const uint16_t h = static_cast<uint16_t>(r[d->rt]);
  std::memcpy(base + RamOffset(a), &h, 2);
  Written(slots, RamOffset(a), 2);
  NEXT();
}
kSw : {
  const uint32_t a = r[d->rs] + d->immediate;
  if (!WordInRam(a)) [[unlikely]]
    WRITE_FAULT(a, r[d->rt]);
  std::memcpy(base + RamOffset(a), &r[d->rt], 4);
  Written(slots, RamOffset(a), 4);
  NEXT_OR_AGAIN(kSw);
}
kUnsupported:
  SETTLE();
  STORE();
  Unsupported(d->word, address);

#undef WRITE_FAULT
#undef READ_FAULT
#undef TAKE
#undef NEXT_OR_AGAIN
#undef NEXT
#undef SETTLE
#undef OPEN
#undef HERE
#undef STORE
}

uint32_t Vm::CallFunction(uint32_t address, const std::vector<uint32_t>& arguments) {
  Context c;
  for (size_t i = 0; i < arguments.size() && i < 4; ++i) c.gpr[kA0 + i] = arguments[i];
  c.gpr[kSp] = kCallStackTop;
  c.gpr[kRa] = kCallReturnTrap;
  c.pc = address;
  c.nextPc = address + 4;
  const bool savedHandlerCall = handlerCall;
  const uint32_t savedRunning = runningThreadId;
  handlerCall = true;
  runningThreadId = 0;
  bool returned = false;
  const int answer = Interpret(c, kCallFunctionBudget, &returned);
  handlerCall = savedHandlerCall;
  runningThreadId = savedRunning;
  if (returned) return c.gpr[kV0];
  Fail("a handler at " + HexWord(address) + (answer == 1 ? " blocked" : " did not return"));
}

}  // namespace ps2host::iop
