// The MIPS I kernels (compiled C and hand-written assembler) run on the interpreter and, at build
// time, under qemu-mipsel from the same object code; every result word must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iop/handler_arguments.h"
#include "iop/vm.h"
#include "tests/iop/iop_test_support.h"

namespace ps2host::iop {
namespace {

using testing::FixturePath;
using testing::ReadFileBytes;
using testing::TestVm;

constexpr uint32_t kBlobAddress = 0x100000;
constexpr uint32_t kResults = 0x180000;
constexpr uint32_t kOutputWords = 16;
constexpr const char* kKernelNames[] = {
    "Alu",     "Shifts",       "MultiplyDivide", "LoadsStores",          "Unaligned", "ControlFlow",
    "asm Alu", "asm Branches", "asm Jumps",      "asm SetLessImmediate", "CallSix",
};

struct Header {
  uint32_t magic, kernelCount, kernels, inputCount, inputs, runAll, repeat, sixArgumentStub;
};

class DifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> blob = ReadFileBytes(FixturePath("kernels.bin"));
    ASSERT_GT(blob.size(), sizeof(Header));
    std::memcpy(&t.bytes[kBlobAddress], blob.data(), blob.size());
    std::memcpy(&header, blob.data(), sizeof header);
    ASSERT_EQ(header.magic, 0x314E524Bu);
    // The o32 kernel's callee: a host handler that takes its fifth and sixth arguments from the
    // caller's stack.
    t.Put(header.sixArgumentStub, testing::mips::Syscall(Vm::kFirstHandlerCode));
    t.vm.boundHandlers.push_back([](Vm& vm, Context& c) {
      uint32_t sum = 0;
      const uint32_t weights[6] = {1, 3, 5, 7, 11, 13};
      for (int n = 0; n < 6; ++n) sum += weights[n] * Argument(vm, c, n);
      c.gpr[kV0] = sum;
      return Outcome::kDone;
    });
  }
  TestVm t;
  Header header{};
};

TEST_F(DifferentialTest, EveryKernelMatchesQemu) {
  const std::vector<uint8_t> expected = ReadFileBytes(FixturePath("kernels.qemu"));
  const uint32_t words = header.kernelCount * header.inputCount * (1 + kOutputWords);
  ASSERT_EQ(header.kernelCount, std::size(kKernelNames));
  ASSERT_EQ(expected.size(), words * 4u);
  t.vm.CallFunction(header.runAll, {kResults});
  int mismatches = 0;
  for (uint32_t k = 0; k < header.kernelCount; ++k) {
    for (uint32_t i = 0; i < header.inputCount; ++i) {
      for (uint32_t w = 0; w <= kOutputWords; ++w) {
        const uint32_t index = (k * header.inputCount + i) * (1 + kOutputWords) + w;
        uint32_t want;
        std::memcpy(&want, &expected[index * 4], 4);
        const uint32_t got = t.Get(kResults + index * 4);
        if (got == want) continue;
        const std::string what = w == 0 ? "result" : "word " + std::to_string(w - 1);
        ADD_FAILURE() << kKernelNames[k] << " input " << i << " " << what << ": interpreter "
                      << std::hex << got << ", qemu " << want;
        if (++mismatches > 20) return;
      }
    }
  }
}

// The kernels' results must not be all fill words: the comparison above would pass trivially
// if a kernel wrote nothing on both sides.
TEST_F(DifferentialTest, KernelsWriteTheirResults) {
  t.vm.CallFunction(header.runAll, {kResults});
  for (uint32_t k = 0; k < header.kernelCount; ++k) {
    uint32_t written = 0;
    for (uint32_t i = 0; i < header.inputCount; ++i) {
      const uint32_t record = kResults + (k * header.inputCount + i) * (1 + kOutputWords) * 4;
      for (uint32_t w = 1; w <= kOutputWords; ++w) written += t.Get(record + 4 * w) != 0xA5A5A5A5u;
    }
    EXPECT_GE(written, header.inputCount) << kKernelNames[k];
  }
}

// The same run cut into slices of any length (a slice may end in a branch's delay slot or just
// after a SYSCALL) resumes where it stopped: the results and the instruction count are those of
// one uncut run.
TEST_F(DifferentialTest, SlicedRunsMatchOneRun) {
  const uint32_t words = header.kernelCount * header.inputCount * (1 + kOutputWords);
  const auto run = [&](uint64_t slice) {
    Context c;
    c.gpr[kA0] = kResults;
    c.gpr[kSp] = kCallStackTop;
    c.gpr[kRa] = kCallReturnTrap;
    c.pc = header.runAll;
    c.nextPc = header.runAll + 4;
    bool returned = false;
    const uint64_t before = t.vm.executedInstructions;
    for (uint64_t slices = 0; !returned && slices < 10000000; ++slices) {
      t.vm.Interpret(c, slice, &returned);
    }
    EXPECT_TRUE(returned) << slice;
    std::vector<uint32_t> results(words);
    std::memcpy(results.data(), &t.bytes[kResults], words * 4);
    std::memset(&t.bytes[kResults], 0, words * 4);
    return std::make_pair(results, t.vm.executedInstructions - before);
  };
  const auto whole = run(100000000);
  for (const uint64_t slice : {1, 2, 3, 7, 64}) {
    const auto sliced = run(slice);
    EXPECT_EQ(sliced.second, whole.second) << slice;
    EXPECT_TRUE(sliced.first == whole.first) << slice;
  }
}

}  // namespace
}  // namespace ps2host::iop
