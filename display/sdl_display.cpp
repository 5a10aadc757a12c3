/*
 * Puts pictures and video frames into an SDL window through SDL's 2D renderer. Make opens the
 * window with flags that suit the renderer SDL will try first, then creates that renderer. Both
 * show methods begin in StartPicture, which may end the call early, then fill a streaming texture
 * that is remade when the size changes and hand it to Present, which letterboxes it, lays the
 * overlay on top and shows the result. Overlay pixels are shared with the base class under
 * overlayLock_; the vsync wish and the present rate are atomics, while the renderer and textures
 * have no lock.
 */
#include "display/sdl_display.h"

#include <SDL.h>

#include "platform/clock.h"

namespace ps2gpu {

namespace {

constexpr int kGoOn = -1;

// Neither name may be null; the callers test for that first.
bool SameName(const char* a, const char* b) { return SDL_strcasecmp(a, b) == 0; }

bool NeedsGl(const char* driver) {
  for (const char* gl : {"opengl", "opengles2", "opengles"}) {
    if (driver != nullptr && SameName(driver, gl)) return true;
  }
  return false;
}

// The render driver SDL tries first for a wish: the one named if SDL has it, else its first.
const char* FirstRenderDriver(const char* wished) {
  // The first driver whose info can be read is the fallback. With direct3d, opengl and software
  // listed, a wish for "OpenGL" gives opengl, and a wish for a name not in the list gives
  // direct3d.
  const char* first = nullptr;
  for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
    SDL_RendererInfo info;
    if (SDL_GetRenderDriverInfo(i, &info) != 0 || info.name == nullptr) continue;
    if (first == nullptr) first = info.name;
    if (wished != nullptr && SameName(wished, info.name)) return info.name;
  }
  return first;
}

// SDL's GL renderers remake a window that was not made for GL, as a new native window: the
// player sees a second window, and one found while the display started names nothing. So the
// window is made for GL when the renderer SDL tries first needs it. The software renderer's
// window surface is itself drawn by a 3D renderer unless that is turned off.
uint32_t FirstRendererWindowFlags() {
  // This has to be settled before the window exists, because the flag is passed when the window is
  // created.
  const char* first = FirstRenderDriver(SDL_GetHint(SDL_HINT_RENDER_DRIVER));
  if (first != nullptr && SameName(first, "software")) {
    const char* surface = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    // Here the window surface is drawn without a 3D renderer, so a plain window will do.
    if (surface != nullptr && (SameName(surface, "0") || SameName(surface, "software"))) return 0;
    // A value of "1" asks for acceleration without naming a driver, so it is looked up like an
    // unset hint; "opengl" would be looked up by name.
    const bool named = surface != nullptr && !SameName(surface, "1");
    first = FirstRenderDriver(named ? surface : nullptr);
  }
  return NeedsGl(first) ? SDL_WINDOW_OPENGL : 0;
}

}  // namespace

std::unique_ptr<Display> MakeSdlDisplay(const std::string& title, int width, int height,
                                        std::string* error) {
  return SdlDisplay::Make(title, width, height, error);
}

std::unique_ptr<SdlDisplay> SdlDisplay::Make(const std::string& title, int width, int height,
                                             std::string* error) {
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<SdlDisplay> display(new SdlDisplay());
  // The renderer's flags go in as wished flags: if SDL refuses a GL window, Open tries again
  // without them and the display can still start.
  if (!display->Open(title, width, height, 0, FirstRendererWindowFlags())) {
    if (error) *error = display->LastError();
    return nullptr;
  }
  display->renderer_ = SDL_CreateRenderer(display->Window(), -1, 0);
  if (display->renderer_ == nullptr) {
    display->error_ = std::string("SDL_CreateRenderer: ") + SDL_GetError();
    if (error) *error = display->error_;
    return nullptr;  // the destructor takes the window down
  }
  SDL_RendererInfo info;
  const char* rendererName = "?";
  if (SDL_GetRendererInfo(display->renderer_, &info) == 0 && info.name != nullptr) {
    rendererName = info.name;
  }
  display->name_ = std::string("SDL's ") + rendererName + " renderer (no GPU display)";
  return display;
}

SdlDisplay::~SdlDisplay() {
  // Textures go before their renderer, because SDL frees a renderer's textures along with it and
  // the pointers would then dangle. The window goes last, in the base destructor.
  DestroyTextures();
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  renderer_ = nullptr;
}

void SdlDisplay::DestroyTextures() {
  for (SDL_Texture** texture : {&overlay_, &video_, &picture_}) {
    if (*texture != nullptr) SDL_DestroyTexture(*texture);
    *texture = nullptr;
  }
}

// Gives 0 or 1 when the show call must end at once with false or true, and kGoOn when there is a
// picture to draw. A closed window is tested first, so it wins over an empty picture.
int SdlDisplay::StartPicture(bool degenerate) {
  if (Closed()) return 0;
  if (degenerate || IsMinimized()) return 1;
  const bool wanted = vsyncWanted_.load();
  // The wish may be set at any time but reaches the renderer here, before drawing. vsyncApplied_
  // starts true and the wish starts false, so the first picture drawn turns vsync off explicitly.
  if (wanted != vsyncApplied_) {
    SDL_RenderSetVSync(renderer_, wanted ? 1 : 0);
    vsyncApplied_ = wanted;
  }
  return kGoOn;
}

bool SdlDisplay::ShowPicture(const uint8_t* pixels, uint32_t width, uint32_t height) {
  if (const int early = StartPicture(width == 0 || height == 0 || pixels == nullptr);
      early != kGoOn) {
    return early == 1;
  }
  // The texture is kept while the size stays the same, so a steady picture costs one upload and no
  // allocation.
  if (picture_ == nullptr || width != pictureWidth_ || height != pictureHeight_) {
    if (picture_ != nullptr) SDL_DestroyTexture(picture_);
    picture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 static_cast<int>(width), static_cast<int>(height));
    pictureWidth_ = pictureHeight_ = 0;
    // A missing texture skips this picture but still answers true; the null pointer makes the next
    // call try again.
    if (picture_ == nullptr) return true;
    pictureWidth_ = width;
    pictureHeight_ = height;
    SDL_SetTextureBlendMode(picture_, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(picture_, SDL_ScaleModeLinear);
  }
  // Rows are tightly packed at four bytes a pixel: a picture 640 wide has a pitch of 2560 bytes.
  SDL_UpdateTexture(picture_, nullptr, pixels, static_cast<int>(width * 4));
  return Present(picture_);
}

bool SdlDisplay::ShowVideoFrame(const uint8_t* y, int yPitch, const uint8_t* cb, const uint8_t* cr,
                                int chromaPitch, uint32_t width, uint32_t height,
                                bool nearestChroma) {
  // Unusable planes or pitches count as nothing to show, so while the window is open the answer is
  // true and the previous picture stays.
  const bool degenerate = width <= 1 || height <= 1 || y == nullptr || cb == nullptr ||
                          cr == nullptr || !VideoPitchesFit(yPitch, chromaPitch, width);
  if (const int early = StartPicture(degenerate); early != kGoOn) return early == 1;
  if (video_ == nullptr || width != videoWidth_ || height != videoHeight_) {
    if (video_ != nullptr) SDL_DestroyTexture(video_);
    video_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                               static_cast<int>(width), static_cast<int>(height));
    videoWidth_ = videoHeight_ = 0;
    if (video_ == nullptr) return false;
    videoWidth_ = width;
    videoHeight_ = height;
    SDL_SetTextureBlendMode(video_, SDL_BLENDMODE_NONE);
  }
  // Set for every frame, since the chroma choice can change while the size, and so the texture,
  // stays the same.
  SDL_SetTextureScaleMode(video_, nearestChroma ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
  if (SDL_UpdateYUVTexture(video_, nullptr, y, yPitch, cb, chromaPitch, cr, chromaPitch) != 0) {
    return false;
  }
  return Present(video_);
}

bool SdlDisplay::Present(SDL_Texture* texture) {
  int outputWidth = 0;
  int outputHeight = 0;
  SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight);
  const PixelRect rect = LetterboxPicture(outputWidth, outputHeight, Aspect());
  // The base class sizes the game's cursor from this rectangle, so it is published on each
  // present.
  PublishDrawnPicture(rect);
  // The whole target is cleared to black first, which leaves black bars wherever the letterboxed
  // picture does not reach.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  const SDL_FRect target{static_cast<float>(rect.x), static_cast<float>(rect.y),
                         static_cast<float>(rect.width), static_cast<float>(rect.height)};
  SDL_RenderCopyF(renderer_, texture, nullptr, &target);
  DrawOverlay();
  SDL_RenderPresent(renderer_);
  const uint64_t now = ps2host::platform::MonotonicNs();
  ++rateCount_;
  if (rateWindowStart_ == 0) rateWindowStart_ = now;
  // The rate is renewed after at least half a second: 30 presents in 500000000 ns give 30 / 0.5 =
  // 60 per second. Between renewals readers get the last value.
  if (now - rateWindowStart_ >= 500000000) {
    presentsPerSecond_.store(static_cast<double>(rateCount_) /
                             (static_cast<double>(now - rateWindowStart_) / 1e9));
    rateCount_ = 0;
    rateWindowStart_ = now;
  }
  return !Closed();
}

void SdlDisplay::DrawOverlay() {
  // Held through the upload, so that SetOverlay cannot replace the pixels while SDL reads them.
  std::lock_guard<std::mutex> hold(overlayLock_);
  if (overlayPixels_.empty() || overlayWidth_ == 0 || overlayHeight_ == 0) return;
  // The generation starts at 1 and overlayUploaded_ at 0, so the first overlay is uploaded; after
  // that an unchanged one is drawn from its texture.
  if (overlayGeneration_ != overlayUploaded_) {
    if (overlay_ == nullptr || overlayTextureWidth_ != overlayWidth_ ||
        overlayTextureHeight_ != overlayHeight_) {
      if (overlay_ != nullptr) SDL_DestroyTexture(overlay_);
      overlay_ =
          SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                            static_cast<int>(overlayWidth_), static_cast<int>(overlayHeight_));
      overlayTextureWidth_ = overlayTextureHeight_ = 0;
      // overlayUploaded_ is left as it was, so the next present tries again.
      if (overlay_ == nullptr) return;
      overlayTextureWidth_ = overlayWidth_;
      overlayTextureHeight_ = overlayHeight_;
      SDL_SetTextureScaleMode(overlay_, SDL_ScaleModeNearest);
      // The overlay's alpha applies (SDL's default for a format with alpha, made explicit).
      SDL_SetTextureBlendMode(overlay_, SDL_BLENDMODE_BLEND);
    }
    SDL_UpdateTexture(overlay_, nullptr, overlayPixels_.data(),
                      static_cast<int>(overlayWidth_ * 4));
    overlayUploaded_ = overlayGeneration_;
  }
  // This corner offset serves if the output size cannot be read.
  PixelPoint at{16, 16};
  int outputWidth = 0;
  int outputHeight = 0;
  if (SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight) == 0) {
    at = PlaceOverlay(outputWidth, outputHeight, overlayWidth_, overlayHeight_,
                      {overlayTopRight_.load(), showCursor_.load(), false});
  }
  const SDL_FRect target{static_cast<float>(at.x), static_cast<float>(at.y),
                         static_cast<float>(overlayWidth_), static_cast<float>(overlayHeight_)};
  SDL_RenderCopyF(renderer_, overlay_, nullptr, &target);
}

void SdlDisplay::SetVsync(bool on) { vsyncWanted_.store(on); }
bool SdlDisplay::Vsync() { return vsyncWanted_.load(); }
double SdlDisplay::PresentsPerSecond() { return presentsPerSecond_.load(); }

}  // namespace ps2gpu
