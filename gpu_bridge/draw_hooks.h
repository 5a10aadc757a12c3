#pragma once

#include <cstdint>

#include "display/display.h"
#include "gs/gs_model.h"

namespace ps2host {

struct GpuBridge;

// What the frame hook leaves for pacing: a finished GPU picture not yet handed to the display,
// the display's paced slot of a picture queued without a due time (-1: none), and the due time
// of the last paced picture (0: none, or presented at once).
struct GpuPacing {
  bool picturePending = false;
  uint64_t pendingFrame = 0;
  int32_t queuedSlot = -1;
  uint64_t lastDueNs = 0;
  bool inBetween = false;  // in-between pictures are on
};
GpuPacing& ThePacing();

// The GS model's fast path: a run of triangles or sprites of one drawing state. Routes only its
// first visible primitive and sends the rest in one renderer call while routing's decision holds.
void DrawRunHook(const gs::Gs::DrawRunCall& run);

// The displayed target's GPU image, cut to 640 by shownHeight pixels at the renderer's scale;
// false when there is no such target, its shown rows wait for a reload, or the renderer has no
// image of it.
struct ShownImage {
  ps2gpu::GpuImageHandle image{};
  ps2gpu::GpuImageLayout layout{};
  uint32_t width = 0;
  uint32_t height = 0;
};
bool ShownTargetImage(GpuBridge& bridge, uint32_t fbp, uint32_t fbw, uint32_t psm,
                      uint32_t shownHeight, ShownImage* out);

// Presents the pending picture (if any) with a due time from the frame pacing.
void PaceGpuFrame();

// Shows the displayed frame buffer: a host picture or the movie picture when one is current,
// else the displayed target straight from its GPU image (queued for dueNs unless that is 0),
// else the GS model's own memory.
void PresentBetween(ps2gpu::Display& display, uint64_t dueNs);

// Before a draw into FRAME's buffer fbp: while a picture is pending, a draw into any buffer but
// the displayed one means the game has moved on and the picture is complete, so it is paced.
void PaceIfDrawingElsewhere(const gs::Gs& gs, uint32_t fbp);

}  // namespace ps2host
