#include <d3d11.h>
#include <wrl/client.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "display/d3d11/d3d11_device.h"
#include "display/d3d11/d3d11_shaders.h"

// The blit's five modes drawn into a float target by the system's compiler and device, against
// the formulas worked out here on the CPU. Needs a window system, like the display's tests.
namespace ps2gpu {
namespace {

using Microsoft::WRL::ComPtr;

struct Rgba {
  double r, g, b, a;
};

double SrgbToLinear(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double Pq(double l) {
  l = std::clamp(l, 0.0, 1.0);
  const double p = std::pow(l, 0.1593017578125);
  return std::clamp(std::pow((0.8359375 + 18.8515625 * p) / (1 + 18.6875 * p), 78.84375), 0.0, 1.0);
}

// A grey (all channels equal) through the blit; mode 1 without its dither, which the caller
// bounds.
Rgba Model(double grey, double alpha, int mode, double peakNits, double paperWhite) {
  if (mode == 0) return {grey, grey, grey, alpha};
  const double lin = SrgbToLinear(grey);
  const double peak = std::clamp(peakNits, 200.0, 10000.0);
  const double white = std::min(std::clamp(paperWhite, 80.0, 1000.0), peak);
  double nits = lin * white;
  if (mode == 1 || mode == 2) {
    const double headroom = std::max(peak / std::max(white, 1.0), 1.0);
    const double energy = std::clamp(0.45 * lin + 0.55 * lin, 0.0, 1.0);
    const double t = energy > 0 ? std::pow(energy, 2.6) : 0;
    nits = std::clamp(lin * (1 + (headroom - 1) * t) * white, 0.0, peak);
  }
  const double out = (mode == 2 || mode == 4) ? nits / 80 : Pq(nits / 10000);  // rows sum to 1
  return {out, out, out, mode >= 3 ? alpha : 1.0};
}

TEST(D3D11DisplayTest, TheBlitsFiveModesMatchTheirFormulas) {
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

  constexpr UINT kSide = 4;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = desc.Height = kSide;
  desc.MipLevels = desc.ArraySize = 1;
  desc.SampleDesc.Count = 1;
  desc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  ComPtr<ID3D11Texture2D> target, staging;
  ComPtr<ID3D11RenderTargetView> targetView;
  ASSERT_HRESULT_SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &target));
  ASSERT_HRESULT_SUCCEEDED(device->CreateRenderTargetView(target.Get(), nullptr, &targetView));
  desc.BindFlags = 0;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ASSERT_HRESULT_SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &staging));

  D3D11_BUFFER_DESC buffer{};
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

  struct Case {
    uint8_t grey;
    uint8_t alpha;
    int mode;
    float peak, white;
  };
  const Case cases[] = {{128, 200, 0, 1000, 200}, {128, 255, 1, 1000, 200}, {0, 255, 1, 1000, 200},
                        {128, 255, 2, 1000, 200}, {200, 100, 3, 600, 150},  {200, 100, 4, 600, 150},
                        {255, 255, 2, 50, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", grey " << int(c.grey));
    uint32_t texels[kSide * kSide];
    std::fill(std::begin(texels), std::end(texels),
              uint32_t{c.alpha} << 24 | uint32_t{c.grey} << 16 | uint32_t{c.grey} << 8 | c.grey);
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
    } params{c.peak, c.white, static_cast<uint32_t>(c.mode), 0};
    context->UpdateSubresource(constants.Get(), 0, nullptr, &params, 0, 0);

    ID3D11RenderTargetView* rtv = targetView.Get();
    context->OMSetRenderTargets(1, &rtv, nullptr);
    const D3D11_VIEWPORT viewport{0, 0, kSide, kSide, 0, 1};
    const D3D11_RECT scissor{0, 0, kSide, kSide};
    context->RSSetViewports(1, &viewport);
    context->RSSetScissorRects(1, &scissor);
    context->RSSetState(d3d.rasterizerState.Get());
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
    ASSERT_HRESULT_SUCCEEDED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped));
    const Rgba expected = Model(c.grey / 255.0, c.alpha / 255.0, c.mode, c.peak, c.white);
    // Mode 1 dithers by at most 1/1023 either way, except a black channel.
    const double slack = c.mode == 1 && c.grey != 0 ? 1.0 / 1023 + 1e-5 : 1e-5;
    for (UINT y = 0; y < kSide; ++y) {
      const float* row = reinterpret_cast<const float*>(static_cast<const uint8_t*>(mapped.pData) +
                                                        y * mapped.RowPitch);
      for (UINT x = 0; x < kSide; ++x) {
        const float* p = row + x * 4;
        EXPECT_NEAR(p[0], expected.r, slack * std::max(1.0, expected.r));
        EXPECT_NEAR(p[1], expected.g, slack * std::max(1.0, expected.g));
        EXPECT_NEAR(p[2], expected.b, slack * std::max(1.0, expected.b));
        EXPECT_NEAR(p[3], expected.a, 1e-5);
      }
    }
    context->Unmap(staging.Get(), 0);
  }
}

}  // namespace
}  // namespace ps2gpu
