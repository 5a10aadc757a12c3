#pragma once

#include <atomic>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gpu/command_recording.h"
#include "gpu/gpu_memory.h"
#include "gpu/gs_renderer.h"
#include "gpu/texture.h"
#include "gpu/vulkan_device.h"

namespace ps2gpu {

class ShaderSet;

// A render target by its GS frame buffer: FBP in 2048-word pages, FBW in 64-pixel units, PSM.
struct TargetKey {
  uint32_t fbp = 0;
  uint32_t fbw = 0;
  uint32_t psm = 0;
  auto operator<=>(const TargetKey&) const = default;
};

// A depth buffer by its ZBP (or FBP + 0x10000 for a target's private one) and size.
struct DepthKey {
  uint32_t key = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  auto operator<=>(const DepthKey&) const = default;
};

// Spare textures by shape: height | width << 24 | levels << 48.
inline uint64_t ShapeKey(uint32_t width, uint32_t height, uint32_t levels) {
  return uint64_t{height} | (uint64_t{width} << 24) | (uint64_t{levels} << 48);
}

inline constexpr int64_t kMaxSpareTextures = 1024;
inline constexpr VkImageUsageFlags kTargetUsage = 0x1F;
inline constexpr VkImageUsageFlags kDepthUsage = 0x27;

// The Vulkan GS renderer's images, their memory and their teardown. The drawing operations of the
// renderer interface build on this. The renderer goes before its device does.
class VulkanGsRenderer {
 public:
  explicit VulkanGsRenderer(VulkanGpu* gpu);
  virtual ~VulkanGsRenderer();
  VulkanGsRenderer(const VulkanGsRenderer&) = delete;
  VulkanGsRenderer& operator=(const VulkanGsRenderer&) = delete;

  // Makes the image, its memory and views; false with the record reset.
  bool CreateImage(Texture* t, uint32_t width, uint32_t height, VkImageUsageFlags usage,
                   VkFormat format, uint32_t scale, uint32_t levels, VkSampleCountFlagBits samples);
  // Destroys at once: only for images the GPU no longer uses.
  void DestroyImage(Texture* t);
  bool AllocateMemory(const VkMemoryRequirements& requirements, uint32_t memoryType, Texture* t);
  void ReleaseMemory(VkDeviceMemory memory, uint64_t offset, uint32_t sizeClass,
                     uint32_t memoryType);
  // Lets every target and depth buffer go (a scale change); cached textures stay.
  void DropTargets();

  // A host-visible, coherent buffer mapped whole; false with the outs null.
  bool MakeMappedBuffer(uint64_t size, VkBufferUsageFlags usage, VkBuffer* buffer,
                        VkDeviceMemory* memory, void** mapped);
  // size bytes (rounded up to 256) of this frame slot's ring; null when no chunk could be made.
  void* RingAlloc(VertexRing (&rings)[3], VkBufferUsageFlags usage, uint64_t size, VkBuffer* buffer,
                  uint64_t* offset);
  void BeginPass(VkCommandBuffer commands, const VkRenderingInfo& info, uint64_t targetSize);
  void EndPass(VkCommandBuffer commands, PassEndReason reason);
  // The asked render area cut to the smallest attachment.
  void ClipPassArea(VkRect2D* area, const VkRenderingInfo& info);
  // The smallest width and height over the info's attachments (0 x 0 for unknown views).
  void MinAttachmentSize(const VkRenderingInfo& info, uint32_t* width, uint32_t* height);
  // Installs the device's record hook: code that takes the command buffer ends an open pass.
  void InstallRecordHook();

  VulkanGpu* gpu() const { return gpu_; }
  GpuMemoryPool& memory_pool() { return pool_; }

  // Targets, depth buffers and cached textures (by the texture cache's key); retired textures
  // wait by shape to be reused. spare_count counts those pooled and those on their way.
  std::map<TargetKey, std::unique_ptr<Texture>> targets;
  std::map<DepthKey, std::unique_ptr<Texture>> depth_buffers;
  std::map<uint64_t, std::unique_ptr<Texture>> textures;
  std::unordered_map<uint64_t, std::vector<std::unique_ptr<Texture>>> spare_textures;
  int64_t spare_count = 0;

  // Targets and their lifetime.
  uint32_t Scale() const { return scale_; }
  void SetScale(uint32_t factor);
  void SetScaleRange(uint32_t firstFbp, uint32_t endFbp, uint32_t widthLimit);
  // The scale a new target or depth buffer gets: its base is the FBP, or a depth key's low 16 bits.
  uint32_t ScaleFor(uint32_t base, uint32_t width) const;
  Texture* GetTarget(const GsDrawState& state);
  Texture* GetDepthBuffer(uint32_t key, uint32_t width, uint32_t height);
  Texture* MakeTexture(uint64_t key, uint32_t width, uint32_t height, uint32_t levels);
  // Takes a texture already out of its collection: pooled as a spare or destroyed, in both cases
  // once the GPU has finished the frame.
  void RetireTexture(std::unique_ptr<Texture> t);
  void DestroyTexture(std::unique_ptr<Texture> t);
  void RemoveTexture(uint64_t key);
  bool HasTarget(uint32_t fbp, uint32_t fbw, uint32_t psm) const;
  void WriteDepth(uint32_t key, uint32_t width, uint32_t height, const uint32_t* values);
  void WriteTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, const uint32_t* pixels, uint32_t width,
                   uint32_t height);
  // Ends the draw batch before work that touches its targets; the batch itself is recorded by the
  // draw code, which overrides this.
  virtual void FlushBatch() {}

  // The shader set whose pools hand out the textures' descriptor sets; may be null.
  ShaderSet* shaders = nullptr;
  // Cached textures of one level get storage usage, so that decodes write them directly.
  bool decode_to_image = false;
  struct AttachmentSize {
    uint32_t width;
    uint32_t height;
  };
  std::unordered_map<VkImageView, AttachmentSize> attachment_sizes;
  VertexRing vertex_rings[3];
  VertexRing upload_rings[3];
  PassState pass;

  // Pipelines by key (pipelines.cpp). Null when the key cannot be built.
  VkPipeline CreatePipeline(uint32_t key, uint32_t stateByte);
  VkPipeline LookupPipeline(uint32_t key);
  VkPipeline LookupBakedPipeline(uint32_t key, uint32_t stateByte);
  VkPipeline MakePipelineNow(uint64_t key);
  void QueuePipelineJob(uint64_t key, bool urgent);
  void CollectWorkerPipelines();
  void AddPipeline(uint32_t key, VkPipeline pipeline, double milliseconds);
  void AddBakedPipeline(uint64_t key, VkPipeline pipeline);
  VkRenderPass GetRenderPass(bool colour, uint32_t operations);
  // The known keys of the last runs (and the game's) queued for the workers; needs the cache
  // folder.
  void WarmUpPipelines();
  // Multisampled keys of the key set queued once a sample count above 1 is on.
  void QueueMultisampledKeys();
  // The periodic save of the three cache files, at most one every 5 s and one writer at a time.
  void SaveCacheFiles();
  // The pipeline cache, seeded from gpu_pipeline_cache.bin when it is this device's; retried
  // empty when the driver refuses the data. Also starts the save clock.
  bool CreatePipelineCache();
  // Stops the workers and the cache writer and destroys every pipeline and render pass.
  void DestroyPipelines();

  // Shader modules a pipeline takes by its key's vertex kind and fragment bits; owned elsewhere.
  struct PipelineModules {
    VkShaderModule gs_vertex = VK_NULL_HANDLE;
    VkShaderModule gs_fragment = VK_NULL_HANDLE;
    VkShaderModule gs_blend_fragment = VK_NULL_HANDLE;
    VkShaderModule mesh_room = VK_NULL_HANDLE;
    VkShaderModule mesh_chars = VK_NULL_HANDLE;
    VkShaderModule mesh_rw = VK_NULL_HANDLE;
    VkShaderModule mesh_room_lit = VK_NULL_HANDLE;
    VkShaderModule mesh_chars_lit = VK_NULL_HANDLE;
    VkShaderModule mesh_matrix = VK_NULL_HANDLE;
    VkShaderModule mesh_lit_fragment = VK_NULL_HANDLE;
    VkShaderModule mesh_lit_blend_fragment = VK_NULL_HANDLE;
  };
  PipelineModules modules;
  VkPipelineLayout graphics_layout = VK_NULL_HANDLE;
  VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
  VkRenderPass render_pass_depth = VK_NULL_HANDLE;
  VkRenderPass render_pass_colour = VK_NULL_HANDLE;
  uint32_t msaa_samples = 1;
  std::map<uint32_t, VkPipeline> pipelines;
  uint32_t last_key = 0xFFFFFFFF;
  VkPipeline last_pipeline = VK_NULL_HANDLE;
  std::unordered_map<uint64_t, VkPipeline> baked_pipelines;
  uint64_t last_baked_key = ~0ull;
  VkPipeline last_baked_pipeline = VK_NULL_HANDLE;
  std::set<uint32_t> pipeline_keys;
  std::set<uint64_t> baked_keys;
  bool keys_dirty = false;
  int64_t last_cache_save = 0;
  std::atomic<bool> cache_writer_busy{false};
  bool use_cache_files = false;
  std::vector<std::thread> workers;
  std::set<uint64_t> pending;
  std::mutex job_mutex;
  std::condition_variable job_signal;
  std::deque<uint64_t> jobs;
  std::unordered_set<uint32_t> busy_groups;
  std::vector<std::pair<uint64_t, VkPipeline>> finished;
  bool finished_waiting = false;
  bool stop_workers = false;
  uint64_t warmup_left = 0;
  int64_t warmup_started = 0;
  std::unordered_map<uint32_t, VkRenderPass> render_passes;
  // Builds of the drawing thread, for tests of the stand-by path.
  uint64_t pipelines_built_here = 0;

 protected:
  // Waits for the device to be idle unless it is really lost; a device that only counts as lost
  // has had its slots settled instead, since a hung GPU never comes back from an idle wait.
  void WaitIdle();

 private:
  void PipelineWorker();

  bool AllocateWithShortage(const VkMemoryRequirements& requirements, uint32_t memoryType,
                            Texture* t);

  VulkanGpu* gpu_;
  VulkanMemorySource source_;
  GpuMemoryPool pool_;
  uint64_t images_made_ = 0;
  int64_t memory_short_every_ = 0;
  int64_t memory_none_every_ = 0;
  uint32_t scale_ = 1;
  uint32_t scale_range_[3] = {};
  int64_t worker_slow_ms_ = 0;
  // The save's writer; joined before the next one starts and at teardown.
  std::thread cache_writer_;
};

// Test counters of the "no target" and "no depth buffer" messages.
extern int TargetFailureMessages;
extern int DepthFailureMessages;

// Test counters: shortage handlings, simulated failures, "no GPU memory" messages.
extern int MemoryShortageCalls;
extern int MemoryNoneCalls;
extern int MemoryFailureMessages;

}  // namespace ps2gpu
