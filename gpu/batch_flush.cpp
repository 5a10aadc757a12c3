// The batch flush: from the batch's draw state to descriptor sets, push blocks, pipeline keys,
// dynamic states and draws, recording each command only when its value changed.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "gpu/command_recording.h"
#include "gpu/device_choice.h"
#include "gpu/draw_batch.h"
#include "gpu/gpu_profile.h"
#include "gpu/gpu_status.h"
#include "gpu/pipelines.h"
#include "gpu/shader_set.h"
#include "gpu/vulkan_gs_renderer.h"
#include "platform/process.h"

namespace ps2gpu {

// Both drop messages together: at most five lines in a run.
std::atomic<int> BatchDropMessages{0};

namespace {

// Pushed to the fragment stage as raw bytes, so the order and size of the fields have to match the
// shader's push block. The 27 words take 108 bytes from offset 16 and end at 124, within the 128
// bytes that Vulkan guarantees.
struct FragmentParams {
  uint32_t textured, tfx, tcc, atst, aref, fix_factor, fix, afail, fge, fogcol, pabe, bilinear;
  uint32_t wms, wmt, minu, maxu, minv, maxv, tw, th, tex_format, texa, image_size, logic, keep;
  uint32_t scale, blend_ops;
};
static_assert(sizeof(FragmentParams) == 108);

// With firstCharacterOne false the variable just has to exist, so a value of 0 also switches the
// flag on. With it true the value must begin with 1; an empty one counts as off.
bool EnvironmentFlag(const char* name, bool firstCharacterOne) {
  std::string value;
  if (!ps2host::platform::GetEnvironment(name, &value)) return false;
  return !firstCharacterOne || (!value.empty() && value[0] == '1');
}

// The counter is claimed before the line is printed. A failed exchange reloads seen, so threads
// racing here cannot print more than limit lines between them, and once the limit is reached the
// text is dropped silently.
void DropLine(const char* text, int limit) {
  int seen = BatchDropMessages.load();
  while (seen < limit) {
    if (BatchDropMessages.compare_exchange_weak(seen, seen + 1)) {
      std::fputs(text, stderr);
      return;
    }
  }
}

// The specialised shader's features, from what the fragment stage is pushed.
void SetKeyFeatures(const FragmentParams& p, PipelineKeyState* k) {
  // Reads finished parameters, so afail and pabe must already hold the values of the draw at hand.
  // That is why the flush calls this inside its innermost loop and not once a batch.
  k->textured = p.textured == 1;
  k->replaced = (p.tex_format & 0x100) != 0;
  k->mipmaps = (p.bilinear & 2) != 0;
  k->linear = (p.bilinear & 1) != 0;
  k->expand = (p.tex_format & 0xFF) != 0;
  k->scaled = p.scale >= 2;
  // Bits 8 to 15 of blend_ops carry the target's scale. A scale of 2 gives 0x200 and turns
  // clamping on; 0xFE00 leaves out bit 8, so a scale of 1 would not.
  k->clamp = (p.blend_ops & 0xFE00) != 0;
  k->fog = p.fge != 0;
  // An atst of 1 lets each pixel pass, which is also what the flush stores when the test is off.
  // The test code is still needed when afail is 1.
  k->alphaTest = p.atst != 1 || p.afail == 1;
  k->pabe = p.pabe != 0;
}

}  // namespace

// Sets are made on first use and kept in the texture, one for each of 28 sampler slots: 0 to 7 are
// the plain samplers, 8 to 27 the mipmap ones. A null result means no view, a slot out of range or
// a failed allocation. A failure is not stored, so the next call tries again.
VkDescriptorSet VulkanGsRenderer::TextureSet(Texture* t, uint32_t slot) {
  if (t == nullptr || t->view == VK_NULL_HANDLE || slot >= 28) return VK_NULL_HANDLE;
  if (t->sampler_sets[slot] != VK_NULL_HANDLE) return t->sampler_sets[slot];
  auto allocate =
      VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  allocate.descriptorPool = shaders->texture_pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &shaders->texture_set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (vk.vkAllocateDescriptorSets(gpu_->device, &allocate, &set) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  const VkSampler sampler = slot < 8 ? shaders->samplers[slot] : shaders->mip_samplers[slot - 8];
  // Binding 1 offers the same texture as integer words. A texture without such a view borrows the
  // blank texture's, and if that is missing too, just binding 0 is written.
  const VkImageView words = t->uint_view != VK_NULL_HANDLE ? t->uint_view : blank_texture.uint_view;
  const VkDescriptorImageInfo images[2] = {
      {sampler, t->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {shaders->samplers[3], words, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  VkWriteDescriptorSet writes[2];
  for (uint32_t i = 0; i < 2; ++i) {
    writes[i] = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[i].pImageInfo = &images[i];
  }
  vk.vkUpdateDescriptorSets(gpu_->device, words != VK_NULL_HANDLE ? 2 : 1, writes, 0, nullptr);
  t->sampler_sets[slot] = set;
  return set;
}

// Gives the texture a set of its own with sampler 3, separate from the cached one in slot 3, for
// images sampled as a target or as a copy.
VkDescriptorSet VulkanGsRenderer::DefaultTextureSet(Texture* t) {
  if (t == nullptr || t->view == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  if (t->copy_set != VK_NULL_HANDLE) return t->copy_set;
  // The plain nearest slot, kept apart from the sampler slots.
  const VkDescriptorSet kept = t->sampler_sets[3];
  // TextureSet would hand back the cached set, so the slot is emptied for the call to force a new
  // allocation and then restored.
  t->sampler_sets[3] = VK_NULL_HANDLE;
  t->copy_set = TextureSet(t, 3);
  t->sampler_sets[3] = kept;
  return t->copy_set;
}

// While a pass is recorded into a secondary buffer, draws and their state belong there and not in
// the primary.
VkCommandBuffer VulkanGsRenderer::DrawCommands(VkCommandBuffer primary) const {
  return pass.secondary != VK_NULL_HANDLE ? pass.secondary : primary;
}

// Turns the collected batch or the pending mesh draw into recorded commands. Buffers, target,
// depth and textures are settled first, while giving up merely loses the batch. Then the commands
// are opened, PreparePass sets up the pass, and states are recorded against what the command
// buffer already holds. Last come the draws, one for each combination of pass, PABE round and
// logic round. A null textureSet is the common sign that something the draw needs could not be
// had.
void VulkanGsRenderer::FlushBatch() {
  // A waiting shuffle was requested ahead of this flush, so its dispatch has to be recorded before
  // the draws that follow.
  RunPendingShuffle();
  batch.bounds.valid = false;
  batch.sprites.clear();
  batch.quads.clear();
  batch.held = false;
  // The read area is copied out before it is cleared, because PreparePass still needs it while the
  // next batch must start with none.
  const BatchRect read = batch.read;
  const bool readWhole = batch.readWhole;
  batch.read.valid = false;
  batch.readWhole = false;
  const PendingMeshDraw meshDraw = pending_mesh_draw;
  const bool isMesh = meshDraw.mesh != nullptr;
  if (batch.vertexCount == 0 && !isMesh) {
    batch.clampCount = 0;
    return;
  }
  // Past this point each exit goes through here, so a batch that could not be drawn is emptied too
  // and its vertices do not leak into the next one.
  const auto discard = [this] {
    batch.vertexCount = 0;
    batch.clampCount = 0;
  };
  // A negative value means the variable has not been read yet, so each of the two is looked up
  // once and then keeps its answer.
  if (no_draw < 0) no_draw = EnvironmentFlag("PS2HOST_GPU_NO_DRAW", false) ? 1 : 0;
  if (ubershader < 0) ubershader = EnvironmentFlag("PS2HOST_GPU_UBERSHADER", true) ? 1 : 0;
  const GsDrawState& s = batch.state;
  const uint32_t count = static_cast<uint32_t>(batch.vertexCount);

  VkBuffer vertexBuffer = VK_NULL_HANDLE;
  uint64_t vertexOffset = 0;
  if (!isMesh) {
    // A vertex takes 32 bytes. Meshes bring their own data and skip the ring, which is why the
    // vertex buffer stays null for them.
    void* vertexData = RingAlloc(vertex_rings, kVertexRingUsage, uint64_t{count} * 32,
                                 &vertexBuffer, &vertexOffset);
    if (vertexData == nullptr) return discard();
    std::memcpy(vertexData, batch.vertices.data(), uint64_t{count} * 32);
  }

  Texture* target = GetTarget(s);
  if (target == nullptr) return discard();

  bool perVertexClamps = false;
  VkBuffer clampBuffer = vertexBuffer;
  uint64_t clampOffset = 0;
  // Clamp rectangles matter just for textured draws into a scaled target. In other cases the
  // second stream points at the vertex buffer itself, so that something valid is bound.
  if (!isMesh && s.textured != 0 && target->scale >= 2) {
    // Per-vertex clamps are used when there is exactly one for each vertex. With a partial list
    // the whole batch falls back to a single shared record.
    if (batch.clampCount != 0 && batch.clampCount == batch.vertexCount) {
      void* clampData = RingAlloc(vertex_rings, kVertexRingUsage, uint64_t{count} * 16,
                                  &clampBuffer, &clampOffset);
      if (clampData == nullptr) return discard();
      std::memcpy(clampData, batch.clamps.data(), uint64_t{count} * 16);
      perVertexClamps = true;
    } else {
      // The 16-byte record holding kNoClamp is created on first need and kept. One record serves
      // any vertex count because it is bound with a stride of 0.
      if (no_clamp_buffer == VK_NULL_HANDLE) {
        void* mapped = nullptr;
        if (MakeMappedBuffer(16, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &no_clamp_buffer,
                             &no_clamp_memory, &mapped)) {
          std::memcpy(mapped, &kNoClamp, 16);
        }
      }
      if (no_clamp_buffer == VK_NULL_HANDLE) return discard();
      clampBuffer = no_clamp_buffer;
    }
  }

  // A batch without depth still gets a depth buffer, under a key of its own: an fbp of 0x8C gives
  // 0x1008C, clear of zbp keys below 0x10000.
  const uint32_t depthKey = s.zte != 0 ? s.zbp : s.fbp + 0x10000;
  // A target of 513 rows or more is paired with a depth buffer of 512 when depth is in use. The
  // scissor further down takes the smaller height for that reason.
  const uint32_t depthHeight = (s.zte != 0 && target->height >= 513) ? 512 : target->height;
  Texture* depth = GetDepthBuffer(depthKey, target->width, depthHeight);
  if (depth == nullptr) return discard();

  // Untextured batches and textures that are not found keep the blank texture, so there is still a
  // set to bind.
  Texture* texture = &blank_texture;
  uint32_t sampling = 0;
  uint64_t boundReplacement = 0;
  if (s.textured != 0) {
    if (auto found = textures.find(s.textureKey); found != textures.end()) {
      texture = found->second.get();
      // When the replacement exists it takes the original's place completely, sampling word
      // included, and its last_used is refreshed. If it is not loaded, the original is drawn.
      if (texture->replacement != 0) {
        if (auto r = replacements.find(texture->replacement); r != replacements.end()) {
          boundReplacement = texture->replacement;
          texture = r->second.get();
          texture->last_used = frame_number;
        }
      }
    }
    sampling = texture->sampling;
  }
  VkDescriptorSet textureSet = TextureSet(texture, SamplerSlot(s, (sampling & 0x100) != 0));
  // A lit mesh draw samples its replacement's companion image too.
  VkDescriptorSet secondSet = VK_NULL_HANDLE;
  if (isMesh && meshDraw.lit != 0 && boundReplacement != 0) {
    if (auto link = links.find(boundReplacement); link != links.end()) {
      if (auto second = replacements.find(link->second); second != replacements.end()) {
        second->second->last_used = frame_number;
        secondSet = TextureSet(second->second.get(), s.SamplerIndex());
      }
    }
  }
  const bool shaderBlend = s.NeedsShaderBlend();

  bool copy = false;
  bool ownTarget = false;
  Texture* source = nullptr;
  Texture* feedback = nullptr;
  const bool fromTarget = s.textured != 0 && s.textureIsTarget != 0;
  Texture* sourceTarget = nullptr;
  // When the texture is itself a rendered target, the set chosen above is overridden. Another
  // target is sampled directly and passed to PreparePass as the source. If no such target exists,
  // the texture from memory stands.
  if (fromTarget) {
    auto found = targets.find(TargetKey{s.sourceFbp, s.sourceFbw, s.sourcePsm});
    if (found != targets.end() && found->second->image != VK_NULL_HANDLE) {
      sourceTarget = found->second.get();
      // An image cannot be read normally while it is being drawn into, so sampling the own target
      // goes through a feedback copy. Without a copy the batch is dropped further down.
      if (sourceTarget == target) {
        ownTarget = true;
        feedback = FeedbackImage(target);
        if (feedback != nullptr) {
          textureSet = DefaultTextureSet(feedback);
          texture = feedback;
          copy = true;
        } else {
          textureSet = VK_NULL_HANDLE;
        }
      } else {
        textureSet = DefaultTextureSet(sourceTarget);
        texture = sourceTarget;
        source = sourceTarget;
      }
    }
  }
  VkDescriptorSet destinationSet = VK_NULL_HANDLE;
  // Blending in the shader reads the destination's colours from a copy bound as set 2. A copy
  // already made for own-target sampling serves both uses. If the copy or its set is missing,
  // textureSet is cleared to drop the batch.
  if (shaderBlend) {
    if (textureSet != VK_NULL_HANDLE && !copy) {
      feedback = FeedbackImage(target);
      if (feedback != nullptr) copy = true;
    }
    if (copy) {
      destinationSet = DefaultTextureSet(feedback);
      if (destinationSet == VK_NULL_HANDLE) textureSet = VK_NULL_HANDLE;
    } else {
      textureSet = VK_NULL_HANDLE;
    }
  }

  const bool sixteen = IsSixteenBit(s.psm);
  const bool dual = FeatureFlags.dual_source_blend;
  const bool noLogic = FeatureFlags.no_logic_op;
  FragmentParams p{};
  // A textured batch whose texture was not found is drawn as untextured, so the shader does not
  // sample the blank placeholder.
  p.textured = (s.textured != 0 && (texture != &blank_texture || sourceTarget != nullptr)) ? 1 : 0;
  p.tfx = s.tfx;
  p.tcc = s.tcc;
  p.atst = s.ate != 0 ? s.atst : 1;
  p.aref = s.aref;
  p.fix_factor = s.alphaC == 2 ? 1 : 0;
  // With shader blending forced while abe is off, the blend has to return the source unchanged.
  // The 0xA8 below selects A = source, B = 0, C = FIX and D = 0, so a source of 200 gives (200 -
  // 0) * 128 / 128 + 0 = 200.
  p.fix = (shaderBlend && s.abe == 0) ? 128 : s.alphaFix;
  p.fge = s.fge;
  p.fogcol = s.fogColor;
  // Mipmap bits apply to textures from memory; a sampled target has no use for them here.
  p.bilinear = s.bilinear | (sourceTarget == nullptr ? s.mipWord : 0);
  p.wms = s.wms;
  p.wmt = s.wmt;
  p.minu = s.minu;
  p.maxu = s.maxu;
  p.minv = s.minv;
  p.maxv = s.maxv;
  p.tw = s.textureWidth;
  p.th = s.textureHeight;
  p.tex_format = sourceTarget != nullptr ? s.textureClass : sampling;
  // Packs ta0 into bits 0 to 7, ta1 into bits 8 to 15 and aem into bit 16. For example ta0 0, ta1
  // 0x80 and aem 1 give 0x18000.
  p.texa = (s.ta0 & 0xFF) | (s.ta1 & 0xFF) << 8 | uint32_t{s.aem} << 16;
  // The size is in real image pixels, width in the low half: 256 by 128 at scale 2 is 512 by 256,
  // stored as 0x01000200.
  p.image_size = ((texture->width * texture->scale) & 0xFFFF) |
                 ((texture->height * texture->scale) & 0xFFFF) << 16;
  p.scale = sourceTarget != nullptr ? sourceTarget->scale : 1;
  const uint32_t share = ShaderShare(s, dual);
  // The low byte holds the four blend selectors at two bits each. Above it come the target scale
  // from bit 8, the 16-bit flag at 16, the share from 17, two flag bits from 19 and the companion
  // image at 27. The share has two bits before it would run into the flags.
  p.blend_ops = (shaderBlend && s.abe == 0) ? 0xA8u
                                            : (s.alphaA & 3) | (s.alphaB & 3) << 2 |
                                                  (s.alphaC & 3) << 4 | (s.alphaD & 3) << 6;
  if (s.textured != 0 && target->scale >= 2) p.blend_ops |= (target->scale & 0xFF) << 8;
  if (sixteen) p.blend_ops |= 1u << 16;
  p.blend_ops |= share << 17;
  p.blend_ops |= (s.flags & 3) << 19;
  if (secondSet != VK_NULL_HANDLE) p.blend_ops |= 1u << 27;
  BatchPass passes[2];
  const int passCount = PassList(s, passes);
  const bool logicMasking = LogicOpMasking(s, noLogic);
  const uint32_t frameMask = EffectiveFrameMask(s);

  // The tag lets the profiler group draws: target base from bit 20, format from 14, shader
  // blending at 13. Bit 12 marks a sampled target, with its base in the low bits, and bit 11 a
  // texture from memory. A base of 0x8C with format 0 gives 0x08C00000.
  uint32_t profileTag =
      (s.fbp & 0x1FF) << 20 | (s.psm & 0x3F) << 14 | (shaderBlend ? 1u : 0u) << 13;
  if (s.textured != 0) {
    profileTag |= sourceTarget != nullptr ? (1u << 12 | (s.sourceFbp & 0x1FF)) : (1u << 11);
  }

  // Checked before commands are opened, so a dropped batch does not disturb the pass in progress.
  if (textureSet == VK_NULL_HANDLE) {
    DropLine("[ps2gpu] a batch was dropped: no descriptor set\n", 5);
    return discard();
  }
  // The flush ends the open pass itself (or keeps it), so the record hook must not run here.
  VkCommandBuffer primary = gpu_->recording ? gpu_->command_buffer : VK_NULL_HANDLE;
  if (primary == VK_NULL_HANDLE) {
    // The hook is moved out for the length of OpenCommands and put back straight after, so later
    // callers still trigger it.
    auto hook = std::move(gpu_->record_hook);
    gpu_->record_hook = nullptr;
    primary = gpu_->OpenCommands();
    gpu_->record_hook = std::move(hook);
  }
  if (primary == VK_NULL_HANDLE) return discard();

  // Names a texture that is neither a target nor the feedback copy; those two reach PreparePass
  // through other fields.
  Texture* sampled = (sourceTarget == nullptr && texture != feedback) ? texture : nullptr;
  const PassInputs inputs{target,    depth,       source, sampled,  copy,
                          ownTarget, shaderBlend, read,   readWhole};
  batch_feedback = feedback;
  const bool multisampled = PreparePass(primary, inputs);
  // Asked after PreparePass, as the pass it settles decides whether a secondary buffer is in use.
  const VkCommandBuffer commands = DrawCommands(primary);
  // A newly begun command buffer inherits none of the state set in the previous one. When the
  // count of begun buffers has moved on, the remembered values are thrown away so that everything
  // is recorded again.
  if (commands == primary && recorded.buffers != gpu_->buffers_begun) {
    ForgetRecordedState();
    recorded.buffers = gpu_->buffers_begun;
  }
  const uint32_t stencilMode = s.date != 0 ? 1 : 0;
  const bool dynamic = !StatesBaked;
  if (dynamic) {
    const int depthTest = s.zte != 0 ? 1 : 0;
    // The remembered value changes only together with the recorded command. If the entry point is
    // absent, nothing is noted.
    if (recorded.depthTest != depthTest && StateCalls.setDepthTestEnable != nullptr) {
      StateCalls.setDepthTestEnable(commands, depthTest != 0);
      recorded.depthTest = depthTest;
    }
    // With date set, a pixel passes where the lowest stencil bit is 1. The write mask of 0 and the
    // KEEP operations leave the stencil untouched, so later draws can test against the same marks.
    if (recorded.stencilMode != static_cast<int>(stencilMode)) {
      const VkStencilFaceFlags faces = VK_STENCIL_FACE_FRONT_AND_BACK;
      if (StateCalls.setStencilTestEnable != nullptr) {
        StateCalls.setStencilTestEnable(commands, stencilMode != 0);
      }
      if (StateCalls.setStencilOp != nullptr) {
        StateCalls.setStencilOp(commands, faces, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP,
                                VK_STENCIL_OP_KEEP,
                                stencilMode != 0 ? VK_COMPARE_OP_EQUAL : VK_COMPARE_OP_ALWAYS);
      }
      vk.vkCmdSetStencilCompareMask(commands, faces, stencilMode != 0 ? 1 : 0);
      vk.vkCmdSetStencilWriteMask(commands, faces, 0);
      vk.vkCmdSetStencilReference(commands, faces, stencilMode != 0 ? 1 : 0);
      recorded.stencilMode = static_cast<int>(stencilMode);
    }
    // Indexed by ztst. Larger depth values are nearer on the GS, which is why the tests are
    // GREATER variants and not LESS.
    static constexpr VkCompareOp kCompare[4] = {VK_COMPARE_OP_NEVER, VK_COMPARE_OP_ALWAYS,
                                                VK_COMPARE_OP_GREATER_OR_EQUAL,
                                                VK_COMPARE_OP_GREATER};
    const int compare = static_cast<int>(s.ztst & 3);
    if (recorded.compareOp != compare && StateCalls.setDepthCompareOp != nullptr) {
      StateCalls.setDepthCompareOp(commands, kCompare[compare]);
      recorded.compareOp = compare;
    }
  }

  const VkPipelineLayout layout = graphics_layout;
  // Sets 0 and 1 are bound in one call, so a change in either one rebinds both.
  if (recorded.sets[0] != textureSet || recorded.sets[1] != clut_set) {
    const VkDescriptorSet sets[2] = {textureSet, clut_set};
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 2, sets, 0,
                               nullptr);
    recorded.sets[0] = textureSet;
    recorded.sets[1] = clut_set;
  }
  // The destination copy comes first, then the companion image, then the blank texture, so the
  // shader's third set has something bound when it is not needed.
  const VkDescriptorSet set2 = destinationSet != VK_NULL_HANDLE ? destinationSet
                               : secondSet != VK_NULL_HANDLE    ? secondSet
                                                                : DefaultTextureSet(&blank_texture);
  if (recorded.set2 != set2) {
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 2, 1, &set2, 0,
                               nullptr);
    recorded.set2 = set2;
  }

  const uint32_t scale = target->scale;
  const VkViewport viewport{
      0, 0, static_cast<float>(target->width * scale), static_cast<float>(target->height * scale),
      0, 1};
  if (!recorded.viewportValid || std::memcmp(&recorded.viewport, &viewport, sizeof viewport) != 0) {
    vk.vkCmdSetViewport(commands, 0, 1, &viewport);
    recorded.viewport = viewport;
    recorded.viewportValid = true;
  }
  // The scissor's edges are inclusive and in unscaled pixels. They are cut to the target and to
  // the depth buffer before scaling: 0 to 639 at scale 2 gives 1280 pixels. An inverted range
  // gives a size of 0 instead of a negative one.
  const int32_t sx0 = std::max<int32_t>(static_cast<int32_t>(s.scissorX0), 0);
  const int32_t sx1 =
      std::min<int32_t>(static_cast<int32_t>(s.scissorX1), static_cast<int32_t>(target->width) - 1);
  const int32_t sy0 = std::max<int32_t>(static_cast<int32_t>(s.scissorY0), 0);
  const int32_t sy1 =
      std::min<int32_t>(static_cast<int32_t>(s.scissorY1),
                        static_cast<int32_t>(std::min(target->height, depth->height)) - 1);
  const int32_t area[4] = {sx0 * static_cast<int32_t>(scale), sy0 * static_cast<int32_t>(scale),
                           sx1 < sx0 ? 0 : (sx1 - sx0 + 1) * static_cast<int32_t>(scale),
                           sy1 < sy0 ? 0 : (sy1 - sy0 + 1) * static_cast<int32_t>(scale)};
  const VkRect2D& passArea = pass.pass_area;
  const int32_t ix0 = std::max(area[0], passArea.offset.x);
  const int32_t iy0 = std::max(area[1], passArea.offset.y);
  const int32_t ix1 =
      std::min(area[0] + area[2], passArea.offset.x + static_cast<int32_t>(passArea.extent.width));
  const int32_t iy1 =
      std::min(area[1] + area[3], passArea.offset.y + static_cast<int32_t>(passArea.extent.height));
  // The scissor must stay inside the area the pass was begun with. Without any overlap it becomes
  // an empty rectangle at the pass's corner; the draws are still recorded but cover nothing.
  VkRect2D scissor{passArea.offset, {0, 0}};
  if (ix1 > ix0 && iy1 > iy0) {
    scissor = {{ix0, iy0}, {static_cast<uint32_t>(ix1 - ix0), static_cast<uint32_t>(iy1 - iy0)}};
  }
  if (!recorded.scissorValid || std::memcmp(&recorded.scissor, &scissor, sizeof scissor) != 0) {
    vk.vkCmdSetScissor(commands, 0, 1, &scissor);
    recorded.scissor = scissor;
    recorded.scissorValid = true;
  }
  const bool deferred = pass.secondary != VK_NULL_HANDLE;
  // A pass recorded into a secondary buffer collects what its draws touch: the joined scissor
  // area, each sampled texture once, and whether stored depth is needed. An empty scissor adds
  // nothing.
  if (deferred && scissor.extent.width > 0 && scissor.extent.height > 0) {
    pass.bounds_valid = true;
    if (std::find(pass.sampled.begin(), pass.sampled.end(), texture) == pass.sampled.end()) {
      pass.sampled.push_back(texture);
    }
    pass.x0 = std::min(pass.x0, scissor.offset.x);
    pass.y0 = std::min(pass.y0, scissor.offset.y);
    pass.x1 = std::max(pass.x1, scissor.offset.x + static_cast<int32_t>(scissor.extent.width));
    pass.y1 = std::max(pass.y1, scissor.offset.y + static_cast<int32_t>(scissor.extent.height));
    // Only the two comparing tests look at stored depth; NEVER and ALWAYS do not. The stencil test
    // counts too, because it reads the same attachment.
    if ((s.zte != 0 && (s.ztst == 2 || s.ztst == 3)) || stencilMode == 1) pass.depth_read = true;
  }

  // The vertex stage gets the unscaled target size, so positions stay in the game's own pixels
  // whatever the scale. These 12 bytes sit at offset 0, ahead of the fragment block at 16.
  const float push[3] = {static_cast<float>(target->width), static_cast<float>(target->height),
                         (scale >= 2 && HalfPixelOffset()) ? 0.5f : 0.0f};
  if (!recorded.pushValid || std::memcmp(recorded.push, push, sizeof push) != 0) {
    vk.vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, 12, push);
    std::memcpy(recorded.push, push, sizeof push);
    recorded.pushValid = true;
  }

  uint32_t firstVertex = 0;
  const VkDeviceSize noStride = 0;
  uint32_t drawCount = count;
  uint32_t meshKind = 0;
  if (isMesh) {
    // The remembered vertex buffers are forgotten, so the next streamed batch binds its own again.
    recorded.vertexBuffers[0] = recorded.vertexBuffers[1] = VK_NULL_HANDLE;
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 3, 1,
                               &meshDraw.set, 1, &meshDraw.headerOffset);
    // An override supplies buffer, offset and index count together; mixing them with the mesh's
    // own would read the wrong indices.
    const bool own = meshDraw.overrideBuffer == VK_NULL_HANDLE;
    vk.vkCmdBindIndexBuffer(commands, own ? meshDraw.mesh->arena->buffer : meshDraw.overrideBuffer,
                            own ? meshDraw.mesh->indexOffset : meshDraw.overrideOffset,
                            VK_INDEX_TYPE_UINT32);
    drawCount = own ? meshDraw.mesh->indexCount : meshDraw.overrideCount;
    // Vertex kinds of the pipeline key: room 1, characters 2, strips 3, matrix 7; lit 5 and 6.
    static constexpr uint32_t kKinds[4] = {1, 2, 3, 7};
    uint32_t vertexKind = kKinds[meshDraw.kind & 3];
    // Lit kinds 0 and 1 become 5 and 6. The limit matters: kind 2 maps to 3, and adding 4 would
    // turn it into 7, the matrix kind.
    if (meshDraw.lit != 0 && meshDraw.kind < 2) vertexKind += 4;
    meshKind = vertexKind;
  } else if (perVertexClamps) {
    // Both streams start at their exact offsets here, so firstVertex stays 0. Offsets differ from
    // batch to batch, and clearing the memory makes the next plain batch rebind.
    recorded.vertexBuffers[0] = recorded.vertexBuffers[1] = VK_NULL_HANDLE;
    const VkBuffer buffers[2] = {vertexBuffer, clampBuffer};
    const VkDeviceSize offsets[2] = {vertexOffset, clampOffset};
    const VkDeviceSize strides[2] = {32, 16};
    if (dynamic && StateCalls.bindVertexBuffers2 != nullptr) {
      StateCalls.bindVertexBuffers2(commands, 0, 2, buffers, offsets, nullptr, strides);
    } else {
      vk.vkCmdBindVertexBuffers(commands, 0, 2, buffers, offsets);
    }
  } else {
    // The ring is bound from its start and the batch is picked by firstVertex, so successive
    // batches in the same ring need no new binding. An offset of 6400 means vertex 200. This
    // relies on ring offsets being multiples of 32.
    const VkBuffer buffers[2] = {vertexBuffer, clampBuffer};
    if (recorded.vertexBuffers[0] != buffers[0] || recorded.vertexBuffers[1] != buffers[1] ||
        recorded.vertexStrides[1] != noStride + 1) {
      const VkDeviceSize offsets[2] = {0, 0};
      const VkDeviceSize strides[2] = {32, 0};
      if (dynamic && StateCalls.bindVertexBuffers2 != nullptr) {
        StateCalls.bindVertexBuffers2(commands, 0, 2, buffers, offsets, nullptr, strides);
      } else {
        // Without the call that takes strides, they come from the pipeline. The key's clampStream
        // tells the two layouts apart.
        vk.vkCmdBindVertexBuffers(commands, 0, 2, buffers, offsets);
      }
      recorded.vertexBuffers[0] = buffers[0];
      recorded.vertexBuffers[1] = buffers[1];
      recorded.vertexStrides[1] = noStride + 1;
    }
    firstVertex = static_cast<uint32_t>(vertexOffset / 32);
  }

  const bool labels = DebugLabels && vk.vkCmdBeginDebugUtilsLabelEXT != nullptr;
  if (labels) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "batch: FBP %X PSM %X into %p; texture %s %X; DATE %d, shader blend %d, copy %d",
                  s.fbp, s.psm, static_cast<void*>(target->image),
                  sourceTarget != nullptr ? "a target" : (s.textured != 0 ? "memory" : "none"),
                  sourceTarget != nullptr ? s.sourceFbp : 0, s.date, shaderBlend ? 1 : 0,
                  copy ? 1 : 0);
    auto label = VkStruct<VkDebugUtilsLabelEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT);
    label.pLabelName = text;
    vk.vkCmdBeginDebugUtilsLabelEXT(commands, &label);
  }

  // PABE chooses blending pixel by pixel, which one fixed blend state cannot do. The batch is
  // therefore drawn twice, as round 1 with blending and round 2 without, and p.pabe tells the
  // shader which round it is in.
  const bool pabePasses = s.pabe != 0 && s.abe != 0;
  // The key's rules live in EncodePipelineKey, which the key files are checked against too.
  PipelineKeyState keyState;
  keyState.vertexKind = meshKind;
  keyState.multisampled = multisampled;
  keyState.ubershader = ubershader != 0;
  keyState.sixteenBit = sixteen;
  keyState.baked = StatesBaked;
  keyState.depthTest = s.zte != 0;
  keyState.depthCompare = s.ztst & 3;
  keyState.stencilMode = stencilMode;
  keyState.clampStream = perVertexClamps;
  // The three loops multiply: two passes with both PABE and logic rounds give 2 * 2 * 2 = 8 draws
  // of the same vertices. A loop that is not needed runs once with the value 0.
  for (int passIndex = 0; passIndex < passCount; ++passIndex) {
    const BatchPass& bp = passes[passIndex];
    for (uint32_t pabe = pabePasses ? 1 : 0; pabe <= (pabePasses ? 2u : 0u); ++pabe) {
      const uint32_t e = BlendKey(s, noLogic, dual);
      // Bit 0 switches blending on, bits 1 to 8 hold four two-bit inputs and bit 15 marks shader
      // blending. Round 2 of PABE clears them all.
      const uint32_t blendBits = pabe == 2 ? 0 : (e & ~0x1E00u);
      for (uint32_t logic = logicMasking ? 1 : 0; logic <= (logicMasking ? 2u : 0u); ++logic) {
        p.afail = bp.alphaMode;
        p.pabe = pabe;
        p.logic = logic;
        // Set bits in keep are bits of the destination that survive. A channel the pass does not
        // write has its whole byte added: channels 7 adds 0xFF000000 and so preserves alpha.
        uint32_t keep = frameMask;
        for (int c = 0; c < 4; ++c) {
          if ((bp.channels & (1u << c)) == 0) keep |= 0xFFu << (c * 8);
        }
        p.keep = keep;
        keyState.blend = (blendBits & 1) != 0;
        for (int i = 0; i < 4; ++i) keyState.blendInputs[i] = (blendBits >> (1 + 2 * i)) & 3;
        keyState.shaderBlend = (blendBits & 0x8000) != 0;
        keyState.logicOp = logic;
        keyState.writtenChannels = bp.channels & 0xF;
        keyState.depthWrite = bp.depthWrite != 0;
        // The key names shader features just for specialised shaders. With the ubershader they
        // stay unset, so draws that differ in features alone can share a pipeline.
        if (!keyState.ubershader) SetKeyFeatures(p, &keyState);
        const uint64_t key = EncodePipelineKey(keyState);
        // The first logic round leaves depth alone. Both rounds draw the same vertices, so depth
        // written by the first would make a GREATER test reject the second.
        const uint8_t depthWrite = (logic == 1) ? 0 : bp.depthWrite;
        const VkPipeline pipeline =
            StatesBaked ? LookupBakedPipeline(static_cast<uint32_t>(key), StateByteOf(key))
                        : LookupPipeline(static_cast<uint32_t>(key));
        // Only this round is skipped; the other rounds of the batch are still drawn.
        if (pipeline == VK_NULL_HANDLE) {
          DropLine("[ps2gpu] a batch was dropped: no pipeline\n", 5);
          continue;
        }
        if (recorded.pipeline != pipeline) {
          vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
          recorded.pipeline = pipeline;
        }
        if (depthWrite != 0) pass.depth_written = true;
        if (dynamic && recorded.depthWrite != depthWrite &&
            StateCalls.setDepthWriteEnable != nullptr) {
          StateCalls.setDepthWriteEnable(commands, depthWrite != 0);
          recorded.depthWrite = depthWrite;
        }
        // Sent for each draw without comparison, because afail, pabe, logic and keep change from
        // round to round.
        vk.vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 16, 108, &p);
        ++batch_draws;
        ++Counters.draws;
        // The no-draw switch leaves out the draw call alone. State is still recorded and the
        // counters still rise.
        if (no_draw == 0) {
          if (isMesh) {
            vk.vkCmdDrawIndexed(commands, drawCount, 1, 0, 0, 0);
          } else {
            vk.vkCmdDraw(commands, count, 1, firstVertex, 0);
          }
        }
        if (commands == primary && !gpu_->on_spare) gpu_->ProfileMark(commands, 1, profileTag);
      }
    }
  }
  // The loops above contain no return, so each label that was begun is also ended.
  if (labels) vk.vkCmdEndDebugUtilsLabelEXT(commands);
  // A batch that was drawn is emptied in the same way as a dropped one.
  discard();
}

// Records a compute dispatch that writes a colour target from a depth buffer, standing for a run
// of equal copies set side by side. The request holds its fields as words addressed by byte
// offset, as the small readers below show.
void VulkanGsRenderer::RunPendingShuffle() {
  if (!batch.shufflePending) return;
  // Cleared before anything can fail, so a request that cannot be met is dropped and not tried
  // again at the next flush.
  batch.shufflePending = false;
  const GsShuffle& g = batch.pendingShuffle;
  // Fields by byte offset: u32 at 0-72, bytes at 76 and 77.
  const auto word = [&g](uint32_t offset) { return g.words[offset / 4]; };
  const auto signedWord = [&](uint32_t offset) { return static_cast<int32_t>(word(offset)); };
  const auto byte = [&g](uint32_t offset) {
    return (g.words[offset / 4] >> (8 * (offset % 4))) & 0xFF;
  };
  auto target = targets.find(TargetKey{word(0), word(4), 0});
  auto source = depth_buffers.find(DepthKey{word(52), word(56), word(60)});
  if (target == targets.end() || source == depth_buffers.end() ||
      shuffle_pipeline == VK_NULL_HANDLE) {
    return;
  }
  Texture* dst = target->second.get();
  Texture* src = source->second.get();
  const int32_t width = static_cast<int32_t>(dst->width);
  const int32_t height = static_cast<int32_t>(dst->height);
  // Finds how many rows into the target the view begins. A view 70 pages after the base with a
  // width of 10 starts at 32 * 70 / 10 = 224. A width of 0 is read as 1 to avoid dividing by zero.
  const int32_t viewRows =
      word(0) < word(8)
          ? static_cast<int32_t>(32 * (word(8) - word(0)) / std::max<uint32_t>(word(4), 1))
          : 0;
  const int32_t step = static_cast<int32_t>(batch.shuffleStep);
  const int32_t count = static_cast<int32_t>(batch.shuffleCount);
  // Columns widen outwards to multiples of 64: a left edge of 70 becomes 64. The right end is that
  // of the last copy, so 10 copies at step 64 ending at 56 reach 9 * 64 + 56 = 632, rounded up to
  // 640 and cut to the target's width.
  const int32_t f = std::max(signedWord(16), 0) / 64 * 64;
  const int32_t columnsEnd = (count - 1) * step + signedWord(24);
  const int32_t g64 = columnsEnd > 0 ? (columnsEnd + 63) / 64 * 64 : 0;
  const int32_t gEnd = std::min(width, g64);
  // Rows are halved and then widened to multiples of 32. A top of 100 becomes 50 and then 32; a
  // bottom of 448 becomes (448 + 63) / 2 = 255 and then 224. Both are shifted by the view's first
  // row.
  const int32_t i0 = viewRows + std::max(signedWord(20), 0) / 2 / 32 * 32;
  const int32_t e = std::min(
      height, signedWord(28) < 1 ? viewRows : viewRows + (signedWord(28) + 63) / 2 / 32 * 32);
  if (f >= gEnd || i0 >= e) return;
  // Unlike the flush, this opens commands with the record hook in place; Vulkan allows no dispatch
  // inside a render pass.
  const VkCommandBuffer commands = gpu_->OpenCommands();
  if (commands == VK_NULL_HANDLE) return;
  // The push constants below go through a different layout and can overwrite those of the draws,
  // so the next batch has to record its state anew.
  ForgetRecordedState();
  // An image already in GENERAL may hold the writes of an earlier dispatch. The barrier makes them
  // visible before this one reads and writes the same image.
  if (dst->layout == VK_IMAGE_LAYOUT_GENERAL) {
    RecordMemoryBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                        VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                        VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  }
  TransitionTexture(commands, src, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                    VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  TransitionTexture(commands, dst, VK_IMAGE_LAYOUT_GENERAL,
                    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  if (!EnsureImageSet(dst) || !EnsureDepthSet(src)) return;
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shuffle_pipeline);
  const VkDescriptorSet sets[2] = {dst->image_set, src->depth_set};
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shaders->shuffle_layout, 0,
                             2, sets, 0, nullptr);
  const uint32_t cols = static_cast<uint32_t>(gEnd - f);
  const uint32_t rows = static_cast<uint32_t>(e - i0);
  // The order is that of the shader's push block. Page numbers are multiplied by 32 to give block
  // addresses, a step below 2 is sent as 1, and the two byte fields share one word: 1 and 1 give 1
  // + 2 * 1 = 3.
  const uint32_t push[27] = {word(0) * 32,
                             word(4),
                             word(12),
                             word(8) * 32,
                             static_cast<uint32_t>(f),
                             static_cast<uint32_t>(i0),
                             cols,
                             rows,
                             word(16),
                             word(20),
                             static_cast<uint32_t>(columnsEnd),
                             word(28),
                             step < 2 ? 1u : static_cast<uint32_t>(step),
                             word(24) - word(16),
                             word(32),
                             word(36),
                             word(40),
                             word(44),
                             word(48),
                             word(52) * 32,
                             src->width,
                             src->height,
                             word(64),
                             word(68),
                             word(72),
                             byte(76) + 2 * (byte(77) & 1),
                             dst->scale};
  vk.vkCmdPushConstants(commands, shaders->shuffle_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                        sizeof push, push);
  // One group covers 8 by 8 scaled pixels, rounded up so a partial group is not lost. At scale 2,
  // 640 columns and 224 rows take 160 by 56 groups.
  vk.vkCmdDispatch(commands, (dst->scale * cols + 7) / 8, (dst->scale * rows + 7) / 8, 1);
  ++Counters.dispatches;
  gpu_->ProfileMark(commands, 2);
}

}  // namespace ps2gpu
