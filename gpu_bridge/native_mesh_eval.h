#pragma once

#include <cfenv>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gs/gs_model.h"

namespace ps2host {

// 64-bit FNV-1a over the key's eight bytes, low byte first.
struct NativeMeshKeyHash {
  size_t operator()(uint64_t key) const {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (int i = 0; i < 8; ++i) {
      hash ^= (key >> (8 * i)) & 0xFF;
      hash *= 0x100000001B3ull;
    }
    return static_cast<size_t>(hash);
  }
};

// The CPU side of native meshes: the meshes held, and what native verify compares.
struct NativeMeshState {
  NativeMeshState();

  std::vector<gs::Vertex> evaluated;  // made by NativeVerifyEvaluate
  std::vector<gs::Vertex> recorded;   // taken from the VU1 packets
  // Key -> mesh words: row count, index count, the 16-byte rows, the triangle indices. A key with
  // the top bit set holds 4-word vertices only.
  std::unordered_map<uint64_t, std::vector<uint32_t>, NativeMeshKeyHash> held;
  uint64_t batches = 0;
  uint64_t triangles = 0;
  uint64_t batchesDifferent = 0;
  uint64_t rsqrtShaderChecks = 0;
  uint64_t rsqrtMismatches = 0;
  uint8_t meshFound = 0;
};

// The process-wide state, made on first use.
NativeMeshState& NativeMeshes();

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

// Sets round toward zero for a scope, as the evaluators' callers do.
class TowardZeroRounding {
 public:
  TowardZeroRounding() : saved_(std::fegetround()) { std::fesetround(FE_TOWARDZERO); }
  ~TowardZeroRounding() { std::fesetround(saved_); }
  TowardZeroRounding(const TowardZeroRounding&) = delete;
  TowardZeroRounding& operator=(const TowardZeroRounding&) = delete;

 private:
  int saved_;
};

}  // namespace ps2host
