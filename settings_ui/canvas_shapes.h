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

// A button prompt's glyph in one family of prompts, numbered as the prompt atlas numbers them
// (0 PlayStation, 1 Xbox, 2 Nintendo, 3 keyboard). glyph names the pad button as DrawButtonGlyph
// does ('x' Cross, 'o' Circle, 't' Triangle): PlayStation draws its symbol, Xbox and Nintendo a
// face button with the letter at that place, the keyboard a key cap with the name of the key the
// menus take for it (Enter, Esc, Delete). The glyph fills the square of side 2r around (cx, cy).
void DrawPromptGlyph(Canvas& canvas, float cx, float cy, float r, uint8_t family, char glyph,
                     float s);
// The same without its caption: the button's shapes alone.
void DrawPromptFace(Canvas& canvas, float cx, float cy, float r, uint8_t family, char glyph,
                    float s);

// The caption DrawPromptGlyph centres on the face: empty for PlayStation (its symbols are shapes)
// and for a glyph that names no button.
struct PromptCaption {
  std::string text;
  uint32_t colour = 0;
};
PromptCaption PromptCaptionFor(uint8_t family, char glyph);
// The caption's font and pixel size at scale s.
inline constexpr int kPromptCaptionFont = 3;
int PromptCaptionSize(uint8_t family, float s);

// An anti-aliased circle outline of the given line width.
void DrawRing(Canvas& canvas, float cx, float cy, float radius, uint32_t colour, float width);

// A framed one-line text bar; alert draws it orange-red.
void DrawPanelFrame(Canvas& canvas, const CanvasRect& rect, const std::string& text, bool alert,
                    float s);

}  // namespace ks2
