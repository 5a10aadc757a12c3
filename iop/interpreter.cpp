// The R3000A interpreter: plain fetch, decode and execute over IOP RAM, no cycle model and no
// load delay. Import stubs were rewritten into SYSCALLs that reach host handlers.
#include <cinttypes>
#include <cstdio>
#include <cstring>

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

constexpr uint32_t Rs(uint32_t w) { return (w >> 21) & 31; }
constexpr uint32_t Rt(uint32_t w) { return (w >> 16) & 31; }
constexpr uint32_t Rd(uint32_t w) { return (w >> 11) & 31; }
constexpr uint32_t Sa(uint32_t w) { return (w >> 6) & 31; }
constexpr uint32_t Simm(uint32_t w) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFF)));
}
constexpr uint32_t Uimm(uint32_t w) { return w & 0xFFFF; }

inline void Set(Context& c, uint32_t r, uint32_t value) {
  if (r != 0) c.gpr[r] = value;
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

int Vm::Interpret(Context& c, uint64_t budget, bool* returned) {
  bool ignored = false;
  if (returned == nullptr) returned = &ignored;
  *returned = false;
  uint64_t count = 0;
  uint8_t* const base = ram;
  for (;;) {
    if (count >= budget) {
      if (handlerCall || runningThreadId == 0) return 0;
      const auto running = threads.find(runningThreadId);
      if (running == threads.end() || !running->second.interruptsOff ||
          count >= budget + kInterruptsOffGrace) {
        return 0;
      }
    }
    const uint32_t address = c.pc;
    if (address == kRpcReturnTrap || address == kThreadEndTrap) {
      *returned = true;
      return 1;
    }
    if (address == kCallReturnTrap) {
      *returned = true;
      return 0;
    }
    currentInstructionAddress = address;
    if (!WordInRam(address) || base == nullptr) ReadFault(address);
    uint32_t w;
    std::memcpy(&w, base + RamOffset(address), 4);
    c.pc = c.nextPc;
    c.nextPc += 4;
    ++executedInstructions;
    const uint32_t opcode = w >> 26;
    if (opcode > 46) Unsupported(w, address);
    ++count;
    uint32_t* const r = c.gpr;
    switch (opcode) {
      case 0: {
        const uint32_t rs = r[Rs(w)];
        const uint32_t rt = r[Rt(w)];
        const uint32_t rd = Rd(w);
        switch (w & 63) {
          case 0:
            Set(c, rd, rt << Sa(w));
            break;
          case 2:
            Set(c, rd, rt >> Sa(w));
            break;
          case 3:
            Set(c, rd, static_cast<uint32_t>(static_cast<int32_t>(rt) >> Sa(w)));
            break;
          case 4:
            Set(c, rd, rt << (rs & 31));
            break;
          case 6:
            Set(c, rd, rt >> (rs & 31));
            break;
          case 7:
            Set(c, rd, static_cast<uint32_t>(static_cast<int32_t>(rt) >> (rs & 31)));
            break;
          case 8:
            c.nextPc = rs;
            break;
          case 9:
            Set(c, rd, address + 8);
            c.nextPc = rs;
            if (trace) CountCall(rs, address);
            break;
          case 12: {
            int answer = 0;
            if (Syscall(c, w, address, &answer)) return answer;
            break;
          }
          case 13:
            Fail("break at " + HexWord(address));
          case 16:
            Set(c, rd, c.hi);
            break;
          case 17:
            c.hi = rs;
            break;
          case 18:
            Set(c, rd, c.lo);
            break;
          case 19:
            c.lo = rs;
            break;
          case 24: {
            const int64_t p = static_cast<int64_t>(static_cast<int32_t>(rs)) *
                              static_cast<int64_t>(static_cast<int32_t>(rt));
            c.hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
            c.lo = static_cast<uint32_t>(p);
            break;
          }
          case 25: {
            const uint64_t p = static_cast<uint64_t>(rs) * rt;
            c.hi = static_cast<uint32_t>(p >> 32);
            c.lo = static_cast<uint32_t>(p);
            break;
          }
          case 26: {
            const int32_t n = static_cast<int32_t>(rs);
            const int32_t d = static_cast<int32_t>(rt);
            if (d == 0) {
              c.lo = n >= 0 ? 0xFFFFFFFFu : 1u;
              c.hi = rs;
            } else if (rs == 0x80000000u && d == -1) {
              c.lo = 0x80000000u;
              c.hi = 0;
            } else {
              c.lo = static_cast<uint32_t>(n / d);
              c.hi = static_cast<uint32_t>(n % d);
            }
            break;
          }
          case 27:
            if (rt == 0) {
              c.lo = 0xFFFFFFFFu;
              c.hi = rs;
            } else {
              c.lo = rs / rt;
              c.hi = rs % rt;
            }
            break;
          case 32:
          case 33:
            Set(c, rd, rs + rt);
            break;
          case 34:
          case 35:
            Set(c, rd, rs - rt);
            break;
          case 36:
            Set(c, rd, rs & rt);
            break;
          case 37:
            Set(c, rd, rs | rt);
            break;
          case 38:
            Set(c, rd, rs ^ rt);
            break;
          case 39:
            Set(c, rd, ~(rs | rt));
            break;
          case 42:
            Set(c, rd, static_cast<int32_t>(rs) < static_cast<int32_t>(rt) ? 1 : 0);
            break;
          case 43:
            Set(c, rd, rs < rt ? 1 : 0);
            break;
          default:
            Unsupported(w, address);
        }
        break;
      }
      case 1: {
        const uint32_t rt = Rt(w);
        const bool negative = static_cast<int32_t>(r[Rs(w)]) < 0;
        if (negative != ((rt & 1) != 0)) c.nextPc = address + 4 + (Simm(w) << 2);
        if (((rt >> 1) & 15) == 8) r[kRa] = address + 8;
        break;
      }
      case 2:
        c.nextPc = (address & 0xE0000000u) | ((w & 0x03FFFFFF) << 2);
        break;
      case 3: {
        const uint32_t target = (address & 0xE0000000u) | ((w & 0x03FFFFFF) << 2);
        r[kRa] = address + 8;
        c.nextPc = target;
        if (trace) CountCall(target, address);
        break;
      }
      case 4:
        if (r[Rs(w)] == r[Rt(w)]) c.nextPc = address + 4 + (Simm(w) << 2);
        break;
      case 5:
        if (r[Rs(w)] != r[Rt(w)]) c.nextPc = address + 4 + (Simm(w) << 2);
        break;
      case 6:
        if (static_cast<int32_t>(r[Rs(w)]) <= 0) c.nextPc = address + 4 + (Simm(w) << 2);
        break;
      case 7:
        if (static_cast<int32_t>(r[Rs(w)]) > 0) c.nextPc = address + 4 + (Simm(w) << 2);
        break;
      case 8:
      case 9:
        Set(c, Rt(w), r[Rs(w)] + Simm(w));
        break;
      case 10:
        Set(c, Rt(w), static_cast<int32_t>(r[Rs(w)]) < static_cast<int32_t>(Simm(w)) ? 1 : 0);
        break;
      case 11:
        Set(c, Rt(w), r[Rs(w)] < Simm(w) ? 1 : 0);
        break;
      case 12:
        Set(c, Rt(w), r[Rs(w)] & Uimm(w));
        break;
      case 13:
        Set(c, Rt(w), r[Rs(w)] | Uimm(w));
        break;
      case 14:
        Set(c, Rt(w), r[Rs(w)] ^ Uimm(w));
        break;
      case 15:
        Set(c, Rt(w), Uimm(w) << 16);
        break;
      case 16:
        switch (Rs(w)) {
          case 0:
            Set(c, Rt(w), Rd(w) == 12 ? 0x401u : 0u);
            break;
          case 4:
            break;
          case 16:
            if ((w & 63) == 0x10) break;
            [[fallthrough]];
          default:
            Fail("COP0 instruction " + HexWord(w) + " at " + HexWord(address));
        }
        break;
      case 32:
      case 36: {
        const uint32_t a = r[Rs(w)] + Simm(w);
        if (!InRam(a)) ReadFault(a);
        const uint8_t b = base[RamOffset(a)];
        Set(c, Rt(w), opcode == 32 ? static_cast<uint32_t>(static_cast<int8_t>(b)) : b);
        break;
      }
      case 33:
      case 37: {
        const uint32_t a = r[Rs(w)] + Simm(w);
        if (!InRam(a) || RamOffset(a) == kRamOffsetMask) ReadFault(a);
        uint16_t h;
        std::memcpy(&h, base + RamOffset(a), 2);
        Set(c, Rt(w), opcode == 33 ? static_cast<uint32_t>(static_cast<int16_t>(h)) : h);
        break;
      }
      case 35: {
        const uint32_t a = r[Rs(w)] + Simm(w);
        if (!WordInRam(a)) ReadFault(a);
        uint32_t v;
        std::memcpy(&v, base + RamOffset(a), 4);
        Set(c, Rt(w), v);
        break;
      }
      case 34:
      case 38:
      case 42:
      case 46: {
        const uint32_t a = r[Rs(w)] + Simm(w);
        const uint32_t aligned = a & ~3u;
        if (!InRam(a)) ReadFault(aligned);
        uint8_t* const at = base + RamOffset(aligned);
        uint32_t word;
        std::memcpy(&word, at, 4);
        const uint32_t s = (a & 3) * 8;
        const uint32_t rt = r[Rt(w)];
        switch (opcode) {
          case 34:
            Set(c, Rt(w), (word << (24 - s)) | (rt & (0x00FFFFFFu >> s)));
            break;
          case 38:
            Set(c, Rt(w), (word >> s) | (rt & ~(0xFFFFFFFFu >> s)));
            break;
          case 42:
            word = (rt >> (24 - s)) | (word & ~(0xFFFFFFFFu >> (24 - s)));
            std::memcpy(at, &word, 4);
            break;
          default:
            word = (rt << s) | (word & ~(0xFFFFFFFFu << s));
            std::memcpy(at, &word, 4);
            break;
        }
        break;
      }
      case 40: {
        const uint32_t a = r[Rs(w)] + Simm(w);
        if (!InRam(a)) WriteFault(a, r[Rt(w)]);
        base[RamOffset(a)] = static_cast<uint8_t>(r[Rt(w)]);
        break;
      }
      case 41: {
        const uint32_t a = r[Rs(w)] + Simm(w);
        if (!InRam(a) || RamOffset(a) == kRamOffsetMask) WriteFault(a, r[Rt(w)]);
        const uint16_t h = static_cast<uint16_t>(r[Rt(w)]);
        std::memcpy(base + RamOffset(a), &h, 2);
        break;
      }
      case 43: {
        const uint32_t a = r[Rs(w)] + Simm(w);
        if (!WordInRam(a)) WriteFault(a, r[Rt(w)]);
        std::memcpy(base + RamOffset(a), &r[Rt(w)], 4);
        break;
      }
      default:
        Unsupported(w, address);
    }
  }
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
