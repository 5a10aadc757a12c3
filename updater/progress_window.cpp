/*
 * Shows the install's progress text in a small SDL window and notes when the player closes it,
 * while also logging the text to stderr. The constructor gets as far as it can, and a null
 * renderer tells SetText to log only. Events are handled inside SetText, so the close box answers
 * only as often as the caller updates the text. Close may be called early, and the destructor
 * calls it again.
 */
#include "updater/progress_window.h"

#include <SDL.h>

#include <cstdio>
#include <vector>

#include "platform/process.h"

#define STB_EASY_FONT_IMPLEMENTATION
#include "stb_easy_font.h"

namespace ks2::updater {
namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 130;
constexpr float kScale = 2.0f;

bool HasDisplay() {
  std::string value;
  return ps2host::platform::GetEnvironment("DISPLAY", &value) && !value.empty();
}

}  // namespace

// Kept out of the header so that its users need no SDL. The destructor is defined in this file
// because unique_ptr needs the complete type there.
struct ProgressWindow::Sdl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  bool initialised = false;
};

ProgressWindow::ProgressWindow(const std::string& title) : sdl_(std::make_unique<Sdl>()) {
  if (!HasDisplay() || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
  sdl_->initialised = true;
  sdl_->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  kWidth, kHeight, SDL_WINDOW_ALWAYS_ON_TOP);
  if (sdl_->window != nullptr) sdl_->renderer = SDL_CreateRenderer(sdl_->window, -1, 0);
  // The first attempt leaves the choice of driver to SDL; the software renderer is the fallback
  // when that gives none.
  if (sdl_->renderer == nullptr && sdl_->window != nullptr) {
    sdl_->renderer = SDL_CreateRenderer(sdl_->window, -1, SDL_RENDERER_SOFTWARE);
  }
}

ProgressWindow::~ProgressWindow() { Close(); }

void ProgressWindow::SetText(const std::string& text) {
  // Repeated texts are logged once in a row, so frequent updates do not flood stderr.
  if (text != lastText_) std::fprintf(stderr, "[update] %s\n", text.c_str());
  lastText_ = text;
  if (sdl_->renderer == nullptr) return;
  SDL_Event event;
  // This empties SDL's queue for the whole process, not just this window's events. A stop request
  // stays set once made.
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT ||
        (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
      stopAsked_ = true;
    }
  }
  SDL_SetRenderDrawColor(sdl_->renderer, 240, 240, 240, 255);
  SDL_RenderClear(sdl_->renderer);
  // stb_easy_font gives quads of four vertices of 16 bytes (x, y, z, colour).
  std::vector<char> buffer(64 * 1024);
  // The buffer holds 65536 / 64 = 1024 quads; the font code stops when it is full, so a very long
  // text is cut.
  const int quads = stb_easy_font_print(0, 0, const_cast<char*>(text.c_str()), nullptr,
                                        buffer.data(), static_cast<int>(buffer.size()));
  const float textWidth = static_cast<float>(stb_easy_font_width(const_cast<char*>(text.c_str())));
  // The width is in unscaled font units: a text 100 wide covers 200 pixels and starts at (440 -
  // 200) / 2 = 120.
  const float left = (kWidth - textWidth * kScale) / 2;
  std::vector<SDL_Vertex> vertices;
  std::vector<int> indices;
  for (int q = 0; q < quads; ++q) {
    const float* v = reinterpret_cast<const float*>(buffer.data() + q * 64);
    const int base = static_cast<int>(vertices.size());
    for (int k = 0; k < 4; ++k) {
      vertices.push_back(SDL_Vertex{{left + v[k * 4] * kScale, 24 + v[k * 4 + 1] * kScale},
                                    {20, 20, 20, 255},
                                    {0, 0}});
    }
    // Splits the quad into two triangles that share a diagonal. The second quad has base 4 and
    // gives 4, 5, 6 and 4, 6, 7.
    for (const int i : {0, 1, 2, 0, 2, 3}) indices.push_back(base + i);
  }
  if (!vertices.empty()) {
    SDL_RenderGeometry(sdl_->renderer, nullptr, vertices.data(), static_cast<int>(vertices.size()),
                       indices.data(), static_cast<int>(indices.size()));
  }
  SDL_RenderPresent(sdl_->renderer);
}

void ProgressWindow::Close() {
  // The renderer goes before its window, and video is shut down last. The resets below make a
  // second call do nothing.
  if (sdl_->renderer != nullptr) SDL_DestroyRenderer(sdl_->renderer);
  if (sdl_->window != nullptr) SDL_DestroyWindow(sdl_->window);
  if (sdl_->initialised) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  sdl_->renderer = nullptr;
  sdl_->window = nullptr;
  sdl_->initialised = false;
}

}  // namespace ks2::updater
