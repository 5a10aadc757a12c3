#include "gpu_bridge/gpu_renderer.h"

namespace ps2host {

// No GPU renderer is built yet: it never starts, so the software GS stays in charge.
GpuBridge* TheGpuBridge() { return nullptr; }

bool StartGpuRenderer(std::string* error, GpuMode, bool) {
  *error = "no GPU renderer in this build (stand-in)";
  return false;
}

std::string SaveGpuPicture(const std::string&) { return {}; }
void GpuFrameReport(uint64_t, const std::string&) {}
void GpuSummary(std::string* text) { text->clear(); }

}  // namespace ps2host
