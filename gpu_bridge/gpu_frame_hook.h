#pragma once

#include <cstdint>

#include "gpu_bridge/gpu_frame_step.h"
#include "gs/gs_recording.h"

namespace ps2host {

struct GpuBridge;
class GpuRecovery;

// The two frame recordings of the in-between pictures, used in turn; the GS model records the
// frame being drawn into frames[current].
struct InBetweenRecordings {
  GsRecording frames[2];
  int current = 0;
};

// The per-frame step's stages over the bridge: recovery through `recovery`, the in-between picture
// when `between` is given, the frame report and the picture's hand-over, the internal
// resolution, pacing.
GpuFrameStages BridgeFrameStages(GpuBridge& bridge, GpuRecovery& recovery,
                                 InBetweenRecordings* between = nullptr);

// The in-between picture of the frame that just ended, presented half a frame after the last
// paced one (its own frame's picture queued without a due time for pacing to time), then the
// recordings' turn; false when no picture was made.
bool InBetweenStep(GpuBridge& bridge, InBetweenRecordings& between);

// Forgets what referred to the renderer of a lost device: every target record, block ownership
// (the CPU copy is the newer everywhere), pending patches, CLUT rows, the texture cache, the
// per-frame shadow lists, routing's memo and the queued picture.
void ForgetRendererState(GpuBridge& bridge);

// Installs the step as the GS side's frame handler (the GPU drawing instead of the software GS);
// PS2HOST_GS_BETWEEN starting with '1' turns the in-between pictures on.
void InstallGpuFrameStep(GpuBridge& bridge);

}  // namespace ps2host
