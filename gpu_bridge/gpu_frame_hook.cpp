#include "gpu_bridge/gpu_frame_hook.h"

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
#include "gpu_bridge/native_mesh_eval.h"
#include "gs/gs_frame_end.h"
#include "platform/process.h"

namespace ps2host {

void ForgetRendererState(GpuBridge& bridge) {
  bridge.ForgetTargets();
  bridge.blockStates.fill(CpuAhead);
  bridge.fullWordBlocks.assign(kBlockCount, false);
  bridge.pendingBlocks.clear();
  bridge.cpuClutRows = 0xFFFF;
  bridge.uploadedClutRows = 0;
  bridge.textures.Clear();
  bridge.lastReloadTarget = nullptr;
  EndShadowFrame(bridge);
  TheRoutingState().memo.valid = false;
  ThePacing().queuedSlot = -1;
}

GpuFrameStages BridgeFrameStages(GpuBridge& bridge, GpuRecovery& recovery) {
  GpuBridge* b = &bridge;
  GpuRecovery* r = &recovery;
  GpuFrameStages stages;
  stages.heldMeshCount = [] { return HeldMeshes().size(); };
  stages.recover = [b, r](uint64_t frame) {
    // The front stays for the window's picture source; only what it wraps is made again.
    ps2gpu::GsRendererPointer renderer = b->renderer->Take();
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
    b->renderer->Replace(std::move(renderer));
  };
  stages.frameReport = [b](uint64_t frame) {
    GpuFrameReport(frame, {});
    HandOverPicture(*b);
  };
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
  static GpuRecovery recovery(HostSteadyClock(), RendererMakers::Vulkan());
  std::string value;
  if (platform::GetEnvironment("PS2HOST_GS_BETWEEN", &value) && !value.empty() && value[0] == '1') {
    std::fprintf(stderr,
                 "[gpu] in-between pictures on the GPU are not built: each frame is shown once\n");
  }
  GsFrameHandler = [stages = BridgeFrameStages(bridge, recovery)](uint64_t frame) {
    RunGpuFrameStep(frame, recovery, stages);
  };
}

}  // namespace ps2host
