// Native meshes: geometry uploaded once into shared host-visible arenas and drawn again and again
// with a small header of per-draw words, which the native-mesh vertex shaders turn into the GS
// vertices the VU1 program would have made. Also the capability queries and the texture budget.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "gpu/shader_set.h"
#include "gpu/vulkan_gs_renderer.h"
#include "platform/process.h"

namespace ps2gpu {

// These two counters limit each warning to five lines, because a failure here would likely repeat
// with each mesh or draw. They are shared by all renderers in the process.
int MeshMemoryMessages = 0;
int MeshSetMessages = 0;

namespace {

// Vertices are read as a storage buffer and indices through the index binding, and one arena holds
// both.
constexpr VkBufferUsageFlags kMeshUsage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT;

// Leading decimal digits with an optional sign; none give 0.
int64_t LeadingDecimal(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  // The step past the sign happens inside the comparison. "-12MB" gives -12, "+8" gives 8 and
  // "abc" gives 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

// Either the room or the matrix module is enough, so a true result does not promise that every
// kind can be drawn; DrawMeshParams checks the module of the kind it is given.
bool VulkanGsRenderer::HasMeshes() {
  return (modules.mesh_room != VK_NULL_HANDLE || modules.mesh_matrix != VK_NULL_HANDLE) &&
         shaders != nullptr && shaders->mesh_pool != VK_NULL_HANDLE;
}

// All four lit modules are needed together. If one is missing, DrawMeshParams draws the mesh unlit
// instead of dropping it.
bool VulkanGsRenderer::HasMeshVariants() {
  return HasMeshes() && modules.mesh_room_lit != VK_NULL_HANDLE &&
         modules.mesh_chars_lit != VK_NULL_HANDLE && modules.mesh_lit_fragment != VK_NULL_HANDLE &&
         modules.mesh_lit_blend_fragment != VK_NULL_HANDLE;
}

// The environment variable wins and is taken in MiB: "512" gives 512 << 20 bytes.
uint64_t VulkanGsRenderer::TextureBudget() {
  std::string value;
  if (ps2host::platform::GetEnvironment("PS2HOST_TEXTURE_BUDGET_MB", &value)) {
    return static_cast<uint64_t>(LeadingDecimal(value)) << 20;
  }
  VkPhysicalDeviceMemoryProperties memory{};
  vk.vkGetPhysicalDeviceMemoryProperties(gpu_->physical_device, &memory);
  if (memory.memoryHeapCount == 0) return 0x10000000;
  uint64_t largest = 0;
  for (uint32_t i = 0; i < memory.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i) {
    if ((memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) {
      largest = std::max<uint64_t>(largest, memory.memoryHeaps[i].size);
    }
  }
  // From 1 GiB of device-local memory up, the budget is a quarter of the largest heap, at most 2
  // GiB: 6 GiB gives 1.5 GiB, and 16 GiB gives 2 GiB. Smaller heaps get 256 MiB.
  if (largest >= 0x40000000) return std::min<uint64_t>(largest >> 2, 0x80000000);
  return 0x10000000;
}

// Tells whether a draw state fits the mesh path. It turns down draws that sample the target they
// render to, blending that needs the shader and sprites marked as upscaled.
bool VulkanGsRenderer::CanDrawMesh(const GsDrawState& state) {
  if (!HasMeshes()) return false;
  if (state.textured != 0 && state.textureIsTarget != 0 && state.sourceFbp == state.fbp &&
      state.sourceFbw == state.fbw) {
    return false;
  }
  if (state.NeedsShaderBlend()) return false;
  // An alpha test of mode 1 passes each pixel, so what happens on failure does not matter then.
  // Otherwise mode 3, and modes 1 and 2 while depth is tested and written, would need colour and
  // depth treated differently for failing pixels. With depthWrite 0, afail 1 is accepted.
  if (state.ate != 0 && state.atst != 1 &&
      (state.afail == 3 ||
       ((state.afail == 1 || state.afail == 2) && state.zte != 0 && state.depthWrite != 0))) {
    return false;
  }
  return state.upscaledSprite == 0;
}

// Places a mesh at the end of the newest arena. A mesh with the same key is removed first, and its
// space is not overwritten, since frames in flight may still read it. If no memory can be had, the
// key is left without a mesh.
void VulkanGsRenderer::UploadMesh(uint64_t key, const GsMeshVertex* vertices, size_t vertexCount,
                                  const uint32_t* indices, size_t indexCount) {
  if (!HasMeshes() || vertexCount == 0 || vertices == nullptr) return;
  RemoveMesh(key);
  // Both parts are rounded up to 256 bytes, the largest offset alignment Vulkan lets a device
  // demand for storage buffers. Ten vertices and 30 indices take 160 and 120 bytes: vertexSpace is
  // 256 and need is 512.
  const uint64_t vertexSpace = (uint64_t{vertexCount} * 16 + 255) & ~uint64_t{255};
  const uint64_t need = (vertexSpace + uint64_t{indexCount} * 4 + 255) & ~uint64_t{255};
  MeshArena* arena = mesh_arenas.empty() ? nullptr : mesh_arenas.back().get();
  if (arena == nullptr || arena->capacity < arena->used + need) {
    auto made = std::make_unique<MeshArena>();
    // A mesh larger than the usual arena gets an arena of its own size.
    made->capacity = std::max(need, kMeshArenaBytes);
    void* mapped = nullptr;
    if (!MakeMappedBuffer(made->capacity, kMeshUsage, &made->buffer, &made->memory, &mapped)) {
      if (MeshMemoryMessages < 5) {
        ++MeshMemoryMessages;
        std::fprintf(stderr, "[ps2gpu] a mesh not uploaded: no mesh memory (%zu meshes)\n",
                     meshes.size());
      }
      return;
    }
    made->mapped = static_cast<uint8_t*>(mapped);
    arena = made.get();
    mesh_arenas.push_back(std::move(made));
  }
  const uint64_t offset = arena->used;
  arena->used += need;
  ++arena->meshes;
  std::memcpy(arena->mapped + offset, vertices, uint64_t{vertexCount} * 16);
  if (indexCount != 0 && indices != nullptr) {
    std::memcpy(arena->mapped + offset + vertexSpace, indices, uint64_t{indexCount} * 4);
  }
  Mesh mesh;
  mesh.arena = arena;
  mesh.vertexOffset = offset;
  mesh.vertexBytes = uint64_t{vertexCount} * 16;
  mesh.indexOffset = offset + vertexSpace;
  mesh.indexCount = indices != nullptr ? static_cast<uint32_t>(indexCount) : 0;
  meshes[key] = std::move(mesh);
  // mesh_keys repeats the keys of meshes under a lock, so HasMesh can answer without touching the
  // map itself, which is changed outside the lock.
  std::lock_guard<std::mutex> lock(replacement_mutex);
  mesh_keys.insert(key);
}

bool VulkanGsRenderer::HasMesh(uint64_t key) {
  std::lock_guard<std::mutex> lock(replacement_mutex);
  return mesh_keys.count(key) != 0;
}

// The flush comes first because a queued draw may still refer to the mesh. The GPU side is given
// to RetireMesh instead of being freed here.
void VulkanGsRenderer::RemoveMesh(uint64_t key) {
  auto found = meshes.find(key);
  if (found == meshes.end()) return;
  FlushBatch();
  Mesh mesh = std::move(found->second);
  meshes.erase(found);
  {
    std::lock_guard<std::mutex> lock(replacement_mutex);
    mesh_keys.erase(key);
  }
  RetireMesh(std::move(mesh));
}

// Puts the freeing off to a frame callback, as recorded commands may still use the descriptor sets
// and the arena. Each arena counts its meshes, and the last one to retire frees it.
void VulkanGsRenderer::RetireMesh(Mesh mesh) {
  gpu_->AddFrameCallback([this, mesh = std::move(mesh)]() mutable {
    for (auto* list : {&mesh.smallHeaderSets, &mesh.largeHeaderSets}) {
      for (MeshSet& s : *list) {
        if (s.set != VK_NULL_HANDLE) vk.vkFreeDescriptorSets(gpu_->device, s.pool, 1, &s.set);
      }
    }
    MeshArena* arena = mesh.arena;
    if (arena == nullptr || --arena->meshes != 0) return;
    // The newest arena stays even when empty; its retired space is never handed out again.
    if (!mesh_arenas.empty() && mesh_arenas.back().get() == arena) return;
    auto owned = std::find_if(mesh_arenas.begin(), mesh_arenas.end(),
                              [arena](const auto& a) { return a.get() == arena; });
    if (owned == mesh_arenas.end()) return;
    vk.vkUnmapMemory(gpu_->device, arena->memory);
    vk.vkDestroyBuffer(gpu_->device, arena->buffer, nullptr);
    vk.vkFreeMemory(gpu_->device, arena->memory, nullptr);
    mesh_arenas.erase(owned);
  });
}

// Tries the pools from newest to oldest, as the newest is likeliest to have room, and adds a pool
// of 4096 sets when all fail. The pool used is handed back because freeing a set needs it.
VkDescriptorSet VulkanGsRenderer::AllocateMeshSet(VkDescriptorPool* pool) {
  if (mesh_pools.empty() && shaders != nullptr && shaders->mesh_pool != VK_NULL_HANDLE) {
    // The shader set's pool must take the first place: DestroyMeshes skips that entry.
    mesh_pools.push_back(shaders->mesh_pool);
  }
  auto allocate =
      VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &shaders->mesh_set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  for (auto p = mesh_pools.rbegin(); p != mesh_pools.rend(); ++p) {
    allocate.descriptorPool = *p;
    if (vk.vkAllocateDescriptorSets(gpu_->device, &allocate, &set) == VK_SUCCESS) {
      *pool = *p;
      return set;
    }
  }
  const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4096},
                                         {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 4096}};
  auto info = VkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  // RetireMesh frees sets one by one, which Vulkan allows only for pools made with this flag.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = 4096;
  info.poolSizeCount = 2;
  info.pPoolSizes = sizes;
  VkDescriptorPool made = VK_NULL_HANDLE;
  if (vk.vkCreateDescriptorPool(gpu_->device, &info, nullptr, &made) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  mesh_pools.push_back(made);
  allocate.descriptorPool = made;
  if (vk.vkAllocateDescriptorSets(gpu_->device, &allocate, &set) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  *pool = made;
  return set;
}

// The plain case: kind 0, 200 header words and the mesh's own indices.
void VulkanGsRenderer::DrawMesh(const GsDrawState& state, uint64_t key, const uint32_t words[200]) {
  const GsMeshParams params{0, words, 200, nullptr, 0};
  DrawMeshParams(state, key, &params);
}

// Writes the header into a ring, finds or makes a descriptor set, then lets FlushBatch record the
// draw. The flush before that sends out queued work, so setting batch.state later cannot affect
// it.
void VulkanGsRenderer::DrawMeshParams(const GsDrawState& state, uint64_t key,
                                      const GsMeshParams* params) {
  auto found = meshes.find(key);
  if (found == meshes.end() || !HasMeshes() || params == nullptr || params->words == nullptr) {
    return;
  }
  const VkShaderModule kindModules[4] = {modules.mesh_room, modules.mesh_chars, modules.mesh_rw,
                                         modules.mesh_matrix};
  if (params->kind > 3 || kindModules[params->kind] == VK_NULL_HANDLE) return;
  RunPendingShuffle();
  FlushBatch();
  Mesh& mesh = found->second;
  const uint32_t kind = params->kind;
  const uint32_t headerBytes =
      (kind == 1 || (kind == 2 && params->wordCount > 200)) ? kLargeHeaderBytes : kSmallHeaderBytes;
  VkBuffer headerBuffer = VK_NULL_HANDLE;
  uint64_t headerOffset = 0;
  auto* header = static_cast<uint32_t*>(
      RingAlloc(vertex_rings, kVertexRingUsage, headerBytes, &headerBuffer, &headerOffset));
  if (header == nullptr) return;
  const uint64_t copied = std::min<uint64_t>(headerBytes / 4, params->wordCount);
  std::memcpy(header, params->words, copied * 4);
  // The lit flag sits at a different word in each header size. It counts only if the caller
  // supplied that many words, and only for kinds 0 and 1.
  const uint32_t litIndex = headerBytes == kSmallHeaderBytes ? 153 : 129;
  bool lit = copied > litIndex && header[litIndex] != 0;
  if (!HasMeshVariants() || kind >= 2) lit = false;

  // Sets are cached per ring buffer, as the offset within it is given at draw time. The two header
  // sizes need separate lists because the range is fixed in the set.
  auto& sets = headerBytes == kSmallHeaderBytes ? mesh.smallHeaderSets : mesh.largeHeaderSets;
  VkDescriptorSet set = VK_NULL_HANDLE;
  for (const MeshSet& s : sets) {
    if (s.header == headerBuffer) set = s.set;
  }
  if (set == VK_NULL_HANDLE) {
    VkDescriptorPool pool = VK_NULL_HANDLE;
    set = AllocateMeshSet(&pool);
    if (set == VK_NULL_HANDLE) {
      if (MeshSetMessages < 5) {
        ++MeshSetMessages;
        std::fprintf(stderr, "[ps2gpu] a mesh draw dropped: no descriptor set (%zu meshes)\n",
                     meshes.size());
      }
      return;
    }
    const VkDescriptorBufferInfo buffers[2] = {
        {mesh.arena->buffer, mesh.vertexOffset, mesh.vertexBytes}, {headerBuffer, 0, headerBytes}};
    VkWriteDescriptorSet writes[2];
    for (int i = 0; i < 2; ++i) {
      writes[i] = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      writes[i].dstSet = set;
      writes[i].dstBinding = static_cast<uint32_t>(i);
      writes[i].descriptorCount = 1;
      writes[i].descriptorType =
          i == 0 ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
      writes[i].pBufferInfo = &buffers[i];
    }
    vk.vkUpdateDescriptorSets(gpu_->device, 2, writes, 0, nullptr);
    sets.push_back({headerBuffer, set, pool});
  }

  PendingMeshDraw draw;
  draw.mesh = &mesh;
  draw.set = set;
  draw.headerOffset = static_cast<uint32_t>(headerOffset);
  draw.kind = kind;
  draw.lit = lit ? 1 : 0;
  // Extra indices replace the mesh's own for this draw. An empty extra list draws nothing, and so
  // does a mesh without indices when no list is given.
  if (params->extra != nullptr) {
    if (params->extraCount == 0) return;
    VkBuffer indexBuffer = VK_NULL_HANDLE;
    uint64_t indexOffset = 0;
    void* indices = RingAlloc(vertex_rings, kVertexRingUsage, params->extraCount * 4, &indexBuffer,
                              &indexOffset);
    if (indices == nullptr) return;
    std::memcpy(indices, params->extra, params->extraCount * 4);
    draw.overrideBuffer = indexBuffer;
    draw.overrideOffset = indexOffset;
    draw.overrideCount = static_cast<uint32_t>(params->extraCount);
  } else if (mesh.indexCount == 0) {
    return;
  }
  batch.state = state;
  pending_mesh_draw = draw;
  FlushBatch();
  // Cleared so that the next flush does not draw the mesh again.
  pending_mesh_draw = PendingMeshDraw{};
}

// Frees at once, without frame callbacks, so the GPU must be done with the meshes and the
// callbacks from RetireMesh must have run. Descriptor sets are not freed singly; they go with
// their pools.
void VulkanGsRenderer::DestroyMeshes() {
  const VkDevice device = gpu_->device;
  for (auto& arena : mesh_arenas) {
    if (arena->mapped != nullptr) vk.vkUnmapMemory(device, arena->memory);
    vk.vkDestroyBuffer(device, arena->buffer, nullptr);
    vk.vkFreeMemory(device, arena->memory, nullptr);
  }
  mesh_arenas.clear();
  meshes.clear();
  {
    std::lock_guard<std::mutex> lock(replacement_mutex);
    mesh_keys.clear();
  }
  // The first pool is the shader set's, which destroys it.
  for (size_t i = 1; i < mesh_pools.size(); ++i) {
    vk.vkDestroyDescriptorPool(device, mesh_pools[i], nullptr);
  }
  mesh_pools.clear();
}

}  // namespace ps2gpu
