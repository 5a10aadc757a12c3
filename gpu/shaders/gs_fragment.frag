#version 450
// The GS fragment stage: texturing through the texture function, alpha test, fog, and the colour
// with the blend factor for the fixed-function blend (DUAL_SOURCE), or blending done here against
// the destination (BLEND). Colours are GS bytes over 255 (0x80 is one).
#extension GL_GOOGLE_include_directive : require
#include "depth_encoding.glsl"

layout(location = 0) in vec4 shade;
layout(location = 1) noperspective in vec3 coordinate;
layout(location = 2) noperspective in float fog_in;
layout(location = 3) flat in vec4 range;

layout(set = 0, binding = 0) uniform sampler2D texture_image;
layout(set = 0, binding = 1) uniform usampler2D texture_words;
layout(std430, set = 1, binding = 0) readonly buffer Clut { uint clut[]; };
#ifdef BLEND
layout(set = 2, binding = 0) uniform sampler2D destination;
#else
layout(set = 2, binding = 0) uniform sampler2D scene_depth;
#endif

layout(push_constant) uniform Params {
  layout(offset = 16) uint textured;
  uint tfx;
  uint tcc;
  uint atst;
  uint aref;
  uint fix_factor;
  uint fix;
  uint afail;
  uint fge;
  uint fogcol;
  uint pabe;
  uint bilinear;
  uint wms;
  uint wmt;
  uint minu;
  uint maxu;
  uint minv;
  uint maxv;
  uint tw;
  uint th;
  uint tex_format;
  uint texa;
  uint image_size;
  uint logic;
  uint keep;
  uint scale;
  uint blend_ops;
} p;

// The features a pipeline needs; specialised per pipeline so that unused paths compile away.
layout(constant_id = 0) const uint kFeatures = 0xFFFFFFFFu;
const uint kFeatureTexture = 1u, kFeatureAlphaTest = 2u, kFeatureFog = 4u, kFeatureBlend = 8u;

layout(location = 0, index = 0) out vec4 colour;
#ifdef DUAL_SOURCE
layout(location = 0, index = 1) out vec4 factor;
#endif

bool AlphaPasses(uint alpha) {
  switch (p.atst) {
    case 0u: return false;
    case 1u: return true;
    case 2u: return alpha < p.aref;
    case 3u: return alpha <= p.aref;
    case 4u: return alpha == p.aref;
    case 5u: return alpha >= p.aref;
    case 6u: return alpha > p.aref;
    default: return alpha != p.aref;
  }
}

void main() {
  if (any(lessThan(gl_FragCoord.xy, range.xy)) || any(greaterThanEqual(gl_FragCoord.xy, range.zw))) {
    discard;
  }
  vec4 c = shade * 255.0;
  if ((kFeatures & kFeatureTexture) != 0u && p.textured != 0u) {
    const vec2 uv = coordinate.z != 0.0 ? coordinate.xy / coordinate.z : coordinate.xy;
    const vec4 t = texture(texture_image, uv) * 255.0;
    const float alpha = p.tcc != 0u ? t.a : c.a;
    if (p.tfx == 0u) {
      c = vec4(min(c.rgb * t.rgb / 128.0, 255.0), p.tcc != 0u ? min(c.a * t.a / 128.0, 255.0) : c.a);
    } else if (p.tfx == 1u) {
      c = vec4(t.rgb, alpha);
    } else {
      c = vec4(min(c.rgb * t.rgb / 128.0 + (p.tfx == 2u ? c.a : 0.0), 255.0),
               p.tcc != 0u ? min(c.a + t.a, 255.0) : c.a);
    }
  }
  c = floor(c);
  if ((kFeatures & kFeatureAlphaTest) != 0u && !AlphaPasses(uint(c.a))) {
    if (p.afail == 0u) discard;
  }
  if ((kFeatures & kFeatureFog) != 0u && p.fge != 0u) {
    const vec3 fogColour = vec3(p.fogcol & 0xFFu, (p.fogcol >> 8) & 0xFFu, (p.fogcol >> 16) & 0xFFu);
    const float f = fog_in * 255.0;
    c.rgb = floor((c.rgb * f + fogColour * (256.0 - f)) / 256.0);
  }
  const float blendAlpha = p.fix_factor != 0u ? float(p.fix) : c.a;
#ifdef BLEND
  if ((kFeatures & kFeatureBlend) != 0u) {
    const vec4 d = texelFetch(destination, ivec2(gl_FragCoord.xy), 0) * 255.0;
    c.rgb = clamp(floor((c.rgb - d.rgb) * blendAlpha / 128.0 + d.rgb), 0.0, 255.0);
  }
#endif
  colour = c / 255.0;
#ifdef DUAL_SOURCE
  factor = vec4(blendAlpha / 128.0);
#endif
}
