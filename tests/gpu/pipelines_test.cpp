/*
 * Checks how 32-bit and 64-bit pipeline keys turn into Vulkan pipelines and how they are saved,
 * read back and warmed up. The first tests need no device: they compare blend states, parsed key
 * lines, warm-up order and accepted keys with tables. The others run a renderer on lavapipe with
 * two Vulkan entry points replaced, one recording each create info and one counting pipeline
 * caches and refusing data on request. Worker threads build pipelines in the background, and a
 * result reaches the renderer's maps only when CollectWorkerPipelines is called, so tests poll it.
 * Cache files live in a temporary folder that is emptied before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gpu/device_choice.h"
#include "gpu/gpu_profile.h"
#include "gpu/gpu_status.h"
#include "gpu/pipelines.h"
#include "gpu/shader_set.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "platform/process.h"
#include "tests/gpu/lavapipe_fixture.h"

namespace {

namespace fs = std::filesystem;
using ps2gpu::vk;

// ---- keys without a device ----

struct BlendCase {
  uint32_t key;
  // Whether the blend alpha comes from the second fragment output; the same key then expects the
  // SRC1 factors in place of the SRC ones.
  bool dual;
  VkBool32 enabled;
  VkBlendFactor source, destination;
  VkBlendOp op;
  uint32_t writeMask;
};

TEST(PipelineKeys, BlendFactorsFollowTheGsEquation) {
  constexpr auto kSa = VK_BLEND_FACTOR_SRC_ALPHA;
  constexpr auto kIsa = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  constexpr auto kS1 = VK_BLEND_FACTOR_SRC1_ALPHA;
  constexpr auto kIs1 = VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
  constexpr auto kDa = VK_BLEND_FACTOR_DST_ALPHA;
  constexpr auto kIda = VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
  constexpr auto kOne = VK_BLEND_FACTOR_ONE;
  constexpr auto kZero = VK_BLEND_FACTOR_ZERO;
  // Bit 0 switches blending on and the inputs A, B, C and D take two bits each from bit 1. The
  // usual blend, key(0, 1, 0, 1), is 1 + 8 + 128 = 0x89. For A, B and D, 0 is the source colour, 1
  // the destination colour and 2 zero; C picks source or destination alpha.
  auto key = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return 1u | a << 1 | b << 3 | c << 5 | d << 7;
  };
  // The hardware has one factor per side, so (A - B) C + D is multiplied out first: (Cs - Cd) As +
  // Cd becomes Cs As + Cd (1 - As). A side that comes out negative turns the operation into a
  // subtraction.
  const BlendCase cases[] = {
      // (Cs - Cd) As + Cd: the usual blend.
      {key(0, 1, 0, 1), false, VK_TRUE, kSa, kIsa, VK_BLEND_OP_ADD, 0xF},
      {key(0, 1, 0, 1), true, VK_TRUE, kS1, kIs1, VK_BLEND_OP_ADD, 0xF},
      // (Cs - Cd) Ad + Cd: C = 1 takes the destination alpha even with dual source.
      {key(0, 1, 1, 1), true, VK_TRUE, kDa, kIda, VK_BLEND_OP_ADD, 0xF},
      // (Cd - Cs) As + Cs.
      {key(1, 0, 0, 0), false, VK_TRUE, kIsa, kSa, VK_BLEND_OP_ADD, 0xF},
      // (0 - Cs) As + Cd: the source term negated.
      {key(2, 0, 0, 1), false, VK_TRUE, kSa, kOne, VK_BLEND_OP_REVERSE_SUBTRACT, 0xF},
      // (Cs - 0) As + 0.
      {key(0, 2, 0, 2), false, VK_TRUE, kSa, kZero, VK_BLEND_OP_ADD, 0xF},
      // (0 - Cd) As + Cs: the destination term negated.
      {key(2, 1, 0, 0), false, VK_TRUE, kOne, kSa, VK_BLEND_OP_SUBTRACT, 0xF},
      // (Cd - Cs) As + 0: the source side negated, the destination side positive.
      {key(1, 0, 0, 2), false, VK_TRUE, kSa, kSa, VK_BLEND_OP_REVERSE_SUBTRACT, 0xF},
      // Blending off: without bit 0, with a logic operation, with the shader blend.
      {key(0, 1, 0, 1) & ~1u, false, VK_FALSE, kOne, kZero, VK_BLEND_OP_ADD, 0xF},
      {key(0, 1, 0, 1) | 1u << 13, false, VK_FALSE, kOne, kZero, VK_BLEND_OP_ADD, 0xF},
      {key(0, 1, 0, 1) | 1u << 15, false, VK_FALSE, kOne, kZero, VK_BLEND_OP_ADD, 0xF},
      // Channels not written: red and alpha.
      {1u << 9 | 1u << 12, false, VK_FALSE, kOne, kZero, VK_BLEND_OP_ADD, 0x6},
  };
  for (const BlendCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "key " << c.key << " dual " << c.dual);
    const VkPipelineColorBlendAttachmentState s = ps2gpu::BlendStateOf(c.key, c.dual);
    EXPECT_EQ(s.blendEnable, c.enabled);
    // The write mask holds with blending off too, so it is compared before the factors are
    // skipped. Bits 9 to 12 of the key name channels that are not written: bits 9 and 12 take red
    // (1) and alpha (8) out of 0xF and leave 6.
    EXPECT_EQ(s.colorWriteMask, c.writeMask);
    if (!c.enabled) continue;
    EXPECT_EQ(s.srcColorBlendFactor, c.source);
    EXPECT_EQ(s.dstColorBlendFactor, c.destination);
    EXPECT_EQ(s.colorBlendOp, c.op);
    // Only colour goes through the equation. Factors one and zero make the source alpha replace
    // the stored alpha in every blended case.
    EXPECT_EQ(s.srcAlphaBlendFactor, kOne);
    EXPECT_EQ(s.dstAlphaBlendFactor, kZero);
    EXPECT_EQ(s.alphaBlendOp, VK_BLEND_OP_ADD);
  }
}

TEST(PipelineKeys, WorkerCount) {
  // A value that is set wins over the processor count and is held between 1 and 64, so "3" gives
  // three workers even on one processor. Without a value it is half the processors, between 1 and
  // 8: 17 gives 8, 24 is capped at 8, and 1 is raised to 1.
  struct Case {
    const char* value;
    int processors;
    uint32_t workers;
  } const cases[] = {{"0", 12, 1},     {"-3", 12, 64},   {"3", 1, 3},      {"200", 4, 64},
                     {nullptr, 12, 6}, {nullptr, 24, 8}, {nullptr, 18, 8}, {nullptr, 17, 8},
                     {nullptr, 1, 1},  {nullptr, 2, 1},  {"junk", 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.value ? c.value : "unset") << " on " << c.processors);
    EXPECT_EQ(ps2gpu::PipelineWorkerCount(c.value, c.processors), c.workers);
  }
}

TEST(PipelineKeys, KeyLinesParseLikeStrtoulWithoutSignsOrOverflow) {
  // Lines are read as hexadecimal up to the first character that is no digit, so "12zz" is 0x12
  // and a line with no digits is key 0. Signs, and numbers too wide for the given bits, give no
  // key at all instead of a wrapped one: 100000001 fails at 32 bits and parses at 64.
  struct Case {
    const char* line;
    int bits;
    bool parsed;
    uint64_t value;
  } const cases[] = {
      {"0001A2B3", 32, true, 0x1A2B3},
      {"  \t0x00010000", 32, true, 0x10000},
      {"0X10", 32, true, 0x10},
      {"", 32, true, 0},
      {"0x", 32, true, 0},
      {"junk", 32, true, 0},
      {"12zz", 32, true, 0x12},
      {"80000000", 32, true, 0x80000000},
      {"FFFFFFFF", 32, true, 0xFFFFFFFF},
      {"100000000", 32, false, 0},
      {"100000001", 32, false, 0},
      {"100000001", 64, true, 0x100000001},
      {"FFFFFFFFFFFFFFFF", 64, true, ~0ull},
      {"10000000000000000", 64, false, 0},
      {"-1", 32, false, 0},
      {"+1", 64, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = ps2gpu::ParsePipelineKeyLine(c.line, c.bits);
    ASSERT_EQ(parsed.has_value(), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(*parsed, c.value);
    }
  }
  // A blank line counts as key 0, while a line that fails to parse is left out of the result.
  EXPECT_EQ(ps2gpu::ParsePipelineKeyText("10\n\n-5\n20", 32),
            (std::vector<uint64_t>{0x10, 0, 0x20}));
  // The flag chooses the width: eight digits keep just the low 32 bits, so 0x10000FFFF is written
  // as 0000FFFF, and sixteen digits keep the whole key.
  EXPECT_EQ(ps2gpu::FormatPipelineKeys({0xAB, 0x10000FFFF}, false), "000000AB\n0000FFFF\n");
  EXPECT_EQ(ps2gpu::FormatPipelineKeys({0x1000000AB}, true), "00000001000000AB\n");
}

TEST(PipelineKeys, WarmupOrderPutsOneKeyPerGroupFirst) {
  // Groups by bits 15-31: 0x0 (keys 1, 2), 0x10000 (keys 0x10001, 0x10002), 0x8000 (0x8001).
  std::vector<uint64_t> keys = {0x1, 0x2, 0x10001, 0x8001, 0x10002, 0x3};
  // The first key of each group moves to the front in the order the groups appear; 0x2, 0x10002
  // and 0x3 follow in the order they had. Since a group builds one key at a time, this gives the
  // workers different groups to start on.
  ps2gpu::OrderWarmupKeys(&keys);
  EXPECT_EQ(keys, (std::vector<uint64_t>{0x1, 0x10001, 0x8001, 0x2, 0x10002, 0x3}));
  // The state byte is not part of the group.
  std::vector<uint64_t> baked = {ps2gpu::BakedKey(1, 0), ps2gpu::BakedKey(2, 5),
                                 ps2gpu::BakedKey(0x10000, 0)};
  ps2gpu::OrderWarmupKeys(&baked);
  EXPECT_EQ(baked, (std::vector<uint64_t>{ps2gpu::BakedKey(1, 0), ps2gpu::BakedKey(0x10000, 0),
                                          ps2gpu::BakedKey(2, 5)}));
}

// ---- on lavapipe ----

struct Captured {
  // These defaults also stand for values the create info did not supply, such as the stride of a
  // pipeline without vertex bindings.
  uint32_t dynamicCount = 0;
  std::vector<VkDynamicState> dynamic;
  uint32_t bindings = 0;
  uint32_t attributes = 0;
  uint32_t stride1 = 0;
  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
  VkBool32 logicOpEnable = VK_FALSE;
  VkLogicOp logicOp = VK_LOGIC_OP_CLEAR;
  VkPipelineColorBlendAttachmentState blend{};
  // The first 32-bit word of the fragment stage's specialization data.
  uint32_t features = 0;
  VkBool32 stencilTest = VK_FALSE;
  VkStencilOpState front{};
  VkBool32 depthTest = VK_FALSE, depthWrite = VK_FALSE;
  VkCompareOp depthCompare = VK_COMPARE_OP_NEVER;
};
// Entries are added from worker threads too, and before the build itself runs. A test that uses
// workers must wait until they have handed in their pipelines before it reads this.
std::vector<Captured> captured;
PFN_vkCreateGraphicsPipelines realCreateGraphics = nullptr;
PFN_vkCreatePipelineCache realCreateCache = nullptr;
// While set, a cache created with starting data fails, and one created without data still
// succeeds, which lets a retry with an empty cache go through.
bool refuseCacheData = false;
int cacheCreations = 0;

VkResult VKAPI_CALL CapturingCreateGraphics(VkDevice device, VkPipelineCache cache, uint32_t count,
                                            const VkGraphicsPipelineCreateInfo* infos,
                                            const VkAllocationCallbacks* allocator,
                                            VkPipeline* out) {
  // Several workers can create pipelines at once. The lock covers only the recording and is
  // released before the real call, so the builds still run side by side.
  static std::mutex mutex;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const VkGraphicsPipelineCreateInfo& i = infos[0];
    Captured c;
    c.dynamicCount = i.pDynamicState->dynamicStateCount;
    // The create info belongs to the caller and is valid only during this call, so the dynamic
    // states are copied and no pointer to them is kept.
    c.dynamic.assign(i.pDynamicState->pDynamicStates,
                     i.pDynamicState->pDynamicStates + c.dynamicCount);
    c.bindings = i.pVertexInputState->vertexBindingDescriptionCount;
    c.attributes = i.pVertexInputState->vertexAttributeDescriptionCount;
    // Mesh pipelines have no vertex bindings, so the second one may be read only when there are
    // two.
    if (c.bindings == 2) c.stride1 = i.pVertexInputState->pVertexBindingDescriptions[1].stride;
    c.samples = i.pMultisampleState->rasterizationSamples;
    c.logicOpEnable = i.pColorBlendState->logicOpEnable;
    c.logicOp = i.pColorBlendState->logicOp;
    c.blend = i.pColorBlendState->pAttachments[0];
    std::memcpy(&c.features, i.pStages[1].pSpecializationInfo->pData, 4);
    c.stencilTest = i.pDepthStencilState->stencilTestEnable;
    c.front = i.pDepthStencilState->front;
    c.depthTest = i.pDepthStencilState->depthTestEnable;
    c.depthWrite = i.pDepthStencilState->depthWriteEnable;
    c.depthCompare = i.pDepthStencilState->depthCompareOp;
    captured.push_back(c);
  }
  return realCreateGraphics(device, cache, count, infos, allocator, out);
}

VkResult VKAPI_CALL RefusingCreateCache(VkDevice device, const VkPipelineCacheCreateInfo* info,
                                        const VkAllocationCallbacks* allocator,
                                        VkPipelineCache* out) {
  ++cacheCreations;
  if (refuseCacheData && info->initialDataSize > 0) return VK_ERROR_INITIALIZATION_FAILED;
  return realCreateCache(device, info, allocator, out);
}

// A renderer with the GS modules and the graphics layout, the pipeline parts of Init.
class PipelineTest : public LavapipeTest {
 protected:
  // The device is created first, then the real entry points are saved and replaced, and only then
  // is a renderer made. The counters start from zero here because they are globals that outlive a
  // test.
  void SetUp() override {
    LavapipeTest::SetUp();
    folder_ = fs::path(testing::TempDir()) / "pipeline_cache";
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ps2gpu::SetCacheDir("");
    ps2host::platform::SetEnvironment("PS2HOST_PIPELINE_SLOW_MS", nullptr);
    ps2host::platform::SetEnvironment("PS2HOST_PIPELINE_WORKERS", nullptr);
    std::string error;
    gpu_ = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(gpu_, nullptr) << error;
    realCreateGraphics = vk.vkCreateGraphicsPipelines;
    realCreateCache = vk.vkCreatePipelineCache;
    vk.vkCreateGraphicsPipelines = CapturingCreateGraphics;
    vk.vkCreatePipelineCache = RefusingCreateCache;
    captured.clear();
    refuseCacheData = false;
    cacheCreations = 0;
    ASSERT_TRUE(set_.Create(gpu_->device, 1.0f, &error)) << error;
    MakeRenderer();
  }

  void MakeRenderer() {
    // The new renderer is constructed before the assignment would free an old one. Tests that act
    // out a restart therefore reset renderer_ first, so that the old one has shut down before the
    // next begins. The shader modules belong to set_ and are used again.
    renderer_ = std::make_unique<ps2gpu::VulkanGsRenderer>(gpu_.get());
    ps2gpu::FeatureFlags.dual_source_blend = gpu_->dual_source_blend;
    renderer_->modules.gs_vertex = set_.Module("gs_vertex");
    // The fragment module must match the device: a pipeline that blends with SRC1 factors needs a
    // shader with a second colour output.
    renderer_->modules.gs_fragment =
        set_.Module(gpu_->dual_source_blend ? "gs_fragment_dual" : "gs_fragment_single");
    renderer_->modules.gs_blend_fragment = set_.Module("gs_blend_fragment");
    renderer_->modules.mesh_room = set_.Module("mesh_room_default");
    renderer_->graphics_layout = set_.graphics_layout;
  }

  void TearDown() override {
    // The order matters: the renderer uses the shader modules, and both need the device, so the
    // device goes last.
    renderer_.reset();
    set_.Destroy();
    gpu_.reset();
    // TearDown also runs when SetUp stopped at a failed assertion. The saved pointers may then
    // still be null, and a null must not be written into the table.
    if (realCreateGraphics != nullptr) vk.vkCreateGraphicsPipelines = realCreateGraphics;
    if (realCreateCache != nullptr) vk.vkCreatePipelineCache = realCreateCache;
    ps2gpu::SetCacheDir("");
    ps2gpu::AddKnownPipelines(nullptr, 0);
    ps2host::platform::SetEnvironment("PS2HOST_PIPELINE_SLOW_MS", nullptr);
    ps2host::platform::SetEnvironment("PS2HOST_PIPELINE_WORKERS", nullptr);
    LavapipeTest::TearDown();
  }

  // Collects until the key is made or the time runs out.
  static int64_t SteadyNs() {
    // The clock and unit that the tests write to the renderer's last_cache_save, so that they can
    // place a save at a chosen distance from now.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Workers build on lavapipe, which a loaded machine slows a great deal: the bound is generous.
  bool WaitFor(uint32_t key) {
    // Collecting inside the loop is what moves a finished build into the map; merely sleeping
    // would wait out the whole minute. Only plain keys are looked up, so baked pipelines need a
    // loop of their own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      renderer_->CollectWorkerPipelines();
      if (renderer_->pipelines.count(key) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // SaveCacheFiles hands the writing to another thread, so the files may be read only once this
  // flag has dropped. There is no time limit here.
  void WaitForWriter() {
    while (renderer_->cache_writer_busy) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // A file that does not exist reads as an empty string.
  std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The stream closes on return, so the bytes are in the file before the renderer looks at it.
  void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  std::string DeviceHeader() {
    VkPhysicalDeviceProperties p{};
    vk.vkGetPhysicalDeviceProperties(gpu_->physical_device, &p);
    // The start of Vulkan's pipeline cache data: its length of 32 at byte 0, the version at 4, the
    // vendor at 8, the device at 12 and the 16-byte cache UUID from 16 on.
    std::string header(32, '\0');
    const uint32_t words[4] = {32, 1, p.vendorID, p.deviceID};
    std::memcpy(header.data(), words, 16);
    std::memcpy(header.data() + 16, p.pipelineCacheUUID, 16);
    return header;
  }

  fs::path folder_;
  std::unique_ptr<ps2gpu::VulkanGpu> gpu_;
  ps2gpu::ShaderSet set_;
  std::unique_ptr<ps2gpu::VulkanGsRenderer> renderer_;
};

TEST_F(PipelineTest, KeysBecomeTheirCreateInfo) {
  const VkDynamicState kEleven[] = {VK_DYNAMIC_STATE_VIEWPORT,
                                    VK_DYNAMIC_STATE_SCISSOR,
                                    VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE,
                                    VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
                                    VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,
                                    VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE,
                                    VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE,
                                    VK_DYNAMIC_STATE_STENCIL_OP,
                                    VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
                                    VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
                                    VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  struct Case {
    // Bits 13 and 14 hold the logic operation, where both 2 and 3 come out as OR. Bits 28 to 30
    // choose the vertex kind, and bit 31 asks for multisampling, which needs msaa_samples above 1.
    uint32_t key;
    uint32_t msaa;
    bool made;
    uint32_t dynamicCount;
    uint32_t bindings;
    VkSampleCountFlagBits samples;
    VkBool32 logicOp;
    VkLogicOp op;
  } const cases[] = {
      {0x00000000, 1, true, 11, 2, VK_SAMPLE_COUNT_1_BIT, VK_FALSE, VK_LOGIC_OP_CLEAR},
      {0x00000003 | 1u << 7, 1, true, 11, 2, VK_SAMPLE_COUNT_1_BIT, VK_FALSE, VK_LOGIC_OP_CLEAR},
      {1u << 13, 1, true, 11, 2, VK_SAMPLE_COUNT_1_BIT, VK_TRUE, VK_LOGIC_OP_AND},
      {2u << 13, 1, true, 11, 2, VK_SAMPLE_COUNT_1_BIT, VK_TRUE, VK_LOGIC_OP_OR},
      {3u << 13, 1, true, 11, 2, VK_SAMPLE_COUNT_1_BIT, VK_TRUE, VK_LOGIC_OP_OR},
      {0x10000000, 1, true, 10, 0, VK_SAMPLE_COUNT_1_BIT, VK_FALSE, VK_LOGIC_OP_CLEAR},
      {0x80000000, 4, true, 11, 2, VK_SAMPLE_COUNT_4_BIT, VK_FALSE, VK_LOGIC_OP_CLEAR},
      // Multisampled with MSAA off, and a kind whose module does not exist: nothing.
      {0x80000000, 1, false, 0, 0, VK_SAMPLE_COUNT_1_BIT, VK_FALSE, VK_LOGIC_OP_CLEAR},
      {0x20000000, 1, false, 0, 0, VK_SAMPLE_COUNT_1_BIT, VK_FALSE, VK_LOGIC_OP_CLEAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "key " << c.key);
    captured.clear();
    renderer_->msaa_samples = c.msaa;
    const VkPipeline made = renderer_->CreatePipeline(c.key, ps2gpu::kNoStateByte);
    EXPECT_EQ(made != VK_NULL_HANDLE, c.made);
    // CreatePipeline does not store its result in the renderer's maps, so the test has to destroy
    // it.
    if (made != VK_NULL_HANDLE) vk.vkDestroyPipeline(gpu_->device, made, nullptr);
    if (!c.made) {
      // A refused key must be turned down before Vulkan is called at all, not by an error from the
      // driver.
      EXPECT_TRUE(captured.empty());
      continue;
    }
    ASSERT_EQ(captured.size(), 1u);
    const Captured& got = captured[0];
    EXPECT_EQ(got.dynamicCount, c.dynamicCount);
    if (c.dynamicCount == 11) {
      EXPECT_TRUE(std::equal(got.dynamic.begin(), got.dynamic.end(), std::begin(kEleven)));
    } else {
      // A mesh has no vertex bindings, so the binding stride drops out of the dynamic states and
      // ten remain, with the stencil states in a different order.
      EXPECT_EQ(got.dynamic[6], VK_DYNAMIC_STATE_STENCIL_REFERENCE);
      EXPECT_EQ(got.dynamic[9], VK_DYNAMIC_STATE_STENCIL_WRITE_MASK);
    }
    EXPECT_EQ(got.bindings, c.bindings);
    EXPECT_EQ(got.attributes, c.bindings == 2 ? 6u : 0u);
    EXPECT_EQ(got.samples, c.samples);
    EXPECT_EQ(got.logicOpEnable, c.logicOp);
    if (c.logicOp) {
      EXPECT_EQ(got.logicOp, c.op);
    }
    // Feature bits are stored inverted in the key: key 0 gives 0xFFFFFFFF, everything on, and
    // 0x10000000 gives 0xFFFFEFFF.
    EXPECT_EQ(got.features, ~(c.key >> 16));
    const auto blend = ps2gpu::BlendStateOf(c.key, gpu_->dual_source_blend);
    EXPECT_EQ(got.blend.blendEnable, blend.blendEnable);
    EXPECT_EQ(got.blend.srcColorBlendFactor, blend.srcColorBlendFactor);
  }
}

TEST_F(PipelineTest, StateBytesBakeDepthAndStencil) {
  struct Case {
    // Bit 0 is the depth test, bit 1 the depth write and bits 2 and 3 the comparison: 0x09 tests
    // with greater-or-equal and does not write. Bits 4 and 5 are the stencil mode: 1 compares with
    // 1, 2 writes the value 2, and 3 writes 0 through the same mask. Bit 6 gives the second vertex
    // stream a stride of 16, so 0x70 is mode 3 with that stride.
    uint32_t state;
    VkBool32 test, write;
    VkCompareOp compare;
    VkBool32 stencil;
    VkStencilOp pass;
    uint32_t writeMask, reference;
    VkCompareOp stencilCompare;
    uint32_t stride1;
  } const cases[] = {
      {0x00, 0, 0, VK_COMPARE_OP_NEVER, 0, VK_STENCIL_OP_KEEP, 0, 0, VK_COMPARE_OP_ALWAYS, 0},
      {0x0F, 1, 1, VK_COMPARE_OP_GREATER, 0, VK_STENCIL_OP_KEEP, 0, 0, VK_COMPARE_OP_ALWAYS, 0},
      {0x09, 1, 0, VK_COMPARE_OP_GREATER_OR_EQUAL, 0, VK_STENCIL_OP_KEEP, 0, 0,
       VK_COMPARE_OP_ALWAYS, 0},
      {0x10, 0, 0, VK_COMPARE_OP_NEVER, 1, VK_STENCIL_OP_KEEP, 0, 1, VK_COMPARE_OP_EQUAL, 0},
      {0x20, 0, 0, VK_COMPARE_OP_NEVER, 1, VK_STENCIL_OP_REPLACE, 2, 2, VK_COMPARE_OP_ALWAYS, 0},
      {0x70, 0, 0, VK_COMPARE_OP_NEVER, 1, VK_STENCIL_OP_REPLACE, 2, 0, VK_COMPARE_OP_ALWAYS, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "state " << c.state);
    captured.clear();
    const VkPipeline made = renderer_->CreatePipeline(0, c.state);
    ASSERT_NE(made, VK_NULL_HANDLE);
    vk.vkDestroyPipeline(gpu_->device, made, nullptr);
    const Captured& got = captured.at(0);
    // With a state byte, depth, stencil and stride are fixed in the pipeline, which leaves two
    // dynamic states where the unbaked one has eleven.
    EXPECT_EQ(got.dynamicCount, 2u);
    EXPECT_EQ(got.depthTest, c.test);
    EXPECT_EQ(got.depthWrite, c.write);
    EXPECT_EQ(got.depthCompare, c.compare);
    EXPECT_EQ(got.stencilTest, c.stencil);
    EXPECT_EQ(got.front.passOp, c.pass);
    EXPECT_EQ(got.front.writeMask, c.writeMask);
    EXPECT_EQ(got.front.reference, c.reference);
    EXPECT_EQ(got.front.compareOp, c.stencilCompare);
    EXPECT_EQ(got.stride1, c.stride1);
  }
}

TEST_F(PipelineTest, LogicOperationKeysNeedTheDevicesLogicOp) {
  // The flag is switched off on the existing device, so the key is refused because of the
  // renderer's own check and not by the driver.
  gpu_->logic_op = false;
  EXPECT_EQ(renderer_->CreatePipeline(1u << 13, ps2gpu::kNoStateByte), VK_NULL_HANDLE);
  EXPECT_TRUE(captured.empty());
  gpu_->logic_op = true;
}

TEST_F(PipelineTest, WithoutCacheFilesEveryKeyIsBuiltHere) {
  EXPECT_NE(renderer_->LookupPipeline(0x00010000), VK_NULL_HANDLE);
  EXPECT_TRUE(renderer_->workers.empty());
  EXPECT_EQ(renderer_->pipelines.count(0x00010000), 1u);
  EXPECT_EQ(renderer_->pipelines.count(0), 0u);
  // The last hit answers without building again.
  const uint64_t built = renderer_->pipelines_built_here;
  renderer_->LookupPipeline(0x00010000);
  EXPECT_EQ(renderer_->pipelines_built_here, built);
  // A key seen for the first time marks the key list as changed, so that a later save writes it.
  EXPECT_TRUE(renderer_->keys_dirty);
}

TEST_F(PipelineTest, StandbyPipelineWhileAWorkerBuildsTheExactOne) {
  // The delay keeps the worker busy long enough for the second lookup below to come while the
  // exact pipeline is still missing.
  ps2host::platform::SetEnvironment("PS2HOST_PIPELINE_SLOW_MS", "150");
  ps2host::platform::SetEnvironment("PS2HOST_PIPELINE_WORKERS", "2");
  renderer_->use_cache_files = true;
  const VkPipeline first = renderer_->LookupPipeline(0x00010000);
  ASSERT_NE(first, VK_NULL_HANDLE);
  // Key 0 was built at once and stands in; the exact key is queued urgently.
  EXPECT_EQ(renderer_->pipelines.count(0), 1u);
  EXPECT_EQ(first, renderer_->pipelines[0]);
  EXPECT_EQ(renderer_->pending.count(0x00010000), 1u);
  EXPECT_EQ(renderer_->workers.size(), 2u);
  // Asked again while the worker sleeps: still the stand-by, queued once.
  EXPECT_EQ(renderer_->LookupPipeline(0x00010000), first);
  // The counter is shared by the whole process, so only its growth is checked.
  const uint64_t byWorkers = ps2gpu::Counters.warmupByWorkers;
  ASSERT_TRUE(WaitFor(0x00010000));
  EXPECT_EQ(ps2gpu::Counters.warmupByWorkers, byWorkers + 1);
  const VkPipeline exact = renderer_->LookupPipeline(0x00010000);
  EXPECT_NE(exact, first);
  EXPECT_EQ(exact, renderer_->pipelines[0x00010000]);
  EXPECT_TRUE(renderer_->pending.empty());
}

TEST_F(PipelineTest, UrgentJobsGoFirstAndAGroupBuildsOneAtATime) {
  ps2host::platform::SetEnvironment("PS2HOST_PIPELINE_SLOW_MS", "30");
  ps2host::platform::SetEnvironment("PS2HOST_PIPELINE_WORKERS", "4");
  // Four workers are available for two groups. If the rule of one build per group failed, the keys
  // 1, 3 and 5 would be under way together.
  renderer_->use_cache_files = true;
  // One group (bits 15-31 equal) in several keys, and a second group.
  for (uint32_t key : {0x1u, 0x3u, 0x5u}) renderer_->QueuePipelineJob(key, false);
  renderer_->QueuePipelineJob(0x00010000, true);
  {
    // Workers change the busy groups and the finished list, so both are read under the job lock.
    // The lock is given up before collecting.
    std::lock_guard<std::mutex> lock(renderer_->job_mutex);
    EXPECT_LE(renderer_->busy_groups.size(), 2u);
  }
  std::vector<uint64_t> order;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (order.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(renderer_->job_mutex);
      // Never two builds of one group at once.
      EXPECT_LE(renderer_->busy_groups.size(), 2u);
      // Finished builds are noted before CollectWorkerPipelines empties the list, which keeps the
      // order in which they ended. Looking in the list and then in the map enters each of the four
      // keys once.
      for (const auto& [key, pipeline] : renderer_->finished) order.push_back(key);
    }
    renderer_->CollectWorkerPipelines();
    // A build that finished after the look above was collected with the others.
    for (const auto& [key, pipeline] : renderer_->pipelines) {
      if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  ASSERT_EQ(order.size(), 4u);
  // Keys of the first group finish in their queue order, one after another.
  std::vector<uint64_t> firstGroup;
  for (uint64_t k : order) {
    // Only the first group's order is fixed. The key 0x10000 can finish anywhere among them, so it
    // is filtered out before the comparison.
    if (ps2gpu::GroupOf(k) == 0) firstGroup.push_back(k);
  }
  EXPECT_EQ(firstGroup, (std::vector<uint64_t>{1, 3, 5}));
  EXPECT_EQ(renderer_->pipelines.size(), 4u);
}

TEST_F(PipelineTest, WarmupReadsTheKeyFilesAndCountsTheWorkers) {
  ps2gpu::SetCacheDir(folder_.string());
  ps2host::platform::SetEnvironment("PS2HOST_PIPELINE_WORKERS", "2");
  // Blanks, "0x", junk, bit 31, too wide, a logic-op key and a known key from the game.
  Write(folder_ / "gpu_pipelines.txt",
        "00000001\n\n0x0FFF0000\njunk\n80000000\n100000000\n100000001\n00002000\n00000003\n");
  const uint32_t known[] = {0x20000, 0x3};
  ps2gpu::AddKnownPipelines(known, 2);
  // Without logic operations the key 0x2000 cannot be built on this device. It must be skipped by
  // the warm-up and still be kept in the key set.
  gpu_->logic_op = false;
  renderer_->use_cache_files = true;
  renderer_->WarmUpPipelines();
  gpu_->logic_op = true;
  EXPECT_EQ(ps2gpu::Counters.warmupTotal, 4u);  // 1, 0xFFF0000, 3, 0x20000
  EXPECT_EQ(renderer_->warmup_left, 4u);
  // The empty line and "junk" read as key 0, which is not queued. The two nine-digit lines are too
  // wide and are dropped, 80000000 needs multisampling, and 3 comes from both the file and the
  // game but counts once.
  EXPECT_EQ(renderer_->pending, (std::set<uint64_t>{1, 3, 0xFFF0000, 0x20000}));
  // Keys not warmed stay in the key set, so the next save keeps them.
  EXPECT_EQ(renderer_->pipeline_keys, (std::set<uint32_t>{0, 1, 3, 0x2000, 0xFFF0000, 0x80000000}));
  for (const uint32_t key : renderer_->pipeline_keys) {
    EXPECT_TRUE(ps2gpu::IsRendererPipelineKey(key)) << std::hex << key;
  }
  // Reading the file does not count as a change; otherwise each start would write the same list
  // again.
  EXPECT_FALSE(renderer_->keys_dirty);
  size_t made = 0, total = 0;
  EXPECT_TRUE(ps2gpu::PipelineWarmupProgress(&made, &total));
  EXPECT_EQ(total, 4u);
  ASSERT_TRUE(WaitFor(0x20000));
  for (uint32_t k : {1u, 3u, 0xFFF0000u}) EXPECT_TRUE(WaitFor(k));
  EXPECT_EQ(renderer_->warmup_left, 0u);
  // Once the warm-up is over the answer is false, yet the counts are still filled in.
  EXPECT_FALSE(ps2gpu::PipelineWarmupProgress(&made, &total));
  EXPECT_EQ(made, 4u);
}

// A renderer torn down in the middle of its warm-up leaves nothing for a later start to wait on.
TEST_F(PipelineTest, AWarmupCutShortByTheTeardownLeavesNothingToWaitFor) {
  ps2gpu::SetCacheDir(folder_.string());
  ps2host::platform::SetEnvironment("PS2HOST_PIPELINE_WORKERS", "1");
  // One worker that waits 300 ms for each of three keys is far from done when the renderer is torn
  // down a moment later.
  ps2host::platform::SetEnvironment("PS2HOST_PIPELINE_SLOW_MS", "300");
  Write(folder_ / "gpu_pipelines.txt", "00000001\n00000003\n00000005\n");
  renderer_->use_cache_files = true;
  renderer_->WarmUpPipelines();
  // Both outputs may be null when only the answer matters.
  EXPECT_TRUE(ps2gpu::PipelineWarmupProgress(nullptr, nullptr));
  renderer_->DestroyPipelines();
  ps2host::platform::SetEnvironment("PS2HOST_PIPELINE_SLOW_MS", nullptr);
  size_t made = 0, total = 0;
  // The progress is kept outside the renderer. If its total stayed at 3, a later caller would wait
  // for pipelines that nobody builds any more.
  EXPECT_FALSE(ps2gpu::PipelineWarmupProgress(&made, &total));
  EXPECT_EQ(total, 0u);
}

TEST_F(PipelineTest, BakedKeyFileSkipsMultisampledAndStatelessKeys) {
  ps2gpu::SetCacheDir(folder_.string());
  const bool wasBaked = ps2gpu::StatesBaked;
  // This global chooses the baked key file. It is put back right after the warm-up has read that
  // file, so later tests find it as it was.
  ps2gpu::StatesBaked = true;
  Write(folder_ / "gpu_pipelines_baked.txt",
        "0000000180000000\n0000000100000000\n0000000100000001\n0000000200000003\n");
  renderer_->use_cache_files = true;
  renderer_->WarmUpPipelines();
  ps2gpu::StatesBaked = wasBaked;
  // The upper half of a baked key is the state byte plus one, so that zero can mean not baked. The
  // first line is multisampled and the second has a low half of 0; neither is queued.
  EXPECT_EQ(renderer_->pending, (std::set<uint64_t>{0x100000001, 0x200000003}));
  // Workers on lavapipe under a sanitizer on a loaded machine take their time.
  for (int i = 0; i < 24000 && !renderer_->pending.empty(); ++i) {
    renderer_->CollectWorkerPipelines();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Only once both are handed in are the captures theirs to read.
  ASSERT_TRUE(renderer_->pending.empty());
  EXPECT_EQ(renderer_->baked_pipelines.count(0x200000003), 1u);
  ASSERT_FALSE(captured.empty());
  // State byte 1 of 0x200000003: the depth test on.
  bool sawDepthTest = false;
  // Two workers may record in either order, so every capture is searched. The key 0x100000001 has
  // state byte 0 and records no depth test.
  for (const Captured& c : captured) sawDepthTest |= c.depthTest == VK_TRUE;
  EXPECT_TRUE(sawDepthTest);
}

TEST_F(PipelineTest, CacheFilesRoundTrip) {
  ps2gpu::SetCacheDir(folder_.string());
  ASSERT_TRUE(renderer_->CreatePipelineCache());
  for (uint32_t key : {0x0FFF0000u, 0x0u, 0x04A00003u}) {
    ASSERT_NE(renderer_->LookupPipeline(key), VK_NULL_HANDLE);
  }
  // Within 5 s of the cache's making nothing is saved (counted from here: on a loaded machine the
  // lookups above may take longer than that).
  renderer_->last_cache_save = SteadyNs();
  renderer_->SaveCacheFiles();
  EXPECT_FALSE(fs::exists(folder_ / "gpu_pipelines.txt"));
  // The skipped save leaves the list marked as changed, so a later one still writes it.
  EXPECT_TRUE(renderer_->keys_dirty);
  // Moving the last save 6 seconds back passes the 5 second limit without waiting.
  renderer_->last_cache_save -= 6000000000LL;
  renderer_->SaveCacheFiles();
  WaitForWriter();
  // The keys were looked up in another order; the file lists them in ascending order with eight
  // digits each.
  EXPECT_EQ(Slurp(folder_ / "gpu_pipelines.txt"), "00000000\n04A00003\n0FFF0000\n");
  EXPECT_FALSE(fs::exists(folder_ / "gpu_pipelines_baked.txt"));
  // The data is written under this temporary name first and then takes the real one, so nothing of
  // it may be left over.
  EXPECT_FALSE(fs::exists(folder_ / "gpu_pipelines.txt.new"));
  const std::string blob = Slurp(folder_ / "gpu_pipeline_cache.bin");
  ASSERT_GE(blob.size(), 32u);
  EXPECT_EQ(blob.substr(0, 32), DeviceHeader());
  // A second save within 5 s waits, even with a new key.
  ASSERT_NE(renderer_->LookupPipeline(0x00000005), VK_NULL_HANDLE);
  renderer_->last_cache_save = SteadyNs();
  const int64_t saved = renderer_->last_cache_save;
  renderer_->SaveCacheFiles();
  // An unchanged time shows that the call returned before it started a save.
  EXPECT_EQ(renderer_->last_cache_save, saved);
  EXPECT_TRUE(renderer_->keys_dirty);

  // The next renderer takes the blob and warms the saved keys.
  renderer_.reset();
  captured.clear();
  MakeRenderer();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(renderer_->CreatePipelineCache());
  renderer_->use_cache_files = true;
  renderer_->WarmUpPipelines();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Key 5 was looked up after the last save and is not in the file, so it is missing here. Key 0
  // is in the file but is not queued for the workers.
  EXPECT_EQ(renderer_->pending, (std::set<uint64_t>{0xFFF0000, 0x4A00003}));
  EXPECT_TRUE(WaitFor(0x4A00003));
}

TEST_F(PipelineTest, DamagedCacheFilesCostOneLineEach) {
  ps2gpu::SetCacheDir(folder_.string());
  const fs::path blobPath = folder_ / "gpu_pipeline_cache.bin";
  std::string random(4096, '\0');
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 generator(7);
  for (char& c : random) c = static_cast<char>(generator());
  std::string otherUuid = DeviceHeader();
  // Byte 20 lies inside the UUID, which spans bytes 16 to 31; byte 4, changed below, is the header
  // version. Each header differs from the device's own in one place only.
  otherUuid[20] ^= 0x5A;
  std::string otherVersion = DeviceHeader();
  otherVersion[4] = 2;
  struct Case {
    const char* name;
    int kind;  // 0 bytes, 1 missing, 2 directory, 3 unreadable, 4 huge sparse
    std::string bytes;
    // How many lines the renderer may print while it reads the file. Missing and empty files are
    // normal on a first start and stay silent. A good header with junk behind it is silent too, as
    // only the header is compared before the driver gets the data.
    int lines;
    bool seeded;
  } const cases[] = {
      {"missing", 1, "", 0, false},
      {"empty", 0, "", 0, false},
      {"10 bytes", 0, "0123456789", 1, false},
      {"random 4 KiB", 0, random, 1, false},
      {"another UUID", 0, otherUuid, 1, false},
      {"another header version", 0, otherVersion, 1, false},
      {"good header, junk body", 0, DeviceHeader() + random, 0, true},
      {"a directory", 2, "", 1, false},
      {"unreadable", 3, "", 1, false},
      {"huge sparse", 4, "", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(blobPath);
    if (c.kind == 0) Write(blobPath, c.bytes);
    if (c.kind == 2) fs::create_directories(blobPath);
    if (c.kind == 3) {
      Write(blobPath, DeviceHeader());
      fs::permissions(blobPath, fs::perms::none);
      // Root reads it all the same; then the case says nothing.
      if (std::ifstream(blobPath).good()) {
        fs::permissions(blobPath, fs::perms::owner_all);
        continue;
      }
    }
    if (c.kind == 4) {
      Write(blobPath, DeviceHeader());
      // The header is good, so only the size can be the reason for refusal. Growing the file this
      // way takes one byte more than the limit without writing that much data.
      fs::resize_file(blobPath, ps2gpu::kMaxPipelineCacheBytes + 1);
    }
    renderer_.reset();
    MakeRenderer();
    cacheCreations = 0;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(renderer_->CreatePipelineCache());
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.lines) << lines;
    if (c.lines == 1) {
      EXPECT_NE(lines.find("[gpu] "), std::string::npos);
    }
    if (c.lines == 1) {
      EXPECT_NE(lines.find(" ignored ("), std::string::npos);
    }
    // Data that fails the checks is dropped before the driver sees it, so one creation is enough
    // and the cache simply starts empty.
    EXPECT_EQ(cacheCreations, 1);
    EXPECT_NE(renderer_->LookupPipeline(0), VK_NULL_HANDLE);
    if (c.kind == 3) fs::permissions(blobPath, fs::perms::owner_all);
  }
  // A driver that refuses the data: the cache is made again, empty.
  fs::remove_all(blobPath);
  Write(blobPath, DeviceHeader());
  // The file now passes the renderer's checks and the driver itself says no: the first call
  // carries the data and fails, the second goes without data and succeeds.
  refuseCacheData = true;
  renderer_.reset();
  MakeRenderer();
  cacheCreations = 0;
  ASSERT_TRUE(renderer_->CreatePipelineCache());
  EXPECT_EQ(cacheCreations, 2);
  // The next save rewrites a damaged file.
  Write(blobPath, "0123456789");
  // The lookup adds a key and so gives the save something to write; the damaged file is then
  // replaced as a whole.
  ASSERT_NE(renderer_->LookupPipeline(0), VK_NULL_HANDLE);
  renderer_->last_cache_save -= 6000000000LL;
  renderer_->SaveCacheFiles();
  WaitForWriter();
  EXPECT_EQ(Slurp(blobPath).substr(0, 32), DeviceHeader());
}

// Keys as the batch flush composes them pass; each kind of damage is caught.
TEST(PipelineKeys, OnlyKeysTheRendererComposesAreAccepted) {
  struct Case {
    // Bits 16 to 27 switch features off when set: 0x0FFF0000 has none left, and in 0x0FFE0000 bit
    // 16 is clear, which means textured. Features that depend on another are refused without it:
    // 0x0FFD0000 clears a texture feature's bit while bit 16 still says untextured. For baked keys
    // the state byte is the upper half minus one, so 0x70 there is state 0x6F.
    uint64_t key;
    bool accepted;
    const char* why;
  } const cases[] = {
      {0x00000000, true, "the first pipeline: nothing blended, every feature on"},
      {0x00000083, true, "blend A 1, B 0, C 0, D 1"},
      {0x0FFF0000, true, "untextured, no feature"},
      {0x04A00003, true, "textured, filtered"},
      {0x00002000, true, "logic AND with every feature on"},
      {0x03FF2000, true, "logic AND with its feature bit"},
      {0x10008001, true, "room mesh, shader blend"},
      {0x70000000, true, "mesh with a header matrix"},
      {0x50000000, true, "lit room mesh"},
      {0x80000000, true, "multisampled"},
      {0x0000000100000003ull, true, "baked, states all off"},
      {0x0000007000000000ull, true, "baked, the clamp stream and every state"},
      {0x0FFE0000, true, "textured, no other feature"},
      {0x0000008000000000ull, false, "baked, stencil mode 3"},
      {0x0000008100000000ull, false, "baked, bit 7 of the state byte"},
      {0x0000000300002000ull, false, "baked, depth written by the AND pass"},
      {0x0000004110000000ull, false, "baked, a clamp stream beside a mesh"},
      {0x0FFA0000, false, "levels sampled without filtering"},
      {0x40000000, false, "lit fragment stage behind the GS vertex stage"},
      {0x00006000, false, "logic operation 3"},
      {0x00002001, false, "logic beside blending"},
      {0x0000A000, false, "logic beside shader blending"},
      {0x00000002, false, "a blend input without blending"},
      {0x00000007, false, "blend input A 3"},
      {0x00000181, false, "blend input D 3"},
      {0x0FFD0000, false, "texture features without a texture"},
      {0x0BFF0000, false, "the logic feature without a logic operation"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ps2gpu::IsRendererPipelineKey(c.key), c.accepted)
        << std::hex << c.key << ": " << c.why;
  }
}

// A damaged key file's words: the ones that pass are exactly those that decode into choices the
// renderer has and encode back to themselves.
TEST(PipelineKeys, RandomWordsPassOnlyWhenTheyComeBackEqual) {
  std::mt19937_64 generator(67);
  size_t accepted = 0;
  for (int i = 0; i < 2000; ++i) {
    const uint64_t random = generator();
    // Each number is tried twice: cut to 32 bits as a plain key, and cut to 39 bits so that the
    // upper half often holds a state byte as in a baked key.
    for (const uint64_t word : {random & 0xFFFFFFFFull, random & 0x7FFFFFFFFFull}) {
      const auto state = ps2gpu::DecodePipelineKey(word);
      // Decoding alone is not enough. A word with stray bits could decode into valid choices, but
      // encoding those again gives a different word, and this is how the damage shows.
      const bool roundTrip = state && ps2gpu::EncodePipelineKey(*state) == word;
      EXPECT_EQ(ps2gpu::IsRendererPipelineKey(word), roundTrip) << std::hex << word;
      if (!roundTrip) continue;
      ++accepted;
      EXPECT_NE(state->vertexKind, 4u) << std::hex << word;
      EXPECT_LT(state->logicOp, 3u) << std::hex << word;
      EXPECT_LT(state->stencilMode, 3u) << std::hex << word;
      // With every feature compiled in, the separate texture switches do not matter; otherwise
      // sampling levels requires linear filtering.
      EXPECT_TRUE(state->ubershader || !state->mipmaps || state->linear) << std::hex << word;
    }
  }
  // Out of 4000 words fewer than 60 may pass, so the check really does filter and does not merely
  // agree with the decoder.
  EXPECT_LT(accepted, 60u);
  // Every choice the batch flush makes, one field at a time from the first pipeline, comes back.
  using State = ps2gpu::PipelineKeyState;
  // Fields that are valid only together are set together: a separate logic feature needs the logic
  // operation, and levels need both a texture and filtering.
  const std::function<void(State&)> changes[] = {
      [](State& s) { s.vertexKind = 7; },
      [](State& s) { s.vertexKind = 6; },
      [](State& s) { s.multisampled = true; },
      [](State& s) { s.blend = true, s.blendInputs[0] = 2, s.blendInputs[2] = 2; },
      [](State& s) { s.shaderBlend = true; },
      [](State& s) { s.logicOp = 2, s.ubershader = false; },
      [](State& s) { s.writtenChannels = 0x7; },
      [](State& s) { s.ubershader = false, s.textured = s.mipmaps = s.linear = true; },
      [](State& s) { s.ubershader = false, s.fog = s.alphaTest = s.pabe = s.sixteenBit = true; },
      [](State& s) { s.baked = s.depthTest = s.depthWrite = true, s.depthCompare = 3; },
      [](State& s) { s.baked = s.clampStream = true, s.stencilMode = 2; },
  };
  for (const auto& change : changes) {
    // Each change gets a fresh state, so one change cannot hide a fault in another.
    State state;
    change(state);
    const uint64_t key = ps2gpu::EncodePipelineKey(state);
    EXPECT_TRUE(ps2gpu::IsRendererPipelineKey(key)) << std::hex << key;
  }
}

// 2000 random words in the key file, as a damaged disk leaves it: one line names the file and
// the count, and only keys the renderer composes are warmed.
TEST_F(PipelineTest, DamagedKeyFilesAreDroppedWithOneLine) {
  ps2gpu::SetCacheDir(folder_.string());
  std::mt19937 generator(67);
  std::string text = "00000001\n";
  for (int i = 0; i < 2000; ++i) {
    char line[16];
    // Eight digits always fit into 32 bits, so every line parses and can be dropped only because
    // the renderer does not compose such a key.
    std::snprintf(line, sizeof line, "%08X\n", static_cast<uint32_t>(generator()));
    text += line;
  }
  Write(folder_ / "gpu_pipelines.txt", text);
  renderer_->use_cache_files = true;
  testing::internal::CaptureStderr();
  renderer_->WarmUpPipelines();
  const std::string lines = testing::internal::GetCapturedStderr();
  const std::string prefix = "[gpu] " + (folder_ / "gpu_pipelines.txt").string() + ": ";
  // The line must begin with the full path of the file; the number read further down follows
  // directly after it.
  ASSERT_EQ(lines.rfind(prefix, 0), 0u) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  const size_t dropped = std::stoul(lines.substr(prefix.size()));
  EXPECT_NE(lines.find(" damaged keys dropped\n"), std::string::npos) << lines;
  // The exact count depends on how many random words happen to be valid, so only bounds are
  // checked. The good key 1 written first must survive among them.
  EXPECT_GT(dropped, 1900u);
  EXPECT_LT(renderer_->pending.size(), 100u);
  EXPECT_EQ(renderer_->pending.count(1), 1u);
  for (const uint64_t key : renderer_->pending) {
    EXPECT_NE((key >> 28) & 7, 4u) << std::hex << key;
    EXPECT_TRUE(ps2gpu::IsRendererPipelineKey(key)) << std::hex << key;
  }
  // Waiting for the workers, for at least 30 seconds at most tries, shows that every key that got
  // through can really be built or at least leaves the queue.
  for (int i = 0; i < 6000 && !renderer_->pending.empty(); ++i) {
    renderer_->CollectWorkerPipelines();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(renderer_->pending.empty());
}

// A folder where the driver's cache belongs is named once, when read; the saves leave it be.
TEST_F(PipelineTest, AFolderAtTheCachesPlaceCostsOneLine) {
  ps2gpu::SetCacheDir(folder_.string());
  const fs::path blob = folder_ / "gpu_pipeline_cache.bin";
  fs::create_directories(blob);
  renderer_.reset();
  MakeRenderer();
  // The capture covers reading as well as saving, so a save that complained about the folder would
  // name it a second time.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(renderer_->CreatePipelineCache());
  ASSERT_NE(renderer_->LookupPipeline(0), VK_NULL_HANDLE);
  renderer_->last_cache_save -= 6000000000LL;
  renderer_->SaveCacheFiles();
  WaitForWriter();
  const std::string lines = testing::internal::GetCapturedStderr();
  size_t naming = 0;
  // The search goes on one character behind each hit and counts how often the path is named, not
  // how many lines there are.
  for (size_t at = lines.find(blob.string()); at != std::string::npos;
       at = lines.find(blob.string(), at + 1)) {
    ++naming;
  }
  EXPECT_EQ(naming, 1u) << lines;
  EXPECT_TRUE(fs::is_directory(blob));
  // The folder blocks only the driver's cache; the key list beside it is still saved.
  EXPECT_EQ(Slurp(folder_ / "gpu_pipelines.txt"), "00000000\n");
}

TEST_F(PipelineTest, AFailedSaveKeepsTheOldFile) {
  const fs::path path = folder_ / "gpu_pipelines.txt";
  Write(path, "00000001\n");
  // The temporary's name taken by a directory that is not empty: the write cannot start.
  fs::create_directories(folder_ / "gpu_pipelines.txt.new" / "inside");
  testing::internal::CaptureStderr();
  // The length of 9 is eight digits and the line break. On failure the function returns false and
  // prints a line, and the file under the real name keeps its old content.
  EXPECT_FALSE(ps2gpu::WriteFileReplacing(path.string(), "00000002\n", 9));
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("not saved"), std::string::npos);
  EXPECT_EQ(Slurp(path), "00000001\n");
  // With the obstacle gone, the same call goes through and replaces the content.
  fs::remove_all(folder_ / "gpu_pipelines.txt.new");
  EXPECT_TRUE(ps2gpu::WriteFileReplacing(path.string(), "00000002\n", 9));
  EXPECT_EQ(Slurp(path), "00000002\n");
}

TEST_F(PipelineTest, RenderPassesByOperationBits) {
  const VkRenderPass a = renderer_->GetRenderPass(true, 0);
  ASSERT_NE(a, VK_NULL_HANDLE);
  // Asking again with the same arguments must give back the same handle and not a second pass,
  // which the count of three at the end confirms.
  EXPECT_EQ(renderer_->GetRenderPass(true, 0), a);
  const VkRenderPass depthOnly = renderer_->GetRenderPass(false, 0);
  ASSERT_NE(depthOnly, VK_NULL_HANDLE);
  EXPECT_NE(depthOnly, a);
  // Clear colour, don't-care depth store, clear stencil.
  const VkRenderPass b = renderer_->GetRenderPass(true, 1 | 1 << 6 | 1 << 8);
  ASSERT_NE(b, VK_NULL_HANDLE);
  EXPECT_NE(b, a);
  EXPECT_EQ(renderer_->render_passes.size(), 3u);
}

}  // namespace
