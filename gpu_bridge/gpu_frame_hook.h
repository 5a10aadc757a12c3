#pragma once

#include <cstdint>

#include "gpu_bridge/gpu_frame_step.h"

namespace ps2host {

struct GpuBridge;
class GpuRecovery;

// The per-frame step's stages over the bridge: recovery through `recovery`, the frame report and
// the picture's hand-over, the internal resolution, pacing.
GpuFrameStages BridgeFrameStages(GpuBridge& bridge, GpuRecovery& recovery);

// Forgets what referred to the renderer of a lost device: every target record, block ownership
// (the CPU copy is the newer everywhere), pending patches, CLUT rows, the texture cache, the
// per-frame shadow lists, routing's memo and the queued picture.
void ForgetRendererState(GpuBridge& bridge);

// Installs the step as the GS side's frame handler (the GPU drawing instead of the software GS).
void InstallGpuFrameStep(GpuBridge& bridge);

}  // namespace ps2host
