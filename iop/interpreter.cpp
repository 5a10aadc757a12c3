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

// Past its budget only a thread with interrupts off runs on, for a bounded grace.
bool RunsPastBudget(const Vm& vm, uint64_t count, uint64_t budget) {
  if (vm.handlerCall || vm.runningThreadId == 0) return false;
  const auto running = vm.threads.find(vm.runningThreadId);
  return running != vm.threads.end() && running->second.interruptsOff &&
         count < budget + kInterruptsOffGrace;
}

}  // namespace

// Threaded dispatch: every operation ends with its own copy of the fetch, so the host's branch
// predictor sees one indirect jump per guest operation. GCC would merge those copies back into one
// (global CSE and cross-jumping), hence the attribute. The slow cases (budget reached, pc
// outside RAM or unaligned, a word whose slot is stale) all go through Fetch.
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
  // pc, the count and the address of the instruction that ran last live in locals; STORE puts
  // them back before anything that can see them.
  uint32_t pc = c.pc;
  uint32_t nextPc = c.nextPc;
  uint32_t address = currentInstructionAddress;
  uint64_t count = 0;
  uint64_t executedBefore = executedInstructions;
  // Past the budget a thread with interrupts off runs on; whether it does can change only in a
  // handler, so the check is made again after every SYSCALL.
  uint64_t limit = budget;
  const DecodedInstruction* d = nullptr;
  DecodedInstruction unaligned;

#define STORE() Store(*this, c, pc, nextPc, executedBefore + count, address)
#define DISPATCH()                                                         \
  do {                                                                     \
    if (count >= limit || (pc & (kUnmappedMask | 3u)) != 0) [[unlikely]] { \
      goto Fetch;                                                          \
    }                                                                      \
    const uint32_t offset = RamOffset(pc);                                 \
    uint32_t fetched;                                                      \
    std::memcpy(&fetched, base + offset, 4);                               \
    d = SlotAt(slots, offset);                                             \
    if (d->word != fetched) [[unlikely]]                                   \
      goto Fetch;                                                          \
    address = pc;                                                          \
    pc = nextPc;                                                           \
    nextPc += 4;                                                           \
    ++count;                                                               \
    goto* kEntries[static_cast<uint8_t>(d->operation)];                    \
  } while (false)
#define READ_FAULT(at) \
  do {                 \
    STORE();           \
    ReadFault(at);     \
  } while (false)
#define WRITE_FAULT(at, value) \
  do {                         \
    STORE();                   \
    WriteFault(at, value);     \
  } while (false)

Fetch:
  if (count >= limit) {
    if (!RunsPastBudget(*this, count, budget)) {
      STORE();
      return 0;
    }
    limit = budget + kInterruptsOffGrace;
  }
  if ((pc & (kUnmappedMask | 3u)) == 0 && base != nullptr) {
    const uint32_t offset = RamOffset(pc);
    uint32_t fetched;
    std::memcpy(&fetched, base + offset, 4);
    DecodedInstruction* const slot = SlotAt(slots, offset);
    if (slot->word != fetched) *slot = Decode(fetched);
    d = slot;
  } else {
    if (pc == kRpcReturnTrap || pc == kThreadEndTrap || pc == kCallReturnTrap) {
      STORE();
      *returned = true;
      return pc == kCallReturnTrap ? 0 : 1;
    }
    if (!WordInRam(pc) || base == nullptr) {
      address = pc;
      READ_FAULT(pc);
    }
    uint32_t fetched;
    std::memcpy(&fetched, base + RamOffset(pc), 4);
    unaligned = Decode(fetched);
    d = &unaligned;
  }
  address = pc;
  pc = nextPc;
  nextPc += 4;
  ++count;
  goto* kEntries[static_cast<uint8_t>(d->operation)];

kNop:
  DISPATCH();
kSll:
  r[d->rd] = r[d->rt] << d->immediate;
  DISPATCH();
kSrl:
  r[d->rd] = r[d->rt] >> d->immediate;
  DISPATCH();
kSra:
  r[d->rd] = static_cast<uint32_t>(static_cast<int32_t>(r[d->rt]) >> d->immediate);
  DISPATCH();
kSllv:
  r[d->rd] = r[d->rt] << (r[d->rs] & 31);
  DISPATCH();
kSrlv:
  r[d->rd] = r[d->rt] >> (r[d->rs] & 31);
  DISPATCH();
kSrav:
  r[d->rd] = static_cast<uint32_t>(static_cast<int32_t>(r[d->rt]) >> (r[d->rs] & 31));
  DISPATCH();
kJr:
  nextPc = r[d->rs];
  DISPATCH();
kJalr : {
  const uint32_t target = r[d->rs];
  if (d->rd != 0) r[d->rd] = address + 8;
  nextPc = target;
  if (trace) CountCall(target, address);
  DISPATCH();
}
kSyscall : {
  const uint32_t word = d->word;
  STORE();
  int answer = 0;
  if (Syscall(c, word, address, &answer)) return answer;
  // The handler may have run guest code of its own.
  pc = c.pc;
  nextPc = c.nextPc;
  executedBefore = executedInstructions - count;
  address = currentInstructionAddress;
  limit = budget;
  DISPATCH();
}
kBreak:
  STORE();
  Fail("break at " + HexWord(address));
kMfhi:
  r[d->rd] = c.hi;
  DISPATCH();
kMthi:
  c.hi = r[d->rs];
  DISPATCH();
kMflo:
  r[d->rd] = c.lo;
  DISPATCH();
kMtlo:
  c.lo = r[d->rs];
  DISPATCH();
kMult : {
  const int64_t p = static_cast<int64_t>(static_cast<int32_t>(r[d->rs])) *
                    static_cast<int64_t>(static_cast<int32_t>(r[d->rt]));
  c.hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
  c.lo = static_cast<uint32_t>(p);
  DISPATCH();
}
kMultu : {
  const uint64_t p = static_cast<uint64_t>(r[d->rs]) * r[d->rt];
  c.hi = static_cast<uint32_t>(p >> 32);
  c.lo = static_cast<uint32_t>(p);
  DISPATCH();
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
  DISPATCH();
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
  DISPATCH();
}
kAddu:
  r[d->rd] = r[d->rs] + r[d->rt];
  DISPATCH();
kSubu:
  r[d->rd] = r[d->rs] - r[d->rt];
  DISPATCH();
kAnd:
  r[d->rd] = r[d->rs] & r[d->rt];
  DISPATCH();
kOr:
  r[d->rd] = r[d->rs] | r[d->rt];
  DISPATCH();
kXor:
  r[d->rd] = r[d->rs] ^ r[d->rt];
  DISPATCH();
kNor:
  r[d->rd] = ~(r[d->rs] | r[d->rt]);
  DISPATCH();
kSlt:
  r[d->rd] = static_cast<int32_t>(r[d->rs]) < static_cast<int32_t>(r[d->rt]) ? 1 : 0;
  DISPATCH();
kSltu:
  r[d->rd] = r[d->rs] < r[d->rt] ? 1 : 0;
  DISPATCH();
kBltz:
  if (static_cast<int32_t>(r[d->rs]) < 0) nextPc = address + d->immediate;
  DISPATCH();
kBgez:
  if (static_cast<int32_t>(r[d->rs]) >= 0) nextPc = address + d->immediate;
  DISPATCH();
kBltzal:
  if (static_cast<int32_t>(r[d->rs]) < 0) nextPc = address + d->immediate;
  r[kRa] = address + 8;
  DISPATCH();
kBgezal:
  if (static_cast<int32_t>(r[d->rs]) >= 0) nextPc = address + d->immediate;
  r[kRa] = address + 8;
  DISPATCH();
kJ:
  nextPc = (address & 0xE0000000u) | d->immediate;
  DISPATCH();
kJal : {
  const uint32_t target = (address & 0xE0000000u) | d->immediate;
  r[kRa] = address + 8;
  nextPc = target;
  if (trace) CountCall(target, address);
  DISPATCH();
}
kBeq:
  if (r[d->rs] == r[d->rt]) nextPc = address + d->immediate;
  DISPATCH();
kBne:
  if (r[d->rs] != r[d->rt]) nextPc = address + d->immediate;
  DISPATCH();
kBlez:
  if (static_cast<int32_t>(r[d->rs]) <= 0) nextPc = address + d->immediate;
  DISPATCH();
kBgtz:
  if (static_cast<int32_t>(r[d->rs]) > 0) nextPc = address + d->immediate;
  DISPATCH();
kAddiu:
  r[d->rt] = r[d->rs] + d->immediate;
  DISPATCH();
kSlti:
  r[d->rt] = static_cast<int32_t>(r[d->rs]) < static_cast<int32_t>(d->immediate) ? 1 : 0;
  DISPATCH();
kSltiu:
  r[d->rt] = r[d->rs] < d->immediate ? 1 : 0;
  DISPATCH();
kAndi:
  r[d->rt] = r[d->rs] & d->immediate;
  DISPATCH();
kOri:
  r[d->rt] = r[d->rs] | d->immediate;
  DISPATCH();
kXori:
  r[d->rt] = r[d->rs] ^ d->immediate;
  DISPATCH();
kConstant:
  r[d->rt] = d->immediate;
  DISPATCH();
kCop0Unsupported:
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
  DISPATCH();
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
  DISPATCH();
}
kLw : {
  const uint32_t a = r[d->rs] + d->immediate;
  if (!WordInRam(a)) [[unlikely]]
    READ_FAULT(a);
  uint32_t value;
  std::memcpy(&value, base + RamOffset(a), 4);
  if (d->rt != 0) r[d->rt] = value;
  DISPATCH();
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
      break;
    default:
      word = (value << s) | (word & ~(0xFFFFFFFFu << s));
      std::memcpy(at, &word, 4);
      break;
  }
  DISPATCH();
}
kSb : {
  const uint32_t a = r[d->rs] + d->immediate;
  if (!InRam(a)) [[unlikely]]
    WRITE_FAULT(a, r[d->rt]);
  base[RamOffset(a)] = static_cast<uint8_t>(r[d->rt]);
  DISPATCH();
}
kSh : {
  const uint32_t a = r[d->rs] + d->immediate;
  if (!InRam(a) || RamOffset(a) == kRamOffsetMask) [[unlikely]]
    WRITE_FAULT(a, r[d->rt]);
  const uint16_t h = static_cast<uint16_t>(r[d->rt]);
  std::memcpy(base + RamOffset(a), &h, 2);
  DISPATCH();
}
kSw : {
  const uint32_t a = r[d->rs] + d->immediate;
  if (!WordInRam(a)) [[unlikely]]
    WRITE_FAULT(a, r[d->rt]);
  std::memcpy(base + RamOffset(a), &r[d->rt], 4);
  DISPATCH();
}
kUnsupported:
  STORE();
  Unsupported(d->word, address);

#undef WRITE_FAULT
#undef READ_FAULT
#undef DISPATCH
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
