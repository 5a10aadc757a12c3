#version 450
// Runs one vector-unit operation over triples of inputs, for comparing it bit for bit on the host.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#include "vu_arithmetic.glsl"
layout(std430, set = 0, binding = 0) readonly buffer Inputs { uint inputs[]; };
layout(std430, set = 0, binding = 1) writeonly buffer Outputs { uint outputs[]; };
layout(push_constant) uniform Probe {
  uint op;
  uint count;
} probe;

void main() {
  const uint i = gl_GlobalInvocationID.y * 512u + gl_GlobalInvocationID.x;
  if (i >= probe.count) return;
  const float a = uintBitsToFloat(inputs[3u * i]);
  const float b = uintBitsToFloat(inputs[3u * i + 1u]);
  const float c = uintBitsToFloat(inputs[3u * i + 2u]);
  float r = 0.0;
  switch (probe.op) {
    case 0u: r = Mul(a, b); break;
    case 1u: r = Add(a, b); break;
    case 2u: r = Sub(a, b); break;
    case 3u: r = Madd(a, b, c); break;
    case 4u: r = Recip(a); break;
    case 5u: r = Rsqrt(abs(a)); break;
    case 6u: r = SqrtTZ(a); break;
    case 7u: r = intBitsToFloat(Ftoi(a)); break;
    case 8u: r = ItofTZ(floatBitsToInt(a)); break;
    default: {
      // Whether fma is fused here: the error of a rounded product is only seen when it is.
      precise float p = a * b;
      precise float e = fma(a, b, -p);
      r = e;
    }
  }
  outputs[i] = floatBitsToUint(r);
}
