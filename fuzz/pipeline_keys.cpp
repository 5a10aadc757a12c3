// Key files and the driver's cache blob as read at renderer creation: parsing never fails, what
// is written parses back to the same keys, and the header check reads nothing past the blob.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "gpu/pipelines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const int bits : {32, 64}) {
    const auto keys = ps2gpu::ParsePipelineKeyText(text, bits);
    const auto again =
        ps2gpu::ParsePipelineKeyText(ps2gpu::FormatPipelineKeys(keys, bits == 64), bits);
    if (bits == 64 && again != keys) __builtin_trap();
    if (bits == 32 && again.size() != keys.size()) __builtin_trap();
  }
  VkPhysicalDeviceProperties device{};
  device.vendorID = 0x10005;
  if (size >= 32) std::memcpy(device.pipelineCacheUUID, data + 16, VK_UUID_SIZE);
  std::string reason;
  const bool accepted = ps2gpu::CheckPipelineCacheHeader(text, device, &reason);
  if (!accepted && reason.empty()) __builtin_trap();
  return 0;
}
