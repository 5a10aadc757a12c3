/*
 * Holds the HLSL text of two GPU programs and the routine that compiles one entry of such text at
 * run time. The first program draws a picture over the viewport and, by a mode number, passes its
 * colours through or converts them for an HDR target; the second turns three video planes into one
 * RGBA texture. The constant buffers and register slots in the text must match what the C++ side
 * fills and binds, so both have to change together.
 */
#include "display/d3d11/d3d11_shaders.h"

#include <d3dcompiler.h>

#include <cstring>

namespace ps2gpu {

// Vertices 0, 1 and 2 land at (-1, 1), (3, 1) and (-1, -3), one triangle that covers the viewport.
// Modes 1 and 2 expand highlights: with peak 1000 and paper white 200, full white gets gain 5 and
// reaches 1000 nits. Modes 3 and 4 hold white at 200 nits and keep the sample's alpha. Modes 1 and
// 3 encode PQ in Rec. 2020; 2 and 4 divide by 80, so 1000 nits becomes 12.5. Mode 1 dithers by at
// most one 10-bit step, skipping channels below 1e-6: PQ of zero is about 7e-7, so black stays
// free of noise.
const char kBlitSource[] = R"hlsl(
cbuffer HdrParams : register(b0) {
  float peak_nits;
  float paper_white;
  uint mode;
  uint pad;
};
Texture2D picture : register(t0);
SamplerState picture_sampler : register(s0);

struct BlitVertex {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
};

BlitVertex vs_main(uint index : SV_VertexID) {
  BlitVertex output;
  float2 uv = float2((index << 1) & 2, index & 2);
  output.uv = uv;
  output.position = float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
  return output;
}

#define SRGB_TO_LINEAR_CHANNEL(result, value) \
  if ((value) <= 0.04045) {                   \
    result = (value) / 12.92;                 \
  } else {                                    \
    result = pow(((value) + 0.055) / 1.055, 2.4); \
  }

#define LINEAR_TO_PQ_CHANNEL(result, value)                                  \
  {                                                                          \
    float pq_power = pow(saturate(value), 0.1593017578125);                  \
    result = saturate(pow((0.8359375 + 18.8515625 * pq_power) /              \
                          (1.0 + 18.6875 * pq_power), 78.84375));            \
  }

#define REC709_TO_REC2020(result, value)                                     \
  result = max(float3(dot(float3(0.6274040, 0.3292820, 0.0433136), value),   \
                      dot(float3(0.0690970, 0.9195400, 0.0113612), value),   \
                      dot(float3(0.0163916, 0.0880132, 0.8955950), value)),  \
               0.0);

#define GRADIENT_NOISE(result, point)                                        \
  {                                                                          \
    float noise_inner = 0.06711056 * (point).x + 0.00583715 * (point).y;     \
    noise_inner = noise_inner - floor(noise_inner);                          \
    float noise_outer = 52.9829189 * noise_inner;                            \
    result = noise_outer - floor(noise_outer);                               \
  }

float4 ps_main(BlitVertex input) : SV_Target {
  float4 c = picture.Sample(picture_sampler, input.uv);
  float4 result = c;
  if (mode != 0) {
    float3 v = saturate(c.rgb);
    float3 lin;
    SRGB_TO_LINEAR_CHANNEL(lin.r, v.r)
    SRGB_TO_LINEAR_CHANNEL(lin.g, v.g)
    SRGB_TO_LINEAR_CHANNEL(lin.b, v.b)
    float peak = clamp(peak_nits, 200.0, 10000.0);
    float white = min(clamp(paper_white, 80.0, 1000.0), peak);
    float3 nits;
    if (mode >= 3) {
      nits = lin * white;
    } else {
      float headroom = max(peak / max(white, 1.0), 1.0);
      float y = dot(lin, float3(0.2126, 0.7152, 0.0722));
      float m = max(lin.r, max(lin.g, lin.b));
      float energy = saturate(0.45 * y + 0.55 * m);
      float t = 0.0;
      if (energy > 0.0) {
        t = pow(energy, 2.6);
      }
      float gain = 1.0 + (headroom - 1.0) * t;
      float saturation = 1.0;
      if (headroom > 1.0) {
        saturation = 1.0 + 0.08 * t;
      }
      float3 boosted = max(y + (lin - y) * saturation, 0.0);
      nits = clamp(boosted * gain * white, 0.0, peak);
    }
    float alpha = 1.0;
    if (mode >= 3) {
      alpha = c.a;
    }
    if (mode == 2 || mode == 4) {
      result = float4(nits / 80.0, alpha);
    } else {
      float3 wide;
      float3 scaled = nits / 10000.0;
      REC709_TO_REC2020(wide, scaled)
      float3 pq;
      LINEAR_TO_PQ_CHANNEL(pq.r, wide.r)
      LINEAR_TO_PQ_CHANNEL(pq.g, wide.g)
      LINEAR_TO_PQ_CHANNEL(pq.b, wide.b)
      if (mode == 1) {
        float first;
        float second;
        float2 shifted = input.position.xy + float2(17.0, 31.0);
        GRADIENT_NOISE(first, input.position.xy)
        GRADIENT_NOISE(second, shifted)
        float dither = (first + second - 1.0) / 1023.0;
        if (pq.r >= 1e-6) {
          pq.r = saturate(pq.r + dither);
        }
        if (pq.g >= 1e-6) {
          pq.g = saturate(pq.g + dither);
        }
        if (pq.b >= 1e-6) {
          pq.b = saturate(pq.b + dither);
        }
      }
      result = float4(pq, alpha);
    }
  }
  return result;
}
)hlsl";

// Each thread converts one pixel; the size test drops threads of the 8 x 8 groups that fall past
// the right or bottom edge. With bit 0 of flags set, pixel (5, 3) takes chroma texel (2, 1) as it
// is; otherwise chroma is filtered at the pixel's centre. Luma 16 gives 0 and 235 gives 219 * 149
// / 128, about 254.9, so with both chroma values at 128 that pixel is practically white.
const char kVideoYuvSource[] = R"hlsl(
cbuffer VideoParams : register(b0) {
  int2 size;
  uint flags;
  uint pad;
};
Texture2D<float> tex_y : register(t0);
Texture2D<float> tex_cb : register(t1);
Texture2D<float> tex_cr : register(t2);
SamplerState lin_samp : register(s0);
RWTexture2D<float4> out_rgba : register(u0);

[numthreads(8, 8, 1)]
void cs_main(uint3 id : SV_DispatchThreadID) {
  int2 p = int2(id.xy);
  if (p.x < size.x && p.y < size.y) {
    float y = tex_y.Load(int3(p, 0)) * 255.0;
    float cb;
    float cr;
    if ((flags & 1) != 0) {
      cb = tex_cb.Load(int3(p / 2, 0)) * 255.0;
      cr = tex_cr.Load(int3(p / 2, 0)) * 255.0;
    } else {
      float2 uv = (float2(p) + 0.5) / float2(size);
      cb = tex_cb.SampleLevel(lin_samp, uv, 0) * 255.0;
      cr = tex_cr.SampleLevel(lin_samp, uv, 0) * 255.0;
    }
    float luma = max(0.0, y - 16.0) * 149.0 / 128.0;
    cb -= 128.0;
    cr -= 128.0;
    float r = saturate((luma + 204.0 / 128.0 * cr) / 255.0);
    float g = saturate((luma - 104.0 / 128.0 * cr - 50.0 / 128.0 * cb) / 255.0);
    float b = saturate((luma + 258.0 / 128.0 * cb) / 255.0);
    out_rgba[id.xy] = float4(r, g, b, 1.0);
  }
}
)hlsl";

// On success message keeps whatever it held, so go by the return value. message and compileResult
// may be null; code may not.
bool CompileShader(const char* source, const char* sourceName, const char* entry,
                   const char* target, Microsoft::WRL::ComPtr<ID3DBlob>* code, std::string* message,
                   HRESULT* compileResult) {
  Microsoft::WRL::ComPtr<ID3DBlob> errors;
  // The length comes from strlen, so source must be null-terminated. A blob already held in code
  // is released first.
  const HRESULT result = D3DCompile(source, std::strlen(source), sourceName, nullptr, nullptr,
                                    entry, target, 0, 0, code->ReleaseAndGetAddressOf(), &errors);
  // Stored before the success return, so the caller gets the code for either outcome.
  if (compileResult) *compileResult = result;
  if (SUCCEEDED(result)) return true;
  if (message) {
    message->clear();
    if (errors) {
      message->assign(static_cast<const char*>(errors->GetBufferPointer()),
                      errors->GetBufferSize());
      // The blob's size can count a terminating null, which would otherwise end up inside the
      // string along with the last line break.
      while (!message->empty() && (message->back() == '\0' || message->back() == '\n')) {
        message->pop_back();
      }
    }
  }
  return false;
}

}  // namespace ps2gpu
