/*
 * Builds the Vulkan GS renderer on the device the Lavapipe fixture provides and checks its
 * creation, its shader module choice, its failure texts, its cache messages and its memory
 * transfers. Settings reach the code under test through environment variables, the cache folder,
 * the hidden-feature mask and the vk function table. All of these are process-wide, so a test sets
 * them before it creates a renderer and puts them back afterwards. The device is made first, the
 * renderer is made from a raw pointer to it, and the renderer goes first at the end. Transfer
 * tests write known bytes, move them through targets or depth buffers, and compare the result with
 * addresses computed on the CPU by the GS model.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gpu/device_choice.h"
#include "gpu/gpu_status.h"
#include "gpu/pipelines.h"
#include "gpu/shader_set.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "gs/gs_model.h"
#include "platform/process.h"
#include "tests/gpu/lavapipe_fixture.h"

namespace {

namespace fs = std::filesystem;
using ps2gpu::vk;

// The cast is unchecked, so it holds only for renderers of the Vulkan class. It lets tests read
// that class's own fields, while ownership stays with the pointer passed in.
ps2gpu::VulkanGsRenderer* AsVulkan(const ps2gpu::GsRendererPointer& r) {
  return static_cast<ps2gpu::VulkanGsRenderer*>(r.get());
}

// Both strings go unchanged into environment variables. The test names are built from them too, so
// legacy may hold only characters gtest accepts in a name.
struct Tier {
  const char* legacy;
  const char* baked;
};

// The parameter acts only through the environment, so SetUp has to set both variables before the
// test body creates a device and a renderer.
class RendererCreationTest : public LavapipeTest, public testing::WithParamInterface<Tier> {
 protected:
  void SetUp() override {
    LavapipeTest::SetUp();
    ps2host::platform::SetEnvironment("PS2HOST_VK_LEGACY", GetParam().legacy);
    ps2host::platform::SetEnvironment("PS2HOST_VK_BAKED", GetParam().baked);
    ps2gpu::SetCacheDir("");
  }
  void TearDown() override {
    // The test's last round leaves the mask at 31, and a failed ASSERT can leave it at either
    // value. TearDown runs in both cases and clears it for the next test.
    ps2gpu::HideDeviceFeatures(0);
    ps2host::platform::SetEnvironment("PS2HOST_VK_LEGACY", nullptr);
    ps2host::platform::SetEnvironment("PS2HOST_VK_BAKED", nullptr);
    ps2gpu::SetCacheDir("");
    LavapipeTest::TearDown();
  }
};

TEST_P(RendererCreationTest, MakesAWorkingRenderer) {
  // 31 is binary 11111, one bit for each of the five features named in the trace below. The mask
  // must be set before the device is created.
  for (const uint32_t hidden : {0u, 31u}) {
    SCOPED_TRACE(hidden == 0 ? "all features" : "no dual source, logic op, BC, clip or cull");
    ps2gpu::HideDeviceFeatures(hidden);
    std::string error;
    auto gpu = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(gpu, nullptr) << error;
    {
      auto renderer = ps2gpu::CreateGsRenderer(gpu.get(), &error);
      ASSERT_NE(renderer, nullptr) << error;
      auto* r = AsVulkan(renderer);
      EXPECT_EQ(ps2gpu::FeatureFlags.no_logic_op, hidden != 0);
      EXPECT_EQ(ps2gpu::FeatureFlags.dual_source_blend, hidden == 0);
      EXPECT_EQ(r->modules.mesh_room == VK_NULL_HANDLE, hidden != 0);
      if (hidden == 0 && gpu->cull_distance) {
        // Lavapipe's fma rounds the product first: the probe sees it, and the meshes take the
        // exact-product forms.
        EXPECT_EQ(r->fma_fused, 0);
        EXPECT_EQ(r->modules.mesh_room, r->shaders->Module("mesh_room_exact"));
        EXPECT_EQ(r->modules.mesh_chars, r->shaders->Module("mesh_chars_exact"));
        EXPECT_EQ(r->modules.mesh_rw, r->shaders->Module("mesh_rw_exact"));
        // The lit forms come with them wherever there are clip distances.
        EXPECT_TRUE(r->HasMeshVariants());
        EXPECT_EQ(r->modules.mesh_lit_fragment, r->shaders->Module("mesh_lit_fragment_dual"));
      }
      if (hidden != 0) {
        EXPECT_FALSE(r->HasMeshVariants());
      }
      EXPECT_NE(r->date_pipeline, VK_NULL_HANDLE);
      EXPECT_NE(r->patch_pipeline, VK_NULL_HANDLE);
      EXPECT_EQ(r->use_cache_files, false);
      // A tier may keep its pipeline in either container, so the sum is checked: creation leaves
      // one pipeline in total, whichever path made it.
      EXPECT_EQ(r->pipelines.size() + r->baked_pipelines.size(), 1u);
      // GS memory starts cleared, and a block written reads back.
      std::vector<uint8_t> block(256 * 2, 0xAB);
      // The range is in blocks of 256 bytes with an exclusive end, so 0x100 to 0x102 is 512 bytes.
      // The 0xAB fill makes a read that delivers nothing differ from the expected zeros.
      renderer->MemoryRead(0x100, 0x102, block.data());
      EXPECT_EQ(block, std::vector<uint8_t>(512, 0));
      std::vector<uint8_t> written(512);
      // Seven is odd, so the 256 bytes of a block take each value once. Index 37, for example,
      // gives 259, which is stored as 3.
      for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(i * 7);
      renderer->MemoryWrite(0x100, 0x102, written.data());
      renderer->MemoryRead(0x100, 0x102, block.data());
      EXPECT_EQ(block, written);
      // A depth buffer reloaded from memory goes through a pass on every tier.
      renderer->MemoryToDepth(0x80, 64, 32, 1, 0x31);
      std::vector<uint32_t> depth;
      ASSERT_TRUE(renderer->ReadDepth(0x80, 64, 32, &depth));
      renderer->EndFrame();
    }
    // The inner block has already destroyed the renderer, which was created from this device's raw
    // pointer. The next round needs a new device because the hidden features change.
    gpu.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTier, RendererCreationTest,
                         testing::Values(Tier{"0", "0"}, Tier{"1", "0"}, Tier{"2", "0"},
                                         Tier{"0", "1"}, Tier{"1", "1"}, Tier{"2", "1"}),
                         [](const testing::TestParamInfo<Tier>& info) {
                           // Test names must be unique within the suite. The legacy value alone
                           // would give each name twice, so baked tiers get a suffix, as in tier1
                           // and tier1_baked.
                           return std::string("tier") + info.param.legacy +
                                  (info.param.baked[0] == '1' ? "_baked" : "");
                         });

// ---- the native-mesh modules by the variables, each case in a fresh child: some of them are
// read once per process ----

struct MeshModuleCase {
  const char* name;
  // This field and the next two are handed to SetEnvironment in the child process, nullptr
  // included.
  const char* generated;
  const char* guard;
  const char* noFma;
  // The exit code the child must end with, as a sum of the bits of MeshModuleBits. The guard case
  // expects 25 = 16 + 8 + 1: the guard form, the lit modules and a generated room module. The
  // no_fma case expects 7 = 1 + 2 + 4, so there the lit modules are absent.
  int bits;
  // A regular expression searched for in the child's stderr, which is why literal parentheses are
  // escaped.
  const char* line;
};

// One case a test: each child makes a device and a renderer, which takes long under a sanitizer.
class MeshModulesTest : public LavapipeTest, public testing::WithParamInterface<MeshModuleCase> {};

// The child's answer: bits 0-2 the room's, characters' and engine's modules in their generated
// variants, bit 3 the lit modules made, bit 4 the room's guard form, bit 5 validation messages.
int MeshModuleBits() {
  std::string error;
  auto gpu = ps2gpu::CreateVulkanGpu(&error);
  // The six answer bits add up to at most 63, so 64 cannot be mistaken for an answer. It also fits
  // in the eight bits a POSIX exit status keeps.
  if (gpu == nullptr) return 64;
  auto renderer = ps2gpu::CreateGsRenderer(gpu.get(), &error);
  if (renderer == nullptr) return 64;
  auto* r = AsVulkan(renderer);
  // Finds out which form was chosen by comparing handles with those the shader set gives for the
  // names. A null handle matches no name, so a module that was not made never counts as chosen,
  // even if a lookup gives null too.
  const auto any = [&](VkShaderModule module, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (module != VK_NULL_HANDLE && module == r->shaders->Module(name)) return true;
    }
    return false;
  };
  int bits = 0;
  bits |= any(r->modules.mesh_room, {"mesh_room_guard_generated", "mesh_room_default_generated",
                                     "mesh_room_exact_generated"})
              ? 1
              : 0;
  bits |= any(r->modules.mesh_chars, {"mesh_chars_default_generated", "mesh_chars_exact_generated"})
              ? 2
              : 0;
  bits |= any(r->modules.mesh_rw, {"mesh_rw_default_generated", "mesh_rw_exact_generated"}) ? 4 : 0;
  bits |= r->HasMeshVariants() ? 8 : 0;
  // Looks at the same module as bit 0, but asks about the guard form. The generated guard module
  // is in both lists and therefore sets both bits.
  bits |= any(r->modules.mesh_room, {"mesh_room_guard", "mesh_room_guard_generated"}) ? 16 : 0;
  // Both objects go before the message count is read, so validation messages raised while they are
  // destroyed also set bit 5. The renderer has to go first.
  renderer.reset();
  gpu.reset();
  return bits | (ps2gpu::DebugMessageCount.load() != 0 ? 32 : 0);
}

TEST_P(MeshModulesTest, VariablesChooseTheForms) {
  // In this style the child starts the test binary again and runs just this test, instead of going
  // on from a fork. Values the parent process has already read from the environment are therefore
  // not carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const MeshModuleCase& c = GetParam();
  // The statement runs in the child alone, so its environment changes never reach this process and
  // the fixture needs no TearDown for them. The check passes only if both the exit code and the
  // stderr text match.
  EXPECT_EXIT(
      {
        ps2host::platform::SetEnvironment("PS2HOST_MESH_GENERATED", c.generated);
        ps2host::platform::SetEnvironment("PS2HOST_MESH_GUARD", c.guard);
        ps2host::platform::SetEnvironment("PS2HOST_MESH_NO_FMA", c.noFma);
        ps2gpu::SetCacheDir("");
        std::exit(MeshModuleBits());
      },
      ::testing::ExitedWithCode(c.bits), c.line);
}

// Lavapipe has clip and cull distances and an fma that rounds its product first.
INSTANTIATE_TEST_SUITE_P(
    Variables, MeshModulesTest,
    testing::Values(MeshModuleCase{"unset", nullptr, nullptr, nullptr, 8,
                                   "rounding without fused multiply-adds \\(this device"},
                    MeshModuleCase{
                        "generated", "1", nullptr, nullptr, 15,
                        "the room's and the characters' rigid values by the generated functions"},
                    MeshModuleCase{"room", "room", nullptr, nullptr, 9,
                                   "the room's values by the generated functions"},
                    MeshModuleCase{"chars", "chars", nullptr, nullptr, 10,
                                   "the characters' rigid values by the generated functions"},
                    MeshModuleCase{"rw", "rw", nullptr, nullptr, 12,
                                   "instanced strips', world's and cars' values by the generated"},
                    // One word only: a value naming two kinds, or with a space, enables nothing.
                    MeshModuleCase{"two_kinds", "room,chars", nullptr, nullptr, 8, ""},
                    MeshModuleCase{"with_space", "rw ", nullptr, nullptr, 8, ""},
                    MeshModuleCase{"no_fma", "1", nullptr, "", 7, "\\(PS2HOST_MESH_NO_FMA\\)"},
                    MeshModuleCase{"guard", "room", "clip", nullptr, 25,
                                   "guard band by clip distances \\(PS2HOST_MESH_GUARD\\)"}),
    [](const testing::TestParamInfo<MeshModuleCase>& info) { return info.param.name; });

// ---- fatal failures, made by failing single objects through the function table ----

struct Failure {
  // Compared as text with the eight entry names the test knows. A name outside that list would
  // replace nothing, and creation would then run without a failure.
  const char* entry;
  int nth;  // which call fails, from 1
  // Value for PS2HOST_VK_LEGACY. It matters for the count, since the tier can change which objects
  // creation makes and in what order.
  const char* tier;
  // The complete error string. It is compared for equality, not searched for.
  const char* text;
};

// One counter serves all the replacement functions, which works because a test installs only one
// of them at a time. It is reset just before the renderer is created.
int callCount = 0;
int failAt = 0;
// The replaced entries are plain function pointers and cannot carry state, so the real functions
// are kept in globals. They must be saved before a replacement is installed, or the replacement
// would have nothing to forward to.
PFN_vkCreateRenderPass realRenderPass;
PFN_vkCreateShaderModule realModule;
PFN_vkCreateDescriptorSetLayout realSetLayout;
PFN_vkCreateGraphicsPipelines realGraphics;
PFN_vkCreateComputePipelines realCompute;
PFN_vkCreateImage realImage;
PFN_vkCreateBuffer realBuffer;
PFN_vkAllocateDescriptorSets realSets;

// Counts the call and compares for equality, so a single call fails and later ones pass again.
// With failAt at 2, the first call goes through, the second fails and the third goes through.
bool FailNow() { return ++callCount == failAt; }

// Stands in for the table entry, so its signature and calling convention must match the Vulkan
// declaration. On the chosen call it returns an error without making an object or writing the
// output handle.
VkResult VKAPI_CALL FailRenderPass(VkDevice d, const VkRenderPassCreateInfo* i,
                                   const VkAllocationCallbacks* a, VkRenderPass* o) {
  return FailNow() ? VK_ERROR_OUT_OF_DEVICE_MEMORY : realRenderPass(d, i, a, o);
}
VkResult VKAPI_CALL FailModule(VkDevice d, const VkShaderModuleCreateInfo* i,
                               const VkAllocationCallbacks* a, VkShaderModule* o) {
  return FailNow() ? VK_ERROR_OUT_OF_DEVICE_MEMORY : realModule(d, i, a, o);
}
VkResult VKAPI_CALL FailSetLayout(VkDevice d, const VkDescriptorSetLayoutCreateInfo* i,
                                  const VkAllocationCallbacks* a, VkDescriptorSetLayout* o) {
  // This error has the value -1, which is the number the expected text for this entry quotes.
  return FailNow() ? VK_ERROR_OUT_OF_HOST_MEMORY : realSetLayout(d, i, a, o);
}
VkResult VKAPI_CALL FailGraphics(VkDevice d, VkPipelineCache c, uint32_t n,
                                 const VkGraphicsPipelineCreateInfo* i,
                                 const VkAllocationCallbacks* a, VkPipeline* o) {
  // Counts calls, not pipelines: a call that asks for several pipelines at once is still one step
  // of the counter.
  if (FailNow()) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return realGraphics(d, c, n, i, a, o);
}
VkResult VKAPI_CALL FailCompute(VkDevice d, VkPipelineCache c, uint32_t n,
                                const VkComputePipelineCreateInfo* i,
                                const VkAllocationCallbacks* a, VkPipeline* o) {
  if (FailNow()) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return realCompute(d, c, n, i, a, o);
}
VkResult VKAPI_CALL FailImage(VkDevice d, const VkImageCreateInfo* i,
                              const VkAllocationCallbacks* a, VkImage* o) {
  return FailNow() ? VK_ERROR_OUT_OF_DEVICE_MEMORY : realImage(d, i, a, o);
}
VkResult VKAPI_CALL FailDeviceBuffer(VkDevice d, const VkBufferCreateInfo* i,
                                     const VkAllocationCallbacks* a, VkBuffer* o) {
  // Only the device buffers that mirror GS memory count; rings and staging pass.
  constexpr VkBufferUsageFlags kDeviceBuffer = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                               VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                               VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  // The usage is tested first so that other buffers do not advance the counter. It is an exact
  // comparison, so a buffer with these three bits and a further one does not count either.
  if (i->usage == kDeviceBuffer && FailNow()) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  return realBuffer(d, i, a, o);
}
VkResult VKAPI_CALL FailSets(VkDevice d, const VkDescriptorSetAllocateInfo* i, VkDescriptorSet* o) {
  // One step per allocation call, however many sets the call asks for.
  return FailNow() ? VK_ERROR_OUT_OF_POOL_MEMORY : realSets(d, i, o);
}

class InitFailureTest : public LavapipeTest, public testing::WithParamInterface<Failure> {
 protected:
  // The test bodies set these variables themselves. Clearing them here also covers a body that a
  // failed ASSERT ended early.
  void TearDown() override {
    ps2host::platform::SetEnvironment("PS2HOST_VK_LEGACY", nullptr);
    ps2host::platform::SetEnvironment("PS2HOST_MESH_NO_FMA", nullptr);
    LavapipeTest::TearDown();
  }
};

TEST_P(InitFailureTest, EndsInitWithItsText) {
  const Failure& f = GetParam();
  ps2host::platform::SetEnvironment("PS2HOST_VK_LEGACY", f.tier);
  // Without the fma probe's objects the counts of calls are the same on every device.
  ps2host::platform::SetEnvironment("PS2HOST_MESH_NO_FMA", "1");
  ps2gpu::SetCacheDir("");
  std::string error;
  auto gpu = ps2gpu::CreateVulkanGpu(&error);
  ASSERT_NE(gpu, nullptr) << error;
  // All eight entries are saved, whichever one is replaced, so that the restore below needs no
  // case distinction. Saving after the device is created keeps the entries as they stand at that
  // point.
  realRenderPass = vk.vkCreateRenderPass;
  realModule = vk.vkCreateShaderModule;
  realSetLayout = vk.vkCreateDescriptorSetLayout;
  realGraphics = vk.vkCreateGraphicsPipelines;
  realCompute = vk.vkCreateComputePipelines;
  realImage = vk.vkCreateImage;
  realBuffer = vk.vkCreateBuffer;
  realSets = vk.vkAllocateDescriptorSets;
  const std::string entry = f.entry;
  // At most one of these comparisons holds, so the other entries keep calling the driver directly.
  if (entry == "vkCreateRenderPass") vk.vkCreateRenderPass = FailRenderPass;
  if (entry == "vkCreateShaderModule") vk.vkCreateShaderModule = FailModule;
  if (entry == "vkCreateDescriptorSetLayout") vk.vkCreateDescriptorSetLayout = FailSetLayout;
  if (entry == "vkCreateGraphicsPipelines") vk.vkCreateGraphicsPipelines = FailGraphics;
  if (entry == "vkCreateComputePipelines") vk.vkCreateComputePipelines = FailCompute;
  if (entry == "vkCreateImage") vk.vkCreateImage = FailImage;
  if (entry == "vkCreateBuffer") vk.vkCreateBuffer = FailDeviceBuffer;
  if (entry == "vkAllocateDescriptorSets") vk.vkAllocateDescriptorSets = FailSets;
  // Reset only now, so that the first call counted belongs to the renderer's creation.
  callCount = 0;
  failAt = f.nth;
  auto renderer = ps2gpu::CreateGsRenderer(gpu.get(), &error);
  // The table goes back before any check and before the device is destroyed. No ASSERT stands
  // between installing and restoring, so an early return cannot leave a replacement in the table
  // for later tests.
  vk.vkCreateRenderPass = realRenderPass;
  vk.vkCreateShaderModule = realModule;
  vk.vkCreateDescriptorSetLayout = realSetLayout;
  vk.vkCreateGraphicsPipelines = realGraphics;
  vk.vkCreateComputePipelines = realCompute;
  vk.vkCreateImage = realImage;
  vk.vkCreateBuffer = realBuffer;
  vk.vkAllocateDescriptorSets = realSets;
  // Creation has to give null as well as the text. A renderer returned half made would fail here
  // even with the right message.
  EXPECT_EQ(renderer, nullptr);
  EXPECT_EQ(error, f.text);
  // The layer reports any object left behind when the device goes.
  gpu.reset();
}

// Compute pipelines in order: swizzle, image swizzle, its 32 variants, depth read, shuffle, the
// 16 of the post effects, patch, decode.
INSTANTIATE_TEST_SUITE_P(
    EveryFatalMessage, InitFailureTest,
    testing::Values(
        Failure{"vkCreateRenderPass", 1, "2", "vkCreateRenderPass failed"},
        Failure{"vkCreateRenderPass", 2, "2", "vkCreateRenderPass failed"},
        Failure{"vkCreateDescriptorSetLayout", 3, "0",
                "vkCreateDescriptorSetLayout failed (VkResult -1)"},
        Failure{"vkCreateShaderModule", 1, "0", "the GS shaders did not load"},
        Failure{"vkCreateGraphicsPipelines", 1, "0", "vkCreateGraphicsPipelines failed"},
        Failure{"vkCreateGraphicsPipelines", 2, "1", "vkCreateGraphicsPipelines failed"},
        Failure{"vkCreateImage", 1, "0", "no image for the blank texture"},
        Failure{"vkCreateBuffer", 1, "0", "no GPU memory for GS local memory"},
        Failure{"vkCreateBuffer", 4, "0", "no GPU memory for GS local memory"},
        Failure{"vkAllocateDescriptorSets", 1, "0", "no descriptor set for the CLUT"},
        Failure{"vkAllocateDescriptorSets", 2, "0", "no descriptor set for GS local memory"},
        Failure{"vkCreateComputePipelines", 1, "0", "the swizzle shader did not load"},
        Failure{"vkCreateComputePipelines", 2, "0", "the swizzle shader (images) did not load"},
        Failure{"vkCreateComputePipelines", 35, "0", "the depth buffer shaders did not load"},
        Failure{"vkCreateGraphicsPipelines", 3, "0", "the depth buffer shaders did not load"},
        Failure{"vkCreateComputePipelines", 53, "0", "the memory patch shader did not load"},
        Failure{"vkCreateComputePipelines", 54, "0", "the texture decode shader did not load"}));

// A post-effect pipeline that cannot be made leaves the renderer without effects, and what the
// pass made before it goes with the renderer.
TEST_F(InitFailureTest, WithoutAnEffectPipelineTheRendererHasNoEffects) {
  // Written with TEST_F, this test has no parameter although its fixture takes one, so the body
  // must not call GetParam. The tier variable is left untouched.
  ps2host::platform::SetEnvironment("PS2HOST_MESH_NO_FMA", "1");
  ps2gpu::SetCacheDir("");
  std::string error;
  auto gpu = ps2gpu::CreateVulkanGpu(&error);
  ASSERT_NE(gpu, nullptr) << error;
  // First, eighth and last of the 16 effect pipelines. The 1 + 1 + 32 + 1 + 1 = 36 compute
  // pipelines before them put the effects at calls 37 to 52.
  for (int nth : {37, 44, 52}) {
    SCOPED_TRACE(nth);
    realCompute = vk.vkCreateComputePipelines;
    vk.vkCreateComputePipelines = FailCompute;
    callCount = 0;
    failAt = nth;
    // Lives for one round and is destroyed at its end, while the device is shared by all rounds.
    // Whatever a partly built set of effects holds must therefore be released without the device
    // going away.
    auto renderer = ps2gpu::CreateGsRenderer(gpu.get(), &error);
    vk.vkCreateComputePipelines = realCompute;
    ASSERT_NE(renderer, nullptr) << error;
    EXPECT_FALSE(renderer->HasEffects());
    ps2gpu::GsEffect effect{};
    effect.words[0] = 240;
    // Without effect pipelines the call still has to return normally. Nothing is checked
    // afterwards.
    renderer->ApplyEffect(&effect);
  }
  // With the real function back, the same device gives a renderer with effects, so the three
  // failed rounds have not spoiled the device for later use.
  auto renderer = ps2gpu::CreateGsRenderer(gpu.get(), &error);
  ASSERT_NE(renderer, nullptr) << error;
  EXPECT_TRUE(renderer->HasEffects());
  renderer.reset();
  gpu.reset();
}

// ---- cache folder at creation ----

class RendererCacheTest : public LavapipeTest {
 protected:
  void TearDown() override {
    // The folder setting outlives the renderer and would otherwise still apply to later tests in
    // the process.
    ps2gpu::SetCacheDir("");
    LavapipeTest::TearDown();
  }
};

TEST_F(RendererCacheTest, ADamagedCacheFolderCostsOneLinePerFile) {
  const fs::path folder = fs::path(testing::TempDir()) / "renderer_cache";
  // The folder name is fixed, so files from an earlier run may still be there and would change
  // what the renderer finds.
  fs::remove_all(folder);
  // Makes a directory under the name of the text file, along with its parent folder, so the path
  // exists but cannot be read as a file.
  fs::create_directories(folder / "gpu_pipelines.txt");
  // The temporary stream closes at the end of the statement, so the ten bytes are on disk before
  // the renderer looks for them.
  std::ofstream(folder / "gpu_pipeline_cache.bin") << "0123456789";
  ps2gpu::SetCacheDir(folder.string());
  std::string error;
  auto gpu = ps2gpu::CreateVulkanGpu(&error);
  ASSERT_NE(gpu, nullptr) << error;
  // Capture begins after the device exists, so only messages from the renderer's creation are
  // collected. It ends before the ASSERT, so a failure cannot leave stderr captured.
  testing::internal::CaptureStderr();
  auto renderer = ps2gpu::CreateGsRenderer(gpu.get(), &error);
  const std::string lines = testing::internal::GetCapturedStderr();
  ASSERT_NE(renderer, nullptr) << error;
  EXPECT_TRUE(AsVulkan(renderer)->use_cache_files);
  EXPECT_NE(lines.find("gpu_pipeline_cache.bin ignored ("), std::string::npos) << lines;
  EXPECT_NE(lines.find("gpu_pipelines.txt ignored ("), std::string::npos) << lines;
  size_t ignored = 0;
  // Each search starts one character after the last hit, so it moves forward and ends at npos. The
  // count of two shows that neither file is reported twice and no third one is reported.
  for (size_t at = lines.find(" ignored ("); at != std::string::npos;
       at = lines.find(" ignored (", at + 1)) {
    ++ignored;
  }
  EXPECT_EQ(ignored, 2u);
  renderer.reset();
  gpu.reset();
}

// ---- transfers against the GS model's address order ----

uint32_t ReadMemory(const std::vector<uint8_t>& memory, uint32_t bp, uint32_t bw, uint32_t x,
                    uint32_t y, uint32_t psm) {
  // PixelAddress requires this output, but none of the formats read here is smaller than a byte,
  // so it is not used.
  uint32_t nibble = 0;
  const uint32_t address = ps2host::gs::PixelAddress(bp, bw, x, y, psm, nibble);
  // Starts at zero because the 16-bit formats fill only two of its bytes. On a little-endian host
  // those are the low half, so the result is the plain pixel value.
  uint32_t word = 0;
  // The low four bits give the pixel size for colour and depth formats alike: 0x02 and 0x32 both
  // give 2 and are read as two bytes.
  const bool sixteen = (psm & 0x0F) == 0x02 || (psm & 0x0F) == 0x0A;
  std::memcpy(&word, memory.data() + address, sixteen ? 2 : 4);
  // In the 24-bit formats the fourth byte of the word is not part of the pixel. A word of
  // 0xAB123456 is returned as 0x123456.
  if ((psm & 0x0F) == 0x01) word &= 0xFFFFFF;
  return word;
}

class TransferTest : public LavapipeTest, public testing::WithParamInterface<const char*> {
 protected:
  // 0x4000 blocks of 256 bytes are 4 MiB, the whole of GS local memory.
  static constexpr uint32_t kBlocks = 0x4000;
  void SetUp() override {
    LavapipeTest::SetUp();
    ps2host::platform::SetEnvironment("PS2HOST_VK_LEGACY", GetParam());
    ps2gpu::SetCacheDir("");
    std::string error;
    gpu_ = ps2gpu::CreateVulkanGpu(&error);
    // A fatal failure here makes gtest skip the test body but still run TearDown, which copes with
    // pointers that are still null.
    ASSERT_NE(gpu_, nullptr) << error;
    renderer_ = ps2gpu::CreateGsRenderer(gpu_.get(), &error);
    ASSERT_NE(renderer_, nullptr) << error;
  }
  void TearDown() override {
    // Released here and not left to the destructor, because members would otherwise live until
    // after the base class's TearDown. The renderer goes before its device.
    renderer_.reset();
    gpu_.reset();
    ps2host::platform::SetEnvironment("PS2HOST_VK_LEGACY", nullptr);
    LavapipeTest::TearDown();
  }
  // Copies the complete memory, so tests can also look at bytes outside the area they changed.
  std::vector<uint8_t> ReadAll() {
    std::vector<uint8_t> memory(kBlocks * 256);
    renderer_->MemoryRead(0, kBlocks, memory.data());
    return memory;
  }
  // The vector must hold at least kBlocks * 256 bytes, since the full range is passed whatever its
  // size.
  void WriteAll(const std::vector<uint8_t>& memory) {
    renderer_->MemoryWrite(0, kBlocks, memory.data());
  }

  std::unique_ptr<ps2gpu::VulkanGpu> gpu_;
  ps2gpu::GsRendererPointer renderer_;
};

TEST_P(TransferTest, MemoryBlocksAtTheEdges) {
  // 32 blocks, enough to cover the longest range requested below. The fixed seed makes a failure
  // repeat with the same bytes.
  std::vector<uint8_t> pattern(0x20 * 256);
  std::mt19937 generator(3);
  for (auto& b : pattern) b = static_cast<uint8_t>(generator());
  // Past the end nothing is written; at the last block one block is.
  renderer_->MemoryWrite(0x4000, 0x4010, pattern.data());
  renderer_->MemoryWrite(0x3FFF, 0x4010, pattern.data());
  std::vector<uint8_t> out(0x20 * 256, 0xCD);
  // Reads 32 blocks across the end of memory. Block 0x3FFF is at index 15, byte 3840 of the
  // output, and holds the pattern's first block. From index 16 on the range is outside memory, so
  // zeros must replace the 0xCD fill.
  renderer_->MemoryRead(0x3FF0, 0x4010, out.data());
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 15 * 256, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::memcmp(out.data() + 15 * 256, pattern.data(), 256), 0);
  EXPECT_TRUE(std::all_of(out.begin() + 16 * 256, out.end(), [](uint8_t b) { return b == 0; }));
  // Reads entirely past the end only zero.
  std::vector<uint8_t> beyond(256, 0xCD);
  renderer_->MemoryRead(0x4000, 0x4001, beyond.data());
  EXPECT_EQ(beyond, std::vector<uint8_t>(256, 0));
  // The first blocks.
  renderer_->MemoryWrite(0, 2, pattern.data());
  std::vector<uint8_t> first(3 * 256);
  // Reads one block more than was written. Its zeros also show that the earlier writes past the
  // end did not wrap around to the start of memory.
  renderer_->MemoryRead(0, 3, first.data());
  EXPECT_EQ(std::memcmp(first.data(), pattern.data(), 512), 0);
  EXPECT_TRUE(std::all_of(first.begin() + 512, first.end(), [](uint8_t b) { return b == 0; }));
}

TEST_P(TransferTest, PatchesInGroupsOfEight) {
  std::vector<uint8_t> memory(kBlocks * 256, 0x55);
  WriteAll(memory);
  std::vector<ps2gpu::GsWordPatch> patches;
  // Word indices 0 to 21 in steps of three leave untouched words between the patches. The masks
  // differ, so a patch that used another one's mask would show.
  for (uint32_t i = 0; i < 8; ++i) patches.push_back({i * 3, 0xFFFFFFFFu, 0x0F0F0000u >> i});
  // 4 MiB is 0x100000 words, so 0xFFFFF is the last one inside memory.
  patches.push_back({0xFFFFF, 0x12345678, 0xFFFFFFFF});  // the ninth, alone in its dispatch
  patches.push_back({0x100000, 0, 0xFFFFFFFF});          // outside memory: nothing
  renderer_->PatchMemory(patches.data(), patches.size());
  const std::vector<uint8_t> after = ReadAll();
  std::vector<uint8_t> expected = memory;
  auto word = [&](std::vector<uint8_t>& m, uint32_t index) {
    uint32_t v;
    std::memcpy(&v, m.data() + index * 4, 4);
    return v;
  };
  for (const auto& p : patches) {
    // The expected copy must skip this entry as well, since its offset lies past the end of the
    // vector.
    if (p.word > 0xFFFFF) continue;
    // Only the bits in the mask change. For the first patch, 0x55555555 keeps 0x50505555 and takes
    // 0x0F0F0000 from the value, which gives 0x5F5F5555.
    const uint32_t v = (word(expected, p.word) & ~p.mask) | (p.value & p.mask);
    std::memcpy(expected.data() + p.word * 4, &v, 4);
  }
  EXPECT_EQ(after, expected);
}

TEST_P(TransferTest, TargetsThroughMemoryInGsOrder) {
  // kFbp counts units of 32 blocks, which is why it is multiplied by 32 wherever a block address
  // is needed. kFbw counts 64 pixels, so 6 matches the width of 384.
  constexpr uint32_t kWidth = 384, kHeight = 40, kFbp = 0x20, kFbw = 6;
  for (const uint32_t psm : {0x00u, 0x01u, 0x02u, 0x0Au}) {
    for (uint32_t scale = 1; scale <= 4; ++scale) {
      SCOPED_TRACE(testing::Message() << "PSM " << psm << " scale " << scale);
      renderer_->SetScale(scale);
      std::vector<uint8_t> memory(kBlocks * 256);
      // Each pair of format and scale gets its own seed, so data left over from the round before
      // cannot pass for the new data.
      std::mt19937 generator(psm * 10 + scale);
      for (auto& b : memory) b = static_cast<uint8_t>(generator());
      WriteAll(memory);
      renderer_->MemoryToTarget(kFbp, kFbw, psm, kWidth, kHeight);
      // The target holds the pixels at every texel of their blocks.
      std::vector<uint32_t> full;
      uint32_t w = 0, h = 0;
      ASSERT_TRUE(renderer_->ReadTargetFull(kFbp, kFbw, psm, &full, &w, &h));
      ASSERT_EQ(w, kWidth * scale);
      ASSERT_EQ(h, kHeight * scale);
      std::vector<uint32_t> pixels;
      ASSERT_TRUE(renderer_->ReadTarget(kFbp, kFbw, psm, &pixels, &w, &h));
      ASSERT_EQ(w, kWidth);
      // Only the 32-bit format is compared word for word here. The others are checked through the
      // write-back to memory further down.
      if (psm == 0x00) {
        for (uint32_t y = 0; y < kHeight; y += 3) {
          for (uint32_t x = 0; x < kWidth; x += 5) {
            ASSERT_EQ(pixels[y * kWidth + x], ReadMemory(memory, kFbp * 32, kFbw, x, y, psm));
            // Picks the last row and first column of the pixel's block of texels. The second read
            // has set w back to the unscaled width, so w * scale is the row length. At scale 2, x
            // = 5 and y = 3 give row 7, column 10, index 7 * 768 + 10 = 5386.
            ASSERT_EQ(full[(y * scale + scale - 1) * w * scale + x * scale],
                      pixels[y * kWidth + x]);
          }
        }
      }
      // Memory cleared, then the target written back: the frame's pixels come again, exactly
      // in their formats, and nothing outside the frame changes.
      std::vector<uint8_t> cleared(kBlocks * 256, 0);
      WriteAll(cleared);
      ASSERT_TRUE(renderer_->TargetToMemory(kFbp, kFbw, psm, kWidth, kHeight, 0, 0));
      const std::vector<uint8_t> back = ReadAll();
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
          ASSERT_EQ(ReadMemory(back, kFbp * 32, kFbw, x, y, psm),
                    ReadMemory(memory, kFbp * 32, kFbw, x, y, psm))
              << x << "," << y;
        }
      }
      // Byte offset of the frame: 0x20 * 32 * 256 = 0x40000. Memory below it was cleared and must
      // still be zero.
      const uint32_t frameStart = kFbp * 32 * 256;
      EXPECT_TRUE(
          std::all_of(back.begin(), back.begin() + frameStart, [](uint8_t b) { return b == 0; }));
      // Rows: only rows 8 to 15 and columns 64 to 127 come from a changed memory.
      WriteAll(cleared);
      // The target still holds the random pixels while memory is zero, so the reloaded rectangle
      // turns to zero and the rest stays. The last four arguments are first row, row count, first
      // column and end column.
      renderer_->MemoryToTargetRows(kFbp, kFbw, psm, kWidth, kHeight, 8, 8, 64, 128);
      WriteAll(cleared);
      renderer_->TargetToMemory(kFbp, kFbw, psm, kWidth, kHeight, 0, 0);
      const std::vector<uint8_t> rows = ReadAll();
      // The steps are coarse but reach both sides of the border: row 14 with columns 65 to 117 is
      // inside the rectangle, row 7 is just above it.
      for (uint32_t y = 0; y < kHeight; y += 7) {
        for (uint32_t x = 0; x < kWidth; x += 13) {
          const bool inside = y >= 8 && y < 16 && x >= 64 && x < 128;
          ASSERT_EQ(ReadMemory(rows, kFbp * 32, kFbw, x, y, psm),
                    inside ? 0 : ReadMemory(memory, kFbp * 32, kFbw, x, y, psm))
              << x << "," << y;
        }
      }
      // A first row at the height records nothing and still answers true.
      EXPECT_TRUE(renderer_->TargetToMemory(kFbp, kFbw, psm, kWidth, kHeight, kHeight, 0));
    }
  }
  // No target was made at this base, so both calls must answer false and not create one.
  EXPECT_FALSE(renderer_->TargetToMemory(0x1000, 1, 0, 64, 64, 0, 0));
  std::vector<uint32_t> none;
  uint32_t w, h;
  EXPECT_FALSE(renderer_->ReadTarget(0x1000, 1, 0, &none, &w, &h));
}

TEST_P(TransferTest, DepthBuffersThroughMemory) {
  constexpr uint32_t kWidth = 384, kHeight = 24, kZbp = 0x40, kFbw = 6;
  for (const uint32_t psm : {0x30u, 0x31u, 0x32u, 0x3Au}) {
    for (uint32_t scale = 1; scale <= 4; ++scale) {
      SCOPED_TRACE(testing::Message() << "PSM " << psm << " scale " << scale);
      renderer_->SetScale(scale);
      std::vector<uint8_t> memory(kBlocks * 256);
      std::mt19937 generator(psm * 10 + scale);
      for (auto& b : memory) b = static_cast<uint8_t>(generator());
      // The other formats hold at most 24 bits, so their random values are exact already and need
      // no replacement.
      if (psm == 0x30) {
        // 32-bit depths round-trip where the encoding is exact: at most 24 significant bits, or
        // from 0xFF800000 on.
        for (uint32_t y = 0; y < kHeight; ++y) {
          for (uint32_t x = 0; x < kWidth; ++x) {
            uint32_t nibble;
            const uint32_t a = ps2host::gs::PixelAddress(kZbp * 32, kFbw, x, y, psm, nibble);
            const uint32_t r = static_cast<uint32_t>(generator());
            // Odd draws set the top nine bits and fill the 23 below them. Even draws take 24 bits
            // and shift them left by 0 to 7, so the largest value is 0x7FFFFF80. Both kinds lie in
            // the exact range.
            const uint32_t z =
                (r & 1) != 0 ? 0xFF800000u | (r >> 9) : (r >> 8) << (generator() % 8);
            // Stored at the pixel's GS address, so only the buffer's own words are replaced and
            // the surrounding memory stays random.
            std::memcpy(memory.data() + a, &z, 4);
          }
        }
      }
      WriteAll(memory);
      renderer_->MemoryToDepth(kZbp, kWidth, kHeight, kFbw, psm);
      std::vector<uint32_t> depth;
      ASSERT_TRUE(renderer_->ReadDepth(kZbp, kWidth, kHeight, &depth));
      // The result has one word per unscaled pixel, whatever the scale.
      ASSERT_EQ(depth.size(), size_t{kWidth} * kHeight);
      for (uint32_t y = 0; y < kHeight; y += 2) {
        for (uint32_t x = 0; x < kWidth; x += 3) {
          ASSERT_EQ(depth[y * kWidth + x], ReadMemory(memory, kZbp * 32, kFbw, x, y, psm))
              << x << "," << y;
        }
      }
      std::vector<uint8_t> cleared(kBlocks * 256, 0);
      WriteAll(cleared);
      ASSERT_TRUE(
          renderer_->DepthToMemory(kZbp, kWidth, kHeight, kFbw, psm, kWidth, kHeight, 0, 0));
      const std::vector<uint8_t> back = ReadAll();
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
          ASSERT_EQ(ReadMemory(back, kZbp * 32, kFbw, x, y, psm),
                    ReadMemory(memory, kZbp * 32, kFbw, x, y, psm))
              << x << "," << y;
        }
      }
      // Rows 4 to 9 reloaded from cleared memory read back as 0, the rest as before.
      WriteAll(cleared);
      // The last two arguments are first row and row count, so 4 and 6 cover rows 4 to 9.
      renderer_->MemoryToDepthRows(kZbp, kWidth, kHeight, kFbw, psm, 4, 6);
      ASSERT_TRUE(renderer_->ReadDepth(kZbp, kWidth, kHeight, &depth));
      for (uint32_t y = 0; y < kHeight; ++y) {
        // One column per row, spread over the width. Row 11, for example, gives 407 modulo 384,
        // which is column 23.
        const uint32_t x = (y * 37) % kWidth;
        const bool inside = y >= 4 && y < 10;
        ASSERT_EQ(depth[y * kWidth + x],
                  inside ? 0 : ReadMemory(memory, kZbp * 32, kFbw, x, y, psm))
            << x << "," << y;
      }
    }
  }
  std::vector<uint32_t> none;
  // No depth buffer exists at this base, so reading it and writing it back must both be refused.
  EXPECT_FALSE(renderer_->ReadDepth(0x1000, 64, 64, &none));
  EXPECT_FALSE(renderer_->DepthToMemory(0x1000, 64, 64, 1, 0x30, 64, 64, 0, 0));
}

TEST_P(TransferTest, ScaleChangesGiveTheSwizzleSetsBack) {
  std::vector<uint8_t> memory(kBlocks * 256);
  // Sets the low byte of each word to the low eight bits of its index and leaves the rest zero.
  // Byte offset 1028 is word 257 and gets the value 1.
  for (size_t i = 0; i < memory.size(); i += 4) memory[i] = static_cast<uint8_t>(i >> 2);
  WriteAll(memory);
  // More rounds than the storage-image pool has sets: each drops the target and makes it anew.
  for (uint32_t round = 0; round < 1100; ++round) {
    // Alternates between scales 1 and 2, so each round after the first is a real change. Round
    // 1099 is the last and odd, so the check below reads a target made at scale 2.
    renderer_->SetScale(1 + round % 2);
    renderer_->MemoryToTarget(0, 1, 0, 64, 8);
  }
  std::vector<uint32_t> pixels;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(renderer_->ReadTarget(0, 1, 0, &pixels, &w, &h));
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      ASSERT_EQ(pixels[y * 64 + x], ReadMemory(memory, 0, 1, x, y, 0)) << x << "," << y;
    }
  }
}

TEST_P(TransferTest, DisplayTarget) {
  VkImage image = VK_NULL_HANDLE;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  uint32_t w = 0, h = 0;
  // Nothing has been loaded at this base yet, so there is no image to hand out.
  EXPECT_FALSE(renderer_->DisplayTarget(0x10, 10, 0, &image, &layout, &w, &h));
  renderer_->SetScale(2);
  renderer_->MemoryToTarget(0x10, 10, 0, 640, 448);
  ASSERT_TRUE(renderer_->DisplayTarget(0x10, 10, 0, &image, &layout, &w, &h));
  EXPECT_NE(image, VK_NULL_HANDLE);
  EXPECT_EQ(layout, VK_IMAGE_LAYOUT_GENERAL);
  // The size reported is that of the scaled image: 640 * 2 = 1280 and 448 * 2 = 896.
  EXPECT_EQ(w, 1280u);
  EXPECT_EQ(h, 896u);
}

TEST(DepthWords, StoredFloatsBackToGsWords) {
  // This value and the next fit a word of depth times 2 to the power 33: 0.25 gives 0x80000000,
  // and 511/1024 gives 511 * 0x800000 = 0xFF800000.
  EXPECT_EQ(ps2gpu::ZOfStoredDepth(0.25f), 0x80000000u);
  EXPECT_EQ(ps2gpu::ZOfStoredDepth(0.4990234375f), 0xFF800000u);
  EXPECT_EQ(ps2gpu::ZOfStoredDepth(0.0f), 0u);
  // Values outside the range clamp instead of wrapping: a negative depth gives 0, and 1.0 below
  // gives the largest word.
  EXPECT_EQ(ps2gpu::ZOfStoredDepth(-1.0f), 0u);
  EXPECT_EQ(ps2gpu::ZOfStoredDepth(1.0f), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Tiers, TransferTest, testing::Values("0", "2"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // The parameter is the tier text itself, so the suffixes are tier0 and
                           // tier2.
                           return std::string("tier") + info.param;
                         });

}  // namespace
