#include <cstdio>

#include "display/display.h"

namespace ps2gpu {

// The Vulkan display is not built yet: it is never made, so the choice falls through.
std::unique_ptr<Display> MakeVulkanDisplay(const std::string&, int, int, std::string* error) {
  if (error) *error = "the Vulkan display is not built yet";
  return nullptr;
}

}  // namespace ps2gpu
