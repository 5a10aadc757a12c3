#pragma once

#include <cstdint>
#include <string>

#include "canvas/canvas.h"
#include "settings_ui/canvas_rect.h"

namespace ks2 {

// The decorations the launcher's pages and the settings panel share. s is the design scale (1 on
// the launcher's 1280 x 720 canvas); colours are canvas colour words (0xAABBGGRR). Each clips to
// the canvas and keeps nothing between calls.

// The animated hexagon rings; phase runs 0..1 over one cycle (only its fraction counts).
void DrawBackdrop(Canvas& canvas, float phase);

// The header band: the glowing title at the left, "VESKLIN / " and the subtitle at the right and
// a slanted bar joining them.
void DrawPageHeader(Canvas& canvas, const std::string& title, const std::string& subtitle, float s);

// An octagonal shoulder-button badge with its label centred.
void DrawOctagonBadge(Canvas& canvas, const CanvasRect& rect, const std::string& label, float s);

// A controller button: 'o' circle, 't' triangle, 'x' cross; any other character the empty button.
void DrawButtonGlyph(Canvas& canvas, float cx, float cy, float r, char glyph, float s);

// An anti-aliased circle outline of the given line width.
void DrawRing(Canvas& canvas, float cx, float cy, float radius, uint32_t colour, float width);

// A framed one-line text bar; alert draws it orange-red.
void DrawPanelFrame(Canvas& canvas, const CanvasRect& rect, const std::string& text, bool alert,
                    float s);

}  // namespace ks2
