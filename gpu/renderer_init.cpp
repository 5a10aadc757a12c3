// Renderer creation: every device object the renderer's operations use, made in one fixed order,
// with the failures that end it named and the optional objects left null.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "gpu/command_recording.h"
#include "gpu/device_choice.h"
#include "gpu/gpu_profile.h"
#include "gpu/gpu_status.h"
#include "gpu/pipelines.h"
#include "gpu/shader_set.h"
#include "gpu/vulkan_gs_renderer.h"
#include "platform/process.h"

namespace ps2gpu {
namespace {

// Mesh shader choices taken from the environment, kept per process rather than per renderer: the
// first Init fills them in and every later Init reuses them.
struct MeshShaderOptions {
  // Set once the variables have been looked up, so changing them after the first Init has no
  // effect on renderers made later.
  bool read = false;
  bool mesh_guard = false;
  bool room_generated = false;
  bool chars_generated = false;
  bool rw_generated = false;
};
MeshShaderOptions meshOptions;
bool pipelineLogRead = false;

bool Variable(const char* name, std::string* value) {
  return ps2host::platform::GetEnvironment(name, value);
}
// Tests presence only and throws the value away, so a switch read this way is on whenever
// GetEnvironment reports it, even if it holds "0".
bool IsSet(const char* name) {
  std::string value;
  return Variable(name, &value);
}

// Taken from the steady clock, so a change of the system time cannot distort a difference; the
// absolute number has no meaning of its own.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Returns false in every case so that Init can store its message and leave in one statement; a
// null error just drops the text.
bool Fail(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
  return false;
}

// The time is counted from t0, not from the previous line, so successive lines are cumulative:
// 12,000,000 ns after t0 prints as 12 ms.
void StartLine(const char* what, int64_t t0) {
  if (!FeatureFlags.pipeline_log) return;
  std::fprintf(stderr, "[gpu] start: %s after %.0f ms\n", what,
               static_cast<double>(NowNs() - t0) / 1e6);
}

// Resets the handle as well as destroying it. Init relies on this, because a null pipeline is how
// an optional feature is marked absent, and it makes a second call harmless.
void DestroyPipeline(VkDevice device, VkPipeline* pipeline) {
  if (*pipeline != VK_NULL_HANDLE) vk.vkDestroyPipeline(device, *pipeline, nullptr);
  *pipeline = VK_NULL_HANDLE;
}

// A missing pool or layout gives the same null result as a failed allocation, so callers have one
// test to make. The set is never freed on its own; it lasts as long as its pool.
VkDescriptorSet AllocateSet(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout) {
  if (pool == VK_NULL_HANDLE || layout == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  auto allocate =
      VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  allocate.descriptorPool = pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (vk.vkAllocateDescriptorSets(device, &allocate, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
  return set;
}

// Binds buffers[i] at binding i, so the caller's array order must match the shader's binding
// numbers. The local arrays hold four entries, which makes 4 the largest allowed count.
void WriteBuffers(VkDevice device, VkDescriptorSet set, const VkBuffer* buffers, uint32_t count) {
  VkDescriptorBufferInfo infos[4];
  VkWriteDescriptorSet writes[4];
  for (uint32_t i = 0; i < count; ++i) {
    infos[i] = {buffers[i], 0, VK_WHOLE_SIZE};
    writes[i] = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    // Points into infos, which therefore has to stay alive and unmoved until the update call after
    // the loop has read it.
    writes[i].pBufferInfo = &infos[i];
  }
  vk.vkUpdateDescriptorSets(device, count, writes, 0, nullptr);
}

// Order matters as well as value: the position goes into the index of swizzle_image_variants,
// while the value itself is handed to the shader as its first constant.
constexpr uint32_t kVariantFormats[4] = {0x00, 0x01, 0x02, 0x0A};

}  // namespace

// On failure whatever was already made stays in *buffer and *memory, and a handle whose creation
// failed is set to null. DestroyInitObjects can then release a half-made pair by testing each
// handle.
bool VulkanGsRenderer::MakeDeviceBuffer(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory) {
  const VkDevice device = gpu_->device;
  auto info = VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  // Storage use is needed for the descriptor sets, and transfer destination for the fill in
  // ClearGsMemory; these buffers are device-local and are not mapped here.
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
               VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vk.vkCreateBuffer(device, &info, nullptr, buffer) != VK_SUCCESS) {
    *buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements requirements{};
  vk.vkGetBufferMemoryRequirements(device, *buffer, &requirements);
  const int type =
      gpu_->FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) return false;
  auto allocate = VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  // The size the driver asks for, which can be larger than the requested buffer size because of
  // alignment.
  allocate.allocationSize = requirements.size;
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  if (vk.vkAllocateMemory(device, &allocate, nullptr, memory) != VK_SUCCESS) {
    *memory = VK_NULL_HANDLE;
    return false;
  }
  return vk.vkBindBufferMemory(device, *buffer, *memory, 0) == VK_SUCCESS;
}

// Runs a one-off compute shader and waits for its answer: 1 when fma is fused, 0 when it rounds
// the product first, -1 when the probe could not run. Init compares only with 0, so -1 selects the
// same shader forms as 1. All objects are temporary and released before returning.
int VulkanGsRenderer::ProbeFusedFma() {
  const VkDevice device = gpu_->device;
  ShaderSet& s = *shaders;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  int answer = -1;
  VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                       VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
  auto setInfo = VkStruct<VkDescriptorSetLayoutCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  setInfo.bindingCount = 1;
  setInfo.pBindings = &binding;
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
  auto poolInfo =
      VkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  poolInfo.maxSets = 1;
  poolInfo.poolSizeCount = 1;
  poolInfo.pPoolSizes = &size;
  // Eight bytes: the two floats pushed before the dispatch.
  const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, 8};
  auto layoutInfo =
      VkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layoutInfo.setLayoutCount = 1;
  // Only the address is stored here; setLayout is still null and gets its value from the first
  // call in the condition below, before vkCreatePipelineLayout reads it.
  layoutInfo.pSetLayouts = &setLayout;
  layoutInfo.pushConstantRangeCount = 1;
  layoutInfo.pPushConstantRanges = &range;
  // The chain stops at the first failure, leaving the later handles null, so the single cleanup at
  // the end serves success and every partial failure alike.
  if (vk.vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout) == VK_SUCCESS &&
      vk.vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool) == VK_SUCCESS &&
      vk.vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout) == VK_SUCCESS &&
      (pipeline = s.MakeComputePipeline("fma_probe", layout)) != VK_NULL_HANDLE &&
      MakeMappedBuffer(256, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &buffer, &memory, &mapped)) {
    const VkDescriptorSet set = AllocateSet(device, pool, setLayout);
    const VkCommandBuffer commands = gpu_->OpenCommands();
    if (set != VK_NULL_HANDLE && commands != VK_NULL_HANDLE) {
      // Fills the result word with a NaN pattern, so a leftover zero cannot pass for the answer
      // "not fused"; a word the shader left untouched would compare unequal to zero and count as
      // 1.
      std::memset(mapped, 0xFF, 4);
      WriteBuffers(device, set, &buffer, 1);
      // 1 + 2^-12 + 2^-23 squared: the exact product needs more than 24 bits.
      const float factors[2] = {0x1.001002p+0f, 0x1.001002p+0f};
      // The square is 1 + 2^-11 + 2^-22 + 2^-24 + 2^-34 + 2^-46. A float just above 1 has a last
      // bit of 2^-23, so rounding the product loses the small terms that a fused operation would
      // keep.
      vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0,
                                 nullptr);
      vk.vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 8, factors);
      vk.vkCmdDispatch(commands, 1, 1, 1);
      // The mapped word is read only after Finish succeeds; otherwise the answer stays -1.
      if (gpu_->Finish("other")) {
        float error = 0;
        std::memcpy(&error, mapped, 4);
        answer = error != 0.0f ? 1 : 0;
      }
    }
  }
  // The buffer goes before the memory bound to it, and destroying the pool also frees the
  // descriptor set, which is why the set has no call of its own.
  if (buffer != VK_NULL_HANDLE) vk.vkDestroyBuffer(device, buffer, nullptr);
  if (memory != VK_NULL_HANDLE) vk.vkFreeMemory(device, memory, nullptr);
  DestroyPipeline(device, &pipeline);
  if (layout != VK_NULL_HANDLE) vk.vkDestroyPipelineLayout(device, layout, nullptr);
  if (pool != VK_NULL_HANDLE) vk.vkDestroyDescriptorPool(device, pool, nullptr);
  if (setLayout != VK_NULL_HANDLE) vk.vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
  return answer;
}

// Checks all three modules before making anything, so a missing shader fails without leaving one
// of the two pipelines behind. Init treats false as fatal.
bool VulkanGsRenderer::MakeDepthPipelines() {
  ShaderSet& s = *shaders;
  if (s.Module("depth_read") == VK_NULL_HANDLE || s.Module("fullscreen_vertex") == VK_NULL_HANDLE ||
      s.Module("depth_write_fragment") == VK_NULL_HANDLE) {
    return false;
  }
  depth_read_pipeline = s.MakeComputePipeline("depth_read", s.depth_read_layout);
  if (depth_read_pipeline == VK_NULL_HANDLE) return false;
  // At tier 2 the pipeline is built against the depth render pass, which Init makes near its
  // start; at other tiers it gets a null one.
  depth_write_pipeline = s.MakeDepthWritePipeline(VulkanTier == 2 ? render_pass_depth : nullptr);
  return depth_write_pipeline != VK_NULL_HANDLE;
}

// The result is not reported: a failure leaves shuffle_pipeline null and Init carries on.
void VulkanGsRenderer::MakeShufflePipeline() {
  shuffle_pipeline = shaders->MakeComputePipeline("shuffle", shaders->shuffle_layout);
}

// Records, without submitting, a zero fill of the 4 MiB memory buffer and the dispatch that builds
// the address tables. It needs decode_pipeline and a written memory_set, so Init calls it only
// after both exist.
void VulkanGsRenderer::ClearGsMemory(VkCommandBuffer commands) {
  vk.vkCmdFillBuffer(commands, gs_memory_buffer, 0, 0x400000, 0);
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, decode_pipeline);
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shaders->memory_layout, 0, 1,
                             &memory_set, 0, nullptr);
  // Sixteen words make up the 64 bytes pushed below; all but the mode word stay zero.
  uint32_t push[16] = {};
  push[14] = 2;  // mode 2: the address tables
  vk.vkCmdPushConstants(commands, shaders->memory_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 64, push);
  vk.vkCmdDispatch(commands, 96, 1, 1);
  // Makes the fill and the tables visible to whatever is recorded afterwards, at any stage, so
  // later users need no barrier of their own against this step.
  RecordMemoryBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT,
                      VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                      VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
}

// Runs from layouts and modules to feature flags, graphics pipelines, buffers with their sets, and
// compute pipelines, each step using handles from earlier ones. A missing required object returns
// false with a message, leaving what was made in the members for DestroyInitObjects; optional
// objects stay null and Init goes on.
bool VulkanGsRenderer::Init(std::string* error) {
  const VkDevice device = gpu_->device;
  std::string value;
  // Only the first character counts: "1" and "10" both turn it on, while "0", an empty value or an
  // unset variable leave it off.
  defer_passes = Variable("PS2HOST_GPU_DEFER_PASSES", &value) && !value.empty() && value[0] == '1';

  CreatePipelineCache();

  if (VulkanTier == 2) {
    // Made before any pipeline, since the DATE and depth write pipelines are later built against
    // render_pass_depth at this tier.
    render_pass_depth = GetRenderPass(false, 0);
    render_pass_colour = GetRenderPass(true, 0);
    std::fprintf(stderr,
                 "[ps2gpu] drawing with render passes (Vulkan 1.2 without dynamic rendering)\n");
    if (render_pass_depth == VK_NULL_HANDLE || render_pass_colour == VK_NULL_HANDLE) {
      return Fail(error, "vkCreateRenderPass failed");
    }
  }

  // Layouts, pools and samplers come first: the modules are made on the same device record, and a
  // missing one would make every later object invalid.
  own_shaders = std::make_unique<ShaderSet>();
  // The helpers reach the set through this plain pointer, so it must be in place before
  // ProbeFusedFma or MakeDepthPipelines is called; own_shaders keeps the ownership.
  shaders = own_shaders.get();
  std::string shaderError;
  const float anisotropy = gpu_->max_anisotropy;
  if (!own_shaders->Create(device, anisotropy, &shaderError)) {
    if (error != nullptr) *error = shaderError;
    return false;
  }
  ShaderSet& s = *own_shaders;
  modules.gs_vertex = s.Module("gs_vertex");

  if (!meshOptions.read) {
    meshOptions.read = true;
    meshOptions.mesh_guard = Variable("PS2HOST_MESH_GUARD", &value) && value == "clip";
    std::string generated;
    if (Variable("PS2HOST_MESH_GENERATED", &generated)) {
      // "1" turns on all three families and a name turns on just its own: "room" gives
      // room_generated alone, and any other text gives none.
      meshOptions.room_generated = generated == "1" || generated == "room";
      meshOptions.chars_generated = generated == "1" || generated == "chars";
      meshOptions.rw_generated = generated == "1" || generated == "rw";
    }
  }
  const bool cull = gpu_->cull_distance;
  const bool clip = gpu_->clip_distance;
  // The lit forms round without fused multiply-adds on every device, so that they need no
  // probe of their own and give the unlit forms' vertices wherever those are right.
  const auto litModules = [&] {
    modules.mesh_room_lit = s.Module("mesh_room_lit");
    modules.mesh_chars_lit = s.Module("mesh_chars_lit");
    // Follows the device's dual-source support, as the GS fragment shader does further down.
    modules.mesh_lit_fragment =
        s.Module(gpu_->dual_source_blend ? "mesh_lit_fragment_dual" : "mesh_lit_fragment_single");
    modules.mesh_lit_blend_fragment = s.Module("mesh_lit_blend_fragment");
  };
  // Each of the room's, characters' and engine's modules in its generated-values variant when
  // asked.
  const auto room = [&](const std::string& form) {
    // The suffix goes after the rounding form: "mesh_room_exact" becomes
    // "mesh_room_exact_generated".
    return s.Module(meshOptions.room_generated ? form + "_generated" : form);
  };
  const auto chars = [&](const std::string& form) {
    return s.Module(meshOptions.chars_generated ? form + "_generated" : form);
  };
  const auto rw = [&](const std::string& form) {
    return s.Module(meshOptions.rw_generated ? form + "_generated" : form);
  };
  // Clip distances are used when asked for or when they are all the device has. With cull
  // distances, the fma answer picks the exact or default forms in the branches below. With
  // neither, these mesh modules are not loaded. Asking for "clip" on a device without clip
  // distances falls through to the cull branches.
  if ((cull && meshOptions.mesh_guard && clip) || (!cull && clip)) {
    litModules();
    modules.mesh_room = room("mesh_room_guard");
    // The characters' shader has no distances; its form still follows the device's fma.
    modules.mesh_chars =
        chars((fma_fused = ProbeFusedFma()) == 0 ? "mesh_chars_exact" : "mesh_chars_default");
    modules.mesh_rw = rw("mesh_rw_exact");
    std::fprintf(stderr, "[gpu] native meshes: the guard band by clip distances (%s)\n",
                 cull ? "PS2HOST_MESH_GUARD" : "no cull distances");
  } else if (cull && (IsSet("PS2HOST_MESH_NO_FMA") || (fma_fused = ProbeFusedFma()) == 0)) {
    // Where fma rounds its product first, the fused forms give wrong results.
    modules.mesh_room = room("mesh_room_exact");
    modules.mesh_chars = chars("mesh_chars_exact");
    modules.mesh_rw = rw("mesh_rw_exact");
    // Only the variable keeps the lit forms away; an unfused fma is what they are made for.
    if (clip && fma_fused == 0) litModules();
    // With the variable set, the condition above stops before the probe, so fma_fused is not
    // updated in this branch; the printed reason depends on the value it already holds.
    std::fprintf(stderr, "[gpu] native meshes: the rounding without fused multiply-adds (%s)\n",
                 fma_fused == 0 ? "this device's fma is not fused" : "PS2HOST_MESH_NO_FMA");
  } else if (cull) {
    // Reached when the probe answered 1 and also when it could not run (-1).
    modules.mesh_room = room("mesh_room_default");
    modules.mesh_chars = chars("mesh_chars_default");
    modules.mesh_rw = rw("mesh_rw_default");
    if (clip) litModules();
  }
  if (meshOptions.room_generated) {
    std::fprintf(
        stderr,
        "[gpu] native meshes: %s values by the generated functions "
        "(PS2HOST_MESH_GENERATED)\n",
        meshOptions.chars_generated ? "the room's and the characters' rigid" : "the room's");
  } else if (meshOptions.chars_generated) {
    std::fprintf(stderr,
                 "[gpu] native meshes: %s values by the generated functions "
                 "(PS2HOST_MESH_GENERATED)\n",
                 "the characters' rigid");
  }
  if (meshOptions.rw_generated) {
    std::fprintf(stderr,
                 "[gpu] native meshes: the engine's instanced strips', world's and cars' values by "
                 "the generated functions (PS2HOST_MESH_GENERATED)\n");
  }
  // Loaded whatever distances the device has, unlike the mesh modules chosen above.
  modules.mesh_matrix = s.Module("mesh_matrix");

  modules.gs_fragment =
      s.Module(gpu_->dual_source_blend ? "gs_fragment_dual" : "gs_fragment_single");
  // The flags are process-wide and read when pipelines are made, so they are set before the
  // warm-up and the first lookup; otherwise those would use the values of an earlier renderer.
  FeatureFlags.dual_source_blend = gpu_->dual_source_blend;
  FeatureFlags.no_logic_op = !gpu_->logic_op || IsSet("PS2HOST_GPU_NO_LOGIC_OP");
  modules.gs_blend_fragment = s.Module("gs_blend_fragment");
  // Only the GS modules are required. A null mesh module is accepted here.
  if (modules.gs_vertex == VK_NULL_HANDLE || modules.gs_fragment == VK_NULL_HANDLE ||
      modules.gs_blend_fragment == VK_NULL_HANDLE) {
    return Fail(error, "the GS shaders did not load");
  }
  graphics_layout = s.graphics_layout;

  // An empty cache directory means no warm-up. The call comes after the modules, flags and layout
  // are set, because pipelines are made from them.
  if (!CacheDir().empty()) {
    use_cache_files = true;
    WarmUpPipelines();
  }

  const int64_t t0 = NowNs();
  if (!pipelineLogRead) {
    pipelineLogRead = true;
    FeatureFlags.pipeline_log = IsSet("PS2HOST_PIPELINE_LOG");
  }
  // Making the pipeline of key 0 now turns a device that cannot build graphics pipelines into a
  // named Init failure instead of a failed draw later.
  const VkPipeline first = StatesBaked ? LookupBakedPipeline(0, 0) : LookupPipeline(0);
  if (first == VK_NULL_HANDLE) return Fail(error, "vkCreateGraphicsPipelines failed");
  StartLine("the first pipeline", t0);

  date_pipeline = s.MakeDatePipeline(VulkanTier == 2 ? render_pass_depth : nullptr);
  if (date_pipeline == VK_NULL_HANDLE) return Fail(error, "vkCreateGraphicsPipelines failed");

  // A diagnostic only: the pipeline is made, reported and destroyed, and neither outcome ends
  // Init.
  if (IsSet("PS2HOST_MESH_PIPELINE_TEST")) {
    if (modules.mesh_room == VK_NULL_HANDLE) {
      std::fprintf(stderr, "[gpu] a mesh draw's pipeline: %s\n", "no shaderCullDistance");
    } else {
      VkPipeline test = CreatePipeline(0x10000000, kNoStateByte);
      std::fprintf(stderr, "[gpu] a mesh draw's pipeline: %s\n",
                   test != VK_NULL_HANDLE ? "made" : "not made");
      DestroyPipeline(device, &test);
    }
  }

  if (!CreateImage(&blank_texture, 1, 1,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                   VK_FORMAT_R8G8B8A8_UNORM, 1, 1, VK_SAMPLE_COUNT_1_BIT)) {
    return Fail(error, "no image for the blank texture");
  }
  // Every byte is 0xFF, so the texel is opaque white whatever the channel order.
  const uint32_t white = 0xFFFFFFFF;
  UploadPixels(&blank_texture, &white, 1, 1);

  InstallRecordHook();
  StartLine("DATE's", t0);

  // Sizes are 4 MiB, 8 MiB, 1 KiB and 4 KiB. The first must stay at least as large as the fill in
  // ClearGsMemory.
  if (!MakeDeviceBuffer(0x400000, &gs_memory_buffer, &gs_memory_memory) ||
      !MakeDeviceBuffer(0x800000, &linear_buffer, &linear_memory) ||
      !MakeDeviceBuffer(0x400, &clut_buffer, &clut_memory) ||
      !MakeDeviceBuffer(0x1000, &tables_buffer, &tables_memory)) {
    return Fail(error, "no GPU memory for GS local memory");
  }
  clut_set = AllocateSet(device, s.texture_pool, s.clut_set_layout);
  if (clut_set == VK_NULL_HANDLE) return Fail(error, "no descriptor set for the CLUT");
  WriteBuffers(device, clut_set, &clut_buffer, 1);

  memory_set = AllocateSet(device, s.memory_pool, s.memory_set_layout);
  if (memory_set == VK_NULL_HANDLE) return Fail(error, "no descriptor set for GS local memory");
  // The position is the binding number: memory 0, linear 1, CLUT 2, tables 3. The CLUT buffer is
  // shared with clut_set, where it is binding 0.
  const VkBuffer memoryBuffers[4] = {gs_memory_buffer, linear_buffer, clut_buffer, tables_buffer};
  WriteBuffers(device, memory_set, memoryBuffers, 4);
  swizzle_pipeline = s.MakeComputePipeline("swizzle", s.memory_layout);
  if (swizzle_pipeline == VK_NULL_HANDLE) return Fail(error, "the swizzle shader did not load");

  swizzle_image_pipeline = s.MakeComputePipeline("swizzle_image", s.image_layout);
  if (swizzle_image_pipeline == VK_NULL_HANDLE) {
    return Fail(error, "the swizzle shader (images) did not load");
  }
  for (uint32_t format = 0; format < 4; ++format) {
    for (uint32_t direction = 0; direction < 2; ++direction) {
      for (uint32_t scale = 1; scale <= 4; ++scale) {
        const uint32_t constants[4] = {kVariantFormats[format], direction, scale, 0};
        // Packs format, direction and scale into 32 slots, with scale starting at 1: format 1,
        // direction 0, scale 2 gives (2 + 0) * 4 + 1 = 9, and the last, 3, 1, 4, gives 31. A
        // variant that fails leaves a null slot and does not end Init.
        swizzle_image_variants[(format * 2 + direction) * 4 + scale - 1] =
            s.MakeComputePipeline("swizzle_image", s.image_layout, constants, 4);
      }
    }
  }

  if (!MakeDepthPipelines()) return Fail(error, "the depth buffer shaders did not load");
  MakeShufflePipeline();
  // Optional: without the effects Init still succeeds.
  if (!effects.Init(gpu_, pipeline_cache)) {
    std::fprintf(stderr, "[gpu] the post effects' pipelines were not made: effects are dropped\n");
  }

  patch_pipeline = s.MakeComputePipeline("patch", s.patch_layout);
  if (patch_pipeline == VK_NULL_HANDLE) return Fail(error, "the memory patch shader did not load");
  decode_pipeline = s.MakeComputePipeline("decode", s.memory_layout);
  if (decode_pipeline == VK_NULL_HANDLE) {
    return Fail(error, "the texture decode shader did not load");
  }
  local_copy_pipeline = s.MakeComputePipeline("local_copy", s.memory_layout);
  if (s.image_layout != VK_NULL_HANDLE) {
    decode_image_pipeline = s.MakeComputePipeline("decode_image", s.image_layout);
    mips_pipeline = s.MakeComputePipeline("mips", s.image_layout);
    // With no pool there are no sets to run the pipeline with, so it is dropped. The null handle
    // then turns off both decode_to_image and the upscaling below.
    if (s.decode_image_pool == VK_NULL_HANDLE) DestroyPipeline(device, &decode_image_pipeline);
  }
  decode_to_image = decode_image_pipeline != VK_NULL_HANDLE;

  // Placed after decode_pipeline and memory_set are ready, since the recorded dispatch uses both.
  if (const VkCommandBuffer commands = gpu_->OpenCommands(); commands != VK_NULL_HANDLE) {
    ClearGsMemory(commands);
  }

  // Upscaling is kept whole or not at all: both pipelines and both sets must exist. If any is
  // missing, the pipelines are destroyed, so their null handles say that it is unavailable.
  if (decode_image_pipeline != VK_NULL_HANDLE) {
    upscale_edge_pipeline = s.MakeComputePipeline("upscale_edge", s.upscale_layout);
    if (upscale_edge_pipeline != VK_NULL_HANDLE) {
      upscale_plain_pipeline = s.MakeComputePipeline("upscale_plain", s.upscale_layout);
    }
    if (upscale_plain_pipeline != VK_NULL_HANDLE) {
      upscale_sets[0] = AllocateSet(device, s.upscale_pool, s.upscale_set_layout);
      upscale_sets[1] = AllocateSet(device, s.upscale_pool, s.upscale_set_layout);
      if (upscale_sets[0] == VK_NULL_HANDLE || upscale_sets[1] == VK_NULL_HANDLE) {
        DestroyPipeline(device, &upscale_edge_pipeline);
        DestroyPipeline(device, &upscale_plain_pipeline);
      }
    } else {
      DestroyPipeline(device, &upscale_edge_pipeline);
    }
  }
  StartLine("the memory's (compute)", t0);
  return true;
}

// Works after a partial Init and may be repeated, because each handle is tested and then set to
// null. As Vulkan requires, the device must have finished using these objects first. The shader
// set and render passes are not released here.
void VulkanGsRenderer::DestroyInitObjects() {
  const VkDevice device = gpu_->device;
  DestroyUpscaleScratch();
  for (VkPipeline* p :
       {&date_pipeline, &swizzle_pipeline, &swizzle_image_pipeline, &depth_read_pipeline,
        &depth_write_pipeline, &shuffle_pipeline, &patch_pipeline, &decode_pipeline,
        &local_copy_pipeline, &decode_image_pipeline, &mips_pipeline, &upscale_edge_pipeline,
        &upscale_plain_pipeline}) {
    DestroyPipeline(device, p);
  }
  for (VkPipeline& p : swizzle_image_variants) DestroyPipeline(device, &p);
  if (blank_texture.image != VK_NULL_HANDLE) DestroyImage(&blank_texture);
  // Each buffer is destroyed before its memory is freed, and the two are tested separately because
  // MakeDeviceBuffer can fail between them.
  for (auto [buffer, memory] : {std::pair{&gs_memory_buffer, &gs_memory_memory},
                                {&linear_buffer, &linear_memory},
                                {&clut_buffer, &clut_memory},
                                {&tables_buffer, &tables_memory}}) {
    if (*buffer != VK_NULL_HANDLE) vk.vkDestroyBuffer(device, *buffer, nullptr);
    if (*memory != VK_NULL_HANDLE) vk.vkFreeMemory(device, *memory, nullptr);
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
  }
  // Sets go with their pools.
  clut_set = memory_set = VK_NULL_HANDLE;
  // Cleared so that no handle outlives the pool it came from.
  upscale_sets[0] = upscale_sets[1] = VK_NULL_HANDLE;
}

}  // namespace ps2gpu
