// Graphics pipelines by state key: building one, finding one without stalling a frame (stand-by
// pipelines while workers build the exact one), the warm-up of known keys, the cache files, and
// the render passes of the render-pass tier.

#include "gpu/pipelines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gpu/device_choice.h"
#include "gpu/gpu_profile.h"
#include "gpu/gpu_status.h"
#include "gpu/vulkan_gs_renderer.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace ps2gpu {
namespace {

// Builds Vulkan pipelines from keys and hands them out with as little waiting as possible. A
// lookup tries the last pipeline, then the map, then returns a stand-by and queues the exact key;
// a worker builds it and leaves it in `finished`, from where CollectWorkerPipelines moves it into
// the maps on a later lookup. job_mutex guards the job list, the busy groups and the finished
// list, while the pipeline maps, `pending` and the key sets are used without it and belong to the
// renderer's thread. Saving runs on a thread of its own with copied data. StopPipelineWorkers must
// run before the handles those threads use are destroyed.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double MillisecondsSince(int64_t startNs) { return static_cast<double>(NowNs() - startNs) / 1e6; }

// Only the two lowest bits count, so GetRenderPass can pass its packed operations merely shifted.
VkAttachmentLoadOp LoadOp(uint32_t code) {
  switch (code & 3) {
    case 0:
      return VK_ATTACHMENT_LOAD_OP_LOAD;
    case 1:
      return VK_ATTACHMENT_LOAD_OP_CLEAR;
    case 2:
      return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    default:
      return VK_ATTACHMENT_LOAD_OP_NONE_EXT;
  }
}

VkAttachmentStoreOp StoreOp(uint32_t code) {
  switch (code & 3) {
    case 0:
      return VK_ATTACHMENT_STORE_OP_STORE;
    case 1:
      return VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Codes 2 and 3 both mean that the pass does not touch the stored contents.
    default:
      return VK_ATTACHMENT_STORE_OP_NONE;
  }
}

// Everything the writer thread needs. The strings are its own copies, but the renderer, device and
// cache are borrowed and must outlive the thread, which StopPipelineWorkers ensures by joining it.
struct CacheJob {
  VulkanGsRenderer* renderer;
  VkDevice device;
  VkPipelineCache cache;
  std::string keys;
  std::string bakedKeys;
  // Where to write, taken on the renderer's thread: the cache folder may change meanwhile.
  std::string cachePath;
  std::string keysPath;
  std::string bakedPath;
};

// A folder or a device where a cache file belongs was named when the files were read; writing
// over it would only fail again, with a second line for the same fault.
bool PlaceTaken(const std::string& path) {
  // The error code only keeps status() from throwing. If the query fails, the place counts as free
  // and the write itself reports the trouble.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

void Save(const std::string& path, const void* bytes, size_t length) {
  if (!PlaceTaken(path)) WriteFileReplacing(path, bytes, length);
}

void PipelineCacheWriter(CacheJob job) {
  size_t size = 0;
  std::string data;
  if (vk.vkGetPipelineCacheData(job.device, job.cache, &size, nullptr) == VK_SUCCESS && size > 0) {
    data.resize(size);
    // Workers may add to the cache between the two calls, and the data may then no longer fit. Any
    // result but VK_SUCCESS drops the blob for this save, so that a partial one never replaces a
    // whole one; the key files are still written.
    if (vk.vkGetPipelineCacheData(job.device, job.cache, &size, data.data()) != VK_SUCCESS) {
      data.clear();
    } else {
      // The second call may return fewer bytes than the first announced, so the tail is cut off.
      data.resize(size);
    }
  }
  if (!data.empty()) Save(job.cachePath, data.data(), data.size());
  if (!job.keys.empty()) Save(job.keysPath, job.keys.data(), job.keys.size());
  if (!job.bakedKeys.empty()) Save(job.bakedPath, job.bakedKeys.data(), job.bakedKeys.size());
  // Must stay last: once the flag is clear, SaveCacheFiles may join this thread and start another.
  job.renderer->cache_writer_busy = false;
}

}  // namespace

// Returns VK_NULL_HANDLE for a key that cannot be built here, so callers must check. It runs on
// the renderer's thread and on workers at the same time, without job_mutex held.
VkPipeline VulkanGsRenderer::CreatePipeline(uint32_t key, uint32_t stateByte, uint32_t samples) {
  // Workers pass the count they read under job_mutex, so a change of msaa_samples during the build
  // does not mix two counts.
  if (samples == 0) samples = msaa_samples;
  const uint32_t kind = (key >> 28) & 7;
  // Bit 30 is the upper bit of the three-bit vertex kind, so kinds 5 and 6 are lit; kind 7 has the
  // bit too but takes the unlit fragment stage.
  const bool lit = (key & 0x40000000) != 0 && kind != 7;
  const VkShaderModule vertexModules[8] = {
      modules.gs_vertex, modules.mesh_room,     modules.mesh_chars,     modules.mesh_rw,
      modules.gs_vertex, modules.mesh_room_lit, modules.mesh_chars_lit, modules.mesh_matrix};
  const bool blendShader = (key & 0x8000) != 0;
  const VkShaderModule vertexModule = vertexModules[kind];
  const VkShaderModule fragmentModule =
      lit ? (blendShader ? modules.mesh_lit_blend_fragment : modules.mesh_lit_fragment)
          : (blendShader ? modules.gs_blend_fragment : modules.gs_fragment);
  // A missing shader module fails only the keys that need it.
  if (vertexModule == VK_NULL_HANDLE || fragmentModule == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  const uint32_t logicOp = (key >> 13) & 3;
  // A key file may come from a device with logic operations; here such keys cannot be built.
  if (logicOp != 0 && !gpu_->logic_op) return VK_NULL_HANDLE;
  VkSampleCountFlagBits sampleBits = VK_SAMPLE_COUNT_1_BIT;
  if ((key & 0x80000000u) != 0) {
    if (samples < 2) return VK_NULL_HANDLE;
    // The cast works because each Vulkan sample-count bit has the value of its count: 4 samples is
    // VK_SAMPLE_COUNT_4_BIT, which is 4.
    sampleBits = static_cast<VkSampleCountFlagBits>(samples);
  }

  // Undoes the inverted storage for the fragment shader: a key with 0 in bits 16 to 27 switches
  // all twelve features on. Bits 12 and up of this value hold inverted leftovers of the key, not
  // features. The variable must live until the pipeline is created, as pData points to it.
  const uint32_t features = ~(key >> 16);
  const VkSpecializationMapEntry entry{0, 0, 4};
  VkSpecializationInfo specialization{};
  specialization.mapEntryCount = 1;
  specialization.pMapEntries = &entry;
  specialization.dataSize = 4;
  specialization.pData = &features;
  VkPipelineShaderStageCreateInfo stages[2];
  for (int i = 0; i < 2; ++i) {
    stages[i] = VkStruct<VkPipelineShaderStageCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[i].module = i == 0 ? vertexModule : fragmentModule;
    stages[i].pName = "main";
  }
  stages[1].pSpecializationInfo = &specialization;

  // Kinds 0 and 4 take the GS vertex stage with its vertex buffers; the others get no vertex input
  // here.
  const bool meshKind = (key & 0x30000000) != 0;
  const bool dynamicStates = stateByte == kNoStateByte;
  // A stride of 0 makes every vertex read the same 16 bytes, so a draw without a clamp stream
  // needs just one entry in binding 1. With dynamic states the stride given here is ignored and
  // set at draw time.
  const VkVertexInputBindingDescription bindings[2] = {
      {0, 32, VK_VERTEX_INPUT_RATE_VERTEX},
      {1, (stateByte & 0x40) != 0 ? 16u : 0u, VK_VERTEX_INPUT_RATE_VERTEX}};
  // Offsets and formats must match both the shader's locations and the code that fills the
  // vertices: 8 + 4 + 12 + 4 + 1 bytes are used, and three pad the vertex to 32.
  const VkVertexInputAttributeDescription attributes[6] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},     {1, 0, VK_FORMAT_R8G8B8A8_UNORM, 8},
      {2, 0, VK_FORMAT_R32G32B32_SFLOAT, 12}, {3, 0, VK_FORMAT_R32_UINT, 24},
      {4, 0, VK_FORMAT_R8_UNORM, 28},         {5, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 0}};
  auto vertexInput = VkStruct<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  if (!meshKind) {
    vertexInput.vertexBindingDescriptionCount = 2;
    vertexInput.pVertexBindingDescriptions = bindings;
    vertexInput.vertexAttributeDescriptionCount = 6;
    vertexInput.pVertexAttributeDescriptions = attributes;
  }
  const SharedPipelineStates shared(sampleBits);

  const VkPipelineColorBlendAttachmentState attachment =
      BlendStateOf(key, FeatureFlags.dual_source_blend);
  auto blend = VkStruct<VkPipelineColorBlendStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;
  // An enabled logic operation takes the place of blending in Vulkan; BlendStateOf has already
  // left blending off for these keys.
  if (logicOp != 0) {
    blend.logicOpEnable = VK_TRUE;
    blend.logicOp = logicOp == 1 ? VK_LOGIC_OP_AND : VK_LOGIC_OP_OR;
  }

  // Passes only where stencil bit 0 is set and writes nothing. The baked path keeps it for stencil
  // mode 1.
  const VkStencilOpState defaultFace{
      VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_EQUAL, 1, 0, 1};
  auto depth = VkStruct<VkPipelineDepthStencilStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  depth.front = depth.back = defaultFace;
  std::vector<VkDynamicState> dynamic = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  // States listed as dynamic have no value in the pipeline, so the draw code must set each of them
  // before drawing.
  if (dynamicStates) {
    dynamic.insert(dynamic.end(),
                   {VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE, VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
                    VK_DYNAMIC_STATE_DEPTH_COMPARE_OP, VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE});
    // Meshes have no vertex bindings, so the binding stride is left out of their list.
    if (meshKind) {
      dynamic.insert(dynamic.end(),
                     {VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_STENCIL_OP,
                      VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK});
    } else {
      dynamic.insert(dynamic.end(),
                     {VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE, VK_DYNAMIC_STATE_STENCIL_OP,
                      VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
                      VK_DYNAMIC_STATE_STENCIL_REFERENCE});
    }
  } else {
    static constexpr VkCompareOp kCompare[4] = {VK_COMPARE_OP_NEVER, VK_COMPARE_OP_ALWAYS,
                                                VK_COMPARE_OP_GREATER_OR_EQUAL,
                                                VK_COMPARE_OP_GREATER};
    // Byte 0x0B is binary 1011: test on, write on and compare code 2, GREATER_OR_EQUAL, with the
    // stencil test off.
    depth.depthTestEnable = (stateByte & 1) != 0;
    depth.depthWriteEnable = (stateByte & 2) != 0;
    depth.depthCompareOp = kCompare[(stateByte >> 2) & 3];
    const uint32_t stencilMode = (stateByte >> 4) & 3;
    depth.stencilTestEnable = stencilMode != 0;
    // Mode 2 writes reference 2 through write mask 2, so it sets stencil bit 1 and leaves bit 0,
    // the one mode 1 tests, as it was.
    if (stencilMode != 1) {
      const VkStencilOpState face{VK_STENCIL_OP_KEEP,
                                  stencilMode == 0 ? VK_STENCIL_OP_KEEP : VK_STENCIL_OP_REPLACE,
                                  VK_STENCIL_OP_KEEP,
                                  VK_COMPARE_OP_ALWAYS,
                                  0,
                                  stencilMode == 0 ? 0u : 2u,
                                  stencilMode == 2 ? 2u : 0u};
      depth.front = depth.back = face;
    }
  }
  auto dynamicInfo = VkStruct<VkPipelineDynamicStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamicInfo.dynamicStateCount = static_cast<uint32_t>(dynamic.size());
  dynamicInfo.pDynamicStates = dynamic.data();

  const VkFormat colourFormat = VK_FORMAT_R8G8B8A8_UNORM;
  auto rendering =
      VkStruct<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &colourFormat;
  rendering.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;
  rendering.stencilAttachmentFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;
  // This tier uses a render pass object instead of dynamic rendering, so the attachment formats
  // come from the pass and `rendering` is not chained. Load and store operations do not affect
  // Vulkan's pass compatibility, so one pipeline serves passes that differ only in those.
  const bool renderPassTier = VulkanTier == 2 && render_pass_colour != VK_NULL_HANDLE;

  auto info =
      VkStruct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.pNext = renderPassTier ? nullptr : &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  shared.Fill(&info);
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamicInfo;
  info.layout = graphics_layout;
  info.renderPass = renderPassTier ? render_pass_colour : VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // Several threads may be here with the same pipeline_cache; Vulkan does the locking of the cache
  // itself.
  if (vk.vkCreateGraphicsPipelines(gpu_->device, pipeline_cache, 1, &info, nullptr, &pipeline) !=
      VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  return pipeline;
}

// Returns a pipeline that can draw the key now, not necessarily the exact one. It builds on the
// spot, and so may stall, only when no stand-by can be used.
VkPipeline VulkanGsRenderer::LookupPipeline(uint32_t key) {
  if (key == last_key && last_pipeline != VK_NULL_HANDLE) return last_pipeline;
  // The flag spares taking job_mutex on each lookup; only when it is set is there something to
  // collect.
  if (finished_waiting) CollectWorkerPipelines();
  if (auto found = pipelines.find(key); found != pipelines.end()) {
    last_key = key;
    last_pipeline = found->second;
    return found->second;
  }
  if ((key & 0x0FFF0000) != 0 && use_cache_files) {
    // Ends after one step only if kStandbyMask clears bits 16 to 27, because the call then skips
    // this branch and finds or builds the ubershader pipeline. A changed mask must keep that
    // property.
    const VkPipeline standby = LookupPipeline(key & kStandbyMask);
    if (standby != VK_NULL_HANDLE) {
      // `pending` keeps a key that is drawn again and again from being queued more than once while
      // its build is under way.
      if (pending.insert(key).second) QueuePipelineJob(key, true);
      // last_key is not set to the exact key here. Otherwise the shortcut at the top would go on
      // returning the stand-by after the exact pipeline has arrived.
      return standby;
    }
  }
  const int64_t start = NowNs();
  const VkPipeline made = MakePipelineNow(key);
  if (made == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  AddPipeline(key, made, MillisecondsSince(start));
  return made;
}

// Works like LookupPipeline, but for pipelines with the depth and stencil state built in, under a
// 64-bit key made of both values.
VkPipeline VulkanGsRenderer::LookupBakedPipeline(uint32_t key, uint32_t stateByte) {
  const uint64_t full = BakedKey(key, stateByte);
  if (full == last_baked_key && last_baked_pipeline != VK_NULL_HANDLE) return last_baked_pipeline;
  if (finished_waiting) CollectWorkerPipelines();
  if (auto found = baked_pipelines.find(full); found != baked_pipelines.end()) {
    last_baked_key = full;
    last_baked_pipeline = found->second;
    return found->second;
  }
  if ((key & 0x0FFF0000) != 0 && use_cache_files) {
    // The stand-by keeps the state byte, since its depth and stencil states cannot be set at draw
    // time.
    const VkPipeline standby = LookupBakedPipeline(key & kStandbyMask, stateByte);
    if (standby != VK_NULL_HANDLE) {
      if (pending.insert(full).second) QueuePipelineJob(full, true);
      return standby;
    }
  }
  const int64_t start = NowNs();
  const VkPipeline made = MakePipelineNow(full);
  if (made == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  AddBakedPipeline(full, made);
  last_baked_key = full;
  last_baked_pipeline = made;
  if (FeatureFlags.pipeline_log) {
    std::fprintf(stderr, "[gpu] pipeline %08X, states %02X, made in %.1f ms\n", key, stateByte,
                 MillisecondsSince(start));
  }
  return made;
}

// Builds on the calling thread, after waiting for any worker that is busy with the same group.
// Claiming the group in turn keeps workers away from it until the build is over.
VkPipeline VulkanGsRenderer::MakePipelineNow(uint64_t key) {
  const uint32_t group = GroupOf(key);
  {
    std::unique_lock<std::mutex> lock(job_mutex);
    job_signal.wait(lock, [&] { return busy_groups.count(group) == 0; });
    busy_groups.insert(group);
  }
  ++pipelines_built_here;
  // Built without the lock, so workers can go on with other groups meanwhile.
  const VkPipeline made = CreatePipeline(static_cast<uint32_t>(key), StateByteOf(key));
  {
    std::lock_guard<std::mutex> lock(job_mutex);
    busy_groups.erase(group);
  }
  // Workers passing over jobs of this group and a caller waiting above share one signal, so all of
  // them are woken to test their own condition.
  job_signal.notify_all();
  return made;
}

// A negative time means that a worker made the pipeline, and only changes the log line.
void VulkanGsRenderer::AddPipeline(uint32_t key, VkPipeline pipeline, double milliseconds) {
  pipelines.emplace(key, pipeline);
  if (FeatureFlags.pipeline_log) {
    if (milliseconds >= 0) {
      std::fprintf(stderr, "[gpu] pipeline %08X made in %.2f ms (%zu)\n", key, milliseconds,
                   pipelines.size());
    } else {
      std::fprintf(stderr, "[gpu] pipeline %08X made by the worker (%zu)\n", key, pipelines.size());
    }
  }
  // Keys loaded by the warm-up are in the set already, so building them again does not cause a
  // save; only a new key does.
  if (pipeline_keys.insert(key).second) keys_dirty = true;
}

void VulkanGsRenderer::AddBakedPipeline(uint64_t key, VkPipeline pipeline) {
  baked_pipelines[key] = pipeline;
  if (baked_keys.insert(key).second) keys_dirty = true;
}

void VulkanGsRenderer::QueuePipelineJob(uint64_t key, bool urgent) {
  // Threads start with the first job. worker_slow_ms_ is set before they exist, so they can read
  // it without the lock.
  if (workers.empty()) {
    std::string value;
    const bool set = ps2host::platform::GetEnvironment("PS2HOST_PIPELINE_WORKERS", &value);
    const uint32_t count = PipelineWorkerCount(set ? value.c_str() : nullptr,
                                               ps2host::platform::UsableProcessorCount());
    std::string slow;
    worker_slow_ms_ = ps2host::platform::GetEnvironment("PS2HOST_PIPELINE_SLOW_MS", &slow)
                          ? std::strtoll(slow.c_str(), nullptr, 10)
                          : 0;
    for (uint32_t i = 0; i < count; ++i) workers.emplace_back([this] { PipelineWorker(); });
  }
  {
    std::lock_guard<std::mutex> lock(job_mutex);
    // Urgent jobs are wanted by draws now using a stand-by, so they overtake the whole warm-up
    // list; the latest one goes first.
    if (urgent) {
      jobs.push_front(key);
    } else {
      jobs.push_back(key);
    }
  }
  job_signal.notify_all();
}

// Holds job_mutex except while building. Taking the job, reading the sample count and claiming the
// group happen under one lock, so no other thread can take the same job or group.
void VulkanGsRenderer::PipelineWorker() {
  ps2host::platform::SetCurrentThreadName("GPU pipelines");
  std::unique_lock<std::mutex> lock(job_mutex);
  while (true) {
    auto next = jobs.end();
    // Jobs whose group is being built are passed over, not waited for. The iterator stays valid
    // after the wait because the lock is held until the job is erased.
    job_signal.wait(lock, [&] {
      if (stop_workers) return true;
      next = std::find_if(jobs.begin(), jobs.end(),
                          [&](uint64_t k) { return busy_groups.count(GroupOf(k)) == 0; });
      return next != jobs.end();
    });
    // Stopping comes before any job that is still queued.
    if (stop_workers) return;
    const uint64_t key = *next;
    // The count the job is built for; a change of MSAA while it builds makes it useless.
    const uint32_t samples = job_samples;
    jobs.erase(next);
    const uint32_t group = GroupOf(key);
    busy_groups.insert(group);
    lock.unlock();
    if (worker_slow_ms_ > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(worker_slow_ms_));
    const int64_t start = NowNs();
    VkPipeline made = CreatePipeline(static_cast<uint32_t>(key), StateByteOf(key), samples);
    if (FeatureFlags.pipeline_log) {
      std::fprintf(stderr, "[gpu] worker: pipeline %016llX made in %.0f ms\n",
                   static_cast<unsigned long long>(key), MillisecondsSince(start));
    }
    lock.lock();
    busy_groups.erase(group);
    // Only keys with bit 31 depend on the sample count, so other pipelines survive a change of
    // MSAA. The stale pipeline was never handed out and can be destroyed at once.
    if ((key & 0x80000000ull) != 0 && samples != job_samples) {
      if (made != VK_NULL_HANDLE) vk.vkDestroyPipeline(gpu_->device, made, nullptr);
      ++dropped_stale_pipelines;
      job_signal.notify_all();
      continue;
    }
    // Failed builds are passed on as well, with a null handle, so that their keys leave `pending`
    // and the warm-up count still reaches its end.
    finished.emplace_back(key, made);
    finished_waiting = true;
    ++Counters.warmupByWorkers;
    job_signal.notify_all();
  }
}

// Moves finished pipelines into the maps, on the thread that does lookups. The list is swapped out
// under the lock, so workers are held up only for a moment.
void VulkanGsRenderer::CollectWorkerPipelines() {
  std::vector<std::pair<uint64_t, VkPipeline>> results;
  {
    std::lock_guard<std::mutex> lock(job_mutex);
    results.swap(finished);
    finished_waiting = false;
  }
  for (const auto& [key, pipeline] : results) {
    pending.erase(key);
    if (warmup_left > 0 && --warmup_left == 0) {
      std::fprintf(stderr,
                   "[gpu] the pipelines known from the start (the last runs', the game's) made "
                   "ready in %.0f ms\n",
                   MillisecondsSince(warmup_started));
    }
    if (pipeline == VK_NULL_HANDLE) continue;
    bool present;
    // A value above 32 bits carries a state byte in its upper half and belongs to the baked map.
    if (key > 0xFFFFFFFFull) {
      present = baked_pipelines.count(key) != 0;
      if (!present) AddBakedPipeline(key, pipeline);
    } else {
      present = pipelines.count(static_cast<uint32_t>(key)) != 0;
      if (!present) AddPipeline(static_cast<uint32_t>(key), pipeline, -1);
    }
    // The renderer may have built the same key itself while the worker was at it. The one in the
    // map may already be in use, so the worker's copy is the one to go.
    if (present) vk.vkDestroyPipeline(gpu_->device, pipeline, nullptr);
  }
  // Forces the next lookup through the maps. The null handles are what switches the shortcuts off;
  // the key values alone would not.
  last_key = 0xFFFFFFFF;
  last_pipeline = VK_NULL_HANDLE;
  last_baked_key = ~0ull;
  last_baked_pipeline = VK_NULL_HANDLE;
}

// `operations` packs two-bit codes from bit 0 up: colour load and store, depth load and store,
// stencil load and store. 0x011 clears colour and depth, loads stencil and stores all three; with
// colour its cache key is 0x23. The pass stays owned by render_passes, so callers must not destroy
// it.
VkRenderPass VulkanGsRenderer::GetRenderPass(bool colour, uint32_t operations) {
  const uint32_t cacheKey = (colour ? 1u : 0u) | operations << 1;
  if (auto found = render_passes.find(cacheKey); found != render_passes.end()) {
    return found->second;
  }
  VkAttachmentDescription attachments[2]{};
  uint32_t count = 0;
  VkAttachmentReference colourReference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  if (colour) {
    VkAttachmentDescription& c = attachments[count++];
    c.format = VK_FORMAT_R8G8B8A8_UNORM;
    c.samples = VK_SAMPLE_COUNT_1_BIT;
    c.loadOp = LoadOp(operations);
    c.storeOp = StoreOp(operations >> 2);
    c.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    c.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Equal layouts mean that the pass makes no transition, so the image must already be in this
    // layout when the pass begins.
    c.initialLayout = c.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  }
  // The depth attachment has index 1 after a colour attachment and index 0 without one.
  const VkAttachmentReference depthReference{count,
                                             VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkAttachmentDescription& d = attachments[count++];
  d.format = VK_FORMAT_D32_SFLOAT_S8_UINT;
  d.samples = VK_SAMPLE_COUNT_1_BIT;
  d.loadOp = LoadOp(operations >> 4);
  d.storeOp = StoreOp(operations >> 6);
  d.stencilLoadOp = LoadOp(operations >> 8);
  d.stencilStoreOp = StoreOp(operations >> 10);
  d.initialLayout = d.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = colour ? 1 : 0;
  subpass.pColorAttachments = colour ? &colourReference : nullptr;
  subpass.pDepthStencilAttachment = &depthReference;
  auto info = VkStruct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  info.attachmentCount = count;
  info.pAttachments = attachments;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  VkRenderPass pass = VK_NULL_HANDLE;
  // A failure is not remembered, so the next call tries again.
  if (vk.vkCreateRenderPass(gpu_->device, &info, nullptr, &pass) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  render_passes[cacheKey] = pass;
  return pass;
}

// Collects the keys of earlier runs, and without baked states also the built-in ones, and queues
// those not yet made. It returns without waiting; progress shows through Counters.
void VulkanGsRenderer::WarmUpPipelines() {
  std::vector<uint64_t> list;
  // Keys this renderer never composes come from a damaged file: building them would give
  // pipelines whose stages do not fit, and the start would wait on them.
  size_t dropped = 0;
  const auto damaged = [&dropped](uint64_t key) {
    if (IsRendererPipelineKey(key)) return false;
    ++dropped;
    return true;
  };
  const std::string keyFile =
      PipelineCachePath(StatesBaked ? "gpu_pipelines_baked.txt" : "gpu_pipelines.txt");
  if (StatesBaked) {
    const std::string text = ReadPipelineKeyFile(keyFile);
    for (uint64_t key : ParsePipelineKeyText(text, 64)) {
      if (damaged(key)) continue;
      // The second test drops plain 32-bit keys and 0x100000000, which is key 0 with state byte 0.
      if ((key & 0x80000000ull) != 0 || key < 0x100000001ull) continue;
      if (baked_pipelines.count(key) != 0) continue;
      // The insert also filters out a key that appears twice in the file.
      if (pending.insert(key).second) {
        baked_keys.insert(key);
        list.push_back(key);
      }
    }
  } else {
    const std::string text = ReadPipelineKeyFile(keyFile);
    for (uint64_t wide : ParsePipelineKeyText(text, 32)) {
      if (damaged(wide)) continue;
      const uint32_t key = static_cast<uint32_t>(wide);
      // Multisampled keys wait for MSAA; keys this device cannot build stay for a later one.
      const bool unbuildable = ((key >> 13) & 3) != 0 && !gpu_->logic_op;
      if ((key & 0x80000000u) != 0 || key == 0 || unbuildable) {
        // Kept in the set although not built, so that the next save does not lose them;
        // QueueMultisampledKeys later takes the multisampled ones from here. Key 0 also stands for
        // lines without a digit.
        pipeline_keys.insert(key);
        continue;
      }
      if (pipelines.count(key) != 0 || pending.count(key) != 0) continue;
      pending.insert(key);
      pipeline_keys.insert(key);
      list.push_back(key);
    }
    // These keys are not recorded in pipeline_keys yet; AddPipeline does that once they are built,
    // which also marks the files for saving.
    for (uint32_t key : KnownPipelines()) {
      if (key == 0 || pipelines.count(key) != 0 || pending.count(key) != 0) continue;
      pending.insert(key);
      list.push_back(key);
    }
  }
  if (dropped != 0) {
    std::fprintf(stderr, "[gpu] %s: %zu damaged keys dropped\n", keyFile.c_str(), dropped);
    keys_dirty = true;  // the next save writes the file without them
  }
  if (list.empty()) return;
  OrderWarmupKeys(&list);
  // The counters are set before the first job is queued, or the count of a quick worker would be
  // wiped out. The done count is reset before the total is raised, so that an old count does not
  // make the new warm-up look finished.
  warmup_started = NowNs();
  warmup_left = list.size();
  Counters.warmupByWorkers = 0;
  Counters.warmupTotal = list.size();
  for (uint64_t key : list) QueuePipelineJob(key, false);
}

// Takes up the multisampled keys that WarmUpPipelines left aside. Workers read job_samples when
// they take a job, so the new count must be set before this call.
void VulkanGsRenderer::QueueMultisampledKeys() {
  if (!use_cache_files) return;
  std::vector<uint64_t> list;
  for (uint32_t key : pipeline_keys) {
    if ((key & 0x80000000u) == 0 || pipelines.count(key) != 0) continue;
    if (pending.insert(key).second) list.push_back(key);
  }
  OrderWarmupKeys(&list);
  for (uint64_t key : list) QueuePipelineJob(key, false);
}

// Meant to be called often: it does nothing unless a key is new, the folder is known and no writer
// is running.
void VulkanGsRenderer::SaveCacheFiles() {
  if (!keys_dirty || pipeline_cache == VK_NULL_HANDLE || CacheDir().empty() || cache_writer_busy) {
    return;
  }
  const int64_t now = NowNs();
  // Saves lie at least five seconds apart. keys_dirty stays set on this return, so a later call
  // does the saving.
  if (now - last_cache_save < 5000000000LL) return;
  last_cache_save = now;
  keys_dirty = false;
  // The sets are copied here, so the writer never reads them while lookups add keys.
  const std::vector<uint64_t> keys(pipeline_keys.begin(), pipeline_keys.end());
  const std::vector<uint64_t> baked(baked_keys.begin(), baked_keys.end());
  // The earlier writer is done but still joinable, and assigning over a joinable std::thread ends
  // the program.
  if (cache_writer_.joinable()) cache_writer_.join();
  // Set before the thread starts; the other way round a quick writer could clear it first, and it
  // would then stay set and block later saves.
  cache_writer_busy = true;
  cache_writer_ = std::thread(
      PipelineCacheWriter,
      CacheJob{this, gpu_->device, pipeline_cache, FormatPipelineKeys(keys, false),
               FormatPipelineKeys(baked, true), PipelineCachePath("gpu_pipeline_cache.bin"),
               PipelineCachePath("gpu_pipelines.txt"),
               PipelineCachePath("gpu_pipelines_baked.txt")});
}

// Drops the queued jobs but waits for builds under way, which Vulkan cannot interrupt. The lock is
// released before joining because workers need it to finish.
void VulkanGsRenderer::StopPipelineWorkers() {
  {
    std::lock_guard<std::mutex> lock(job_mutex);
    stop_workers = true;
    jobs.clear();
  }
  job_signal.notify_all();
  for (std::thread& worker : workers) worker.join();
  workers.clear();
  // Jobs cleared above never finish: a start that waits on this warm-up would wait its whole
  // limit. The next renderer's warm-up counts afresh.
  if (warmup_left > 0) {
    warmup_left = 0;
    Counters.warmupTotal = 0;
    Counters.warmupByWorkers = 0;
  }
  // The writer reads pipeline_cache, so it has to end before DestroyPipelines destroys that.
  if (cache_writer_.joinable()) cache_writer_.join();
}

// Threads are stopped first, since they use the device and the cache. Vulkan also requires that no
// submitted work still uses these pipelines, so the caller must have waited for the GPU.
void VulkanGsRenderer::DestroyPipelines() {
  StopPipelineWorkers();
  const VkDevice device = gpu_->device;
  // Pipelines that were built but never collected are in no map and would leak without this loop.
  // No lock is needed once the workers are joined.
  for (const auto& [key, pipeline] : finished) {
    if (pipeline != VK_NULL_HANDLE) vk.vkDestroyPipeline(device, pipeline, nullptr);
  }
  finished.clear();
  for (const auto& [key, pipeline] : pipelines) vk.vkDestroyPipeline(device, pipeline, nullptr);
  for (const auto& [key, pipeline] : baked_pipelines) {
    vk.vkDestroyPipeline(device, pipeline, nullptr);
  }
  pipelines.clear();
  baked_pipelines.clear();
  // The lookup shortcuts test these handles, so they must not outlive the pipelines they point to.
  last_pipeline = last_baked_pipeline = VK_NULL_HANDLE;
  for (const auto& [key, pass] : render_passes) vk.vkDestroyRenderPass(device, pass, nullptr);
  render_passes.clear();
  render_pass_depth = render_pass_colour = VK_NULL_HANDLE;
  if (pipeline_cache != VK_NULL_HANDLE) vk.vkDestroyPipelineCache(device, pipeline_cache, nullptr);
  pipeline_cache = VK_NULL_HANDLE;
}

// Starts from the saved blob when there is a usable one, else from an empty cache. It returns
// false only if an empty cache cannot be created either.
bool VulkanGsRenderer::CreatePipelineCache() {
  std::string blob;
  if (!CacheDir().empty()) {
    VkPhysicalDeviceProperties properties{};
    vk.vkGetPhysicalDeviceProperties(gpu_->physical_device, &properties);
    blob = ReadPipelineCacheFile(PipelineCachePath("gpu_pipeline_cache.bin"), properties);
  }
  auto info = VkStruct<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
  info.initialDataSize = blob.size();
  info.pInitialData = blob.empty() ? nullptr : blob.data();
  // A driver may refuse a blob even though its header matches, so a second attempt goes without
  // data; losing the blob costs build time, not the start.
  if (vk.vkCreatePipelineCache(gpu_->device, &info, nullptr, &pipeline_cache) != VK_SUCCESS) {
    pipeline_cache = VK_NULL_HANDLE;
    info.initialDataSize = 0;
    info.pInitialData = nullptr;
    if (vk.vkCreatePipelineCache(gpu_->device, &info, nullptr, &pipeline_cache) != VK_SUCCESS) {
      pipeline_cache = VK_NULL_HANDLE;
    }
  }
  // Starts the five-second interval, so the first save does not fall into the start-up.
  last_cache_save = NowNs();
  return pipeline_cache != VK_NULL_HANDLE;
}

}  // namespace ps2gpu
