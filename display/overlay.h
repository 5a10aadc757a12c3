#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ps2host {

// The host's own pictures over or instead of the game's: the text overlay in the top-left corner,
// panel pictures in the same slot, and the first-start "PREPARING GRAPHICS" screen.

// Rebuilds the overlay from the notice lines, the FPS counter and the GPU load; hands it to the
// display when the lines changed (or always, with force).
void DrawFpsOverlay(bool force);
// Replaces the notice lines and redraws (not forced). Scaled lines (the HUD editor's list) are
// drawn in text that grows with the window as the panel's does; the others in the small box of
// the FPS counter.
void SetOverlayLines(std::vector<std::string> lines, bool scaled = false);
// Shows one line on the overlay for two seconds, as the Tab key's notice; the window step then
// takes it down.
void ShowOverlayNotice(const std::string& line);
// The notice lines wanted on the overlay (window thread).
std::vector<std::string>& OverlayLines();
// The lines of the last overlay handed to the display.
const std::vector<std::string>& SentOverlayLines();

// A panel picture (overlay byte order) in the overlay slot with the system cursor; empty removes
// it and puts the text overlay back.
void ShowPanel(std::vector<uint8_t>&& pixels, uint32_t width, uint32_t height);

// Waits while the GPU renderer is made (busy, which may be null, is the flag of a worker still
// making it) or warms up its pipelines, keeping the window answering; the first-start screen shows
// while pipelines are being made, and the renderer-start picture while only the renderer is.
void WaitForPipelines(const std::atomic<bool>* busy);

// One line of text centred across a 640 x 448 picture, in stb_easy_font's glyphs.
void DrawLoadingText(std::vector<uint32_t>& picture, const std::string& text, int top, int scale,
                     uint32_t colour);

// The first-start picture, 640 x 448, for the pipelines made so far of the total (no count for a
// total of 0).
std::vector<uint32_t> BuildFirstStartPicture(size_t made, size_t total);

// The picture shown while the renderer itself is made, 640 x 448: "PREPARING GRAPHICS" alone.
std::vector<uint32_t> BuildRendererStartPicture();

// The text box for a window of the given pixel height: B, G, R, A bytes, alpha 255; empty (with
// zero sides) when it cannot be drawn.
struct OverlayBox {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  int lineHeight = 0;
};
// Scaled: text of a line height of 22 pixels in a 720-pixel high window, growing with it, and a
// box as large as the window (of the pixel width, when known) at most.
OverlayBox BuildOverlayBox(const std::vector<std::string>& lines, int pixelHeight,
                           bool scaled = false, int pixelWidth = 0);

// Where the warm-up progress comes from (ps2gpu::PipelineWarmupProgress); tests replace it.
using WarmupProgressFunction = std::function<bool(size_t& made, size_t& total)>;
WarmupProgressFunction& WarmupProgressSource();

}  // namespace ps2host
