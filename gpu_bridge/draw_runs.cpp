/*
 * Lets the remainder of a prepared run reuse the state and targets of the last routed primitive.
 * RouteStillValid is the gate; SendRest then shifts the remaining vertices, issues one DrawRun and
 * reports the covered area. SendRest does not check the decision itself, so the caller has to ask
 * first.
 */
#include "gpu_bridge/draw_runs.h"

#include <algorithm>
#include <cstring>

namespace ps2host {

namespace {
constexpr uint64_t kGouraudBit = 1u << 3;
}

bool RouteStillValid(const RouteDecision& decision, uint64_t syncGeneration, const PreparedRun& run,
                     int32_t endRow, const uint8_t (&snapshot)[96], bool same,
                     DrawRunTargets& targets) {
  if (decision.valid == 0 || decision.generation != syncGeneration ||
      decision.context != run.context) {
    return false;
  }
  // An end row of 0 or less counts as 1, so a negative one never turns into a huge unsigned
  // number: -5 is tested as 1, not as 4294967291.
  if (static_cast<uint32_t>(std::max(endRow, 1)) > decision.rowLimit) return false;
  if (!same && std::memcmp(snapshot, decision.snapshot, sizeof snapshot) != 0) return false;
  if (decision.colourTarget != nullptr) return !targets.ReloadPending(*decision.colourTarget);
  return true;
}

void SendRest(const PreparedRun& run, uint64_t first, RouteDecision& decision,
              ps2gpu::GsRenderer& renderer, uint64_t& drawsSent, DrawRunTargets& targets) {
  const uint64_t n = run.visible;
  const uint64_t perPrimitive = run.verticesPerPrimitive;
  // Also keeps the subspan below inside the vertex span.
  if (first >= n || perPrimitive == 0 || run.vertices.size() < n * perPrimitive) return;
  const std::span<ps2gpu::GsVertex> rest =
      run.vertices.subspan(first * perPrimitive, (n - first) * perPrimitive);
  // The run's own vertices are changed, so sending the same primitives twice would shift them
  // twice.
  if (decision.rowOffset != 0) {
    const float offset = static_cast<float>(decision.rowOffset);
    for (ps2gpu::GsVertex& v : rest) v.y += offset;
  }
  if (decision.textureRowOffset != 0) {
    const float r = 1.0f / static_cast<float>(decision.textureHeight);
    const float rows = static_cast<float>(decision.textureRowOffset);
    // The offset is multiplied by q because t is divided by q later: 64 rows of 256 at q = 2 add
    // 0.5, which ends as 0.25.
    for (ps2gpu::GsVertex& v : rest) v.t = v.t + (rows * v.q) * r;
  }
  decision.stateIdentity = run.stateIdentity;
  decision.drawState.gouraud = run.sprites || (run.prim & kGouraudBit) != 0 ? 1 : 0;
  ++drawsSent;
  renderer.DrawRun(decision.drawState, rest.data(), static_cast<uint32_t>(perPrimitive),
                   static_cast<uint32_t>(n - first));
  decision.lastDrawNumber = drawsSent;
  if (decision.depthWrite != 0 && decision.depthTarget != nullptr) {
    targets.NoteDraw(*decision.depthTarget, run.firstColumn, run.endColumn, run.endRow,
                     run.firstRow);
  }
  if (decision.colourTarget != nullptr) {
    targets.NoteDraw(*decision.colourTarget, run.firstColumn, run.endColumn,
                     run.endRow + decision.rowOffset, run.firstRow + decision.rowOffset);
  }
}

}  // namespace ps2host
