// GS Z words and depth-attachment values: z * 2^-33 below 0xFF800000, then steps of 2^-24 from
// 0.4990234375 on, so that the top 2^23 values stay apart. Every step is exact in float.

const float kDepthKnee = 0.4990234375;

float DepthOfZ(uint z) {
  if (z < 0xFF800000u) {
    // Both halves convert exactly; their sum rounds once, as the double form rounds to float.
    precise float whole = float(z >> 8) * 256.0 + float(z & 0xFFu);
    return whole * exp2(-33.0);
  }
  return kDepthKnee + float(z - 0xFF800000u) * exp2(-24.0);
}

uint ZOfDepth(float d) {
  if (d < kDepthKnee) return uint(max(d, 0.0) * exp2(33.0));
  return 0xFF800000u + uint(min((d - kDepthKnee) * exp2(24.0) + 0.5, 8388607.0));
}

float ZOfDepthF(float d) {
  if (d < kDepthKnee) return max(d, 0.0) * exp2(33.0);
  return 4286578688.0 + (d - kDepthKnee) * exp2(24.0);
}
