#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "guest/exceptions.h"
#include "guest/guest_clock.h"
#include "iop/vm.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_dirs.h"

namespace ps2host::iop::testing {

// A Vm over its own 2 MB, so that each test starts from a fresh IOP. Guest time is virtual (it
// only moves when a test moves it).
struct TestVm {
  TestVm() : bytes(kRamBytes, 0) {
    SetGuestClockVirtual(true);
    vm.ram = bytes.data();
  }
  void Put(uint32_t address, uint32_t word) { std::memcpy(&bytes[RamOffset(address)], &word, 4); }
  uint32_t Get(uint32_t address) const {
    uint32_t word;
    std::memcpy(&word, &bytes[RamOffset(address)], 4);
    return word;
  }
  void PutCode(uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) Put(address + 4 * static_cast<uint32_t>(i), words[i]);
  }
  std::vector<uint8_t> bytes;
  Vm vm;
};

// The process-wide Vm, fresh for one test (it maps IOP RAM again when next asked for); the one
// before comes back afterwards.
class ScopedFreshVm final {
 public:
  ScopedFreshVm() : saved_(std::move(TheVm())) { TheVm() = Vm{}; }
  ~ScopedFreshVm() { TheVm() = std::move(saved_); }
  ScopedFreshVm(const ScopedFreshVm&) = delete;
  ScopedFreshVm& operator=(const ScopedFreshVm&) = delete;

 private:
  Vm saved_;
};

// R3000A encodings for hand-written test programs.
namespace mips {
constexpr uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr uint32_t J(uint32_t op, uint32_t address) {
  return (op << 26) | ((address >> 2) & 0x3FFFFFF);
}
constexpr uint32_t kNop = 0;
constexpr uint32_t JrRa() { return R(8, 31, 0, 0); }
constexpr uint32_t Addiu(uint32_t rt, uint32_t rs, uint32_t imm) { return I(9, rs, rt, imm); }
constexpr uint32_t Lui(uint32_t rt, uint32_t imm) { return I(15, 0, rt, imm); }
constexpr uint32_t Ori(uint32_t rt, uint32_t rs, uint32_t imm) { return I(13, rs, rt, imm); }
constexpr uint32_t Lw(uint32_t rt, uint32_t base, uint32_t offset) {
  return I(35, base, rt, offset);
}
constexpr uint32_t Sw(uint32_t rt, uint32_t base, uint32_t offset) {
  return I(43, base, rt, offset);
}
constexpr uint32_t Syscall(uint32_t code) { return (code << 6) | 12; }
constexpr uint32_t Beq(uint32_t rs, uint32_t rt, int32_t words) {
  return I(4, rs, rt, static_cast<uint32_t>(words));
}
}  // namespace mips

using ps2host::testing::ReadFileBytes;

inline std::string FixturePath(const std::string& name) {
  return std::string(ks2test::BinaryDir()) + "/tests/fixtures/irx/" + name;
}

// The "IOP: ..." text of the Unimplemented that fn throws, or "" when it throws none.
template <typename Fn>
std::string FailureOf(Fn&& fn) {
  try {
    fn();
  } catch (const Unimplemented& e) {
    return e.what();
  }
  return "";
}

}  // namespace ps2host::iop::testing
