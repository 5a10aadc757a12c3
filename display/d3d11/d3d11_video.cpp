/*
 * Converts planar YUV frames to RGBA with a compute shader and hands the result to the same
 * draw-and-present step that takes a texture view. The shader and its constant buffer are made
 * once, while the plane and output textures are re-made whenever the frame size changes. A failure
 * to make any of them is remembered, and later frames are then refused so that the caller converts
 * them itself.
 */
#include <algorithm>

#include "display/d3d11/d3d11_display.h"
#include "display/d3d11/d3d11_shaders.h"

namespace ps2gpu {

namespace {

// Mirrors the shader's VideoParams field by field; pad brings it to 16 bytes, as constant buffer
// sizes must be multiples of 16.
struct VideoConstants {
  int32_t width;
  int32_t height;
  uint32_t flags;
  uint32_t pad;
};

}  // namespace

// Drops only what depends on the frame size; the shader and constant buffer stay. The zeroed size
// matches no accepted frame, so the next one makes the textures again.
void D3D11Display::ReleaseVideoResources() {
  for (int i = 0; i < 3; ++i) {
    planeViews_[i].Reset();
    planes_[i].Reset();
  }
  videoOutputAccess_.Reset();
  videoOutputView_.Reset();
  videoOutput_.Reset();
  planeWidth_ = planeHeight_ = 0;
}

// Runs with the context lock held by ShowVideoFrame. On failure no size-dependent texture is left
// half made.
bool D3D11Display::MakeVideoResources(uint32_t width, uint32_t height) {
  ID3D11Device* device = gpu_.device->device.Get();
  if (!videoShader_) {
    ComPtr<ID3DBlob> code;
    if (!CompileShader(kVideoYuvSource, "video_yuv", "cs_main", "cs_5_0", &code, nullptr)) {
      return false;
    }
    if (FAILED(device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                           &videoShader_))) {
      return false;
    }
    D3D11_BUFFER_DESC buffer{};
    buffer.ByteWidth = sizeof(VideoConstants);
    buffer.Usage = D3D11_USAGE_DEFAULT;
    buffer.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    if (FAILED(device->CreateBuffer(&buffer, nullptr, &videoConstants_))) {
      // A set videoShader_ stands for both objects, so it must not survive without its constant
      // buffer.
      videoShader_.Reset();
      return false;
    }
  }
  ReleaseVideoResources();
  D3D11_TEXTURE2D_DESC desc{};
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.Format = DXGI_FORMAT_R8_UNORM;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  for (int i = 0; i < 3; ++i) {
    // Chroma sides round up so that an odd frame keeps its last column and row: width 5 gives
    // chroma width 3.
    desc.Width = i == 0 ? width : (width + 1) / 2;
    desc.Height = i == 0 ? height : (height + 1) / 2;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &planes_[i])) ||
        FAILED(device->CreateShaderResourceView(planes_[i].Get(), nullptr, &planeViews_[i]))) {
      ReleaseVideoResources();
      return false;
    }
  }
  desc.Width = width;
  desc.Height = height;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  // The shader writes this texture through the unordered access view, and the draw then samples it
  // through the resource view.
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &videoOutput_)) ||
      FAILED(device->CreateShaderResourceView(videoOutput_.Get(), nullptr, &videoOutputView_)) ||
      FAILED(device->CreateUnorderedAccessView(videoOutput_.Get(), nullptr, &videoOutputAccess_))) {
    ReleaseVideoResources();
    return false;
  }
  // Recorded only after every texture and view exists, since ShowVideoFrame compares against this
  // size to decide on reuse.
  planeWidth_ = width;
  planeHeight_ = height;
  return true;
}

bool D3D11Display::ShowVideoFrame(const uint8_t* y, int yPitch, const uint8_t* cb,
                                  const uint8_t* cr, int chromaPitch, uint32_t width,
                                  uint32_t height, bool nearestChroma) {
  // An unusable frame is dropped while the window is open: returning true keeps the caller from
  // converting the same bad planes.
  if (width <= 1 || height <= 1 || y == nullptr || cb == nullptr || cr == nullptr ||
      !VideoPitchesFit(yPitch, chromaPitch, width)) {
    return !Closed();
  }
  // The present lock is taken before the context lock, and both stay held through DrawAndPresent;
  // another order elsewhere could deadlock.
  std::lock_guard<std::mutex> present(presentLock_);
  std::lock_guard<std::mutex> hold(gpu_.device->contextLock);
  // Once the converter could not be made, the host converts frames itself for good.
  if (videoFailed_) return false;
  if (!videoShader_ || width != planeWidth_ || height != planeHeight_ || !videoOutput_) {
    // Set ahead of the attempt and cleared only on success, so a failed return leaves it standing.
    videoFailed_ = true;
    if (!MakeVideoResources(width, height)) return false;
    videoFailed_ = false;
  }
  ID3D11DeviceContext* context = gpu_.device->context.Get();
  // The pitches let rows carry padding; only the texture's own width is copied from each.
  context->UpdateSubresource(planes_[0].Get(), 0, nullptr, y, static_cast<UINT>(yPitch), 0);
  context->UpdateSubresource(planes_[1].Get(), 0, nullptr, cb, static_cast<UINT>(chromaPitch), 0);
  context->UpdateSubresource(planes_[2].Get(), 0, nullptr, cr, static_cast<UINT>(chromaPitch), 0);
  const VideoConstants constants{static_cast<int32_t>(width), static_cast<int32_t>(height),
                                 nearestChroma ? 1u : 0u, 0};
  context->UpdateSubresource(videoConstants_.Get(), 0, nullptr, &constants, 0, 0);

  context->CSSetShader(videoShader_.Get(), nullptr, 0);
  ID3D11Buffer* buffer = videoConstants_.Get();
  context->CSSetConstantBuffers(0, 1, &buffer);
  ID3D11SamplerState* sampler = linearSampler_.Get();
  context->CSSetSamplers(0, 1, &sampler);
  ID3D11ShaderResourceView* views[3] = {planeViews_[0].Get(), planeViews_[1].Get(),
                                        planeViews_[2].Get()};
  context->CSSetShaderResources(0, 3, views);
  ID3D11UnorderedAccessView* access = videoOutputAccess_.Get();
  context->CSSetUnorderedAccessViews(0, 1, &access, nullptr);
  // Rounds up to whole 8 x 8 groups: height 1080 needs 135 groups, height 1084 needs 136.
  context->Dispatch((width + 7) / 8, (height + 7) / 8, 1);
  // The output must leave its unordered access slot before the draw reads it, because Direct3D 11
  // does not let a texture be bound for writing and reading at once.
  ID3D11ShaderResourceView* noViews[3] = {};
  ID3D11UnorderedAccessView* noAccess = nullptr;
  ID3D11SamplerState* noSampler = nullptr;
  ID3D11Buffer* noBuffer = nullptr;
  context->CSSetShaderResources(0, 3, noViews);
  context->CSSetUnorderedAccessViews(0, 1, &noAccess, nullptr);
  context->CSSetSamplers(0, 1, &noSampler);
  context->CSSetConstantBuffers(0, 1, &noBuffer);
  return DrawAndPresent(videoOutputView_.Get(), width, height, width, height);
}

}  // namespace ps2gpu
