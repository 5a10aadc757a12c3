#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ks2 {

// The launcher's four built-in fonts, by index.
inline constexpr int kLauncherFontCount = 4;
inline constexpr int kSmallestTextSize = 8;
inline constexpr int kLargestTextSize = 96;

// A text size in pixels (descender to ascender) clamped to what the text code draws.
inline int ClampTextSize(int size) {
  return size < kSmallestTextSize ? kSmallestTextSize
                                  : (size > kLargestTextSize ? kLargestTextSize : size);
}

// One rasterised glyph. The offsets run from the pen on the baseline to the bitmap's top-left
// pixel (y grows downwards); the bitmap is width x height coverage bytes, 255 for full ink.
struct Glyph {
  int width = 0;
  int height = 0;
  int xOffset = 0;
  int yOffset = 0;
  float advance = 0.0f;
  std::vector<uint8_t> bitmap;
};

// The one process-wide glyph cache: the parsed fonts and every glyph ever rasterised, one per
// font, clamped size and code point. Entries keep their addresses and are never evicted. Not
// synchronised: used from the launcher's (and the settings panel's) thread only.
class GlyphCache final {
 public:
  static GlyphCache& Instance();

  GlyphCache(const GlyphCache&) = delete;
  GlyphCache& operator=(const GlyphCache&) = delete;
  ~GlyphCache();

  // Parses the fonts when font 0 is not loaded yet.
  void InitFonts();
  // The cached glyph, rasterised on a miss. A font index outside 0..3 gives an empty glyph.
  const Glyph& Get(int font, int size, int codePoint);

  bool Loaded(int font) const;
  // Pixels per font unit at the clamped size; 0 for a font that is not loaded.
  float Scale(int font, int size) const;
  // The pen's move between two code points (kerning, in pixels); 0 without a previous one.
  float Kerning(int font, int size, int previous, int current);
  // The horizontal header's ascent and descent in font units; false when not loaded.
  bool VerticalMetrics(int font, int* ascent, int* descent) const;

 private:
  struct Fonts;
  GlyphCache();

  std::unique_ptr<Fonts> fonts_;
  std::unordered_map<uint64_t, Glyph> glyphs_;
  // Kerning in font units by font and code-point pair, so that measuring costs lookups only.
  std::unordered_map<uint64_t, int> kerning_;
};

// Parses the four fonts once; every text operation calls it.
void InitLauncherFonts();

}  // namespace ks2
