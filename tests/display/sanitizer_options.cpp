// SDL loads the window system's libraries at run time and unloads them at SDL_Quit; what they
// (and D-Bus) keep for the process's life then shows as leaks without a module to suppress them
// by. Leak checks are off for this suite; AddressSanitizer's other checks stay on.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

// The Vulkan layer and driver (and Mesa's GL driver under SDL) are not built with ThreadSanitizer:
// their own locks are invisible to it, so their frees and lock words show as races with their own
// threads. The layer also takes its own object-table locks in varying orders (a cycle made only of
// its locks).
extern "C" const char* __tsan_default_suppressions() {
  return "race:libVkLayer_khronos_validation.so\nrace:libvulkan_lvp.so\nrace:libLLVM-15.so\nrace:"
         "swrast_dri.so\ndeadlock:libVkLayer_khronos_validation.so\n";
}
