#version 450
// The GS pixel pipeline: texture lookup with the GS's wrap modes, texel classes, CLUT and
// filtering, the texture function, fog, the alpha test, PABE and the part of blending the
// fixed-function stage cannot do (DUAL_SOURCE, or the whole blend against a copy of the
// destination in BLEND). Colours are whole numbers on the GS's 0-255 scale until written. LIT
// (native meshes) first replaces the vertex shade by per-pixel lighting from the mesh's header.
#extension GL_GOOGLE_include_directive : require

#ifdef LIT
// The lit vertex shaders place homogeneous vertices; the GS's shading stays linear on screen.
layout(location = 0) noperspective in vec4 shade;
#else
layout(location = 0) in vec4 shade;
#endif
layout(location = 1) noperspective in vec3 coordinate;
layout(location = 2) noperspective in float fog_in;
layout(location = 3) flat in vec4 range;

layout(set = 0, binding = 0) uniform sampler2D texture_image;
layout(set = 0, binding = 1) uniform usampler2D texture_words;
layout(std430, set = 1, binding = 0) readonly buffer Clut { uint clut[]; };
#ifdef BLEND
layout(set = 2, binding = 0) uniform sampler2D destination;
#elif defined(LIT)
layout(set = 2, binding = 0) uniform sampler2D detail_map;
#else
layout(set = 2, binding = 0) uniform sampler2D scene_depth;
#endif
#ifdef LIT
layout(location = 4) in vec4 lit_place;
layout(location = 5) in vec3 lit_normal;
layout(location = 6) in vec4 lit_colour;
layout(location = 7) in float lit_on;
layout(location = 8) flat in uint lit_program;
layout(location = 9) flat in vec3 lit_eye;
layout(std430, set = 3, binding = 1) readonly buffer MeshHeader { vec4 h[]; };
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

// A cleared bit removes the feature whatever the push block says.
layout(constant_id = 0) const uint kFeatures = 0xFFFFFFFFu;
const uint kTexture = 0x1u, kReplaced = 0x2u, kMipmaps = 0x4u, kLinear = 0x8u, kExpand = 0x10u,
           kScaled = 0x20u, kClamp = 0x40u, kFog = 0x80u, kAlphaTest = 0x100u, kPabe = 0x200u,
           kLogic = 0x400u, kSixteen = 0x800u;

layout(location = 0, index = 0) out vec4 colour;
#ifdef DUAL_SOURCE
layout(location = 0, index = 1) out vec4 factor;
#endif

bool Has(uint feature) { return (kFeatures & feature) != 0u; }

uint Scale() { return Has(kScaled) ? max(p.scale, 1u) : 1u; }

ivec2 ImageSize() { return ivec2(int(p.image_size & 0xFFFFu), int(p.image_size >> 16)); }

ivec2 TextureSize() { return p.tw != 0u ? ivec2(int(p.tw), int(p.th)) : ImageSize(); }

bool Fine() { return Scale() > 1u && p.wms != 3u && p.wmt != 3u; }

int Wrap(int i, int size, uint mode, int lo, int hi, int k) {
  if (mode == 0u) {
    if (k == 1 || (size & (size - 1)) == 0) return i & (size - 1);
    const int r = i % size;
    return r < 0 ? r + size : r;
  }
  if (mode == 1u) return clamp(i, 0, size - 1);
  if (mode == 2u) return clamp(i, lo * k, hi * k + k - 1);
  return (i & lo) | hi;
}

int RowOffset(int n, int height);

// The image texel of texture texel (u, v) at level n.
ivec2 Address(ivec2 at, int n) {
  const ivec2 size = TextureSize();
  const int s = int(Scale());
  if (n == 0) {
    const int k = Fine() ? s : 1;
    int u = Wrap(at.x, size.x * k, p.wms, int(p.minu), int(p.maxu), k);
    int v = Wrap(at.y, size.y * k, p.wmt, int(p.minv), int(p.maxv), k);
    if (k == 1) {
      u &= 0x7FF;
      v &= 0x7FF;
      if (s > 1) {
        u = u * s + s / 2;
        v = v * s + s / 2;
      }
    }
    return clamp(ivec2(u, v), ivec2(0), ImageSize() - 1);
  }
  const ivec2 levelSize = max(size >> n, ivec2(1));
  int u = Wrap(at.x, levelSize.x, p.wms, int(p.minu >> n), int(p.maxu >> n), 1);
  int v = Wrap(at.y, levelSize.y, p.wmt, int(p.minv >> n), int(p.maxv >> n), 1);
  u = clamp(u, 0, levelSize.x - 1);
  v = clamp(v, 0, levelSize.y - 1);
  v += RowOffset(n, size.y);
  return clamp(ivec2(u, v), ivec2(0), ImageSize() - 1);
}

vec4 Expand(vec4 t) {
  if (!Has(kExpand)) return t;
  const uint kind = p.tex_format & 0xFFu;
  const float ta0 = float(p.texa & 0xFFu);
  const float ta1 = float((p.texa >> 8) & 0xFFu);
  const bool aem = (p.texa & 0x10000u) != 0u;
  if (kind == 4u) {
    const uint entry = clut[uint(t.a) & 0xFFu];
    return vec4(entry & 0xFFu, (entry >> 8) & 0xFFu, (entry >> 16) & 0xFFu, entry >> 24);
  }
  if (kind == 1u) {
    t.a = (aem && t.r + t.g + t.b == 0.0) ? 0.0 : ta0;
    return t;
  }
  if (kind == 2u) {
    const bool bit = t.a >= 128.0;
    t.rgb = floor(t.rgb / 8.0) * 8.0;
    t.a = bit ? ta1 : ((aem && t.r + t.g + t.b == 0.0) ? 0.0 : ta0);
    return t;
  }
  return t;
}

vec4 FetchImage(ivec2 at) { return Expand(floor(texelFetch(texture_image, at, 0) * 255.0 + 0.5)); }

vec4 Fetch(ivec2 at, int n) { return FetchImage(Address(at, n)); }

vec4 Bytes(uint word) {
  return Expand(vec4(word & 0xFFu, (word >> 8) & 0xFFu, (word >> 16) & 0xFFu, word >> 24));
}

vec4 SampleLevel(vec2 uv, int n, bool linear) {
  if (Fine()) uv *= float(Scale());
  uv /= exp2(float(n));
  if (!linear) return Fetch(ivec2(floor(uv + 1.0 / 16384.0)), n);
  const ivec2 x = ivec2(floor((uv - 0.5) * 16.0 + 1.0 / 1024.0));
  const ivec2 i0 = x >> 4;
  const ivec2 f = x & 15;
  const ivec2 a00 = Address(i0, n);
  const ivec2 a10 = Address(i0 + ivec2(1, 0), n);
  const ivec2 a01 = Address(i0 + ivec2(0, 1), n);
  const ivec2 a11 = Address(i0 + ivec2(1, 1), n);
  vec4 c00, c10, c01, c11;
  if (a10 == a00 + ivec2(1, 0) && a01 == a00 + ivec2(0, 1) && a11 == a00 + ivec2(1, 1)) {
    // Still neighbours after wrapping: one gather of the four words at their shared corner.
    const uvec4 words = textureGather(texture_words, vec2(a11) / vec2(ImageSize()), 0);
    c00 = Bytes(words.w);
    c10 = Bytes(words.z);
    c01 = Bytes(words.x);
    c11 = Bytes(words.y);
  } else {
    c00 = FetchImage(a00);
    c10 = FetchImage(a10);
    c01 = FetchImage(a01);
    c11 = FetchImage(a11);
  }
  const vec4 top = c00 + floor((c10 - c00) * float(f.x) / 16.0);
  const vec4 bottom = c01 + floor((c11 - c01) * float(f.x) / 16.0);
  return top + floor((bottom - top) * float(f.y) / 16.0);
}

vec4 Sample(vec2 uv, float q) {
  if (!Has(kMipmaps) || (p.bilinear & 2u) == 0u) {
    return SampleLevel(uv, 0, Has(kLinear) && (p.bilinear & 1u) != 0u);
  }
  const int k = int(p.bilinear << 4) >> 20;  // bits 16-27, signed
  const int maxLevel = int((p.bilinear >> 2) & 7u);
  const uint minFilter = (p.bilinear >> 5) & 7u;
  float lod = float(k) / 16.0;
  if ((p.bilinear & 0x200u) == 0u) {
    lod += -log2(abs(q == 0.0 ? 1.0 : q)) * exp2(float((p.bilinear >> 10) & 3u));
  }
  if (lod <= 0.0) return SampleLevel(uv, 0, (p.bilinear & 0x100u) != 0u);
  const bool linear = minFilter == 4u || minFilter == 5u;
  if (minFilter == 2u || minFilter == 4u) {
    return SampleLevel(uv, min(int(floor(lod + 0.5)), maxLevel), linear);
  }
  lod = min(lod, float(maxLevel));
  const int n = int(floor(lod));
  const float f = lod - float(n);
  const vec4 c0 = SampleLevel(uv, n, linear);
  if (n >= maxLevel || f == 0.0) return c0;
  const vec4 c1 = SampleLevel(uv, n + 1, linear);
  return floor(c0 + (c1 - c0) * f + 0.5);
}

int RowOffset(int n, int height) {
  // The levels above lie one below the other: at most six of them.
  return (n > 0 ? height : 0) + (n > 1 ? max(height >> 1, 1) : 0) +
         (n > 2 ? max(height >> 2, 1) : 0) + (n > 3 ? max(height >> 3, 1) : 0) +
         (n > 4 ? max(height >> 4, 1) : 0) + (n > 5 ? max(height >> 5, 1) : 0);
}

// One axis of the hardware path: the first position, the second, and the second's weight.
vec3 HardwareAxis(float q, float s, uint mode) {
  if (mode == 1u) {
    const float a = clamp(q, 0.5, s - 0.5);
    return vec3(a, a, 0.0);
  }
  q = q - floor(q / s) * s;
  if (q < 0.5) return vec3(s - 0.5, 0.5, floor((q + 0.5) * 16.0) / 16.0);
  if (q > s - 0.5) return vec3(s - 0.5, 0.5, floor((q - (s - 0.5)) * 16.0) / 16.0);
  return vec3(q, 0.5, 0.0);
}

// A level sampled through the sampler at positions on 1/16 texel steps, with the repeat seam
// blended by hand since the sampler clamps; else the GS's own linear filter.
vec4 Bilinear(vec2 uv, int n) {
  const ivec2 size = TextureSize();
  if (p.wms > 1u || p.wmt > 1u || p.tex_format != 0u || Scale() != 1u ||
      ImageSize().x < size.x) {
    return SampleLevel(uv, n, true);
  }
  const vec2 levelSize = vec2(max(size >> n, ivec2(1)));
  const vec2 at = floor(((uv / exp2(float(n))) - 0.5) * 16.0 + 1.0 / 1024.0) / 16.0 + 0.5009765625;
  const vec3 x = HardwareAxis(at.x, levelSize.x, p.wms);
  const vec3 y = HardwareAxis(at.y, levelSize.y, p.wmt);
  vec2 a = vec2(x.x, y.x), b = vec2(x.y, y.y);
  const vec2 w = vec2(x.z, y.z);
  const float row = float(RowOffset(n, size.y));
  a.y += row;
  b.y += row;
  const vec2 image = vec2(ImageSize());
  vec4 c = textureLod(texture_image, a / image, 0.0);
  if (w.x > 0.0) c = mix(c, textureLod(texture_image, vec2(b.x, a.y) / image, 0.0), w.x);
  if (w.y > 0.0) {
    vec4 d = textureLod(texture_image, vec2(a.x, b.y) / image, 0.0);
    if (w.x > 0.0) d = mix(d, textureLod(texture_image, b / image, 0.0), w.x);
    c = mix(c, d, w.y);
  }
  return floor(c * 255.0 + 1.0 / 64.0);
}

vec4 SampleModern(vec2 uv, vec2 dx, vec2 dy) {
  const int maxLevel = int((p.bilinear >> 2) & 7u);
  const float major = max(length(dx), length(dy));
  const float lod = clamp(log2(max(major, 0.0001)), 0.0, float(maxLevel));
  const int n = int(floor(lod));
  const float f = lod - float(n);
  vec4 c = Bilinear(uv, n);
  if (n < maxLevel && f > 0.0) c = mix(c, Bilinear(uv, n + 1), f);
  return floor(c + 0.5);
}

int ReplacedWrap(int i, int size, uint mode, float lo, float hi, float k) {
  if (mode == 0u) {
    const int r = i % size;
    return r < 0 ? r + size : r;
  }
  if (mode == 1u) return clamp(i, 0, size - 1);
  if (mode == 2u) return clamp(i, int(floor(lo * k)), int(ceil((hi + 1.0) * k)) - 1);
  const int g = int(floor(float(i) / k));
  return int(float((g & int(lo)) | int(hi)) * k) + (i - int(float(g) * k));
}

vec4 ReplacedTexel(ivec2 at, int n, vec2 k) {
  const ivec2 size = max(ImageSize() >> n, ivec2(1));
  const vec2 levelK = k / exp2(float(n));
  const int u = clamp(ReplacedWrap(at.x, size.x, p.wms, float(p.minu), float(p.maxu), levelK.x),
                      0, size.x - 1);
  const int v = clamp(ReplacedWrap(at.y, size.y, p.wmt, float(p.minv), float(p.maxv), levelK.y),
                      0, size.y - 1);
  return floor(texelFetch(texture_image, ivec2(u, v), n) * 255.0 + 0.5);
}

vec4 ReplacedLevel(vec2 r, int n, bool linear, vec2 k) {
  r /= exp2(float(n));
  if (!linear) return ReplacedTexel(ivec2(floor(r)), n, k);
  const vec2 base = floor(r - 0.5);
  const vec2 f = r - 0.5 - base;
  const ivec2 i = ivec2(base);
  const vec4 top = mix(ReplacedTexel(i, n, k), ReplacedTexel(i + ivec2(1, 0), n, k), f.x);
  const vec4 bottom =
      mix(ReplacedTexel(i + ivec2(0, 1), n, k), ReplacedTexel(i + ivec2(1, 1), n, k), f.x);
  return mix(top, bottom, f.y);
}

vec4 ReplacedTap(vec2 at, vec2 low, vec2 high, bool insetU, bool insetV, bool bySampler, vec2 k) {
  const vec2 size0 = vec2(ImageSize());
  at = clamp(at, low, high);
  if (insetU) at.x = clamp(at.x, 0.5, size0.x - 0.5);
  if (insetV) at.y = clamp(at.y, 0.5, size0.y - 0.5);
  return bySampler ? textureLod(texture_image, at / size0, 0.0) * 255.0
                   : ReplacedLevel(at, 0, true, k);
}

vec4 Replaced(vec2 r, vec2 dx, vec2 dy, vec2 k, bool clamped, vec2 lo, vec2 hi) {
  const vec2 size0 = vec2(ImageSize());
  const int last = int((p.tex_format >> 9) & 7u);
  const bool bySampler = p.wms <= 1u && p.wmt <= 1u;
  const float major = max(length(dx), length(dy));
  if (clamped && major <= 4.5) {
    const vec2 low = lo * size0, high = hi * size0;
    const bool insetU = p.wms == 0u && lo.x >= 0.0 && hi.x <= 1.0;
    const bool insetV = p.wmt == 0u && lo.y >= 0.0 && hi.y <= 1.0;
    const vec2 axis = length(dx) >= length(dy) ? dx : dy;
    const int taps = major <= 1.25 ? 1 : clamp(int(ceil(major)), 2, 4);
    // Taps along the longer derivative, written out: lavapipe has hung on loops here.
    vec4 sum = vec4(0.0);
    sum += ReplacedTap(taps == 1 ? r : r + axis * (0.5 / float(taps) - 0.5), low, high, insetU,
                       insetV, bySampler, k);
    if (taps > 1) {
      sum += ReplacedTap(r + axis * (1.5 / float(taps) - 0.5), low, high, insetU, insetV,
                         bySampler, k);
    }
    if (taps > 2) {
      sum += ReplacedTap(r + axis * (2.5 / float(taps) - 0.5), low, high, insetU, insetV,
                         bySampler, k);
    }
    if (taps > 3) {
      sum += ReplacedTap(r + axis * (3.5 / float(taps) - 0.5), low, high, insetU, insetV,
                         bySampler, k);
    }
    return floor(sum / float(taps) + 0.5);
  }
  const bool mipmapped = (p.bilinear & 2u) != 0u;
  const uint minFilter = (p.bilinear >> 5) & 7u;
  const bool linear = mipmapped ? ((p.bilinear & 0x100u) != 0u || minFilter >= 4u)
                                : (p.bilinear & 1u) != 0u;
  if (linear && bySampler) {
    return floor(textureGrad(texture_image, r / size0, dx / size0, dy / size0) * 255.0 + 0.5);
  }
  if (!linear && !mipmapped) return floor(ReplacedLevel(r, 0, false, k) + 0.5);
  const float lod = clamp(log2(max(major, 1e-6)), 0.0, float(last));
  const int n = int(floor(lod));
  vec4 c = ReplacedLevel(r, n, linear, k);
  if (linear && n < last && lod != float(n)) {
    c = mix(c, ReplacedLevel(r, n + 1, linear, k), lod - float(n));
  }
  return floor(c + 0.5);
}

vec4 Texel(vec2 dx, vec2 dy) {
  const float q = coordinate.z;
  const vec2 size = vec2(TextureSize());
  const vec2 unclamped = coordinate.xy / (q == 0.0 ? 1.0 : q) * size;
  vec2 uv = unclamped;
  const bool clamped = Has(kClamp) && ((p.blend_ops >> 8) & 0xFFu) > 1u;
  vec2 lo = vec2(-1e9), hi = vec2(1e9);
  const bool replaced = Has(kReplaced) && (p.tex_format & 0x100u) != 0u;
  if (clamped) {
    lo = min(range.xy, range.zw);
    hi = max(range.xy, range.zw);
    uv = clamp(uv, lo * size, hi * size);
    const float inset = (p.bilinear != 0u && !replaced) ? 0.5 : 0.001;
    if (p.wms == 0u && lo.x >= 0.0 && hi.x <= 1.0) uv.x = clamp(uv.x, inset, size.x - inset);
    if (p.wmt == 0u && lo.y >= 0.0 && hi.y <= 1.0) uv.y = clamp(uv.y, inset, size.y - inset);
  }
  if (replaced) {
    const vec2 k = vec2(ImageSize()) / size;
    return Replaced(unclamped * k, dx * k, dy * k, k, clamped, lo, hi);
  }
  if (Has(kMipmaps) && (p.blend_ops & 0x100000u) != 0u && (p.bilinear & 2u) != 0u) {
    return SampleModern(uv, dx, dy);
  }
  return Sample(uv, q);
}

bool AlphaPasses(float alpha) {
  const uint a = uint(alpha);
  switch (p.atst) {
    case 0u: return false;
    case 1u: return true;
    case 2u: return a < p.aref;
    case 3u: return a <= p.aref;
    case 4u: return a == p.aref;
    case 5u: return a >= p.aref;
    case 6u: return a > p.aref;
    default: return a != p.aref;
  }
}

vec3 Term(uint code, vec3 source, vec3 dst) {
  return code == 0u ? source : (code == 1u ? dst : vec3(0.0));
}

uint Pack(vec4 c) {
  const uvec4 b = uvec4(clamp(round(c * 255.0), 0.0, 255.0));
  return b.r | b.g << 8 | b.b << 16 | b.a << 24;
}

vec4 Unpack(uint word) {
  return vec4(word & 0xFFu, (word >> 8) & 0xFFu, (word >> 16) & 0xFFu, word >> 24) / 255.0;
}

#ifdef LIT
// Header rows past the header read as zero.
vec4 H(int i) { return i < h.length() ? h[i] : vec4(0.0); }

// A light's highlight: the half vector of the light and the view against the normal, sharper
// as the detail map's shine grows.
float Highlight(vec3 n, vec3 light, vec3 view, float shine) {
  return pow(max(dot(normalize(n), normalize(light + view)), 0.0), 8.0 + 56.0 * shine);
}

// The vertex lighting of the room (program 0) or of the characters (the others) evaluated at the
// pixel's own place and normal, the normal bent by the detail map when there is one. Derivatives
// come from the caller, taken where every pixel of the quad still runs.
vec4 LitShade(vec4 vertexShade, vec3 dpdx, vec3 dpdy, vec2 uv, vec2 duvdx, vec2 duvdy) {
  if (lit_on < 0.999) return vertexShade;
  const vec3 place = lit_place.xyz;
  vec3 n = lit_normal;
  if (length(n) > 0.0) n *= lit_place.w / length(n);
  float shine = 0.0;
#ifndef BLEND
  if ((p.blend_ops & 0x8000000u) != 0u && n != vec3(0.0)) {
    const vec4 d = textureGrad(detail_map, uv, duvdx, duvdy);
    const vec3 un = n / max(lit_place.w, 1e-6);
    const vec3 q1 = cross(dpdy, un), q2 = cross(un, dpdx);
    const vec3 tx = q1 * duvdx.x + q2 * duvdy.x;
    const vec3 ty = q1 * duvdx.y + q2 * duvdy.y;
    const float k = inversesqrt(max(max(dot(tx, tx), dot(ty, ty)), 1e-30));
    const vec3 l = d.rgb * 2.0 - 1.0;
    n = normalize(tx * k * l.x + ty * k * l.y + un * l.z) * lit_place.w;
    shine = d.a;
  }
#endif
  const vec3 view = normalize(lit_eye - place);
  vec3 c;
  if (lit_program == 0u) {
    const vec3 l = vec3(H(28).x - place.x, H(29).x - place.y, H(30).x - place.z);
    const float rs = inversesqrt(max(dot(l, l), 1e-30));
    const float atten = min(H(25).x * rs, 1.0);
    const float lambert = max(dot(l * rs, n), 0.0);
    const vec3 col = lit_colour.rgb;
    c = (H(26).rgb * lambert + H(27).rgb * col) * atten + H(0).rgb * col;
    if (shine > 0.0) c += H(26).rgb * shine * Highlight(n, l * rs, view, shine) * atten;
    c = min(c, vec3(128.0)) * H(1).rgb;
  } else {
    vec3 light[3];
    float atten[3];
    light[0] = vec3(H(11).x, H(12).x, H(13).x);
    atten[0] = 1.0;
    for (int j = 1; j < 3; ++j) {
      const vec3 l = vec3(H(11)[j] - place.x, H(12)[j] - place.y, H(13)[j] - place.z);
      const float inverse = inversesqrt(max(dot(l, l), 1e-30));
      light[j] = l * inverse;
      atten[j] = min(H(14)[j] * inverse, 1.0);
    }
    c = H(18).rgb + H(19).rgb * atten[1] + H(20).rgb * atten[2] + H(21).rgb;
    for (int j = 0; j < 3; ++j) c += H(15 + j).rgb * (max(dot(light[j], n), 0.0) * atten[j]);
    if (shine > 0.0) {
      for (int j = 0; j < 3; ++j) {
        c += H(15 + j).rgb * shine * Highlight(n, normalize(light[j]), view, shine) * atten[j];
      }
    }
    c = min(c, vec3(128.0)) * H(9).rgb;
  }
  return vec4(clamp(floor(c), 0.0, 255.0) / 255.0, vertexShade.a);
}
#endif

void main() {
  // Derivatives before any branch or discard, where every pixel of the quad is still running.
  const float w = coordinate.z == 0.0 ? 1.0 : coordinate.z;
  const vec2 texels = coordinate.xy / w * vec2(TextureSize());
  const vec2 dx = dFdx(texels), dy = dFdy(texels);
#ifdef LIT
  const vec2 uv = coordinate.xy / w;
  vec4 c = round(LitShade(shade, dFdx(lit_place.xyz), dFdy(lit_place.xyz), uv, dFdx(uv), dFdy(uv)) *
                 255.0);
#else
  vec4 c = round(shade * 255.0);
#endif
  if (Has(kTexture) && p.textured != 0u) {
    const vec4 t = Texel(dx, dy);
    const vec3 product = floor(t.rgb * c.rgb / 128.0);
    const bool tcc = p.tcc != 0u;
    if (p.tfx == 0u) {
      c = vec4(product, tcc ? floor(t.a * c.a / 128.0) : c.a);
    } else if (p.tfx == 1u) {
      c = vec4(t.rgb, tcc ? t.a : c.a);
    } else if (p.tfx == 2u) {
      c = vec4(product + c.a, tcc ? t.a + c.a : c.a);
    } else {
      c = vec4(product + c.a, tcc ? t.a : c.a);
    }
    c = min(c, vec4(255.0));
  }
  if (Has(kFog) && p.fge != 0u) {
    const vec3 fogColour =
        vec3(p.fogcol & 0xFFu, (p.fogcol >> 8) & 0xFFu, (p.fogcol >> 16) & 0xFFu);
    const float f = round(fog_in * 255.0);
    c.rgb = floor((c.rgb * f + fogColour * (255.0 - f)) / 256.0);
  }
  if (Has(kAlphaTest)) {
    const bool passes = AlphaPasses(c.a);
    if ((p.afail == 0u && !passes) || (p.afail == 1u && passes)) discard;
  }
  if (Has(kPabe)) {
    if ((p.pabe == 1u && c.a < 128.0) || (p.pabe == 2u && c.a >= 128.0)) discard;
  }
  const uint ops = p.blend_ops;
  const float fix = float(p.fix);
  const bool sixteen = Has(kSixteen) && (ops & 0x10000u) != 0u;
#ifdef BLEND
  const vec4 d = round(texelFetch(destination, ivec2(gl_FragCoord.xy), 0) * 255.0);
  vec3 dst = d.rgb;
  if (sixteen) dst = floor(dst / 8.0) * 8.0;
  {
    const vec3 a = Term(ops & 3u, c.rgb, dst);
    const vec3 b = Term((ops >> 2) & 3u, c.rgb, dst);
    const vec3 dd = Term((ops >> 6) & 3u, c.rgb, dst);
    const uint cc = (ops >> 4) & 3u;
    const float k = cc == 0u ? c.a : (cc == 1u ? d.a : fix);
    c.rgb = clamp(floor((a - b) * k / 128.0) + dd, 0.0, 255.0);
  }
#else
  const uint way = (ops >> 17) & 3u;
  if (Has(kSixteen) && p.pabe != 2u && way != 0u) {
    const vec3 a = (ops & 3u) == 0u ? c.rgb : vec3(0.0);
    const vec3 b = ((ops >> 2) & 3u) == 0u ? c.rgb : vec3(0.0);
    const vec3 dd = ((ops >> 6) & 3u) == 0u ? c.rgb : vec3(0.0);
    const float k = ((ops >> 4) & 3u) == 0u ? c.a : fix;
    const vec3 s = floor((a - b) * k / 128.0) + dd;
    if (way == 1u) {
      c.rgb = clamp(s, 0.0, 255.0);
    } else if (way == 2u) {
      c.rgb = min(floor(s / 8.0) * 8.0, 255.0);
    } else {
      c.rgb = min(ceil(-s / 8.0) * 8.0, 255.0);
    }
  }
#endif
  if (sixteen) c.rgb = floor(c.rgb / 8.0) * 8.0;
  colour = c / 255.0;
#ifdef BLEND
  if (p.logic == 0u && p.keep != 0u) {
    colour = Unpack((Pack(colour) & ~p.keep) | (Pack(d / 255.0) & p.keep));
  }
#endif
  if (Has(kLogic)) {
    if (p.logic == 1u) colour = Unpack(p.keep);
    if (p.logic == 2u) colour = Unpack(Pack(colour) & ~p.keep);
  }
#ifdef DUAL_SOURCE
  factor = ((ops >> 17) & 3u) != 0u ? vec4(1.0) : vec4((p.fix_factor != 0u ? fix : c.a) / 128.0);
#endif
}
