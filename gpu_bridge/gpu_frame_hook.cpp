/*
 * Builds the bridge's side of the per-frame GPU step and installs it as the GS side's frame
 * handler. The stages are closures over plain pointers to the bridge, the recovery and the
 * recordings, so those must outlive the handler. When a device is lost, the recovery stage takes
 * the renderer out of the locking front, has a new one made and puts it back. With in-between
 * pictures on, two recordings alternate: the frame just ended is replayed into the GS model, then
 * a blend with the frame before it, and the model's saved state is restored.
 */
#include "gpu_bridge/gpu_frame_hook.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "display/display.h"
#include "display/host_window.h"
#include "gpu_bridge/draw_hooks.h"
#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gpu_recovery.h"
#include "gpu_bridge/gpu_renderer.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/native_mesh_state.h"
#include "gs/gs_frame_end.h"
#include "gs/gs_model.h"
#include "gs/picture_blend.h"
#include "guest/guest_clock.h"
#include "guest/picture_pacing.h"
#include "platform/process.h"

namespace ps2host {

void ForgetRendererState(GpuBridge& bridge) {
  bridge.ForgetTargets();
  // The contents of the old GPU copy went with the old renderer, so blocks marked InStep or
  // GpuAhead would be wrong here. CpuAhead makes UploadCpuBlocks send them again.
  bridge.blockStates.fill(CpuAhead);
  bridge.fullWordBlocks.assign(kBlockCount, false);
  bridge.pendingBlocks.clear();
  // Sixteen set bits say the CPU side holds all 16 CLUT rows, and the 0 below says none has been
  // uploaded to the new renderer.
  bridge.cpuClutRows = 0xFFFF;
  bridge.uploadedClutRows = 0;
  bridge.textures.Clear();
  bridge.lastReloadTarget = nullptr;
  EndShadowFrame(bridge);
  TheRoutingState().memo.valid = false;
  // A slot number of the old display queue means nothing now. InBetweenStep also makes no picture
  // until this is negative.
  ThePacing().queuedSlot = -1;
}

namespace {

void ClearPaths(gs::Gs& gs) {
  for (gs::GifPathState& path : gs.decoder.paths) path = gs::GifPathState{};
}

// Steps of the picture between the saved drawing state and its restore.
bool MakeInBetween(GpuBridge& bridge, ps2gpu::Display& display, const GsRecording& previous,
                   const GsRecording& current, uint32_t fbp) {
  gs::Gs& gs = *bridge.gs;
  // The records before the split are replayed twice. The first pass puts the frame's own picture
  // in the displayed buffer, to be queued. The second comes after the blended remainder, so that
  // the buffer then holds the in-between picture.
  const GsRecordingPosition split = FindSplitPosition(current, fbp);
  ClearPaths(gs);
  current.ReplayInto(gs, {}, split);
  uint32_t shownFbp = 0, shownFbw = 0, shownPsm = 0;
  if (!gs.DisplayBuffer(shownFbp, shownFbw, shownPsm)) return false;
  ShownImage shown;
  if (!ShownTargetImage(bridge, shownFbp, shownFbw, shownPsm, std::min(gs.DisplayHeight(), 448u),
                        &shown)) {
    return false;
  }
  // Queued before the blended replay draws over the displayed buffer. A negative slot means
  // nothing was queued, so the step ends with the pacing untouched.
  const int slot =
      display.QueuePacedPictureUntimed(shown.image, shown.layout, shown.width, shown.height);
  if (slot < 0) return false;
  GpuPacing& pacing = ThePacing();
  pacing.queuedSlot = slot;
  GsRecording blended;
  BlendStats stats;
  // The weight 0.5 places the picture halfway between the two frames, matching its due time of
  // half a period.
  BlendPictures(stats, previous, current, 0.5f, blended,
                BlendWindow::FromOffset(gs.contexts[0].xyoffset));
  ClearPaths(gs);
  blended.ReplayInto(gs, split, blended.End());
  ClearPaths(gs);
  current.ReplayInto(gs, {}, split);
  double blankPeriod = 0;
  uint64_t latestBlank = 0;
  // A failed clock query or a period below 1 ns becomes 0, which FramePeriodNs takes as having no
  // display period.
  const uint64_t displayPeriod = display.VblankClock(&blankPeriod, &latestBlank) && blankPeriod >= 1
                                     ? static_cast<uint64_t>(blankPeriod)
                                     : 0;
  PresentBetween(display, InBetweenDueNs(pacing.lastDueNs,
                                         FramePeriodNs(BlankMultiple.load(), displayPeriod)));
  return true;
}

}  // namespace

// Needs two recorded frames, so the first frame after installing gives no picture. A picture still
// queued, a virtual guest clock or a missing display also rules it out, but the recordings change
// places in any case.
bool InBetweenStep(GpuBridge& bridge, InBetweenRecordings& between) {
  gs::Gs& gs = *bridge.gs;
  const GsRecording& current = between.frames[between.current];
  const GsRecording& previous = between.frames[1 - between.current];
  ps2gpu::Display* display = TheDisplay();
  uint32_t fbp = 0;
  bool made = false;
  if (display != nullptr && !GuestClockIsVirtual() && !current.records.empty() &&
      !previous.records.empty() && ThePacing().queuedSlot < 0 &&
      InBetweenFrameBuffer(gs.pmode, gs.dispfb1, gs.dispfb2, &fbp)) {
    // Recording stops first, since the replay would otherwise add its own drawing to the recording
    // it is reading.
    gs.recording = nullptr;
    const std::shared_ptr<gs::Gs::Saved> saved = gs.Save();
    made = MakeInBetween(bridge, *display, previous, current, fbp);
    gs.Restore(*saved);
  }
  // The frame just ended becomes the previous one, and the older recording is emptied for the next
  // frame. With current 0, frames[1] is cleared and recorded into while frames[0] is kept.
  between.current = 1 - between.current;
  GsRecording& next = between.frames[between.current];
  next.Clear();
  gs.recording = &next;
  return made;
}

GpuFrameStages BridgeFrameStages(GpuBridge& bridge, GpuRecovery& recovery,
                                 InBetweenRecordings* between) {
  GpuBridge* b = &bridge;
  GpuRecovery* r = &recovery;
  GpuFrameStages stages;
  if (between != nullptr)
    stages.inBetween = [b, between](uint64_t) { InBetweenStep(*b, *between); };

  stages.heldMeshCount = [] { return HeldMeshes().size(); };
  stages.recover = [b, r](uint64_t frame) {
    // The front stays for the window's picture source; only what it wraps is made again.
    ps2gpu::GsRendererPointer renderer = b->renderer->Take();
    // The generation pointers stay null because ForgetTargets, reached through
    // forgetRendererState, raises the generations itself.
    RecoveryTarget target;
    target.gpu = &b->gpu;
    target.renderer = &renderer;
    target.display = TheDisplay();
    target.meshes = &NativeMeshes();
    target.heldKeys = &HeldMeshes();
    target.forgetRendererState = [b] { ForgetRendererState(*b); };
    try {
      r->Recover(frame, target);
    } catch (...) {
      // Nothing may reach the empty front once the run ends on this failure.
      SetActiveBridge(nullptr);
      throw;
    }
    // Reached only with a working renderer, since Recover throws when it has none.
    b->renderer->Replace(std::move(renderer));
  };
  stages.frameReport = [b](uint64_t frame) {
    GpuFrameReport(frame, {});
    HandOverPicture(*b);
  };
  stages.clearEffectFlag = [b] { b->effectThisFrame = false; };
  stages.rendererScale = [b] { return b->Renderer().Scale(); };
  stages.setInternalResolution = [b](uint32_t scale) { b->SetInternalResolution(scale); };
  stages.displayPixelHeight = [] {
    ps2gpu::Display* display = TheDisplay();
    return display != nullptr ? display->PixelHeight() : 0;
  };
  stages.pace = [](uint64_t frame) {
    GpuPacing& pacing = ThePacing();
    pacing.picturePending = true;
    pacing.pendingFrame = frame;
    PaceGpuFrame();
  };
  return stages;
}

void InstallGpuFrameStep(GpuBridge& bridge) {
  // Both statics outlive this call, as the installed handler goes on using them. The recovery
  // reads its environment knobs once, at the first call.
  static GpuRecovery recovery(HostSteadyClock(), RendererMakers::Vulkan());
  static InBetweenRecordings between;
  std::string value;
  const bool inBetween =
      platform::GetEnvironment("PS2HOST_GS_BETWEEN", &value) && !value.empty() && value[0] == '1';
  ThePacing().inBetween = inBetween;
  if (inBetween && bridge.gs != nullptr) {
    // Emptying both recordings keeps frames from before the install out of the first blend.
    between.current = 0;
    between.frames[0].Clear();
    between.frames[1].Clear();
    bridge.gs->recording = &between.frames[0];
  }
  GsFrameHandler = [stages = BridgeFrameStages(bridge, recovery, inBetween ? &between : nullptr)](
                       uint64_t frame) { RunGpuFrameStep(frame, recovery, stages); };
}

}  // namespace ps2host
