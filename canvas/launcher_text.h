#pragma once

#include <cstdint>
#include <string>

#include "canvas/canvas.h"

namespace ks2 {

// The launcher's text operations over the glyph cache. Fonts are 0 Orbitron Bold, 1 Orbitron
// Black, 2 Rajdhani SemiBold, 3 Rajdhani Bold; sizes are pixels from descender to ascender,
// clamped to 8..96; texts are UTF-8 read leniently (bad bytes show as "?"); spacing is extra room
// in pixels after each glyph but the last. Colours are canvas colour words.

// The descent (negative, pixels), also written to *descent, with the ascent in *ascent; either
// pointer may be null. A font that did not load falls back to 0.8 and -0.2 of the size.
float FontMetrics(int font, int size, float* ascent, float* descent);

// Advances, kerning and spacing between glyphs, in pixels; fills the glyph cache.
float MeasureText(int font, int size, float spacing, const std::string& text);

// The text unchanged when it fits maxWidth (or maxWidth is 0 or less); otherwise the longest
// prefix of whole characters that fits together with "...", followed by "...".
std::string EllipsizeText(int font, int size, float spacing, const std::string& text,
                          float maxWidth);

// One line with its baseline at baselineY, the pen starting at x; cut with "..." to maxWidth
// when that is positive.
void DrawText(Canvas& canvas, int font, int size, float spacing, const std::string& text, float x,
              float baselineY, uint32_t colour, float maxWidth);

// One line cut to the box's width and centred in it, the baseline at
// y + (h + ascent + descent / 2) / 2.
void DrawCenteredText(Canvas& canvas, int font, int size, float spacing, const std::string& text,
                      float x, float y, float w, float h, uint32_t colour);

// Word-wrapped lines (breaking at spaces only) from y down, while a line still fits above
// y + maxHeight + 2; the rest is dropped. Returns the y below the last line drawn.
float DrawParagraph(Canvas& canvas, int font, int size, float lineHeight, const std::string& text,
                    float x, float y, float width, float maxHeight, uint32_t colour);

}  // namespace ks2
