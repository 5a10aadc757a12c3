/*
 * Opens the Vulkan loader and fills the shared table vk in two steps: global entry points first,
 * then those resolved through an instance. LoadInstanceFunctions does nothing until
 * LoadVulkanLoader has found vkGetInstanceProcAddr.
 */
#include "gpu/vulkan_functions.h"

#include <memory>
#include <mutex>

#include "platform/shared_library.h"

namespace ps2gpu {

VulkanFunctions vk;

namespace {

std::mutex loaderMutex;
std::unique_ptr<ps2host::platform::SharedLibrary> loader;
// The system's Vulkan loader: on Windows (wine's included) it is vulkan-1.dll.
#ifdef _WIN32
std::string loaderName = "vulkan-1.dll";
#else
std::string loaderName = "libvulkan.so.1";
#endif
VulkanLoadHook loadHook = nullptr;

// The callers hold loaderMutex, which is not recursive, so a hook must not call the functions
// below.
void RunHook() {
  if (loadHook != nullptr) loadHook(&vk);
}

}  // namespace

VkResult LoadVulkanLoader() {
  std::lock_guard<std::mutex> lock(loaderMutex);
  // A repeated call skips only the opening; the global entries are filled again and the hook runs
  // again.
  if (loader == nullptr) {
    std::string reason;
    loader = ps2host::platform::SharedLibrary::Open(loaderName.c_str(), &reason);
    if (loader == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    vk.vkGetInstanceProcAddr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(loader->Symbol("vkGetInstanceProcAddr"));
    if (vk.vkGetInstanceProcAddr == nullptr) {
      // With loader null again, the next call retries the opening.
      loader.reset();
      return VK_ERROR_INITIALIZATION_FAILED;
    }
  }
#define PS2GPU_VK_LOAD(name) \
  vk.name = reinterpret_cast<PFN_##name>(vk.vkGetInstanceProcAddr(nullptr, #name));
  PS2GPU_VK_GLOBAL_FUNCTIONS(PS2GPU_VK_LOAD)
#undef PS2GPU_VK_LOAD
  RunHook();
  return vk.vkCreateInstance != nullptr ? VK_SUCCESS : VK_ERROR_INITIALIZATION_FAILED;
}

void LoadInstanceFunctions(VkInstance instance) {
  std::lock_guard<std::mutex> lock(loaderMutex);
  if (vk.vkGetInstanceProcAddr == nullptr) return;
#define PS2GPU_VK_LOAD(name) \
  vk.name = reinterpret_cast<PFN_##name>(vk.vkGetInstanceProcAddr(instance, #name));
  PS2GPU_VK_INSTANCE_FUNCTIONS(PS2GPU_VK_LOAD)
  PS2GPU_VK_PRESENT_FUNCTIONS(PS2GPU_VK_LOAD)
#undef PS2GPU_VK_LOAD
  RunHook();
}

void SetVulkanLoaderName(const char* name) {
  std::lock_guard<std::mutex> lock(loaderMutex);
  // Copies the name, which must not be null. It matters only until a loader is open.
  loaderName = name;
}

void SetVulkanLoadHook(VulkanLoadHook hook) {
  std::lock_guard<std::mutex> lock(loaderMutex);
  loadHook = hook;
}

}  // namespace ps2gpu
