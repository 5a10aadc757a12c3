// Not part of the suite: shows, with nothing of ours, the wine hang that the blank waits' one
// factory avoids. The main thread presents to an SDL window through Vulkan (lavapipe by way of
// winevulkan) while a second thread makes and releases DXGI factories. Under wine 8.0 on an Xvfb
// it prints a line a second, then stops within a few seconds for good: the present waits in
// xcb_put_image for libX11's lock, and the factory's OpenGL context (wined3d) waits in
// xcb_glx_create_context_attribs_arb for the connection's socket, both on wine's one X
// connection. With the argument "nofactories" it presents for its 20 s and exits 0.
//
//   x86_64-w64-mingw32-g++-posix -O1 -std=c++20 present_with_dxgi_factories.cpp \
//     -I"$KS2_CROSS_PREFIX/include/SDL2" -I<a folder holding only vulkan/ and vk_video/> \
//     -Dmain=SDL_main -L"$KS2_CROSS_PREFIX/lib" -lmingw32 -lSDL2main -lSDL2 -ldxgi -luser32 \
//     -lgdi32 -lwinmm -limm32 -lole32 -loleaut32 -lversion -luuid -ladvapi32 -lsetupapi \
//     -lshell32 -ldinput8 -static -o present_with_dxgi_factories.exe
//   DISPLAY=:N wine present_with_dxgi_factories.exe [nofactories]

// <windows.h> first: the other system headers build on it.
#include <windows.h>

#include <dxgi.h>

#define VK_NO_PROTOTYPES
#define VK_USE_PLATFORM_WIN32_KHR
#include <vulkan/vulkan.h>

#include <SDL.h>
#include <SDL_vulkan.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#define LOAD(name) auto name = reinterpret_cast<PFN_##name>(gipa(instance, #name))
#define DLOAD(name) auto name = reinterpret_cast<PFN_##name>(gdpa(device, #name))

int main(int argc, char** argv) {
  const bool factories = argc < 2 || std::string(argv[1]) != "nofactories";
  SDL_Init(SDL_INIT_VIDEO);
  SDL_Window* window = SDL_CreateWindow("repro", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
  auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
  VkInstance instance = VK_NULL_HANDLE;
  LOAD(vkCreateInstance);
  unsigned count = 0;
  SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr);
  std::vector<const char*> extensions(count);
  SDL_Vulkan_GetInstanceExtensions(window, &count, extensions.data());
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = count;
  ici.ppEnabledExtensionNames = extensions.data();
  if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS) return 2;
  VkSurfaceKHR surface;
  if (!SDL_Vulkan_CreateSurface(window, instance, &surface)) return 3;
  LOAD(vkEnumeratePhysicalDevices);
  LOAD(vkCreateDevice);
  LOAD(vkGetDeviceProcAddr);
  LOAD(vkGetPhysicalDeviceSurfaceCapabilitiesKHR);
  uint32_t n = 1;
  VkPhysicalDevice gpu;
  vkEnumeratePhysicalDevices(instance, &n, &gpu);
  float priority = 1;
  VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  const char* swapExt = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.enabledExtensionCount = 1;
  dci.ppEnabledExtensionNames = &swapExt;
  VkDevice device;
  if (vkCreateDevice(gpu, &dci, nullptr, &device) != VK_SUCCESS) return 4;
  auto gdpa = vkGetDeviceProcAddr;
  DLOAD(vkGetDeviceQueue);
  DLOAD(vkCreateSwapchainKHR);
  DLOAD(vkGetSwapchainImagesKHR);
  DLOAD(vkAcquireNextImageKHR);
  DLOAD(vkQueuePresentKHR);
  DLOAD(vkCreateFence);
  DLOAD(vkWaitForFences);
  DLOAD(vkResetFences);
  VkQueue queue;
  vkGetDeviceQueue(device, 0, 0, &queue);
  VkSurfaceCapabilitiesKHR caps;
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, surface, &caps);
  VkSwapchainCreateInfoKHR sci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  sci.surface = surface;
  sci.minImageCount = caps.minImageCount + 1;
  sci.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
  sci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  sci.imageExtent = caps.currentExtent;
  sci.imageArrayLayers = 1;
  sci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  sci.preTransform = caps.currentTransform;
  sci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  sci.presentMode = VK_PRESENT_MODE_MAILBOX_KHR;
  sci.clipped = VK_TRUE;
  VkSwapchainKHR swapchain;
  if (vkCreateSwapchainKHR(device, &sci, nullptr, &swapchain) != VK_SUCCESS) {
    sci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    if (vkCreateSwapchainKHR(device, &sci, nullptr, &swapchain) != VK_SUCCESS) return 5;
  }
  VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence fence;
  vkCreateFence(device, &fci, nullptr, &fence);

  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread maker([&] {
    while (factories && !stop.load()) {
      IDXGIFactory1* factory = nullptr;
      if (SUCCEEDED(
              CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))))
        factory->Release();
      ++made;
      Sleep(20);
    }
  });
  int presents = 0;
  DWORD start = GetTickCount();
  DWORD lastPrint = start;
  while (GetTickCount() - start < 20000) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
    uint32_t index = 0;
    // Presented without drawing: the images' contents do not matter to the hang.
    if (vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, VK_NULL_HANDLE, fence, &index) < 0)
      break;
    vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
    vkResetFences(device, 1, &fence);
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.swapchainCount = 1;
    pi.pSwapchains = &swapchain;
    pi.pImageIndices = &index;
    vkQueuePresentKHR(queue, &pi);
    ++presents;
    if (GetTickCount() - lastPrint >= 1000) {
      lastPrint = GetTickCount();
      std::printf("%lu ms: %d presents, %d factories\n", lastPrint - start, presents, made.load());
      std::fflush(stdout);
    }
  }
  stop.store(true);
  maker.join();
  std::printf("done: %d presents, %d factories\n", presents, made.load());
  return 0;
}
