#pragma once

#include <cstdint>
#include <functional>

namespace ps2host {

class GpuRecovery;

// The stages of the per-frame GPU step that belong to the bridge, in the order the step runs
// them. An empty stage is skipped.
struct GpuFrameStages {
  std::function<size_t()> heldMeshCount;          // mesh keys the renderer holds
  std::function<void(uint64_t frame)> recover;    // a new device and renderer after a loss
  std::function<void(uint64_t frame)> inBetween;  // the in-between picture, when those are on
  std::function<void(uint64_t frame)> frameReport;
  std::function<void()> clearEffectFlag;
  std::function<uint32_t()> rendererScale;
  std::function<void(uint32_t scale)> setInternalResolution;
  std::function<int()> displayPixelHeight;  // 0 without a display
  std::function<int()> supersampling;       // empty: the "antialiasing" setting's
  std::function<void(uint64_t frame)> pace;
};

// One frame's step: the forced loss, recovery when the device is lost, the in-between picture,
// the frame report, the internal resolution of the "resolution" setting, and pacing.
void RunGpuFrameStep(uint64_t frame, GpuRecovery& recovery, const GpuFrameStages& stages);

// The frame buffer the in-between picture is made for: circuit 2 when PMODE's EN2 is set, else
// circuit 1 when EN1 is, else whichever DISPFB is not 0 (circuit 2 first). False when neither
// names one or its FBW is 0.
bool InBetweenFrameBuffer(uint64_t pmode, uint64_t dispfb1, uint64_t dispfb2, uint32_t* fbp);

// The frame period: 16683000 ns over the blank divider when that is 2 or more, else the display's
// blank period when there is one, else 16683000 ns.
uint64_t FramePeriodNs(uint32_t blankDivider, uint64_t displayBlankPeriodNs);

// When the in-between picture is due: half a frame after the last paced frame; 0 (at once)
// without one.
uint64_t InBetweenDueNs(uint64_t lastDueNs, uint64_t periodNs);

}  // namespace ps2host
