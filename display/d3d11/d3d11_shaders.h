#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <string>

namespace ps2gpu {

// The HLSL the Direct3D 11 display compiles at run time. Written for every d3dcompiler the
// program meets, wine's included: helpers are macros (no calls of user functions), no ?:, frac
// or step, one return at the end of each entry, and no constant arrays.
//
// "blit": vs_main draws a texture over the viewport (three vertices, no vertex buffer); ps_main
// samples it, and on an HDR swapchain expands or places SDR (HdrParams' mode, 0..4).
extern const char kBlitSource[];
// "video_yuv": cs_main turns the three planes of a 4:2:0 BT.601 frame into RGBA.
extern const char kVideoYuvSource[];

// Compiles one entry; false with the compiler's message (when it gave one) in *message and its
// code in *compileResult.
bool CompileShader(const char* source, const char* sourceName, const char* entry,
                   const char* target, Microsoft::WRL::ComPtr<ID3DBlob>* code, std::string* message,
                   HRESULT* compileResult = nullptr);

}  // namespace ps2gpu
