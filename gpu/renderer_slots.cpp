// The renderer's making and its deletion.

#include <exception>

#include "gpu/shader_set.h"
#include "gpu/vulkan_gs_renderer.h"

namespace ps2gpu {

// Null is ignored. A VulkanGsRenderer goes through DeleteVulkanGsRenderer, and any other renderer
// is deleted here.
void GsRendererDeleter::operator()(GsRenderer* renderer) const {
  if (renderer == nullptr) return;
  if (auto* vulkan = dynamic_cast<VulkanGsRenderer*>(renderer)) {
    DeleteVulkanGsRenderer(vulkan);
  } else {
    delete renderer;
  }
}

void DeleteVulkanGsRenderer(GsRenderer* renderer) { delete renderer; }

GsRendererPointer CreateGsRenderer(Gpu* gpu, std::string* error) {
  if (gpu == nullptr) {
    if (error != nullptr) *error = "no GPU device";
    return nullptr;
  }
  // Backend 1 is settled before the Vulkan cast, which would give null for a device of another
  // class.
  if (gpu->Backend() == 1) return GsRendererPointer(CreateD3D11GsRenderer(gpu, error));
  auto* vulkan = dynamic_cast<VulkanGpu*>(gpu);
  if (vulkan == nullptr) {
    if (error != nullptr) *error = "not a Vulkan device";
    return nullptr;
  }
  // The pointer owns the renderer before Init runs, so a false return or an exception both delete
  // it on the way out.
  GsRendererPointer renderer(new VulkanGsRenderer(vulkan));
  try {
    if (!static_cast<VulkanGsRenderer*>(renderer.get())->Init(error)) return nullptr;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return nullptr;
  }
  return renderer;
}

}  // namespace ps2gpu
