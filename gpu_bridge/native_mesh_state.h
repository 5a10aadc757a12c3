#pragma once

// What the native draw hook and the CPU evaluator of native meshes share: the meshes held, native
// verify's lists and counts, and the rounding both run under. The hook uses the evaluator; the
// evaluator knows nothing of the hook.

#include <cfenv>
#include <cstddef>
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
