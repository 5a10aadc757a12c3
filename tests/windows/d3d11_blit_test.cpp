/*
 * Checks the blit shader in two steps: that CompileShader passes on the result code of a compile,
 * and that the compiled shader draws the numbers held in blit_model::kCases. The drawing test
 * makes its device, shaders, targets, constant buffer and sampler once, then gives each case a
 * fresh texture and fresh constants. A case is drawn into a GPU-only float target, copied to a
 * staging texture and mapped, since the CPU cannot read the target directly. Without a device the
 * drawing test is skipped, while the compile test needs none.
 */
#include <d3d11.h>
#include <d3dcompiler.h>
#include <wrl/client.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "d3d11_blit_expected.h"
#include "display/d3d11/d3d11_device.h"
#include "display/d3d11/d3d11_shaders.h"

// The blit's five modes drawn into a float target by the system's compiler and device, against
// what tests/windows/blit_model.py works out in double precision for every pixel, dither
// included. Needs a window system, like the display's tests.
namespace ps2gpu {
namespace {

using Microsoft::WRL::ComPtr;

// A failed compile hands back the compiler's own code (the display's error text shows it), never
// one made up in its place.
TEST(D3D11Shaders, AFailedCompileGivesTheCompilersOwnCode) {
  struct Case {
    const char* what;
    const char* source;
    const char* entry;
    const char* target;
  };
  // Each case spoils one input, the source, the entry or the target, and keeps the other two
  // valid.
  for (const Case& c :
       {Case{"a syntax error", "float4 vs_main( : SV_Position { }", "vs_main", "vs_4_0"},
        Case{"no such entry", kBlitSource, "no_such_entry", "vs_4_0"},
        Case{"no such target", kBlitSource, "vs_main", "zz_9_9"}}) {
    ComPtr<ID3DBlob> direct, errors;
    // The reference code comes from calling the compiler directly with the same source, name,
    // entry and target, so no HRESULT is written into the test.
    const HRESULT expected = D3DCompile(c.source, std::strlen(c.source), "case", nullptr, nullptr,
                                        c.entry, c.target, 0, 0, &direct, &errors);
    ASSERT_TRUE(FAILED(expected)) << c.what;
    ComPtr<ID3DBlob> code;
    std::string message;
    HRESULT result = S_OK;
    EXPECT_FALSE(CompileShader(c.source, "case", c.entry, c.target, &code, &message, &result))
        << c.what;
    // HRESULT is a signed long; as unsigned values, a mismatch is not printed as two negative
    // numbers.
    EXPECT_EQ(static_cast<unsigned long>(result), static_cast<unsigned long>(expected)) << c.what;
  }
  // Starting from E_FAIL makes the final S_OK prove that success writes the result too. The null
  // message pointer must be accepted here.
  HRESULT result = E_FAIL;
  ComPtr<ID3DBlob> code;
  EXPECT_TRUE(CompileShader(kBlitSource, "blit", "ps_main", "ps_4_0", &code, nullptr, &result));
  EXPECT_EQ(result, S_OK);
}

TEST(D3D11DisplayTest, TheBlitsFiveModesMatchTheModel) {
  D3D11Device d3d;
  std::string error;
  if (!D3D11Device::Create(&d3d, &error)) GTEST_SKIP() << error;
  ID3D11Device* device = d3d.device.Get();
  ID3D11DeviceContext* context = d3d.context.Get();
  ComPtr<ID3DBlob> vs, ps;
  ASSERT_TRUE(CompileShader(kBlitSource, "blit", "vs_main", "vs_4_0", &vs, &error)) << error;
  ASSERT_TRUE(CompileShader(kBlitSource, "blit", "ps_main", "ps_4_0", &ps, &error)) << error;
  ComPtr<ID3D11VertexShader> vertex;
  ComPtr<ID3D11PixelShader> pixel;
  ASSERT_HRESULT_SUCCEEDED(
      device->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, &vertex));
  ASSERT_HRESULT_SUCCEEDED(
      device->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr, &pixel));

  constexpr UINT kSide = blit_model::kSide;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = desc.Height = kSide;
  desc.MipLevels = desc.ArraySize = 1;
  desc.SampleDesc.Count = 1;
  // Float channels keep the shader's output from being rounded to 8 bits or clamped to 1, which
  // would hide errors of the size tested below.
  desc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  ComPtr<ID3D11Texture2D> target, staging;
  ComPtr<ID3D11RenderTargetView> targetView;
  ASSERT_HRESULT_SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &target));
  ASSERT_HRESULT_SUCCEEDED(device->CreateRenderTargetView(target.Get(), nullptr, &targetView));
  // The same description now serves the staging copy: CopyResource needs equal size and compatible
  // format, and a staging texture may have no bind flags.
  desc.BindFlags = 0;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ASSERT_HRESULT_SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &staging));

  D3D11_BUFFER_DESC buffer{};
  // Constant buffer sizes must be multiples of 16 bytes; params below fills exactly that with two
  // floats and two 32-bit integers.
  buffer.ByteWidth = 16;
  buffer.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  ComPtr<ID3D11Buffer> constants;
  ASSERT_HRESULT_SUCCEEDED(device->CreateBuffer(&buffer, nullptr, &constants));
  D3D11_SAMPLER_DESC samplerDesc{};
  samplerDesc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  samplerDesc.AddressU = samplerDesc.AddressV = samplerDesc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  samplerDesc.MaxLOD = D3D11_FLOAT32_MAX;
  ComPtr<ID3D11SamplerState> sampler;
  ASSERT_HRESULT_SUCCEEDED(device->CreateSamplerState(&samplerDesc, &sampler));

  for (const blit_model::Case& c : blit_model::kCases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", texel " << int(c.r) << " "
                                    << int(c.g) << " " << int(c.b) << " " << int(c.a));
    uint32_t texels[kSide * kSide];
    // B8G8R8A8 stores blue in the lowest byte. With r=1, g=2, b=3, a=4 the word is 0x04010203,
    // which lies in memory as 3, 2, 1, 4.
    std::fill(std::begin(texels), std::end(texels),
              uint32_t{c.a} << 24 | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
    // The description still holds the staging settings or those of the last round, so all four
    // differing fields are set again; size, mip and sample counts carry over.
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.CPUAccessFlags = 0;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const D3D11_SUBRESOURCE_DATA data{texels, kSide * 4, 0};
    ComPtr<ID3D11Texture2D> picture;
    ComPtr<ID3D11ShaderResourceView> view;
    ASSERT_HRESULT_SUCCEEDED(device->CreateTexture2D(&desc, &data, &picture));
    ASSERT_HRESULT_SUCCEEDED(device->CreateShaderResourceView(picture.Get(), nullptr, &view));
    const struct {
      float peak, white;
      uint32_t mode, pad;
    } params{c.peakNits, c.paperWhite, c.mode, 0};
    context->UpdateSubresource(constants.Get(), 0, nullptr, &params, 0, 0);

    ID3D11RenderTargetView* rtv = targetView.Get();
    context->OMSetRenderTargets(1, &rtv, nullptr);
    const D3D11_VIEWPORT viewport{0, 0, kSide, kSide, 0, 1};
    const D3D11_RECT scissor{0, 0, kSide, kSide};
    context->RSSetViewports(1, &viewport);
    context->RSSetScissorRects(1, &scissor);
    context->RSSetState(d3d.rasterizerState.Get());
    // No input layout or vertex buffer is bound, so vs_main has to produce the three corners by
    // itself.
    context->IASetInputLayout(nullptr);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vertex.Get(), nullptr, 0);
    context->PSSetShader(pixel.Get(), nullptr, 0);
    ID3D11Buffer* cb = constants.Get();
    ID3D11ShaderResourceView* srv = view.Get();
    ID3D11SamplerState* ss = sampler.Get();
    context->PSSetConstantBuffers(0, 1, &cb);
    context->PSSetShaderResources(0, 1, &srv);
    context->PSSetSamplers(0, 1, &ss);
    context->Draw(3, 0);
    context->CopyResource(staging.Get(), target.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Map without the do-not-wait flag blocks until the copy is finished, so the rows read below
    // belong to this case.
    ASSERT_HRESULT_SUCCEEDED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped));
    // PQ's exponent of 78.84 multiplies float rounding (2^-24) about 79 times.
    const double tolerance = c.mode == 1 || c.mode == 3 ? 5e-6 : 1e-6;
    for (UINT y = 0; y < kSide; ++y) {
      // RowPitch may exceed kSide * 16 bytes because the driver can pad rows, so rows are found by
      // pitch and only pixels by index.
      const float* row = reinterpret_cast<const float*>(static_cast<const uint8_t*>(mapped.pData) +
                                                        y * mapped.RowPitch);
      for (UINT x = 0; x < kSide; ++x) {
        for (int channel = 0; channel < 4; ++channel) {
          const double expected = c.expected[y][x][channel];
          // The tolerance is absolute up to a magnitude of 1 and relative above it: at 1e-6, an
          // expected 0.01 may be off by 1e-6 and an expected 10 by 1e-5.
          EXPECT_NEAR(row[x * 4 + channel], expected,
                      tolerance * std::max(1.0, std::fabs(expected)))
              << "pixel " << x << ", " << y << ", channel " << channel;
        }
      }
    }
    // The staging texture must be unmapped before the next round copies into it.
    context->Unmap(staging.Get(), 0);
  }
}

}  // namespace
}  // namespace ps2gpu
