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
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gpu/command_recording.h"
#include "gpu/draw_batch.h"
#include "gpu/effect_pass.h"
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
// The swizzle block pushed to the swizzle, image swizzle and depth shaders.
struct SwizzleParams {
  uint32_t bp, bw, psm, cols, rows, stride, to_memory, depth, row0, scale, keep_colour, col0;
};
static_assert(sizeof(SwizzleParams) == 48);

// Native meshes: many in one host-visible arena, each with its descriptor sets by header size and
// ring chunk (native_meshes.cpp).
struct MeshArena {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint8_t* mapped = nullptr;
  uint64_t capacity = 0;
  uint64_t used = 0;
  uint32_t meshes = 0;
};
struct MeshSet {
  VkBuffer header = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
};
struct Mesh {
  MeshArena* arena = nullptr;
  uint64_t vertexOffset = 0;
  uint64_t vertexBytes = 0;
  uint64_t indexOffset = 0;
  uint32_t indexCount = 0;
  std::vector<MeshSet> smallHeaderSets;
  std::vector<MeshSet> largeHeaderSets;
};
struct PendingMeshDraw {
  Mesh* mesh = nullptr;
  VkDescriptorSet set = VK_NULL_HANDLE;
  uint32_t headerOffset = 0;
  uint32_t kind = 0;
  VkBuffer overrideBuffer = VK_NULL_HANDLE;
  uint64_t overrideOffset = 0;
  uint32_t overrideCount = 0;
  uint8_t lit = 0;
};
inline constexpr uint64_t kMeshArenaBytes = 0x2000000;
inline constexpr uint32_t kSmallHeaderBytes = 800;
inline constexpr uint32_t kLargeHeaderBytes = 17088;

// A GS depth word back from the float depth it was stored as.
uint32_t ZOfStoredDepth(float f);

class VulkanGsRenderer : public GsRenderer {
 public:
  explicit VulkanGsRenderer(VulkanGpu* gpu);
  ~VulkanGsRenderer() override;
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
  // What vertex-ring chunks are made for: vertices, and the mesh draws' headers and indices.
  static constexpr VkBufferUsageFlags kVertexRingUsage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
                                                         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                                         VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  // What upload-ring chunks are made for: staging copies both ways.
  static constexpr VkBufferUsageFlags kStagingUsage =
      VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  // size bytes (rounded up to 256) of this frame slot's ring; null when no chunk could be made.
  void* RingAlloc(VertexRing (&rings)[3], VkBufferUsageFlags usage, uint64_t size, VkBuffer* buffer,
                  uint64_t* offset);
  // Dynamic rendering, or on the render-pass tier a render pass of the attachments' operations
  // with a framebuffer kept to the end of the frame; false when nothing was begun.
  bool BeginPass(VkCommandBuffer commands, const VkRenderingInfo& info, uint64_t targetSize);
  bool BeginRenderPass(VkCommandBuffer commands, const VkRenderingInfo& info, const VkRect2D& area);
  // Ends what BeginPass began.
  void EndOwnPass(VkCommandBuffer commands);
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
  uint32_t Scale() override { return scale_; }
  void SetScale(uint32_t factor) override;
  void SetScaleRange(uint32_t firstFbp, uint32_t endFbp, uint32_t widthLimit) override;
  // The scale a new target or depth buffer gets: its base is the FBP, or a depth key's low 16 bits.
  uint32_t ScaleFor(uint32_t base, uint32_t width) const;
  Texture* GetTarget(const GsDrawState& state);
  Texture* GetDepthBuffer(uint32_t key, uint32_t width, uint32_t height);
  Texture* MakeTexture(uint64_t key, uint32_t width, uint32_t height, uint32_t levels);
  // Takes a texture already out of its collection: pooled as a spare or destroyed, in both cases
  // once the GPU has finished the frame.
  void RetireTexture(std::unique_ptr<Texture> t);
  void DestroyTexture(std::unique_ptr<Texture> t);
  void RemoveTexture(uint64_t key) override;
  bool HasTarget(uint32_t fbp, uint32_t fbw, uint32_t psm) override;
  void WriteDepth(uint32_t key, uint32_t width, uint32_t height, const uint32_t* values) override;
  void WriteTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, const uint32_t* pixels, uint32_t width,
                   uint32_t height) override;
  // Records the draw batch and empties it (batch_flush.cpp).
  void FlushBatch() override;
  // Flushes, applies a changed MSAA setting, submits, evicts old replacements and saves the cache
  // files when due (frame_end.cpp).
  void EndFrame() override;

  // The draw batch and its steps (draws.cpp).
  DrawBatch batch;
  void AppendTriangles(const GsDrawState& state, const GsVertex* vertices, uint32_t count,
                       const TexelClamp& clamp);
  TexelClamp SnapQuadClamp(QuadRecord* quad, const GsDrawState& state);
  TexelClamp SpriteSeam(const GsDrawState& state, const GsVertex* vertices, uint32_t count);
  void RunPendingShuffle();
  // The sampled texture's size (2048 for 0) and whether it is drawn at its own size.
  void BatchTextureSize(const GsDrawState& state, float* width, float* height, bool* upscaled);

  // Texture-pack replacements by key, their total bytes, and the keys HasReplacement answers from
  // other threads.
  std::map<uint64_t, std::unique_ptr<Texture>> replacements;
  std::set<uint64_t> replacement_keys;
  std::mutex replacement_mutex;
  uint64_t replacement_bytes = 0;
  uint64_t frame_number = 0;
  // Above 1.5 GiB, the least recently drawn go until 1.125 GiB remain; never those drawn in this
  // or the previous frame.
  void EvictReplacements();

  // The batch flush and its passes (batch_flush.cpp, batch_passes.cpp).
  VkDescriptorSet TextureSet(Texture* t, uint32_t slot);
  VkDescriptorSet DefaultTextureSet(Texture* t);
  Texture* FeedbackImage(Texture* target);
  bool EnsureMsaaImages(Texture* target, Texture* depth);
  bool EnsureMsaaImage(Texture* t, VkFormat format, VkImageUsageFlags usage);
  VkCommandBuffer BeginSecondaryCommands(VkFormat colour, VkFormat depth, VkRenderPass renderPass);
  struct PassInputs {
    Texture* target;
    Texture* depth;
    Texture* source;   // another target sampled, or null
    Texture* sampled;  // a cached texture or the blank one, sampled as it is
    bool copy;
    bool ownTarget;
    bool shaderBlend;
    BatchRect read;
    bool readWhole;
  };
  // Step 16 of the flush: multisampling, the pass end, DATE, the feedback copy, the source's
  // transition and the new pass. Answers whether the batch draws multisampled.
  bool PreparePass(VkCommandBuffer commands, const PassInputs& in);
  void SetUpDate(VkCommandBuffer commands, Texture* target, Texture* depth);
  void CopyFeedback(VkCommandBuffer commands, const PassInputs& in, Texture* feedback);
  void BeginBatchPass(VkCommandBuffer commands, Texture* target, Texture* depth, bool multisampled);
  void ExpandMsaa(VkCommandBuffer commands, Texture* target, Texture* depth);
  // Where the batch's draws go: the deferred pass's secondary buffer or the primary.
  VkCommandBuffer DrawCommands(VkCommandBuffer primary) const;

  // The recorded-state cache: a command is recorded only when its value changes.
  struct RecordedState {
    bool valid = false;
    uint64_t buffers = ~0ull;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorSet sets[2] = {};
    VkDescriptorSet set2 = VK_NULL_HANDLE;
    int depthTest = -1, stencilMode = -1, compareOp = -1, depthWrite = -1;
    VkViewport viewport{};
    bool viewportValid = false;
    VkRect2D scissor{};
    bool scissorValid = false;
    float push[3] = {};
    bool pushValid = false;
    VkBuffer vertexBuffers[2] = {};
    uint64_t vertexStrides[2] = {};
  };
  RecordedState recorded;
  void ForgetRecordedState() { recorded = RecordedState{}; }
  std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<Texture>> feedback_images;
  Texture* batch_feedback = nullptr;
  VkBuffer no_clamp_buffer = VK_NULL_HANDLE;
  VkDeviceMemory no_clamp_memory = VK_NULL_HANDLE;
  // Draws counted by the flush (PS2HOST_GPU_NO_DRAW records the binds but no draws).
  uint64_t batch_draws = 0;
  int no_draw = -1;
  int ubershader = -1;

  // MSAA (frame_end.cpp).
  uint32_t msaa_setting = 1;
  VkDescriptorSetLayout msaa_expand_set_layout = VK_NULL_HANDLE;
  VkDescriptorPool msaa_expand_pool = VK_NULL_HANDLE;
  VkSampler msaa_expand_sampler = VK_NULL_HANDLE;
  VkPipelineLayout msaa_expand_layout = VK_NULL_HANDLE;
  VkPipeline msaa_expand_pipelines[3] = {};
  std::map<std::pair<VkImageView, VkImageView>, VkDescriptorSet> msaa_expand_sets;
  void ApplyMsaaChange(uint32_t wanted);
  bool MakeMsaaExpansion();
  // The flush's and frame end's own device objects, at teardown.
  void DestroyDrawObjects();

  // GS memory transfers and read-backs (memory_transfers.cpp).
  void MemoryWrite(uint32_t firstBlock, uint32_t endBlock, const void* data) override;
  void MemoryRead(uint32_t firstBlock, uint32_t endBlock, void* out) override;
  void PatchMemory(const GsWordPatch* patches, size_t count) override;
  bool TargetToMemory(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t columnEnd, uint32_t rowEnd,
                      uint32_t firstRow, uint32_t firstColumn) override;
  void MemoryToTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width,
                      uint32_t height) override;
  bool DepthToMemory(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw, uint32_t psm,
                     uint32_t columnEnd, uint32_t rowEnd, uint32_t firstRow,
                     uint32_t firstColumn) override;
  void MemoryToDepth(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw,
                     uint32_t psm) override;
  bool ReadDepth(uint32_t zbp, uint32_t width, uint32_t height,
                 std::vector<uint32_t>* out) override;
  bool ReadTexture(uint64_t key, std::vector<uint32_t>* out, uint32_t* width,
                   uint32_t* height) override;
  // One mip level of a cached texture, at that level's size; false past its levels.
  bool ReadTextureLevel(uint64_t key, uint32_t level, std::vector<uint32_t>* out, uint32_t* width,
                        uint32_t* height);
  void SetReloadMode(bool mode) override;
  void MemoryToTargetRows(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width, uint32_t height,
                          uint32_t firstRow, uint32_t rowCount, uint32_t firstColumn,
                          uint32_t columnEnd) override;
  void MemoryToDepthRows(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw, uint32_t psm,
                         uint32_t firstRow, uint32_t rowCount) override;
  bool DisplayTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, VkImage* image,
                     VkImageLayout* layout, uint32_t* width, uint32_t* height) override;
  bool ReadTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, std::vector<uint32_t>* out,
                  uint32_t* width, uint32_t* height) override;
  bool ReadTargetFull(uint32_t fbp, uint32_t fbw, uint32_t psm, std::vector<uint32_t>* out,
                      uint32_t* width, uint32_t* height) override;
  void SwizzleTarget(VkCommandBuffer commands, const SwizzleParams& p, Texture* target);
  // A target's storage-image set and a depth buffer's sampled-depth set, made on first use.
  bool EnsureImageSet(Texture* t);
  bool EnsureDepthSet(Texture* d);
  void DrawMemoryDepth(VkCommandBuffer commands, const SwizzleParams& p, Texture* depth);
  void MemoryBarrier(VkCommandBuffer commands);
  // RGBA8 pixels into a texture's first level through the upload ring.
  void UploadPixels(Texture* t, const uint32_t* pixels, uint32_t width, uint32_t height);
  // Staged bytes into one aspect of a texture's first level, recorded on the open commands.
  void CopyStagedToImage(Texture* t, VkBuffer buffer, uint64_t offset, VkImageAspectFlags aspect,
                         uint32_t width, uint32_t height);
  // One aspect of a texture's level (the first unless asked) into a host buffer, then submits and
  // waits (label names the wait).
  void CopyImageToHost(Texture* t, VkBuffer buffer, VkImageAspectFlags aspect, uint32_t width,
                       uint32_t height, const char* label, uint32_t level = 0);

  // Texture uploads, replacements, GPU decodes, CLUT loads, shuffles and local copies
  // (texture_uploads.cpp).
  void UploadTexture(uint64_t key, const uint32_t* rgba8, uint32_t width, uint32_t height) override;
  bool UploadReplacement(uint64_t key, uint32_t format, uint32_t width, uint32_t height,
                         uint32_t levels, const void* data, size_t size) override;
  bool HasReplacement(uint64_t key) override;
  void BindReplacement(uint64_t textureKey, uint64_t replacementKey) override;
  void LinkReplacement(uint64_t replacementKey, uint64_t secondKey) override;
  bool BlockCompression() override;
  void Draw(const GsDrawState& state, const GsVertex* vertices, uint32_t count) override;
  void DrawRepeat(const GsDrawState& state, const GsVertex* vertices, uint32_t count) override;
  void DrawRun(const GsDrawState& state, const GsVertex* vertices, uint32_t verticesPerPrimitive,
               uint32_t primitiveCount) override;
  bool HasMeshes() override;
  bool HasMipmaps() override;
  bool HasUpscaler() override;
  uint64_t TextureBudget() override;
  bool HasMeshVariants() override;
  bool CanDrawMesh(const GsDrawState& state) override;
  void UploadMesh(uint64_t key, const GsMeshVertex* vertices, size_t vertexCount,
                  const uint32_t* indices, size_t indexCount) override;
  void RemoveMesh(uint64_t key) override;
  bool HasMesh(uint64_t key) override;
  void DrawMesh(const GsDrawState& state, uint64_t key, const uint32_t words[200]) override;
  void DrawMeshParams(const GsDrawState& state, uint64_t key, const GsMeshParams* params) override;
  void DecodeTexture(uint64_t key, const GsDecodeRequest* request) override;
  void LoadClut(const GsClutLoad* load) override;
  void UploadClut(const void* clut1024, uint32_t rowMask) override;
  bool HasShuffle() override;
  void Shuffle(const GsShuffle* shuffle) override;
  bool HasLocalCopy() override;
  void LocalCopy(const GsLocalCopy* copy) override;
  bool HasEffects() override;
  void ApplyEffect(const GsEffect* effect) override;
  // The post effects (effect_pass.cpp) and the effects applied so far.
  EffectPass effects;
  uint64_t effects_applied = 0;
  std::vector<std::unique_ptr<MeshArena>> mesh_arenas;
  std::unordered_map<uint64_t, Mesh> meshes;
  // The keys of meshes, which HasMesh answers from other threads (under replacement_mutex).
  std::set<uint64_t> mesh_keys;
  PendingMeshDraw pending_mesh_draw;
  // The shader set's mesh pool first (not owned), then the pools made when it filled up.
  std::vector<VkDescriptorPool> mesh_pools;
  void RetireMesh(Mesh mesh);
  VkDescriptorSet AllocateMeshSet(VkDescriptorPool* pool);
  void DestroyMeshes();
  // Companion images of replacements, read by the batch flush.
  std::unordered_map<uint64_t, uint64_t> links;
  // The upscaler's two scratch images; they only grow, and live until teardown.
  Texture upscale_scratch_a;
  Texture upscale_scratch_b;
  uint32_t max_image_dimension = 0;
  // The commands for GPU texture work: beside an open deferred pass when allowed, else after the
  // record hook ended it. Null when nothing may be recorded.
  VkCommandBuffer OpenWorkCommands(bool beside);
  // Gives a cached texture a fresh image when the open deferred pass samples its image.
  Texture* RenameSampledTexture(uint64_t key, Texture* t);
  bool SampledByDeferredPass(const Texture* t) const;
  bool EnsureDecodeImageSet(Texture* t);
  bool EnsureUpscaleScratch(uint32_t width, uint32_t height);
  bool DecodeUpscaled(uint64_t key, const GsDecodeRequest& d);
  void DecodeStrip(uint64_t key, const GsDecodeRequest& d);
  // Updates bytes of the CLUT buffer from the upload ring, recorded on the open commands.
  bool WriteClutBytes(VkCommandBuffer commands, uint32_t offset, const void* bytes, uint32_t size);
  void DestroyUpscaleScratch();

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

  // Renderer creation (renderer_init.cpp): every device object the operations use, in one order;
  // false with the text of the failure that ends it. Runs once per renderer.
  bool Init(std::string* error);
  bool MakeDeviceBuffer(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory);
  bool MakeDepthPipelines();
  void MakeShufflePipeline();
  void ClearGsMemory(VkCommandBuffer commands);
  // One small dispatch: 1 when fma is fused, 0 when it rounds the product first, -1 unknown.
  int ProbeFusedFma();
  int fma_fused = -1;
  // Destroys what Init made; copes with anything still null.
  void DestroyInitObjects();

  bool defer_passes = false;
  std::unique_ptr<ShaderSet> own_shaders;
  VkPipeline date_pipeline = VK_NULL_HANDLE;
  Texture blank_texture;
  VkBuffer gs_memory_buffer = VK_NULL_HANDLE, linear_buffer = VK_NULL_HANDLE,
           clut_buffer = VK_NULL_HANDLE, tables_buffer = VK_NULL_HANDLE;
  VkDeviceMemory gs_memory_memory = VK_NULL_HANDLE, linear_memory = VK_NULL_HANDLE,
                 clut_memory = VK_NULL_HANDLE, tables_memory = VK_NULL_HANDLE;
  VkDescriptorSet clut_set = VK_NULL_HANDLE;
  VkDescriptorSet memory_set = VK_NULL_HANDLE;
  VkPipeline swizzle_pipeline = VK_NULL_HANDLE;
  VkPipeline swizzle_image_pipeline = VK_NULL_HANDLE;
  // By (format index x 2 + direction) x 4 + scale - 1; formats PSMCT32, 24, 16, 16S.
  VkPipeline swizzle_image_variants[32] = {};
  VkPipeline depth_read_pipeline = VK_NULL_HANDLE;
  VkPipeline depth_write_pipeline = VK_NULL_HANDLE;
  VkPipeline shuffle_pipeline = VK_NULL_HANDLE;
  VkPipeline patch_pipeline = VK_NULL_HANDLE;
  VkPipeline decode_pipeline = VK_NULL_HANDLE;
  VkPipeline local_copy_pipeline = VK_NULL_HANDLE;
  VkPipeline decode_image_pipeline = VK_NULL_HANDLE;
  VkPipeline mips_pipeline = VK_NULL_HANDLE;
  VkPipeline upscale_edge_pipeline = VK_NULL_HANDLE;
  VkPipeline upscale_plain_pipeline = VK_NULL_HANDLE;
  VkDescriptorSet upscale_sets[2] = {};
  bool reload_mode = false;

  // Pipelines by key (pipelines.cpp). Null when the key cannot be built.
  // samples 0: the count in use (the drawing thread's own builds).
  VkPipeline CreatePipeline(uint32_t key, uint32_t stateByte, uint32_t samples = 0);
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
  // Ends the pipeline workers and the cache writer; the pipelines stay.
  void StopPipelineWorkers();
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
  // The sample count multisampled jobs are built for, under job_mutex; results of an older count
  // are destroyed by the worker that made them.
  uint32_t job_samples = 1;
  std::atomic<uint64_t> dropped_stale_pipelines{0};
  std::unordered_set<uint32_t> busy_groups;
  std::vector<std::pair<uint64_t, VkPipeline>> finished;
  // Set under job_mutex; read without it on every pipeline lookup, which takes the lock only once
  // there are results to collect.
  std::atomic<bool> finished_waiting{false};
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
  void FreeTargetSets(Texture* t);
  bool ReadColour(Texture* t, uint32_t width, uint32_t height, const char* label,
                  std::vector<uint8_t>* bytes, uint32_t level = 0);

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
  bool render_pass_open_ = false;
  // The save's writer; joined before the next one starts and at teardown.
  std::thread cache_writer_;
};

// Makes the renderer for a device: a VulkanGsRenderer after its Init, or null with the reason in
// *error (may be null).
struct GsRendererDeleter {
  void operator()(GsRenderer* renderer) const;
};
using GsRendererPointer = std::unique_ptr<GsRenderer, GsRendererDeleter>;
GsRendererPointer CreateGsRenderer(Gpu* gpu, std::string* error);
void DeleteVulkanGsRenderer(GsRenderer* renderer);

// Test counters of the "no target" and "no depth buffer" messages.
extern int TargetFailureMessages;
extern int DepthFailureMessages;

// Test counters: shortage handlings, simulated failures, "no GPU memory" messages.
extern int MemoryShortageCalls;
extern int MemoryNoneCalls;
extern int MemoryFailureMessages;

// Test counter: buffer updates UploadClut recorded.
extern int ClutUpdates;
// The bytes of one replacement level in format 0-4, without wrapping.
uint64_t ReplacementLevelBytes(uint32_t format, uint32_t width, uint32_t height);

}  // namespace ps2gpu
