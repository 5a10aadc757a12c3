#pragma once

#include <cstdint>
#include <span>

#include "gpu/gs_renderer.h"
#include "gs/gs_model.h"

namespace ps2host {

struct GpuTarget;

// The part of draw routing's last decision that a draw run may reuse. Draw routing keeps it and
// fills it when it routes a primitive.
struct RouteDecision {
  uint8_t valid = 0;
  uint64_t generation = 0;  // the bridge's sync generation when it was taken
  const gs::ContextRegisters* context = nullptr;
  uint32_t rowLimit = 0;  // the largest end row it covers
  uint8_t snapshot[96] = {};
  uint64_t stateIdentity = 0;
  GpuTarget* colourTarget = nullptr;
  GpuTarget* depthTarget = nullptr;
  uint8_t depthWrite = 0;
  uint32_t rowOffset = 0;  // rows down inside a containing target
  uint32_t textureRowOffset = 0;
  uint32_t textureHeight = 0;
  ps2gpu::GsDrawState drawState;
  uint64_t lastDrawNumber = 0;  // the draws-sent count at the last draw sent
};

// What a run needs of the bridge's targets.
class DrawRunTargets {
 public:
  virtual ~DrawRunTargets() = default;
  virtual bool ReloadPending(const GpuTarget& target) = 0;
  // The GPU drew columns [firstColumn, endColumn) and rows [firstRow, endRow) of the target.
  virtual void NoteDraw(GpuTarget& target, uint32_t firstColumn, uint32_t endColumn,
                        uint32_t endRow, uint32_t firstRow) = 0;
};

// A run as the draw-run hook prepared it: its visible primitives' vertices (3 per triangle, 6 per
// sprite) and their area clipped to the scissor.
struct PreparedRun {
  uint64_t prim = 0;
  const gs::ContextRegisters* context = nullptr;
  uint64_t stateIdentity = 0;
  bool sprites = false;
  std::span<ps2gpu::GsVertex> vertices;
  uint32_t verticesPerPrimitive = 3;
  uint64_t visible = 0;
  uint32_t firstColumn = 0;
  uint32_t endColumn = 0;
  uint32_t firstRow = 0;
  uint32_t endRow = 0;
};

// Whether the last decision holds for the rest of a run ending at endRow. same: the run has the
// routed draw's register-state identity, so the snapshot need not be compared.
bool RouteStillValid(const RouteDecision& decision, uint64_t syncGeneration, const PreparedRun& run,
                     int32_t endRow, const uint8_t (&snapshot)[96], bool same,
                     DrawRunTargets& targets);

// Sends primitives first .. visible - 1 of the run in one renderer call with the decision's
// state, and notes the drawn area on its targets. drawsSent counts renderer draw calls.
void SendRest(const PreparedRun& run, uint64_t first, RouteDecision& decision,
              ps2gpu::GsRenderer& renderer, uint64_t& drawsSent, DrawRunTargets& targets);

}  // namespace ps2host
