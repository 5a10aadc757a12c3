// Native draw records and mesh data as the guest hands them over: the CPU evaluators must stay
// inside the words they are given whatever the counts and indices say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "gpu_bridge/native_mesh_eval.h"
#include "gpu_bridge/native_vertex_kernels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  uint32_t head[3];
  std::memcpy(head, data, sizeof head);
  // Exactly sized copies, so that a read past the end is a read past the allocation.
  std::vector<uint32_t> words((size - 12) / 4);
  if (words.empty()) return 0;
  std::memcpy(words.data(), data + 12, words.size() * 4);

  ps2host::NativeMeshState state;
  ps2host::TowardZeroRounding rounding;
  bool found = false;
  ps2host::NativeVerifyEvaluate(words.data(), static_cast<uint32_t>(words.size()), head[0] & 0xFFFF,
                                head[1] & 0xFFFF, state, found);
  if (state.evaluated.size() % 3 != 0) std::abort();
  // Drawn again from the held copy, without the blob.
  if (found && words.size() > 201) {
    std::vector<uint32_t> again(words.begin(), words.begin() + 201);
    again[0] &= ~3u;
    ps2host::NativeVerifyEvaluate(again.data(), static_cast<uint32_t>(again.size()), 0, 0, state,
                                  found);
    if (!found || state.evaluated.size() % 3 != 0) std::abort();
  }

  // The kernels: the parameter block is the first part of the words, the mesh the rest.
  const size_t split = std::min<size_t>(words.size(), head[2] >> 20);
  const std::span<const uint32_t> all(words);
  const std::span<const uint32_t> parameters = all.first(split);
  const std::span<const uint32_t> mesh = all.subspan(split);
  const uint32_t index = head[2] & 0xFFFFF;
  ps2host::NativeEvaluatedVertex out;
  ps2host::NativeVertexFixedUv(parameters, mesh, index, out);
  ps2host::NativeVertexFloatUv(parameters, mesh, index, out);
  ps2host::NativeVertexBoned(parameters, mesh, index, out);
  if (mesh.size() >= 16) {
    uint32_t vertex[16];
    std::memcpy(vertex, mesh.data(), sizeof vertex);
    uint32_t three[12];
    std::memcpy(three, vertex, sizeof three);
    float matrix[16];
    std::memcpy(matrix, vertex, sizeof matrix);
    ps2host::NativeVertexBlended(parameters, three, matrix, matrix, (index & 1) != 0, out);
    ps2host::gs::Vertex gsVertex;
    ps2host::NativeVertexDirect(parameters, vertex, head[0], head[1], gsVertex);
  }
  return 0;
}
