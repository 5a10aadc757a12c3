#pragma once

#include <cstdint>

#include "gpu_bridge/native_mesh_state.h"

namespace ps2host {

// Holds, drops and evaluates one native draw record (32-bit words) as the mesh shader draws it:
// three GS vertices per triangle that survives the clip test, appended to out.evaluated (emptied
// first). xo, yo: XYOFFSET in 1/16 pixel. found: the record's mesh is held. Runs under the
// caller's rounding (toward zero).
void NativeVerifyEvaluate(const uint32_t* words, uint32_t wordCount, uint32_t xo, uint32_t yo,
                          NativeMeshState& out, bool& found);

// The VU's reciprocal square root of |x| in the caller's rounding; 3.4028235e38 for 0. With
// PS2HOST_NATIVE_RSQRT_CHECK set it also compares the shader's value and counts the differences.
float NativeRsqrt(float x);

// The shader's reciprocal square root, in round-to-nearest whatever the caller's rounding:
// 1/sqrt(x), refined by one Newton step when asked, then moved to the largest float whose square
// times x is not above 1.
float NativeShaderRsqrt(float x, bool refine);

// PS2HOST_NATIVE_VERIFY is exactly "shader": the evaluation uses the shader's reciprocal root.
bool NativeVerifyMode();

}  // namespace ps2host
