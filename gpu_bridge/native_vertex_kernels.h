#pragma once

#include <cstdint>
#include <span>

#include "gs/gs_model.h"

namespace ps2host {

// What a kernel gives for one vertex, as GS register values. X, Y: 12.4 fixed point including the
// XY offset (the low 16 bits are used); Z: 28.4; colours: the low byte is used. fog: a byte for
// the fixed-uv kernel (left as the caller set it when the parameters ask for none), and 4
// fraction bits for the blended one.
struct NativeEvaluatedVertex {
  float s = 0;
  float t = 0;
  float q = 0;
  uint32_t r = 0, g = 0, b = 0, a = 0;
  uint32_t x = 0, y = 0, z = 0;
  uint32_t fog = 0;
};

// The CPU forms of the game's VU1 vertex programs. parameters: the native draw record from byte
// 28 on (VU1 data memory as the program sees it); mesh: the held mesh's words. Every word a kernel
// reads is checked against the two spans; a vertex whose data lies outside answers false and
// leaves out as it was. They run under the caller's rounding (toward zero).

// 12 words a vertex, normals in groups of four, 12-bit fixed-point texture coordinates.
bool NativeVertexFixedUv(std::span<const uint32_t> parameters, std::span<const uint32_t> mesh,
                         uint32_t index, NativeEvaluatedVertex& out);
// 12 words a vertex, float texture coordinates, constant colour or one directional light.
bool NativeVertexFloatUv(std::span<const uint32_t> parameters, std::span<const uint32_t> mesh,
                         uint32_t index, NativeEvaluatedVertex& out);
// 12 words a vertex, optional two-bone skinning, sphere map or fixed-point texture coordinates.
bool NativeVertexBoned(std::span<const uint32_t> parameters, std::span<const uint32_t> mesh,
                       uint32_t index, NativeEvaluatedVertex& out);
// An 80-byte skinned vertex: its first three quadwords (position, normal, texture vector), the
// matrix the caller blended or chose, and the normal matrix (only its first three quadwords are
// read). A is not produced.
bool NativeVertexBlended(std::span<const uint32_t> parameters, const uint32_t (&vertex)[12],
                         const float (&matrix)[16], const float (&normalMatrix)[16], bool normalise,
                         NativeEvaluatedVertex& out);
// A 64-byte vertex written straight into a GS vertex; false when culled (behind the eye with the
// parameters' test on) or when the parameters are too short.
bool NativeVertexDirect(std::span<const uint32_t> parameters, const uint32_t (&vertex)[16],
                        uint32_t xo, uint32_t yo, gs::Vertex& out);

}  // namespace ps2host
