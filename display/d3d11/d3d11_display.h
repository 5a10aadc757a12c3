#pragma once

#include <d3d11.h>
#include <dxgi1_6.h>
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "display/d3d11/d3d11_device.h"
#include "display/present_tally.h"
#include "display/sdl_window_display.h"

namespace ps2gpu {

// CPU pictures and video frames with Direct3D 11 on a DXGI flip-model swapchain, with optional
// HDR output, the overlay and the pointer sprite. No GPU image path and no paced queue.
class D3D11Display final : public SdlWindowDisplay {
 public:
  static std::unique_ptr<D3D11Display> Make(const std::string& title, int width, int height,
                                            std::string* error);
  ~D3D11Display() override;

  bool ShowPicture(const uint8_t* pixels, uint32_t width, uint32_t height) override;
  bool ShowVideoFrame(const uint8_t* y, int yPitch, const uint8_t* cb, const uint8_t* cr,
                      int chromaPitch, uint32_t width, uint32_t height,
                      bool nearestChroma) override;
  bool PresentImage(GpuImageHandle image, GpuImageLayout layout, uint32_t width,
                    uint32_t height) override;
  void SetPacedPictureDue(uint32_t slot, uint64_t dueNs) override;
  PresentStats TakePresentStats() override;
  double PresentsPerSecond() override;
  void SetVsync(bool on) override;
  bool Vsync() override;
  void SetVrr(bool on) override;
  bool Vrr() override;
  void SetAntialiasing(int mode) override;
  void SetHdr(const HdrSettings& settings) override;
  HdrSettings Hdr() override;
  bool HdrActive() override;
  bool HdrAvailable() override;
  void SetPresentListener(PresentListener listener) override;
  ps2gpu::Gpu* Gpu() override;

  // Test seams: the device, the back buffer being drawn, the swapchain's size, whether the last
  // present asked for a tearing present, whether a frame-latency wait is in use, and whether the
  // video path gave up.
  D3D11Device* Device() { return gpu_.device.get(); }
  // From the next present on, each drawn frame is copied before it is presented; ReadLastFrame
  // gives the last copy as BGRA rows.
  void KeepFramesForTests() { keepFrames_ = true; }
  bool ReadLastFrame(std::vector<uint8_t>* pixels, uint32_t* width, uint32_t* height);
  bool LastPresentTore() const { return lastPresentTore_; }
  bool HasLatencyWait() const { return waitable_ != nullptr; }
  bool VideoFailed() const { return videoFailed_; }
  uint64_t OverlayUploads() const { return overlayUploads_; }
  uint64_t SpriteUploads() const { return spriteUploads_; }

 private:
  D3D11Display() = default;

  bool Init();
  bool EnsureSwapchain();
  bool TryHdrSwapchain(const DXGI_SWAP_CHAIN_DESC1& base, DXGI_FORMAT format,
                       DXGI_COLOR_SPACE_TYPE colorSpace);
  bool DrawAndPresent(ID3D11ShaderResourceView* view, uint32_t contentWidth, uint32_t contentHeight,
                      uint32_t textureWidth, uint32_t textureHeight);
  // Uploads a BGRA picture into texture (re-made when its size changed); false on a failure,
  // with the texture released. The frame's picture records the failure as the display's error;
  // the overlay and the pointer sprite (quiet) are skipped without one.
  bool UploadPicture(const uint8_t* pixels, uint32_t width, uint32_t height,
                     ComPtr<ID3D11Texture2D>* texture, ComPtr<ID3D11ShaderResourceView>* view,
                     uint32_t* textureWidth, uint32_t* textureHeight, bool quiet = false);
  void SetBlitMode(uint32_t mode);
  void DrawQuad(ID3D11ShaderResourceView* view, ID3D11SamplerState* sampler,
                const D3D11_VIEWPORT& viewport, const D3D11_RECT& scissor);
  void SetHdrMetadata();
  bool MakeVideoResources(uint32_t width, uint32_t height);
  void ReleaseVideoResources();
  void RecordFailure(HRESULT result, const char* call);
  void ReleaseSwapchain();

  D3D11Gpu gpu_;
  HWND window_ = nullptr;
  bool tearingAllowed_ = false;

  std::atomic<bool> vsync_{false};
  std::atomic<bool> vrr_{false};
  std::atomic<int> antialiasing_{0};

  std::atomic<bool> hdrWanted_{false};
  std::atomic<bool> hdrActive_{false};
  std::atomic<bool> hdrAvailable_{false};
  std::atomic<bool> hdrChangePending_{false};
  std::atomic<float> peakNits_{1000};
  std::atomic<float> paperWhiteNits_{200};
  bool scRgb_ = false;

  ComPtr<IDXGISwapChain1> swapchain_;
  HANDLE waitable_ = nullptr;
  uint32_t swapchainWidth_ = 0;
  uint32_t swapchainHeight_ = 0;
  ComPtr<ID3D11RenderTargetView> backBufferView_;

  ComPtr<ID3D11VertexShader> blitVertex_;
  ComPtr<ID3D11PixelShader> blitPixel_;
  ComPtr<ID3D11Buffer> hdrConstants_;
  ComPtr<ID3D11SamplerState> linearSampler_;
  ComPtr<ID3D11SamplerState> pointSampler_;

  ComPtr<ID3D11Texture2D> picture_;
  ComPtr<ID3D11ShaderResourceView> pictureView_;
  uint32_t pictureWidth_ = 0;
  uint32_t pictureHeight_ = 0;

  ComPtr<ID3D11ComputeShader> videoShader_;
  ComPtr<ID3D11Buffer> videoConstants_;
  ComPtr<ID3D11Texture2D> planes_[3];
  ComPtr<ID3D11ShaderResourceView> planeViews_[3];
  ComPtr<ID3D11Texture2D> videoOutput_;
  ComPtr<ID3D11ShaderResourceView> videoOutputView_;
  ComPtr<ID3D11UnorderedAccessView> videoOutputAccess_;
  uint32_t planeWidth_ = 0;
  uint32_t planeHeight_ = 0;
  bool videoFailed_ = false;

  ComPtr<ID3D11Texture2D> overlay_;
  ComPtr<ID3D11ShaderResourceView> overlayView_;
  uint32_t overlayTextureWidth_ = 0;
  uint32_t overlayTextureHeight_ = 0;
  uint64_t overlayUploaded_ = 0;
  ComPtr<ID3D11Texture2D> sprite_;
  ComPtr<ID3D11ShaderResourceView> spriteView_;
  uint32_t spriteTextureWidth_ = 0;
  uint32_t spriteTextureHeight_ = 0;
  uint64_t spriteUploaded_ = 0;
  ComPtr<ID3D11BlendState> alphaBlend_;
  uint64_t overlayUploads_ = 0;
  uint64_t spriteUploads_ = 0;
  bool lastPresentTore_ = false;
  bool keepFrames_ = false;
  ComPtr<ID3D11Texture2D> lastFrame_;

  std::mutex presentLock_;
  std::mutex listenerLock_;
  PresentListener presentListener_;
  PresentTally tally_;
};

}  // namespace ps2gpu
