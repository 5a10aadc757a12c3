/*
 * Runs one frame's GPU work in a fixed order through callbacks, and holds the small calculations
 * for the in-between picture's buffer and timing. The step itself keeps no state between frames;
 * whatever lasts belongs to the recovery or to what the callbacks reach.
 */
#include "gpu_bridge/gpu_frame_step.h"

#include <string>

#include "display/window_settings.h"
#include "gpu/gpu_status.h"
#include "gpu_bridge/gpu_recovery.h"
#include "settings/settings.h"

namespace ps2host {

namespace {
constexpr uint64_t kBlankPeriodNs = 16683000;
}

void RunGpuFrameStep(uint64_t frame, GpuRecovery& recovery, const GpuFrameStages& stages) {
  recovery.ForceLoss(frame, stages.heldMeshCount ? stages.heldMeshCount() : 0);
  // Checked after ForceLoss, so a forced loss is recovered in the same frame, and before the
  // in-between stage, which draws with the renderer.
  if (ps2gpu::DeviceLost() && stages.recover) stages.recover(frame);
  if (stages.inBetween) stages.inBetween(frame);
  if (stages.frameReport) stages.frameReport(frame);
  if (stages.clearEffectFlag) stages.clearEffectFlag();
  if (stages.rendererScale && stages.setInternalResolution) {
    const int height = stages.displayPixelHeight ? stages.displayPixelHeight() : 0;
    const uint32_t factor = ResolutionFactor(Settings::Get("resolution", "original"), height);
    const uint32_t scale = InternalScale(
        factor, stages.supersampling ? stages.supersampling() : SupersamplingSetting());
    // The resolution is set only on a change, so a steady setting costs no reset of the targets.
    if (scale != stages.rendererScale()) stages.setInternalResolution(scale);
  }
  if (stages.pace) stages.pace(frame);
}

bool InBetweenFrameBuffer(uint64_t pmode, uint64_t dispfb1, uint64_t dispfb2, uint32_t* fbp) {
  uint64_t dispfb = 0;
  if ((pmode & 2) != 0) {
    dispfb = dispfb2;
  } else if ((pmode & 1) != 0) {
    dispfb = dispfb1;
  } else if (dispfb2 != 0) {
    dispfb = dispfb2;
  } else if (dispfb1 != 0) {
    dispfb = dispfb1;
  } else {
    return false;
  }
  // FBW is bits 9 to 14 and FBP bits 0 to 8. For example, 0x1446 gives FBW 10 and FBP 0x46. On
  // false, *fbp is left unwritten.
  if (((dispfb >> 9) & 0x3F) == 0) return false;
  *fbp = static_cast<uint32_t>(dispfb & 0x1FF);
  return true;
}

uint64_t FramePeriodNs(uint32_t blankDivider, uint64_t displayBlankPeriodNs) {
  // Dividers 0 and 1 fall through to the display's own period. A divider of 2 gives 8341500 ns
  // whatever the display reports.
  if (blankDivider >= 2) return kBlankPeriodNs / blankDivider;
  if (displayBlankPeriodNs >= 1) return displayBlankPeriodNs;
  return kBlankPeriodNs;
}

uint64_t InBetweenDueNs(uint64_t lastDueNs, uint64_t periodNs) {
  // With a period of 16683000 ns the picture is due 8341500 ns after the last one.
  return lastDueNs == 0 ? 0 : lastDueNs + periodNs / 2;
}

}  // namespace ps2host
