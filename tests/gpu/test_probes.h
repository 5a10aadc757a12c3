/*
 * Finds a compute shader by name in the table built for the tests and wraps it in a pipeline that
 * the caller then owns and must destroy.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "gpu/shader_code.h"
#include "gpu/vulkan_functions.h"

namespace ps2gpu {
// The compute probes built for the tests only.
const ShaderCode* TestShaders(size_t* count);
}  // namespace ps2gpu

// A compute pipeline of the test probe `name` over `layout`; null when there is no such probe.
inline VkPipeline MakeTestProbe(VkDevice device, VkPipelineLayout layout, std::string_view name) {
  size_t count = 0;
  const ps2gpu::ShaderCode* table = ps2gpu::TestShaders(&count);
  for (size_t i = 0; i < count; ++i) {
    if (name != table[i].name) continue;
    auto info =
        ps2gpu::VkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Vulkan wants the size in bytes while the table counts 32-bit words, so 10 words give 40.
    info.codeSize = table[i].count * 4;
    info.pCode = table[i].words;
    VkShaderModule module;
    EXPECT_EQ(ps2gpu::vk.vkCreateShaderModule(device, &info, nullptr, &module), VK_SUCCESS);
    auto pipeline = ps2gpu::VkStruct<VkComputePipelineCreateInfo>(
        VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    pipeline.stage = ps2gpu::VkStruct<VkPipelineShaderStageCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    pipeline.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline.stage.module = module;
    pipeline.stage.pName = "main";
    pipeline.layout = layout;
    // Stays null if creation fails: EXPECT records the failure and lets the function go on to
    // release the module.
    VkPipeline made = VK_NULL_HANDLE;
    EXPECT_EQ(
        ps2gpu::vk.vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipeline, nullptr, &made),
        VK_SUCCESS);
    // A pipeline needs its shader module only while it is being created.
    ps2gpu::vk.vkDestroyShaderModule(device, module, nullptr);
    return made;
  }
  return VK_NULL_HANDLE;
}
