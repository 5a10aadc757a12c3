#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "gpu/gs_renderer.h"
#include "gpu/vulkan_functions.h"

namespace ps2gpu {

class VulkanGpu;

// The fields of a GsEffect record the renderer reads, by their byte offsets in the record.
inline uint32_t EffectWord(const GsEffect& e, uint32_t offset) { return e.words[offset / 4]; }
inline uint32_t EffectId(const GsEffect& e) { return EffectWord(e, 0); }
inline uint32_t EffectFbp(const GsEffect& e) { return EffectWord(e, 8); }
inline uint32_t EffectFbw(const GsEffect& e) { return EffectWord(e, 12); }
inline uint32_t EffectPsm(const GsEffect& e) { return EffectWord(e, 16); }
inline bool EffectHasDepth(const GsEffect& e) { return (EffectWord(e, 20) & 0xFF) == 1; }
inline uint32_t EffectDepthBase(const GsEffect& e) { return EffectWord(e, 24); }
inline uint32_t EffectDepthWidth(const GsEffect& e) { return EffectWord(e, 28); }
inline uint32_t EffectDepthHeight(const GsEffect& e) { return EffectWord(e, 32); }
// The rectangle in unscaled GS pixels, signed; x1 and y1 exclusive.
inline int32_t EffectX0(const GsEffect& e) { return static_cast<int32_t>(EffectWord(e, 36)); }
inline int32_t EffectY0(const GsEffect& e) { return static_cast<int32_t>(EffectWord(e, 40)); }
inline int32_t EffectX1(const GsEffect& e) { return static_cast<int32_t>(EffectWord(e, 44)); }
inline int32_t EffectY1(const GsEffect& e) { return static_cast<int32_t>(EffectWord(e, 48)); }
inline constexpr uint32_t kEffectParamsOffset = 52;
inline constexpr uint32_t kEffectParamCount = 22;

// The push block every effect shader reads: a stream format between host and shader.
struct EffectParams {
  uint32_t rect[4];  // x0, y0, x1, y1 in scaled target pixels, x1 and y1 exclusive
  uint32_t size[4];  // dispatch width, height, the effect counter, scale or reduction factor
  float p[kEffectParamCount];
};
static_assert(sizeof(EffectParams) == 120);
static_assert(offsetof(EffectParams, size) == 16);
static_assert(offsetof(EffectParams, p) == 32);

// One image of the pass: a 2D image of one level with its own memory and a colour view.
struct EffectImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The scratch images of one effect rectangle size.
struct EffectPyramid {
  EffectImage full;
  uint32_t factor = 2;
  EffectImage reducedA;
  EffectImage reducedB;
  std::vector<EffectImage> levelsA;
  std::vector<EffectImage> levelsB;
};

// What the renderer hands to a run: the target's view at its scaled size, and the depth and
// stencil views of its depth buffer (null without one).
struct EffectViews {
  VkImageView target = VK_NULL_HANDLE;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t scale = 1;
  VkImageView depth = VK_NULL_HANDLE;
  VkImageView stencil = VK_NULL_HANDLE;
};

// One dispatch as recorded, for tests that follow the passes of an effect.
struct EffectDispatch {
  uint32_t pipeline;
  uint32_t width;
  uint32_t height;
  EffectParams params;
};

inline constexpr uint32_t kEffectPipelines = 16;
inline constexpr size_t kEffectSetLimit = 1000;

// The post effects: compute pipelines over a target (and its depth buffer), their scratch images
// and their descriptor sets. Used on the renderer's thread only.
class EffectPass {
 public:
  EffectPass() = default;
  ~EffectPass();
  EffectPass(const EffectPass&) = delete;
  EffectPass& operator=(const EffectPass&) = delete;

  // Makes layouts, the 16 pipelines, the first pool and the samplers; ready on success. What was
  // made before a failure stays for the destructor.
  bool Init(VulkanGpu* gpu, VkPipelineCache cache);
  bool ready() const { return ready_; }

  void Run(VkCommandBuffer commands, const GsEffect& effect, const EffectViews& views);
  // Frees the cached sets whose key holds the view, which is about to be destroyed.
  void ForgetView(VkImageView view);
  // Pyramids, the history image and every set go; for a device the GPU no longer works on.
  void DropAll();
  // Lets go of every object undestroyed, for a device whose unfinished work may still use them.
  void Forget() { device_ = VK_NULL_HANDLE; }

  // The pieces of a run, open for tests.
  // Images are made with their barriers recorded on the commands.
  EffectPyramid* PyramidFor(VkCommandBuffer commands, uint32_t width, uint32_t height);
  VkDescriptorSet SetFor(const EffectViews& views, const EffectImage* dst, const EffectImage* srcA,
                         const EffectImage* srcB);
  void Dispatch(VkCommandBuffer commands, uint32_t pipeline, VkDescriptorSet set,
                const EffectParams& params, uint32_t width, uint32_t height);
  bool MakeImage(EffectImage* image, uint32_t width, uint32_t height, VkCommandBuffer commands,
                 VkFormat format);
  void DestroyImage(EffectImage* image);

  uint32_t effect_counter() const { return counter_; }
  const EffectImage& history() const { return history_; }
  size_t cached_sets() const { return sets_.size(); }
  size_t pools_made() const { return pools_.size(); }
  const std::map<uint64_t, EffectPyramid>& pyramids() const { return pyramids_; }
  // When set, every recorded dispatch is appended.
  std::vector<EffectDispatch>* trace = nullptr;

 private:
  using SetKey = std::array<VkImageView, 6>;

  void ComputeBarrier(VkCommandBuffer commands);
  bool MakePool(VkDescriptorPool* pool);
  // The current pool's sets may be in flight: a fresh pool takes over, and the old one is reset
  // once the GPU has finished the frame that carries the work recorded so far.
  void RollOverPool();
  void DestroyPyramid(EffectPyramid* pyramid);

  VulkanGpu* gpu_ = nullptr;
  VkDevice device_ = VK_NULL_HANDLE;
  bool ready_ = false;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  VkShaderModule modules_[kEffectPipelines] = {};
  VkPipeline pipelines_[kEffectPipelines] = {};
  // Every pool made; `pool_` is the one sets come from, `spare_pools_` those reset and free.
  std::vector<VkDescriptorPool> pools_;
  std::vector<VkDescriptorPool> spare_pools_;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  VkSampler linear_ = VK_NULL_HANDLE;
  VkSampler nearest_ = VK_NULL_HANDLE;
  bool fallbacks_made_ = false;
  EffectImage colour_fallback_;
  EffectImage stencil_fallback_;
  EffectImage history_;
  std::map<uint64_t, EffectPyramid> pyramids_;
  std::map<SetKey, VkDescriptorSet> sets_;
  uint32_t counter_ = 0;
};

}  // namespace ps2gpu
