/*
 * Shows pictures in a window through a Direct3D 11 flip-model swapchain, in SDR or HDR. Make
 * creates the device, the window and the fixed pipeline objects in that order. For each picture,
 * ShowPicture uploads the pixels and DrawAndPresent brings the swapchain up to date, draws the
 * picture with the sprite and overlay above it, and presents. Settings arrive through atomics that
 * the next frame reads, while presentLock_, then the device's contextLock, guard the swapchain and
 * the immediate context.
 */
#include "display/d3d11/d3d11_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "display/d3d11/d3d11_shaders.h"
#include "display/picture_layout.h"
#include "platform/clock.h"
#include "platform/vblank_wait.h"

namespace ps2gpu {

namespace {

constexpr HRESULT kDeviceRemoved = static_cast<HRESULT>(0x887A0005);
constexpr HRESULT kDeviceReset = static_cast<HRESULT>(0x887A0007);

// std::clamp would hand a NaN straight through, so values that are not finite are replaced first.
// In SetHdr a peak of 50 becomes 200, while a NaN peak becomes 1000.
float ClampOr(float value, float low, float high, float otherwise) {
  if (!std::isfinite(value)) return otherwise;
  return std::clamp(value, low, high);
}

// Four 4-byte fields make 16 bytes; Direct3D 11 demands that a constant buffer's size be a
// multiple of 16, which is what pad is for.
struct HdrConstants {
  float peakNits;
  float paperWhite;
  uint32_t mode;
  uint32_t pad;
};

}  // namespace

std::unique_ptr<Display> MakeD3D11Display(const std::string& title, int width, int height,
                                          std::string* error) {
  return D3D11Display::Make(title, width, height, error);
}

// On failure *error holds the text of the step that failed: the device writes its own, and the
// later steps leave theirs in LastError.
std::unique_ptr<D3D11Display> D3D11Display::Make(const std::string& title, int width, int height,
                                                 std::string* error) {
  std::unique_ptr<D3D11Display> display(new D3D11Display());
  display->gpu_.device = std::make_unique<D3D11Device>();
  // The device comes first: without one no window is opened for nothing.
  if (!D3D11Device::Create(display->gpu_.device.get(), error)) return nullptr;
  if (!display->Open(title, width, height, 0)) {
    if (error) *error = display->LastError();
    return nullptr;
  }
  if (!display->Init()) {
    if (error) *error = display->LastError();
    return nullptr;  // the destructor takes the window down
  }
  return display;
}

void D3D11Display::RecordFailure(HRESULT result, const char* call) {
  char text[200];
  std::snprintf(text, sizeof text, "%s failed (HRESULT 0x%08lX)", call,
                static_cast<unsigned long>(result));
  error_ = text;
  std::fprintf(stderr, "[display] %s\n", text);
}

// Makes what lasts as long as the display: shaders, constant buffer and samplers. The swapchain
// comes last, as it depends on the tearing support found here and is the one part that later
// frames rebuild.
bool D3D11Display::Init() {
  ps2host::platform::NativeWindow native;
  if (!ps2host::platform::NativeWindowOf(Window(), &native) || native.window == 0) {
    error_ = "no window handle";
    return false;
  }
  window_ = reinterpret_cast<HWND>(static_cast<uintptr_t>(native.window));
  D3D11Device& d3d = *gpu_.device;
  name_ = d3d.description;

  ComPtr<IDXGIFactory5> factory5;
  // A system without IDXGIFactory5 skips the query and Init goes on; tearing is an extra, not a
  // requirement.
  if (SUCCEEDED(d3d.factory.As(&factory5))) {
    BOOL tearing = FALSE;
    if (SUCCEEDED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing,
                                                sizeof tearing))) {
      tearingAllowed_ = tearing != FALSE;
    }
  }

  ComPtr<ID3DBlob> code;
  std::string message;
  HRESULT compiled = S_OK;
  if (!CompileShader(kBlitSource, "blit", "vs_main", "vs_4_0", &code, &message, &compiled)) {
    if (!message.empty()) std::fprintf(stderr, "[display] %s\n", message.c_str());
    RecordFailure(compiled, "D3DCompile (the blit's vertex shader)");
    return false;
  }
  HRESULT result = d3d.device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(),
                                                  nullptr, &blitVertex_);
  if (FAILED(result)) {
    RecordFailure(result, "CreateVertexShader");
    return false;
  }
  if (!CompileShader(kBlitSource, "blit", "ps_main", "ps_4_0", &code, nullptr, &compiled)) {
    RecordFailure(compiled, "D3DCompile (the blit's pixel shader)");
    return false;
  }
  result = d3d.device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                         &blitPixel_);
  if (FAILED(result)) {
    RecordFailure(result, "CreatePixelShader");
    return false;
  }

  D3D11_BUFFER_DESC buffer{};
  buffer.ByteWidth = sizeof(HdrConstants);
  buffer.Usage = D3D11_USAGE_DEFAULT;
  buffer.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  result = d3d.device->CreateBuffer(&buffer, nullptr, &hdrConstants_);
  if (FAILED(result)) {
    RecordFailure(result, "CreateBuffer (HDR)");
    return false;
  }

  D3D11_SAMPLER_DESC sampler{};
  sampler.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sampler.MinLOD = 0;
  sampler.MaxLOD = D3D11_FLOAT32_MAX;
  result = d3d.device->CreateSamplerState(&sampler, &linearSampler_);
  // The same description serves twice with only the filter changed, and the one check below covers
  // both calls. The linear sampler scales the picture; the point sampler draws the sprite and the
  // overlay pixel for pixel.
  if (SUCCEEDED(result)) {
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    result = d3d.device->CreateSamplerState(&sampler, &pointSampler_);
  }
  if (FAILED(result)) {
    RecordFailure(result, "CreateSamplerState");
    return false;
  }

  std::fprintf(stderr, "[display] Direct3D 11 on %s%s\n", d3d.description.c_str(),
               tearingAllowed_ ? " (tearing allowed: VRR, unsynced presents)" : "");
  return EnsureSwapchain();
}

// The waitable handle belongs to the caller of GetFrameLatencyWaitableObject, so it is closed
// here. DXGI does not allow a swapchain to be released while in exclusive fullscreen, hence the
// switch to windowed before the reset.
void D3D11Display::ReleaseSwapchain() {
  if (waitable_ != nullptr) CloseHandle(waitable_);
  waitable_ = nullptr;
  if (swapchain_) swapchain_->SetFullscreenState(FALSE, nullptr);
  swapchain_.Reset();
}

// Tries one HDR format with its color space. swapchain_ is set only after every step has
// succeeded, so a false result leaves it empty and the caller can go on to the next format.
bool D3D11Display::TryHdrSwapchain(const DXGI_SWAP_CHAIN_DESC1& base, DXGI_FORMAT format,
                                   DXGI_COLOR_SPACE_TYPE colorSpace) {
  D3D11Device& d3d = *gpu_.device;
  DXGI_SWAP_CHAIN_DESC1 desc = base;
  desc.Format = format;
  ComPtr<IDXGISwapChain1> made;
  if (FAILED(d3d.factory->CreateSwapChainForHwnd(d3d.device.Get(), window_, &desc, nullptr, nullptr,
                                                 &made))) {
    return false;
  }
  ComPtr<IDXGISwapChain3> three;
  UINT support = 0;
  // Creating a chain in the format is not enough: the color space must also be reported as
  // presentable and then be accepted, or the values would be shown as if they were in another
  // space.
  if (FAILED(made.As(&three)) || FAILED(three->CheckColorSpaceSupport(colorSpace, &support)) ||
      (support & DXGI_SWAP_CHAIN_COLOR_SPACE_SUPPORT_FLAG_PRESENT) == 0 ||
      FAILED(three->SetColorSpace1(colorSpace))) {
    return false;
  }
  swapchain_ = made;
  return true;
}

// Brings the swapchain and its render target view in line with the window and the HDR wish. It has
// three ways through: nothing changed, the buffers are resized in place, or a new chain is made.
// Called before each draw, so a window change takes effect with the next frame.
bool D3D11Display::EnsureSwapchain() {
  D3D11Device& d3d = *gpu_.device;
  // DXGI reads a zero size as the window's own. The floor of 1 keeps the recorded size equal to
  // that of the buffers.
  const uint32_t width = static_cast<uint32_t>(std::max(PixelWidth(), 1));
  const uint32_t height = static_cast<uint32_t>(std::max(PixelHeight(), 1));
  // The exchange takes the request once. If making the new chain then fails, swapchain_ is empty
  // and the next call tries again; likewise the test of backBufferView_ below repeats a rebuild
  // that stopped halfway.
  const bool hdrChange = hdrChangePending_.exchange(false);
  if (swapchain_ && !hdrChange && !Resized() && width == swapchainWidth_ &&
      height == swapchainHeight_ && backBufferView_) {
    return true;
  }
  ClearResized();
  // ResizeBuffers fails while anything still refers to a back buffer, so the view goes first. The
  // kept frame goes too, because its texture has the old size and perhaps the old format.
  backBufferView_.Reset();
  lastFrame_.Reset();
  if (hdrChange && swapchain_) {
    // The context holds a reference to its bound target and destroys objects late. Unbinding and
    // flushing lets the old chain really go, which matters because a window can carry only one
    // flip-model chain at a time.
    d3d.context->OMSetRenderTargets(0, nullptr, nullptr);
    d3d.context->Flush();
    ReleaseSwapchain();
  }
  UINT flags = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;
  if (tearingAllowed_) flags |= DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;

  if (swapchain_) {
    d3d.context->OMSetRenderTargets(0, nullptr, nullptr);
    d3d.context->Flush();
    // A count of 0 and DXGI_FORMAT_UNKNOWN keep the buffer count and format. The flags must repeat
    // those of creation, since ResizeBuffers cannot add or remove the waitable object.
    const HRESULT result = swapchain_->ResizeBuffers(0, width, height, DXGI_FORMAT_UNKNOWN, flags);
    if (FAILED(result)) {
      RecordFailure(result, "ResizeBuffers");
      return false;
    }
  } else {
    // Format stays unset here, as each attempt below fills in its own. Flip-model chains take no
    // multisampling, so the sample count is 1.
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = width;
    desc.Height = height;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 3;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
    desc.Flags = flags;
    bool hdr = false;
    // HDR is tried as 10-bit PQ first, then as 16-bit float scRGB; scRgb_ remembers which one won,
    // as the blit modes depend on it. If neither works, the SDR chain below is made, so a refused
    // HDR wish is not an error.
    if (hdrWanted_.load()) {
      if (TryHdrSwapchain(desc, DXGI_FORMAT_R10G10B10A2_UNORM,
                          DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020)) {
        hdr = true;
        scRgb_ = false;
      } else if (TryHdrSwapchain(desc, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                 DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709)) {
        hdr = true;
        scRgb_ = true;
      }
      // Written only when HDR is wanted, so the answer of HdrAvailable reflects the last real
      // attempt.
      hdrAvailable_ = hdr;
      if (!hdr) {
        std::fprintf(stderr,
                     "[display] HDR requested, but Direct3D 11 / DXGI cannot present HDR; "
                     "staying in SDR\n");
      }
    }
    if (!hdr) {
      desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      const HRESULT result = d3d.factory->CreateSwapChainForHwnd(d3d.device.Get(), window_, &desc,
                                                                 nullptr, nullptr, &swapchain_);
      if (FAILED(result)) {
        RecordFailure(result, "CreateSwapChainForHwnd");
        return false;
      }
    }
    hdrActive_ = hdr;
    // Without this DXGI would answer Alt+Enter itself and put the chain into exclusive fullscreen.
    d3d.factory->MakeWindowAssociation(window_, DXGI_MWA_NO_ALT_ENTER);
    // Some systems (wine) have no IDXGISwapChain2: the presents then go without the latency
    // limit and the wait.
    ComPtr<IDXGISwapChain2> two;
    const HRESULT asked = swapchain_.As(&two);
    if (SUCCEEDED(asked)) {
      // The limit applies to this chain alone and needs the waitable flag set above.
      // DrawAndPresent waits on the handle before each frame, and ReleaseSwapchain closes it.
      two->SetMaximumFrameLatency(2);
      waitable_ = two->GetFrameLatencyWaitableObject();
    } else {
      std::fprintf(stderr,
                   "[display] no frame-latency wait (IDXGISwapChain2: HRESULT 0x%08lX); presents "
                   "are not held back\n",
                   static_cast<unsigned long>(asked));
    }
    if (hdrActive_) SetHdrMetadata();
  }

  ComPtr<ID3D11Texture2D> backBuffer;
  // With a flip-discard chain in Direct3D 11, buffer 0 stands for the current back buffer after
  // every present, so one view serves all frames until the next resize.
  HRESULT result = swapchain_->GetBuffer(0, IID_PPV_ARGS(&backBuffer));
  if (FAILED(result)) {
    RecordFailure(result, "GetBuffer");
    return false;
  }
  result = d3d.device->CreateRenderTargetView(backBuffer.Get(), nullptr, &backBufferView_);
  if (FAILED(result)) {
    RecordFailure(result, "CreateRenderTargetView");
    return false;
  }
  // Recorded only once the view exists, so these sizes describe buffers that can be drawn to.
  swapchainWidth_ = width;
  swapchainHeight_ = height;
  std::fprintf(stderr, "[display] swapchain %ux%u (Direct3D 11, flip model%s)\n", width, height,
               hdrActive_ ? (scRgb_ ? ", HDR scRGB" : ", HDR10 PQ") : "");
  return true;
}

// Tells the system how bright the content gets. It does nothing in SDR or where IDXGISwapChain4 is
// missing; HDR then goes on without metadata. It touches swapchain_, so SetHdr calls it under
// presentLock_.
void D3D11Display::SetHdrMetadata() {
  if (!swapchain_ || !hdrActive_) return;
  ComPtr<IDXGISwapChain4> four;
  if (FAILED(swapchain_.As(&four))) return;
  const float peak = peakNits_.load();
  const float white = paperWhiteNits_.load();
  DXGI_HDR_METADATA_HDR10 metadata{};
  metadata.RedPrimary[0] = 35400;
  metadata.RedPrimary[1] = 14600;
  metadata.GreenPrimary[0] = 8500;
  metadata.GreenPrimary[1] = 39850;
  metadata.BluePrimary[0] = 6550;
  metadata.BluePrimary[1] = 2300;
  metadata.WhitePoint[0] = 15635;
  metadata.WhitePoint[1] = 16450;
  metadata.MaxMasteringLuminance = static_cast<UINT>(peak * 10000.0f);
  metadata.MinMasteringLuminance = 1;
  metadata.MaxContentLightLevel = static_cast<UINT16>(std::min(peak, 65535.0f));
  // The frame average is taken as paper white but never above the peak: peak 1000 with white 200
  // gives 200, and peak 200 with white 1000 also gives 200.
  metadata.MaxFrameAverageLightLevel = static_cast<UINT16>(std::min({peak, white, 65535.0f}));
  four->SetHDRMetaData(DXGI_HDR_METADATA_TYPE_HDR10, sizeof metadata, &metadata);
}

// Copies pixels into a texture that is kept between frames and made anew only when the size
// changes. On failure the texture is left empty, so the next call tries again. The caller must
// hold contextLock; quiet keeps a failure out of the log and the error text.
bool D3D11Display::UploadPicture(const uint8_t* pixels, uint32_t width, uint32_t height,
                                 ComPtr<ID3D11Texture2D>* texture,
                                 ComPtr<ID3D11ShaderResourceView>* view, uint32_t* textureWidth,
                                 uint32_t* textureHeight, bool quiet) {
  D3D11Device& d3d = *gpu_.device;
  if (!*texture || *textureWidth != width || *textureHeight != height) {
    view->Reset();
    texture->Reset();
    *textureWidth = *textureHeight = 0;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    HRESULT result = d3d.device->CreateTexture2D(&desc, nullptr, texture->GetAddressOf());
    if (FAILED(result)) {
      texture->Reset();
      if (!quiet) RecordFailure(result, "CreateTexture2D (the picture)");
      return false;
    }
    result = d3d.device->CreateShaderResourceView(texture->Get(), nullptr, view->GetAddressOf());
    if (FAILED(result)) {
      texture->Reset();
      if (!quiet) RecordFailure(result, "CreateShaderResourceView (the picture)");
      return false;
    }
    *textureWidth = width;
    *textureHeight = height;
  }
  // Rows must be packed without gaps: 640 pixels make a pitch of 2560 bytes. The call has copied
  // the data by the time it returns, so the caller may reuse its buffer.
  d3d.context->UpdateSubresource(texture->Get(), 0, nullptr, pixels, width * 4, 0);
  return true;
}

// An empty picture draws nothing and only reports whether the window is still open. ReadLastFrame
// takes the two locks in the same order; the reverse order elsewhere could deadlock.
bool D3D11Display::ShowPicture(const uint8_t* pixels, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || pixels == nullptr) return !Closed();
  std::lock_guard<std::mutex> present(presentLock_);
  std::lock_guard<std::mutex> context(gpu_.device->contextLock);
  if (!UploadPicture(pixels, width, height, &picture_, &pictureView_, &pictureWidth_,
                     &pictureHeight_)) {
    return false;
  }
  return DrawAndPresent(pictureView_.Get(), width, height, width, height);
}

// Writes the whole constant buffer, with the brightness values read afresh. New values from SetHdr
// thus reach the shader on the next frame without a new swapchain.
void D3D11Display::SetBlitMode(uint32_t mode) {
  const HdrConstants constants{peakNits_.load(), paperWhiteNits_.load(), mode, 0};
  gpu_.device->context->UpdateSubresource(hdrConstants_.Get(), 0, nullptr, &constants, 0, 0);
}

// Draws one triangle of three vertices with no vertex buffer, so the positions come from the
// vertex shader. The viewport places and scales the image and the scissor cuts it. Target, shaders
// and rasterizer state must already be set.
void D3D11Display::DrawQuad(ID3D11ShaderResourceView* view, ID3D11SamplerState* sampler,
                            const D3D11_VIEWPORT& viewport, const D3D11_RECT& scissor) {
  ID3D11DeviceContext* context = gpu_.device->context.Get();
  context->RSSetViewports(1, &viewport);
  context->RSSetScissorRects(1, &scissor);
  context->PSSetShaderResources(0, 1, &view);
  context->PSSetSamplers(0, 1, &sampler);
  context->Draw(3, 0);
}

// Draws and presents one frame with both locks already held by the caller. False means the window
// was closed or a step failed; a minimized window returns true without drawing, so the caller
// carries on.
bool D3D11Display::DrawAndPresent(ID3D11ShaderResourceView* view, uint32_t contentWidth,
                                  uint32_t contentHeight, uint32_t textureWidth,
                                  uint32_t textureHeight) {
  if (Closed()) return false;
  if (IsMinimized()) return true;
  if (!EnsureSwapchain()) return false;
  // Waits until the chain can take another frame, which keeps the queue short. The limit of 100 ms
  // stops a handle that is never signaled from holding the frame for good.
  if (waitable_ != nullptr) WaitForSingleObjectEx(waitable_, 100, TRUE);
  D3D11Device& d3d = *gpu_.device;
  ID3D11DeviceContext* context = d3d.context.Get();
  const float black[4] = {0, 0, 0, 1};
  context->ClearRenderTargetView(backBufferView_.Get(), black);

  const int W = static_cast<int>(swapchainWidth_);
  const int H = static_cast<int>(swapchainHeight_);
  const PixelRect rect = LetterboxPicture(W, H, Aspect());
  PublishDrawnPicture(rect);
  D3D11_VIEWPORT viewport{};
  viewport.TopLeftX = static_cast<float>(rect.x);
  viewport.TopLeftY = static_cast<float>(rect.y);
  // The viewport covers the whole texture, scaled so that its content part fills the rectangle.
  // Content 640 wide in a 1024-wide texture and a 1280-wide rectangle give 1024 * 2 = 2048, and
  // the scissor cuts at 1280. ShowPicture passes equal sizes, so there the viewport is the
  // rectangle itself.
  viewport.Width = static_cast<float>(textureWidth) *
                   (static_cast<float>(rect.width) / static_cast<float>(contentWidth));
  viewport.Height = static_cast<float>(textureHeight) *
                    (static_cast<float>(rect.height) / static_cast<float>(contentHeight));
  viewport.MaxDepth = 1;
  const D3D11_RECT scissor{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};

  ID3D11RenderTargetView* target = backBufferView_.Get();
  // Presenting a flip-model chain unbinds the back buffer, so the target has to be bound again for
  // every frame.
  context->OMSetRenderTargets(1, &target, nullptr);
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  context->OMSetDepthStencilState(nullptr, 0);
  context->RSSetState(d3d.rasterizerState.Get());
  context->IASetInputLayout(nullptr);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->VSSetShader(blitVertex_.Get(), nullptr, 0);
  context->PSSetShader(blitPixel_.Get(), nullptr, 0);
  // The picture uses mode 0 in SDR, 1 in HDR10 and 2 in scRGB. The sprite and overlay drawn after
  // it use 3 and 4 in HDR and stay with 0 in SDR.
  SetBlitMode(!hdrActive_ ? 0 : (scRgb_ ? 2 : 1));
  ID3D11Buffer* constants = hdrConstants_.Get();
  context->PSSetConstantBuffers(0, 1, &constants);
  DrawQuad(view, linearSampler_.Get(), viewport, scissor);
  if (hdrActive_) SetBlitMode(scRgb_ ? 4 : 3);

  {
    // Held from the size checks through the uploads, so that pixels, size and generation belong to
    // the same image.
    std::lock_guard<std::mutex> hold(overlayLock_);
    const int w = static_cast<int>(spriteWidth_);
    const int h = static_cast<int>(spriteHeight_);
    // A sprite larger than the window in either direction is left out, not scaled down.
    if (!spritePixels_.empty() && w > 0 && h > 0 && w <= W && h <= H) {
      bool ready = static_cast<bool>(spriteView_);
      // Uploads happen only when the generation has moved on. A failed one leaves spriteUploaded_
      // behind, so this frame goes without the sprite and the next tries again. The overlay below
      // works the same way.
      if (spriteGeneration_ != spriteUploaded_) {
        ready = UploadPicture(spritePixels_.data(), spriteWidth_, spriteHeight_, &sprite_,
                              &spriteView_, &spriteTextureWidth_, &spriteTextureHeight_, true);
        if (ready) {
          spriteUploaded_ = spriteGeneration_;
          ++spriteUploads_;
        }
      }
      // Made on first use. Color is the sprite times its alpha plus the picture times the rest, so
      // a pixel at half alpha shows half of each. The sprite's colors must therefore not be
      // multiplied by alpha beforehand.
      if (ready && !alphaBlend_) {
        D3D11_BLEND_DESC blend{};
        D3D11_RENDER_TARGET_BLEND_DESC& first = blend.RenderTarget[0];
        first.BlendEnable = TRUE;
        first.SrcBlend = D3D11_BLEND_SRC_ALPHA;
        first.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
        first.BlendOp = D3D11_BLEND_OP_ADD;
        first.SrcBlendAlpha = D3D11_BLEND_ONE;
        first.DestBlendAlpha = D3D11_BLEND_ZERO;
        first.BlendOpAlpha = D3D11_BLEND_OP_ADD;
        first.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
        const HRESULT result = d3d.device->CreateBlendState(&blend, &alphaBlend_);
        if (FAILED(result)) RecordFailure(result, "CreateBlendState");
      }
      if (ready && alphaBlend_) {
        // Whole-number division keeps the sprite on pixel borders, as point sampling needs: a
        // width of 101 in a window of 1280 starts at 589.
        const int x = (W - w) / 2;
        const int y = (H - h) / 2;
        const D3D11_VIEWPORT at{static_cast<float>(x),
                                static_cast<float>(y),
                                static_cast<float>(w),
                                static_cast<float>(h),
                                0,
                                1};
        context->OMSetBlendState(alphaBlend_.Get(), nullptr, 0xFFFFFFFF);
        DrawQuad(spriteView_.Get(), pointSampler_.Get(), at, {x, y, x + w, y + h});
        // Blending goes off again, as the overlay is drawn opaque over whatever lies below it.
        context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
      }
    }

    if (!overlayPixels_.empty() && overlayWidth_ > 0 && overlayHeight_ > 0) {
      bool ready = static_cast<bool>(overlayView_);
      if (overlayGeneration_ != overlayUploaded_) {
        ready = UploadPicture(overlayPixels_.data(), overlayWidth_, overlayHeight_, &overlay_,
                              &overlayView_, &overlayTextureWidth_, &overlayTextureHeight_, true);
        if (ready) {
          overlayUploaded_ = overlayGeneration_;
          ++overlayUploads_;
        }
      }
      if (ready) {
        // The viewport may pass the window's far edges: the scissor cuts what does not fit.
        const PixelPoint at = PlaceOverlay(W, H, overlayWidth_, overlayHeight_,
                                           {overlayTopRight_.load(), showCursor_.load(), false});
        const int w = static_cast<int>(overlayWidth_);
        const int h = static_cast<int>(overlayHeight_);
        const D3D11_VIEWPORT place{static_cast<float>(at.x),
                                   static_cast<float>(at.y),
                                   static_cast<float>(w),
                                   static_cast<float>(h),
                                   0,
                                   1};
        DrawQuad(overlayView_.Get(), pointSampler_.Get(), place,
                 {at.x, at.y, std::min(at.x + w, W), std::min(at.y + h, H)});
      }
    }
  }

  ID3D11ShaderResourceView* noView = nullptr;
  ID3D11SamplerState* noSampler = nullptr;
  ID3D11Buffer* noBuffer = nullptr;
  // The context would otherwise keep references to the last texture, sampler and buffer after they
  // have been replaced.
  context->PSSetShaderResources(0, 1, &noView);
  context->PSSetSamplers(0, 1, &noSampler);
  context->PSSetConstantBuffers(0, 1, &noBuffer);

  // The copy has to come before Present, because a flip-discard chain does not preserve a buffer's
  // content afterwards.
  if (keepFrames_) {
    ComPtr<ID3D11Texture2D> backBuffer;
    if (SUCCEEDED(swapchain_->GetBuffer(0, IID_PPV_ARGS(&backBuffer)))) {
      if (!lastFrame_) {
        D3D11_TEXTURE2D_DESC desc{};
        backBuffer->GetDesc(&desc);
        // Only a staging texture can be mapped for reading, and it may have no bind flags. It is
        // made once and reused until EnsureSwapchain drops it at a rebuild.
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        d3d.device->CreateTexture2D(&desc, nullptr, &lastFrame_);
      }
      if (lastFrame_) context->CopyResource(lastFrame_.Get(), backBuffer.Get());
    }
  }

  const bool vsync = vsync_.load();
  // DXGI accepts the tearing flag only with a sync interval of 0, on a chain created with tearing
  // allowed, and outside exclusive fullscreen.
  const bool tear = !vsync && tearingAllowed_ && !IsFullscreen();
  lastPresentTore_ = tear;
  const HRESULT result = swapchain_->Present(vsync ? 1 : 0, tear ? DXGI_PRESENT_ALLOW_TEARING : 0);
  if (result == kDeviceRemoved || result == kDeviceReset) {
    RecordFailure(result, "Present (the device was lost)");
    return false;
  }
  tally_.Count(ps2host::platform::MonotonicNs());
  return !Closed();
}

// Returns false until a frame has been drawn with keepFrames_ set, and again after a swapchain
// rebuild until the next such frame.
bool D3D11Display::ReadLastFrame(std::vector<uint8_t>* pixels, uint32_t* width, uint32_t* height) {
  std::lock_guard<std::mutex> present(presentLock_);
  std::lock_guard<std::mutex> hold(gpu_.device->contextLock);
  if (!lastFrame_) return false;
  D3D11_TEXTURE2D_DESC desc{};
  lastFrame_->GetDesc(&desc);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // With no flags, Map waits for the GPU to finish the copy queued by DrawAndPresent.
  if (FAILED(gpu_.device->context->Map(lastFrame_.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
    return false;
  }
  pixels->resize(static_cast<size_t>(desc.Width) * desc.Height * 4);
  // The driver may pad each row, so RowPitch can exceed the packed row length and one single copy
  // would shift the rows.
  for (UINT row = 0; row < desc.Height; ++row) {
    std::memcpy(
        pixels->data() + static_cast<size_t>(row) * desc.Width * 4,
        static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(row) * mapped.RowPitch,
        static_cast<size_t>(desc.Width) * 4);
  }
  gpu_.device->context->Unmap(lastFrame_.Get(), 0);
  *width = desc.Width;
  *height = desc.Height;
  return true;
}

bool D3D11Display::PresentImage(GpuImageHandle, GpuImageLayout, uint32_t, uint32_t) {
  return !Closed();
}
void D3D11Display::SetPacedPictureDue(uint32_t, uint64_t) {}
PresentStats D3D11Display::TakePresentStats() { return tally_.Take(); }
double D3D11Display::PresentsPerSecond() { return tally_.PerSecond(); }
void D3D11Display::SetVsync(bool on) { vsync_.store(on); }
bool D3D11Display::Vsync() { return vsync_.load(); }
void D3D11Display::SetVrr(bool on) { vrr_.store(on); }
bool D3D11Display::Vrr() { return vrr_.load(); }
void D3D11Display::SetAntialiasing(int mode) { antialiasing_.store(mode); }

// Switching HDR on or off needs another swapchain, so that is left to the next frame's
// EnsureSwapchain, which also writes the metadata. A change of brightness alone keeps the chain
// and updates its metadata at once.
void D3D11Display::SetHdr(const HdrSettings& settings) {
  const float peak = ClampOr(settings.peakNits, 200, 10000, 1000);
  const float white = ClampOr(settings.paperWhiteNits, 80, 1000, 200);
  const float oldPeak = peakNits_.exchange(peak);
  const float oldWhite = paperWhiteNits_.exchange(white);
  if (hdrWanted_.exchange(settings.on) != settings.on) {
    // Set after hdrWanted_ and the brightness values, so a frame that takes this request also sees
    // the settings that go with it.
    hdrChangePending_.store(true);
    MarkResized();
    return;
  }
  if (oldPeak == peak && oldWhite == white) return;
  std::lock_guard<std::mutex> present(presentLock_);
  if (hdrActive_) SetHdrMetadata();
}

HdrSettings D3D11Display::Hdr() {
  return {hdrWanted_.load(), peakNits_.load(), paperWhiteNits_.load()};
}
bool D3D11Display::HdrActive() { return hdrActive_.load(); }
bool D3D11Display::HdrAvailable() { return hdrAvailable_.load(); }

// Replaces the earlier listener under its own lock, so a change of listener does not wait for a
// frame in progress.
void D3D11Display::SetPresentListener(PresentListener listener) {
  std::lock_guard<std::mutex> hold(listenerLock_);
  presentListener_ = std::move(listener);
}

// The pointer refers to a member of the display: the caller does not own it and must not use it
// after the display is gone.
ps2gpu::Gpu* D3D11Display::Gpu() { return gpu_.device ? &gpu_ : nullptr; }

D3D11Display::~D3D11Display() {
  // Make can fail before there is a context, so both are tested. ClearState drops the context's
  // references to bound objects, letting the resets below release them.
  if (gpu_.device && gpu_.device->context) {
    gpu_.device->context->ClearState();
    gpu_.device->context->Flush();
  }
  lastFrame_.Reset();
  alphaBlend_.Reset();
  spriteView_.Reset();
  sprite_.Reset();
  overlayView_.Reset();
  overlay_.Reset();
  ReleaseVideoResources();
  videoConstants_.Reset();
  videoShader_.Reset();
  pictureView_.Reset();
  picture_.Reset();
  pointSampler_.Reset();
  linearSampler_.Reset();
  hdrConstants_.Reset();
  blitPixel_.Reset();
  blitVertex_.Reset();
  backBufferView_.Reset();
  // The back buffer view is already gone by now, so no reference from here holds on to the chain's
  // buffers.
  ReleaseSwapchain();
  {
    std::lock_guard<std::mutex> hold(listenerLock_);
    presentListener_ = nullptr;
  }
  // The device goes last, after everything that was created from it.
  gpu_.device.reset();
}

}  // namespace ps2gpu
