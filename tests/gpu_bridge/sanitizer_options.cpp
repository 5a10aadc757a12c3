// The Vulkan layer and driver are not built with ThreadSanitizer: their own locks are invisible
// to it, so their frees and lock words show as races with their own threads.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libVkLayer_khronos_validation.so\nrace:libvulkan_lvp.so\nrace:libLLVM-15.so\n";
}
