/*
 * Runs float operations in a compute shader and compares the results, bit for bit, with values
 * computed on the host under rounding toward zero. Triples builds the inputs, Run copies them into
 * one mapped buffer, dispatches the probe pipeline and copies the result words out of the other,
 * and Compare asks Expected for the right answer to each triple. The fixture owns the device,
 * buffers and pipelines for one test and sets an environment variable before it creates the
 * device, so the same tests repeat on three device tiers. The fused form is tested only after a
 * small probe shows that the device fuses fma.
 */
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/shader_code.h"
#include "gpu/shader_set.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "platform/process.h"
#include "tests/gpu/lavapipe_fixture.h"
#include "tests/gpu/storage_buffers.h"
#include "tests/gpu/test_probes.h"
#include "tests/support/test_bytes.h"

namespace {

using ps2gpu::vk;

using ps2host::testing::Bits;
using ps2host::testing::Float;

// The numeric value is sent to the shader as a push constant, and Triples tests op >= kRecip to
// find the one-operand operations, so the order matters. kFused has no oracle and serves FmaFused
// alone.
enum Op : uint32_t { kMul, kAdd, kSub, kMadd, kRecip, kRsqrt, kSqrt, kFtoi, kItof, kFused };

// Host oracles: the FPU rounding toward zero, MPFR at 24 bits rounding toward zero, and C
// conversions.
struct TowardZero {
  // Restoring the saved mode on scope exit keeps the change from leaking into gtest or later host
  // code.
  TowardZero() : saved(std::fegetround()) { std::fesetround(FE_TOWARDZERO); }
  ~TowardZero() { std::fesetround(saved); }
  int saved;
};

// With 24 bits, the width of a float's significand, the input converts exactly and op rounds once.
// A result below the normal range, such as 1 / 3.0e38, is shortened again by mpfr_get_flt, also
// toward zero, and truncating twice gives the same value as truncating once.
float Mpfr(float x, const std::function<void(mpfr_t, mpfr_t)>& op) {
  mpfr_t in, out;
  mpfr_init2(in, 24);
  mpfr_init2(out, 24);
  mpfr_set_flt(in, x, MPFR_RNDN);
  op(out, in);
  const float result = mpfr_get_flt(out, MPFR_RNDZ);
  mpfr_clear(in);
  mpfr_clear(out);
  return result;
}

uint32_t Expected(Op op, float a, float b, float c) {
  // Has to stay alive for the whole switch, because the int to float cast of kItof depends on the
  // mode as much as the arithmetic does.
  const TowardZero mode;
  // The volatile copies force the arithmetic to happen at run time; a constant folded by the
  // compiler would be rounded to nearest.
  volatile float va = a, vb = b, vc = c;
  switch (op) {
    case kMul:
      return Bits(va * vb);
    case kAdd:
      return Bits(va + vb);
    case kSub:
      return Bits(va - vb);
    case kMadd: {
      // Storing the product in a float rounds it before the addition, so a + b * c has two
      // roundings here and is never contracted into an fma.
      volatile float product = vb * vc;
      return Bits(va + product);
    }
    case kRecip:
      // Division by zero gives the largest finite float with the sign of the zero, not an
      // infinity.
      if (a == 0.0f) return Bits(std::signbit(a) ? -FLT_MAX : FLT_MAX);
      return Bits(Mpfr(a, [](mpfr_t out, mpfr_t in) { mpfr_ui_div(out, 1, in, MPFR_RNDZ); }));
    case kRsqrt:
      // Both zeros give positive FLT_MAX, and negative inputs are handled by magnitude, so -4
      // gives 0.5 and not a NaN.
      if (a == 0.0f) return Bits(FLT_MAX);
      return Bits(
          Mpfr(std::fabs(a), [](mpfr_t out, mpfr_t in) { mpfr_rec_sqrt(out, in, MPFR_RNDZ); }));
    case kSqrt:
      if (a == 0.0f) return 0;
      return Bits(Mpfr(std::fabs(a), [](mpfr_t out, mpfr_t in) { mpfr_sqrt(out, in, MPFR_RNDZ); }));
    case kFtoi:
      // Values outside the int32 range saturate before the cast, which would be undefined for
      // them. -2147483648 itself fits and passes through; other values lose their fraction, so
      // -1.5 becomes -1.
      if (a >= 2147483648.0f) return 0x7FFFFFFF;
      if (a < -2147483648.0f) return 0x80000000u;
      return static_cast<uint32_t>(static_cast<int32_t>(a));
    case kItof: {
      // The operand's bits are the integer, not its float value. Rounding toward zero turns
      // 0x7FFFFFFF into 2147483520, where rounding to nearest would give 2147483648.
      volatile int32_t i = static_cast<int32_t>(Bits(a));
      return Bits(static_cast<float>(i));
    }
    default:
      return 0;
  }
}

class VuArithmeticTest : public LavapipeTest, public testing::WithParamInterface<const char*> {
 protected:
  // Triples per run. Run does not check its input against the buffers, so this is the largest
  // count it may be given.
  static constexpr uint32_t kCount = 65536;

  void SetUp() override {
    LavapipeTest::SetUp();
    // Every tier: 1.3, 1.2 with dynamic rendering, 1.1 with render passes.
    ps2host::platform::SetEnvironment("PS2HOST_VK_LEGACY", GetParam());
    std::string error;
    gpu_ = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(gpu_, nullptr) << error;
    renderer_ = std::make_unique<ps2gpu::VulkanGsRenderer>(gpu_.get());
    ASSERT_TRUE(set_.Create(gpu_->device, 1.0f, &error)) << error;
    // Buffer 0 holds the inputs, three 4-byte floats a triple, and buffer 1 the results. Both get
    // 12 bytes a triple although a result needs only 4.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(renderer_->MakeMappedBuffer(kCount * 12, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                              &buffers_[i], &memories_[i], &mapped_[i]));
    }
    auto allocate = ps2gpu::VkStruct<VkDescriptorSetAllocateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = set_.memory_pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &set_.memory_set_layout;
    ASSERT_EQ(vk.vkAllocateDescriptorSets(gpu_->device, &allocate, &descriptors_), VK_SUCCESS);
    const VkDeviceSize whole[2] = {VK_WHOLE_SIZE, VK_WHOLE_SIZE};
    WriteStorageBuffers(gpu_->device, descriptors_, buffers_, whole, 2);
  }

  void TearDown() override {
    // SetUp may have stopped at a failed assertion, so the device and each handle are checked.
    // Finish comes first because Vulkan forbids destroying objects that pending commands still
    // use.
    if (gpu_ != nullptr) {
      gpu_->Finish("other");
      for (VkPipeline p : pipelines_) vk.vkDestroyPipeline(gpu_->device, p, nullptr);
      for (int i = 0; i < 2; ++i) {
        if (buffers_[i] != VK_NULL_HANDLE) vk.vkDestroyBuffer(gpu_->device, buffers_[i], nullptr);
        if (memories_[i] != VK_NULL_HANDLE) vk.vkFreeMemory(gpu_->device, memories_[i], nullptr);
      }
    }
    // The shader set and the renderer were made from the device, so they go before it.
    set_.Destroy();
    renderer_.reset();
    gpu_.reset();
    LavapipeTest::TearDown();
  }

  VkPipeline Probe(std::string_view name) {
    const VkPipeline made = MakeTestProbe(gpu_->device, set_.memory_layout, name);
    // Recorded so that TearDown destroys it; callers do not own the pipeline. A failed one is
    // returned as null and not recorded.
    if (made != VK_NULL_HANDLE) pipelines_.push_back(made);
    return made;
  }

  // Runs one operation over the triples; the results come back as bits.
  std::vector<uint32_t> Run(VkPipeline pipeline, Op op, const std::vector<float>& triples) {
    const uint32_t n = static_cast<uint32_t>(triples.size() / 3);
    std::memcpy(mapped_[0], triples.data(), triples.size() * 4);
    VkCommandBuffer commands = gpu_->OpenCommands();
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, set_.memory_layout, 0, 1,
                               &descriptors_, 0, nullptr);
    // The shader receives the operation and the number of triples, 8 bytes in all.
    const uint32_t push[2] = {op, n};
    vk.vkCmdPushConstants(commands, set_.memory_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 8, push);
    // The y count rounds n up to rows of 512 and then to groups of 8 rows: 65536 triples make 128
    // rows and 16 groups, while a single triple still makes 1 group.
    vk.vkCmdDispatch(commands, 64, ((n + 511) / 512 + 7) / 8, 1);
    // The result buffer may be read only after the submitted work has ended, so this has to come
    // before the copy.
    EXPECT_TRUE(gpu_->Finish("other"));
    std::vector<uint32_t> out(n);
    std::memcpy(out.data(), mapped_[1], n * 4);
    return out;
  }

  bool FmaFused() {
    // The square of a is 1 + 2^-11 + 2^-24, one bit too long for a float. The last term survives
    // only if the product is not rounded by itself, so a nonzero answer is taken to mean a fused
    // fma.
    const float a = 1.0f + std::ldexp(1.0f, -12);
    const std::vector<uint32_t> r = Run(Probe("vu_probe"), kFused, {a, a, 0.0f});
    return Float(r[0]) != 0.0f;
  }

  std::unique_ptr<ps2gpu::VulkanGpu> gpu_;
  std::unique_ptr<ps2gpu::VulkanGsRenderer> renderer_;
  ps2gpu::ShaderSet set_;
  VkBuffer buffers_[2] = {};
  VkDeviceMemory memories_[2] = {};
  void* mapped_[2] = {};
  VkDescriptorSet descriptors_ = VK_NULL_HANDLE;
  std::vector<VkPipeline> pipelines_;
};

float RandomFloat(std::mt19937& random, int lowExponent, int highExponent) {
  std::uniform_int_distribution<int> exponent(lowExponent, highExponent);
  std::uniform_int_distribution<uint32_t> mantissa(0, 0x7FFFFF);
  const uint32_t sign = random() & 0x80000000u;
  // Builds the float from its fields, with both exponent bounds included and 127 as the bias.
  // Bounds within -126 to 127 give normal numbers only, so zeros, infinities and NaNs have to come
  // from the named cases.
  return Float(sign | (static_cast<uint32_t>(exponent(random) + 127) << 23) | mantissa(random));
}

// Triples of random values and of the cases that matter: signed zeros, huge values, ties.
std::vector<float> Triples(Op op, uint32_t count) {
  // A fixed seed for each operation makes a failure repeatable and gives the operations different
  // inputs.
  std::mt19937 random(1000 + op);
  std::vector<float> t;
  // Half the spacing of floats just above 1. Adding it to 1 + ulp tells the modes apart: rounding
  // toward zero keeps 1 + ulp, while ties to even would go up to 1 + 2 ulp.
  const float tie = std::ldexp(1.0f, -24);
  const float ulp = std::ldexp(1.0f, -23);
  const float special[][3] = {{0.0f, -0.0f, 1.0f},
                              {-0.0f, -0.0f, 2.0f},
                              {-0.0f, 3.0f, 0.0f},
                              {1.0f, tie, 1.0f},
                              {1.0f + ulp, tie, 3.0f},
                              {-1.0f, -tie, 1.0f},
                              {1.0f, -tie, 1.0f},
                              {1.0e30f, 1.0e8f, -3.0e38f},
                              {3.0e38f, 0.5f, 1.0e38f},
                              {-2.5e38f, 1.2f, 1.0f},
                              {1.0f + 1.0f / 4096, 1.0f + 1.0f / 4096, 1.0f},
                              {16777215.0f, 16777215.0f, -1.0f},
                              {7.0f, -7.0f, 0.0f},
                              // Past the largest float, and products near and below the smallest
                              // normal one: both round toward zero as the CPU's do.
                              {3.0e38f, 3.0e38f, 2.0f},
                              {-3.0e38f, -2.0e38f, 3.0e38f},
                              {1.0e-20f, 1.0e-20f, 1.0e-20f},
                              {1.5e-19f, -1.1e-19f, 3.3e-20f},
                              {1.1e-19f, 1.2e-19f, -1.0e-38f},
                              {3.0e-31f, 7.0e-10f, 1.0e-30f}};
  for (const auto& s : special) t.insert(t.end(), {s[0], s[1], s[2]});
  // The special rows and each pass add whole triples, so the list ends at exactly count triples
  // for any count not below the number of special rows.
  while (t.size() < count * 3) {
    if (op == kItof) {
      t.push_back(Float(random()));
      t.push_back(0.0f);
      t.push_back(0.0f);
      continue;
    }
    // One-operand operations use only a. Exponents within 100 of zero keep the reciprocals of
    // these random values in the normal range.
    if (op >= kRecip) {
      t.push_back(RandomFloat(random, -100, 100));
      t.push_back(0.0f);
      t.push_back(0.0f);
      continue;
    }
    const float a = RandomFloat(random, -40, 40);
    // Close exponents make cancellations and carries; far ones make sticky bits.
    const int spread = (random() % 4 == 0) ? 30 : 3;
    std::uniform_int_distribution<int> offset(-spread, spread);
    const int ea = std::ilogb(a);
    const int eb = std::clamp(ea + offset(random), -100, 100);
    float b = RandomFloat(random, eb, eb + 1);
    // Products get a b of moderate size, independent of a. For kMadd this puts b * c in about the
    // same range as a, so the addition has overlapping bits to work on.
    if (op == kMul || op == kMadd) b = RandomFloat(random, -20, 20);
    const float c = RandomFloat(random, -20, 20);
    t.insert(t.end(), {a, b, c});
  }
  if (op == kFtoi) {
    // The edges of the int32 range: 2147483520 is the largest float below 2^31, and -2147483904 is
    // the first one past -2^31. They replace a in the first triples.
    const float named[] = {2147483648.0f, -2147483648.0f, 2147483520.0f, -2147483904.0f, 3.0e9f,
                           -3.0e9f,       0.5f,           -0.5f,         -1.5f,          -0.0f};
    for (size_t i = 0; i < std::size(named); ++i) t[3 * i] = named[i];
  }
  if (op == kItof) {
    // Integers at the ends of the range and some that need more than 24 bits, such as 33554435,
    // which must become 33554432 and not the nearer 33554436.
    const uint32_t named[] = {0x80000000u, 0x7FFFFFFFu, 2147483520u, 2147483583u, 16777217u,
                              0xFEFFFFFFu, 0,           0xFFFFFFFFu, 33554435u,   0x80000001u};
    for (size_t i = 0; i < std::size(named); ++i) t[3 * i] = Float(named[i]);
  }
  // Makes sure that both zeros reach the zero cases of Expected.
  if (op == kRecip || op == kRsqrt || op == kSqrt) t[0] = 0.0f, t[3] = -0.0f;
  return t;
}

void Compare(Op op, const std::vector<float>& triples, const std::vector<uint32_t>& got,
             const char* form) {
  int mismatches = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const float a = triples[3 * i], b = triples[3 * i + 1], c = triples[3 * i + 2];
    const uint32_t want = Expected(op, a, b, c);
    // Comparing bits tells -0 from +0. The counter grows only on a mismatch, and only the first
    // five are printed, so a broken operation does not flood the log with thousands of lines.
    if (got[i] != want && mismatches++ < 5) {
      ADD_FAILURE() << form << " op " << op << " of " << a << ", " << b << ", " << c << " (0x"
                    << std::hex << Bits(a) << ", 0x" << Bits(b) << ", 0x" << Bits(c) << "): got 0x"
                    << got[i] << " want 0x" << want;
    }
  }
  EXPECT_EQ(mismatches, 0) << form << " op " << op;
}

// Every operation of the exact-product form matches the host oracles bit for bit.
TEST_P(VuArithmeticTest, ExactProductFormMatchesTheOracles) {
  const VkPipeline pipeline = Probe("vu_probe_exact");
  ASSERT_NE(pipeline, VK_NULL_HANDLE);
  for (Op op : {kMul, kAdd, kSub, kMadd, kRecip, kRsqrt, kSqrt, kFtoi, kItof}) {
    const std::vector<float> triples = Triples(op, kCount);
    Compare(op, triples, Run(pipeline, op, triples), "exact");
  }
}

// The fma form is only exact where the device fuses fma; elsewhere it is not used.
TEST_P(VuArithmeticTest, FusedFormMatchesTheOraclesWhereFmaIsFused) {
  // Skipped rather than failed, since an unfused fma is a property of the device. The check runs
  // on each tier because each has its own device.
  if (!FmaFused()) GTEST_SKIP() << "this device's fma is not fused";
  const VkPipeline pipeline = Probe("vu_probe");
  for (Op op : {kMul, kAdd, kSub, kMadd, kRecip, kRsqrt, kSqrt, kFtoi, kItof}) {
    const std::vector<float> triples = Triples(op, kCount);
    Compare(op, triples, Run(pipeline, op, triples), "fused");
  }
}

INSTANTIATE_TEST_SUITE_P(Tiers, VuArithmeticTest, testing::Values(nullptr, "1", "2"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Null needs its own branch because it cannot be appended to a string;
                           // the names become tier0, tier1 and tier2.
                           return std::string("tier") + (info.param == nullptr ? "0" : info.param);
                         });

}  // namespace
