#version 450
// SMAA's second pass: for the edge on a pixel's top (weights in r, g) and on its left (b, a),
// search along the edge for its two ends, two pixels a step through one bilinear fetch that the
// search table decodes, read the crossing edges at the ends, look up the area under the edge line
// they imply, and keep real corners sharp. A top edge on a long diagonal staircase takes the
// diagonal areas instead. r and b are the share of the pixel's own side that
// takes the colour across the edge, g and a the share of the neighbour's.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D edgesTex;
layout(set = 0, binding = 1) uniform sampler2D areaTex;
layout(set = 0, binding = 2) uniform sampler2D searchTex;
layout(set = 0, binding = 3, rgba8) uniform writeonly image2D weightsOut;

layout(push_constant) uniform Pass {
  vec4 metrics;
} pass;

const int kSearchSteps = 16;
const float kCornerRounding = 25.0;
const vec2 kAreaSize = vec2(160.0, 560.0);
const float kPatternSize = 16.0;

ivec2 size;

// In an edge's own frame: i runs along it, j across it (0 is the pixel's row, -1 the neighbour's).
// A horizontal edge's along flag is g and its crossing flag r; a vertical edge swaps them.
vec2 FlagsAt(ivec2 q) { return texelFetch(edgesTex, clamp(q, ivec2(0), size - 1), 0).rg; }

float Crossing(ivec2 p, ivec2 along, ivec2 across, bool vertical, int i, int j) {
  const vec2 f = FlagsAt(p + along * i + across * j);
  return vertical ? f.y : f.x;
}

// One step's fetch of a pair of pixels: 3/4 of the near one and 1/4 of the far one along the
// edge, 7/8 of the edge's row and 1/8 of the neighbour's, so each mix of flags gives its own
// numerator over 32 (crossing, along).
ivec2 FetchPair(ivec2 p, vec2 along, vec2 across, bool vertical, float offset) {
  const vec2 position = vec2(p) + 0.5 + along * offset - across * 0.125;
  const vec2 s = textureLod(edgesTex, position * pass.metrics.xy, 0.0).rg;
  return ivec2(round((vertical ? s.yx : s) * 32.0));
}

int SearchEnd(bool rightward, ivec2 numerators) {
  const int column = (rightward ? 32 : 0) + min(numerators.x, 31);
  const int row = clamp(numerators.y - 17, 0, 15);
  const float v = textureLod(searchTex, (vec2(column, row) + 0.5) / vec2(64.0, 16.0), 0.0).r;
  return int(round(v * 255.0 / 127.0));
}

// The along position of the edge's last pixel towards negative (leftward) or positive i.
int Search(ivec2 p, ivec2 along, ivec2 across, bool vertical, bool rightward) {
  for (int k = 0; k < kSearchSteps; ++k) {
    const int near = rightward ? 1 + 2 * k : -2 * k;
    const float offset = rightward ? float(near) + 0.25 : float(near) - 0.25;
    const ivec2 n = FetchPair(p, vec2(along), vec2(across), vertical, offset);
    if (n.y < 28 || n.x != 0 || k == kSearchSteps - 1) {
      const int end = SearchEnd(rightward, n);
      return rightward ? near - 1 + end : near + 1 - end;
    }
  }
  return 0;
}

vec2 EdgeWeights(ivec2 p, ivec2 along, ivec2 across, bool vertical) {
  const int first = Search(p, along, across, vertical, false);
  const int last = Search(p, along, across, vertical, true);
  const float toFirst = float(-first);
  const float toLast = float(last);
  // Crossing codes 4 x (1/4 towards the neighbour + 3/4 towards the pixel's own side).
  const float code1 = Crossing(p, along, across, vertical, first, -1) +
                      3.0 * Crossing(p, along, across, vertical, first, 0);
  const float code2 = Crossing(p, along, across, vertical, last + 1, -1) +
                      3.0 * Crossing(p, along, across, vertical, last + 1, 0);
  const vec2 texel = kPatternSize * vec2(code1, code2) + sqrt(vec2(toFirst, toLast)) + 0.5;
  vec2 w = textureLod(areaTex, texel / kAreaSize, 0.0).rg;
  // A crossing edge that goes on past the next row marks a real corner: keep most of it sharp.
  const vec2 nearer = vec2(toFirst <= toLast ? 1.0 : 0.0, toLast <= toFirst ? 1.0 : 0.0);
  const vec2 rounding = (1.0 - kCornerRounding / 100.0) * nearer / (nearer.x + nearer.y);
  vec2 factor = vec2(1.0);
  factor.x -= rounding.x * Crossing(p, along, across, vertical, first, 1) +
              rounding.y * Crossing(p, along, across, vertical, last + 1, 1);
  factor.y -= rounding.x * Crossing(p, along, across, vertical, first, -2) +
              rounding.y * Crossing(p, along, across, vertical, last + 1, -2);
  return w * clamp(factor, 0.0, 1.0);
}

// Diagonal staircases of single steps through the pixel's top-left corner ("/": each pixel of
// the run has its left and top edge) or its top-right corner ("\": its top edge and its right
// neighbour's left edge, read mirrored). Returns the weights for the top edge, or -1 when no
// run of at least four pixels passes.
const int kDiagonalSteps = 8;

bool TopEdge(ivec2 q) { return FlagsAt(q).y > 0.0; }
bool LeftEdge(ivec2 q) { return FlagsAt(q).x > 0.0; }

bool OnRun(ivec2 q, int side) { return TopEdge(q) && LeftEdge(q + ivec2(side, 0)); }

// side 0: "/" with steps (1, -1); side 1: "\" with steps (-1, -1) towards the upper end.
vec2 DiagonalWeights(ivec2 p, int side) {
  const ivec2 up = side == 0 ? ivec2(1, -1) : ivec2(-1, -1);
  int upper = 0;
  while (upper < kDiagonalSteps && OnRun(p + up * (upper + 1), side)) ++upper;
  int lower = 0;
  while (lower < kDiagonalSteps && OnRun(p - up * (lower + 1), side)) ++lower;
  if (lower + upper + 1 < 4) return vec2(-1.0);
  // x steps outwards on the mirrored side; the flatter and steeper ways on from each end.
  const int outward = side == 0 ? 1 : -1;
  const ivec2 top = p + up * upper;
  const ivec2 bottom = p - up * lower;
  const int upperCode = int(TopEdge(top + ivec2(outward, 0))) +
                        2 * int(LeftEdge(top + ivec2(side == 0 ? 1 : 0, -1)));
  const int lowerCode = int(TopEdge(bottom + ivec2(-outward, 1))) +
                        2 * int(LeftEdge(bottom + ivec2(side, 1)));
  const ivec2 texel = ivec2(80 + 20 * lowerCode + lower, 20 * upperCode + upper);
  return texelFetch(areaTex, texel, 0).rg;
}

void main() {
  size = ivec2(pass.metrics.zw);
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= size.x || p.y >= size.y) return;
  const vec2 e = FlagsAt(p);
  vec4 weights = vec4(0.0);
  if (e.y > 0.0) {
    vec2 diagonal = vec2(0.0);
    bool found = false;
    for (int side = 0; side < 2; ++side) {
      if (!OnRun(p, side)) continue;
      const vec2 w = DiagonalWeights(p, side);
      if (w.x < 0.0) continue;
      diagonal += w;
      found = true;
    }
    weights.xy = found ? diagonal : EdgeWeights(p, ivec2(1, 0), ivec2(0, 1), false);
  }
  if (e.x > 0.0) weights.zw = EdgeWeights(p, ivec2(0, 1), ivec2(1, 0), true);
  imageStore(weightsOut, p, weights);
}
