/*
 * Fills a descriptor set for the tests by turning parallel arrays of buffers and byte sizes into
 * one Vulkan update call.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/vulkan_functions.h"

// Points bindings 0..count-1 of a set at whole or sized storage buffers.
inline void WriteStorageBuffers(VkDevice device, VkDescriptorSet set, const VkBuffer* buffers,
                                const VkDeviceSize* sizes, uint32_t count) {
  // Both vectors get their full size before the loop, since each write keeps a pointer into infos
  // that a reallocation would leave dangling.
  std::vector<VkDescriptorBufferInfo> infos(count);
  std::vector<VkWriteDescriptorSet> writes(count);
  for (uint32_t i = 0; i < count; ++i) {
    infos[i] = {buffers[i], 0, sizes[i]};
    writes[i] = ps2gpu::VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[i].pBufferInfo = &infos[i];
  }
  ps2gpu::vk.vkUpdateDescriptorSets(device, count, writes.data(), 0, nullptr);
}
