#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "display/sdl_window_display.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace ps2gpu {

// The last-resort display: an SDL 2D renderer with streaming textures and no GPU device, so the GS
// draws in software and every picture arrives through ShowPicture or ShowVideoFrame.
class SdlDisplay final : public SdlWindowDisplay {
 public:
  ~SdlDisplay() override;

  static std::unique_ptr<SdlDisplay> Make(const std::string& title, int width, int height,
                                          std::string* error);

  bool ShowPicture(const uint8_t* pixels, uint32_t width, uint32_t height) override;
  bool ShowVideoFrame(const uint8_t* y, int yPitch, const uint8_t* cb, const uint8_t* cr,
                      int chromaPitch, uint32_t width, uint32_t height,
                      bool nearestChroma) override;
  void SetVsync(bool on) override;
  bool Vsync() override;
  double PresentsPerSecond() override;
  ps2gpu::Gpu* Gpu() override { return nullptr; }

  // For checks of what the renderer was told.
  SDL_Renderer* Renderer() const { return renderer_; }

 private:
  SdlDisplay() = default;

  // Closed: false; nothing to show: true; otherwise the caller goes on (nullopt-like -1).
  int StartPicture(bool degenerate);
  bool Present(SDL_Texture* texture);
  void DrawOverlay();
  void DestroyTextures();

  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* picture_ = nullptr;
  uint32_t pictureWidth_ = 0;
  uint32_t pictureHeight_ = 0;
  SDL_Texture* video_ = nullptr;
  uint32_t videoWidth_ = 0;
  uint32_t videoHeight_ = 0;
  SDL_Texture* overlay_ = nullptr;
  uint32_t overlayTextureWidth_ = 0;
  uint32_t overlayTextureHeight_ = 0;
  uint64_t overlayUploaded_ = 0;
  std::atomic<bool> vsyncWanted_{false};
  bool vsyncApplied_ = true;
  std::atomic<double> presentsPerSecond_{0};
  uint64_t rateWindowStart_ = 0;
  uint64_t rateCount_ = 0;
};

}  // namespace ps2gpu
