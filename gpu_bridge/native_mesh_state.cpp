/*
 * Keeps one mesh state in a function-local static, handed out by reference.
 */
#include "gpu_bridge/native_mesh_state.h"

namespace ps2host {

NativeMeshState::NativeMeshState() : held(8) { held.max_load_factor(1.0f); }

NativeMeshState& NativeMeshes() {
  static NativeMeshState state;
  return state;
}

}  // namespace ps2host
