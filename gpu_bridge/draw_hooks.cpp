/*
 * Takes whole runs of primitives and sends them to the GPU with as little routing as possible, and
 * decides when and from where a finished picture is shown. DrawRunHook culls and converts a run,
 * then reuses routing's memo if it still holds, or routes one primitive and sends the rest with
 * the decision that leaves. Before drawing it may call PaceGpuFrame, which presents a pending
 * picture once drawing moves to another buffer. The routing state and the pacing state are shared
 * by all of this, so the order of these steps matters.
 */
#include "gpu_bridge/draw_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "display/display.h"
#include "display/host_window.h"
#include "display/native_video_draw.h"
#include "gpu/gs_renderer.h"
#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/draw_runs.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gs/gs_frame_end.h"
#include "gs/high_fps.h"
#include "guest/guest_clock.h"
#include "settings/settings.h"
#include "video/native_video_picture.h"

namespace ps2host {
namespace {

// The size host pictures are shown at; ShowCpuPicture drops a buffer holding fewer pixels than
// this.
constexpr uint32_t kHostPictureWidth = 640;
constexpr uint32_t kHostPictureHeight = 448;

// Takes count bits starting at bit first: Bits(0x0A0000, 16, 6) is 10. Count must stay below 64
// for the shift to be defined.
uint32_t Bits(uint64_t value, int first, int count) {
  return static_cast<uint32_t>((value >> first) & ((uint64_t{1} << count) - 1));
}

class BridgeRunTargets final : public DrawRunTargets {
 public:
  explicit BridgeRunTargets(GpuBridge& bridge) : bridge_(bridge) {}
  bool ReloadPending(const GpuTarget& target) override { return target.needsReload != 0; }
  void NoteDraw(GpuTarget& target, uint32_t firstColumn, uint32_t endColumn, uint32_t endRow,
                uint32_t firstRow) override {
    bridge_.MarkDrawn(target, firstColumn, endColumn, endRow, firstRow);
  }

 private:
  GpuBridge& bridge_;
};

// Routing's memo in the form the run steps read. colourForCheck: the frame target whatever the
// mask, since a reload of it makes the memo stale; for the drawn note only a written colour
// counts.
RouteDecision DecisionOf(const RouteMemo& memo) {
  RouteDecision d;
  d.valid = memo.valid ? 1 : 0;
  d.generation = memo.epoch;
  d.context = memo.context;
  d.rowLimit = memo.rows;
  std::memcpy(d.snapshot, memo.snapshot, sizeof d.snapshot);
  d.stateIdentity = memo.version;
  d.colourTarget = memo.frameTarget;
  d.depthTarget = memo.depthTarget;
  d.depthWrite = memo.depthTarget != nullptr ? 1 : 0;
  d.rowOffset = memo.rowOffset;
  d.textureRowOffset = memo.textureRowOffset;
  d.textureHeight = memo.textureHeight;
  d.drawState = memo.state;
  d.lastDrawNumber = memo.drawNumber;
  return d;
}

// Sends the prepared primitives from index first on, counted among the visible ones: 0 if none is
// drawn yet, 1 if routing has just drawn the first. SendRest works on a copy of the memo, so the
// state identity, draw state and draw number are copied back for the next run to compare with.
void SendWithMemo(GpuBridge& bridge, const PreparedRun& prepared, uint64_t first) {
  RoutingState& routing = TheRoutingState();
  RouteMemo& memo = routing.memo;
  RouteDecision decision = DecisionOf(memo);
  if (!memo.colourWritten) decision.colourTarget = nullptr;
  BridgeRunTargets targets(bridge);
  SendRest(prepared, first, decision, bridge.Renderer(), routing.rendererCalls, targets);
  memo.version = decision.stateIdentity;
  memo.state = decision.drawState;
  memo.drawNumber = decision.lastDrawNumber;
}

void ShowCpuPicture(ps2gpu::Display& display, const std::vector<uint32_t>& pixels, uint32_t width,
                    uint32_t height) {
  if (pixels.size() < size_t{width} * height) return;
  display.ShowPicture(reinterpret_cast<const uint8_t*>(pixels.data()), width, height);
}

// PresentBetween after the host-picture test: hostPicture is what that test took, or null.
void PresentTaken(ps2gpu::Display& display, uint64_t dueNs,
                  const std::vector<uint32_t>* hostPicture) {
  if (hostPicture != nullptr) {
    ShowCpuPicture(display, *hostPicture, kHostPictureWidth, kHostPictureHeight);
    return;
  }
  // The sources are tried in order: host picture, native video, the GPU target, and last the
  // picture read out by the CPU. Each one that succeeds ends the search.
  if (DrawNativeVideo(display)) return;
  GpuBridge* bridge = TheGpuBridge();
  gs::Gs& gs = bridge != nullptr && bridge->gs != nullptr ? *bridge->gs : gs::GetGs();
  const uint32_t shownHeight = std::min(gs.DisplayHeight(), 448u);
  uint32_t fbp = 0, fbw = 0, psm = 0;
  ShownImage shown;
  if (bridge != nullptr && bridge->renderer != nullptr && DisplayedBuffer(gs, &fbp, &fbw, &psm) &&
      fbw > 0 && ShownTargetImage(*bridge, fbp, fbw, psm, shownHeight, &shown)) {
    // A due time of 0 means show the image now; any other value queues it for that time.
    if (dueNs != 0) {
      display.QueuePacedPicture(shown.image, shown.layout, shown.width, shown.height, dueNs);
    } else {
      display.PresentImage(shown.image, shown.layout, shown.width, shown.height);
    }
    return;
  }
  std::vector<uint32_t> pixels;
  uint32_t width = 0, height = 0;
  if (gs.ReadDisplay(pixels, width, height)) ShowCpuPicture(display, pixels, width, height);
}

}  // namespace

// Finds the GPU image of the displayed buffer, or returns false with out untouched so that the
// caller can fall back to the CPU picture. A pending reload matters only if it starts within the
// shown rows: with 448 rows shown, one starting at row 448 doesn't prevent use of the image.
bool ShownTargetImage(GpuBridge& bridge, uint32_t fbp, uint32_t fbw, uint32_t psm,
                      uint32_t shownHeight, ShownImage* out) {
  const auto found = bridge.targets.find(GpuTargetKey{0, psm, fbw, fbp});
  if (found == bridge.targets.end() ||
      (found->second.needsReload && found->second.reloadRowFirst < shownHeight)) {
    return false;
  }
  ps2gpu::GsRenderer& renderer = bridge.Renderer();
  VkImage image = VK_NULL_HANDLE;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  uint32_t width = 0, height = 0;
  if (!renderer.DisplayTarget(fbp, fbw, psm, &image, &layout, &width, &height)) return false;
  const uint32_t scale = std::max(renderer.Scale(), 1u);
  out->image = reinterpret_cast<ps2gpu::GpuImageHandle>(image);
  out->layout = static_cast<ps2gpu::GpuImageLayout>(layout);
  // Sizes are in scaled pixels and never exceed the image: at scale 2 a 448-row picture is at most
  // 1280 x 896.
  out->width = std::min(640 * scale, width);
  out->height = std::min(shownHeight * scale, height);
  return true;
}

GpuPacing& ThePacing() {
  static GpuPacing pacing;
  return pacing;
}

// Drawing into a buffer other than the displayed one is taken as the sign that the shown picture
// is finished, so it is presented now. While drawing still goes to the displayed buffer the
// picture stays pending. With no displayed buffer it is presented too.
void PaceIfDrawingElsewhere(const gs::Gs& gs, uint32_t fbp) {
  if (!ThePacing().picturePending) return;
  uint32_t shownFbp = 0, shownFbw = 0, shownPsm = 0;
  if (!DisplayedBuffer(gs, &shownFbp, &shownFbw, &shownPsm) || shownFbw == 0 || shownFbp != fbp) {
    PaceGpuFrame();
  }
}

void PresentBetween(ps2gpu::Display& display, uint64_t dueNs) {
  std::vector<uint32_t> host;
  PresentTaken(display, dueNs, TakeHostPicture(&host) ? &host : nullptr);
}

void PaceGpuFrame() {
  GpuPacing& pacing = ThePacing();
  if (!pacing.picturePending) return;
  // Cleared before the display is looked up, so a pending picture is taken once even when there is
  // no display to show it.
  pacing.picturePending = false;
  ps2gpu::Display* display = TheDisplay();
  if (display == nullptr) return;
  // Due stays 0, meaning no wait, under a virtual guest clock, in high-fps mode, or when
  // frame_pacing is off and the picture isn't an in-between one. Under a real clock those cases
  // tag the frame with its blank time instead.
  uint64_t due = 0;
  if (!GuestClockIsVirtual()) {
    if (HighFpsActive() || (!pacing.inBetween && !Settings::GetBool("frame_pacing", true))) {
      display->SetFrameTag(FrameBlankTime(pacing.pendingFrame));
    } else {
      due = FrameDueTime(static_cast<uint32_t>(pacing.pendingFrame));
    }
  }
  std::vector<uint32_t> host;
  const bool hostPicture = pacing.queuedSlot >= 0 && TakeHostPicture(&host);
  if (pacing.queuedSlot < 0 || hostPicture) {
    PresentTaken(*display, due, hostPicture ? &host : nullptr);
  } else {
    // This picture is already in the display's queue, so it only needs its due time. The slot is
    // then forgotten so that it isn't given a second time.
    display->SetPacedPictureDue(static_cast<uint32_t>(pacing.queuedSlot), due);
    pacing.queuedSlot = -1;
  }
  pacing.lastDueNs = due;
}

// Handles a run of primitives sharing one state in one of three ways: everything through routing
// one by one, everything with the memo of the last draw, or the first visible one through routing
// and the rest in a batch. Batching is allowed only while the decision from routing remains valid
// for the whole run.
void DrawRunHook(const gs::Gs::DrawRunCall& run) {
  const uint32_t type = Bits(run.prim, 0, 3);
  if (run.primitiveCount == 0 || type == 7) return;
  GpuBridge* active = TheGpuBridge();
  if (active == nullptr || run.context == nullptr || run.vertices == nullptr) return;
  GpuBridge& bridge = *active;
  const gs::ContextRegisters& ctx = *run.context;
  const uint32_t perPrimitive = run.verticesPerPrimitive;
  auto one = [&](uint64_t i) {
    return gs::Gs::DrawCall{run.prim,     run.context, run.texa, run.vertices + i * perPrimitive,
                            perPrimitive, run.fogcol,  run.pabe, run.stamp};
  };
  // Row count 0 is passed here, unlike the batched path, which passes the row end of the whole
  // run.
  auto routeFrom = [&](uint64_t first) {
    for (uint64_t i = first; i < run.primitiveCount; ++i) RouteDraw(one(i), 0);
  };

  const uint32_t fbp = Bits(ctx.frame, 0, 9);
  const uint32_t psm = Bits(ctx.frame, 24, 6);
  const bool sprites = type == 6;
  const uint32_t needed = sprites ? 2 : 3;
  // A native call in progress and too short primitives take routing's own road, which handles
  // (or drops) them one by one.
  if (!bridge.instead || InsideDumpWindow(bridge) || TheRoutingState().native != nullptr ||
      (sprites && Is16BitFormat(psm) && Bits(run.prim, 4, 1) != 0) || perPrimitive < needed) {
    routeFrom(0);
    return;
  }
  // Must come before any drawing below, and also before the early returns, so that even a run that
  // draws nothing can release the pending picture.
  if (bridge.gs != nullptr) PaceIfDrawingElsewhere(*bridge.gs, fbp);
  if (!IsFrameFormat(psm)) {
    RouteDraw(one(0), 0);
    return;
  }
  // Bit 16 on with bits 17-18 at zero is the GS depth test set to NEVER, so no pixel of the run
  // can pass.
  if ((ctx.test & 0x70000) == 0x10000) return;

  // Limits.
  const uint32_t fbw = Bits(ctx.frame, 16, 6);
  const int64_t widthLimit = TargetWidth(fbw);
  const int64_t heightLimit = TargetHeight(psm);
  const int64_t scax0 = Bits(ctx.scissor, 0, 11), scax1 = Bits(ctx.scissor, 16, 11);
  const int64_t scay0 = Bits(ctx.scissor, 32, 11), scay1 = Bits(ctx.scissor, 48, 11);
  // The scissor's ends are inclusive, so the target's size is brought to its last pixel before the
  // two are compared.
  const int64_t xMax = std::min(widthLimit - 1, scax1);
  const int64_t yMax = std::min(heightLimit - 1, scay1);
  const uint32_t depthCap = DepthClamp(Bits(ctx.zbuf, 24, 4));
  const bool fst = Bits(run.prim, 8, 1) != 0;
  // The texture size exponents are capped at 10, which is 1024 texels, the largest size the GS
  // has.
  const float uScale = FixedTexelScale(std::min(Bits(ctx.tex0, 26, 4), 10u));
  const float vScale = FixedTexelScale(std::min(Bits(ctx.tex0, 30, 4), 10u));
  // Routing's vertices, with the depth clamped as routing clamps it before drawing.
  const auto convert = [&](const gs::Vertex& vertex) {
    ps2gpu::GsVertex r = RouteVertex(vertex, fst, uScale, vScale);
    r.z = std::min(r.z, depthCap);
    return r;
  };

  // Conversion of the visible primitives.
  thread_local std::vector<ps2gpu::GsVertex> list;
  const size_t outPerPrimitive = sprites ? 6 : 3;
  // Clearing keeps the capacity, so the thread's buffer is reused between runs. The reserve covers
  // the case where every primitive is visible.
  list.clear();
  if (list.capacity() < outPerPrimitive * run.primitiveCount) {
    list.reserve(outPerPrimitive * run.primitiveCount);
  }
  uint64_t kept = 0;
  uint64_t firstKept = 0;
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (uint64_t i = 0; i < run.primitiveCount; ++i) {
    const gs::Vertex* v = run.vertices + i * perPrimitive;
    double x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
    // Only the vertices that are drawn count towards the bounds; a primitive may carry more than
    // needed.
    for (uint32_t k = 1; k < needed; ++k) {
      x0 = std::min<double>(x0, v[k].x);
      x1 = std::max<double>(x1, v[k].x);
      y0 = std::min<double>(y0, v[k].y);
      y1 = std::max<double>(y1, v[k].y);
    }
    // Routing drops a primitive without finite corners; so does the run.
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) {
      continue;
    }
    // Drops primitives wholly outside the scissor or the target. With a last column of 639, a left
    // edge at 639.5 rounds up to 640 and is dropped, while one at 639.0 is kept.
    if (scax0 > std::floor(x1) || xMax < std::ceil(x0) || scay0 > std::floor(y1) ||
        std::ceil(y0) > yMax) {
      continue;
    }
    // An index into the original run, not into the converted list, because RouteDraw takes the
    // unconverted primitive.
    if (kept == 0) firstKept = i;
    ++kept;
    minX = std::min(minX, x0);
    maxX = std::max(maxX, x1);
    minY = std::min(minY, y0);
    maxY = std::max(maxY, y1);
    if (sprites) {
      // The first corner keeps the first vertex's q, as routing's do.
      list.resize(list.size() + 6);
      const ps2gpu::GsVertex b = convert(v[1]);
      SpriteCorners(convert(v[0]), b, b, list.data() + list.size() - 6);
    } else {
      for (uint32_t k = 0; k < 3; ++k) list.push_back(convert(v[k]));
    }
  }
  if (kept == 0) return;

  // The run's rectangle.
  const auto clampTo = [](double value, int64_t limit) {
    return static_cast<int64_t>(std::clamp(value, 0.0, static_cast<double>(limit)));
  };
  PreparedRun prepared;
  prepared.prim = run.prim;
  prepared.context = run.context;
  prepared.stateIdentity = run.stamp;
  prepared.sprites = sprites;
  // The span points into the thread's list, which must not grow or be cleared until the run has
  // been sent.
  prepared.vertices = std::span<ps2gpu::GsVertex>(list.data(), list.size());
  prepared.verticesPerPrimitive = static_cast<uint32_t>(outPerPrimitive);
  prepared.visible = kept;
  // The rectangle is rounded outwards with exclusive ends: corners at 10.25 and 20.5 under a
  // scissor of 0-639 give columns 10 to 21.
  const int64_t columnFirst = std::max(scax0, clampTo(std::floor(minX), widthLimit));
  const int64_t columnEnd = std::min(scax1 + 1, clampTo(std::ceil(maxX), widthLimit));
  const int64_t rowFirst = std::max(scay0, clampTo(std::floor(minY), heightLimit));
  const int64_t rowEnd = std::min(scay1 + 1, clampTo(std::ceil(maxY), heightLimit));
  prepared.firstColumn = static_cast<uint32_t>(std::max<int64_t>(columnFirst, 0));
  prepared.endColumn = static_cast<uint32_t>(std::max<int64_t>(columnEnd, 0));
  prepared.firstRow = static_cast<uint32_t>(std::max<int64_t>(rowFirst, 0));
  prepared.endRow = static_cast<uint32_t>(std::max<int64_t>(rowEnd, 0));
  const uint32_t rows = std::max(prepared.endRow, 1u);

  // An identical repeat of routing's last draw skips routing altogether.
  uint64_t snapshotWords[12];
  RouteSnapshot(*run.context, run.prim, run.texa, run.pabe, run.fogcol, snapshotWords);
  if (MemoHolds(TheRoutingState().memo, run.context, run.stamp, snapshotWords, rows)) {
    SendWithMemo(bridge, prepared, 0);
    return;
  }

  // Routes the first visible primitive but with the rows of the whole run, so the decision is made
  // for the extent the others need as well. The memo it leaves is what the rest is checked
  // against.
  RouteDraw(one(firstKept), rows);
  if (kept < 2) return;
  uint8_t snapshot[96];
  // The twelve 64-bit words fill the 96 bytes exactly.
  std::memcpy(snapshot, snapshotWords, sizeof snapshot);
  BridgeRunTargets targets(bridge);
  const RouteMemo& after = TheRoutingState().memo;
  // Checked after routing, since routing that primitive may itself have caused a sync or left a
  // reload pending. The epoch is read afresh to be compared with the one in the memo.
  if (RouteStillValid(DecisionOf(after), GpuSyncEpoch.load(), prepared,
                      static_cast<int32_t>(prepared.endRow), snapshot, run.stamp == after.version,
                      targets)) {
    SendWithMemo(bridge, prepared, 1);
    return;
  }
  // The decision can't be shared, so the remaining primitives are routed one by one. The first
  // visible one is already drawn and must not be repeated; those before it were culled.
  routeFrom(firstKept + 1);
}

}  // namespace ps2host
