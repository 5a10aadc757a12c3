/*
 * Parses the embedded fonts with stb_truetype and keeps rasterised glyphs and kerning pairs in two
 * maps that only grow. Get makes sure of the fonts itself, whereas the scale, kerning and metrics
 * queries work on whatever InitFonts has left behind, so InitFonts has to run before them. Where
 * no font is loaded, those queries answer zero or false and Get gives an empty glyph.
 */
#include "canvas/glyph_cache.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include <stb_truetype.h>

#include "canvas/launcher_font_files.h"

namespace ks2 {

// Each stbtt_fontinfo keeps a pointer to the font bytes instead of a copy, so the bytes must stay
// in place as long as the cache is in use.
struct GlyphCache::Fonts {
  stbtt_fontinfo info[kLauncherFontCount] = {};
  bool loaded[kLauncherFontCount] = {};
};

namespace {

bool ValidFont(int font) { return font >= 0 && font < kLauncherFontCount; }

uint64_t GlyphKey(int font, int size, int codePoint) {
  // The code point fills the low 24 bits, the size starts at bit 24 and the font at bit 40. Font
  // 1, size 16 and 'A' (0x41) give 0x10010000041.
  return static_cast<uint64_t>(font) << 40 | static_cast<uint64_t>(size) << 24 |
         static_cast<uint64_t>(codePoint);
}

}  // namespace

GlyphCache& GlyphCache::Instance() {
  static GlyphCache cache;
  return cache;
}

GlyphCache::GlyphCache() : fonts_(std::make_unique<Fonts>()) {}

// Defaulted here, not in the header, because unique_ptr can delete Fonts only where the type is
// complete.
GlyphCache::~GlyphCache() = default;

void GlyphCache::InitFonts() {
  if (fonts_->loaded[0]) return;
  int count = 0;
  const LauncherFontFile* files = LauncherFontFiles(&count);
  for (int font = 0; font < kLauncherFontCount; ++font) {
    bool loaded = false;
    if (font < count) {
      // The offset is negative when the bytes hold no font that stb_truetype recognises, so it is
      // tested before stbtt_InitFont reads from it.
      const int offset = stbtt_GetFontOffsetForIndex(files[font].bytes, 0);
      loaded = offset >= 0 && stbtt_InitFont(&fonts_->info[font], files[font].bytes, offset) != 0;
    }
    fonts_->loaded[font] = loaded;
  }
}

bool GlyphCache::Loaded(int font) const { return ValidFont(font) && fonts_->loaded[font]; }

float GlyphCache::Scale(int font, int size) const {
  if (!Loaded(font)) return 0.0f;
  return stbtt_ScaleForPixelHeight(&fonts_->info[font], static_cast<float>(ClampTextSize(size)));
}

float GlyphCache::Kerning(int font, int size, int previous, int current) {
  if (previous == 0 || !Loaded(font)) return 0.0f;
  const stbtt_fontinfo& info = fonts_->info[font];
  // Both fields are table offsets, 0 when the table is absent; leaving here keeps such fonts from
  // filling the map with zero pairs.
  if (info.kern == 0 && info.gpos == 0) return 0.0f;
  // Each code point gets 21 bits. The size is left out because the stored units are unscaled, so
  // one entry serves every size.
  const uint64_t key = static_cast<uint64_t>(font) << 42 |
                       static_cast<uint64_t>(static_cast<uint32_t>(previous) & 0x1FFFFF) << 21 |
                       (static_cast<uint32_t>(current) & 0x1FFFFF);
  auto found = kerning_.find(key);
  if (found == kerning_.end()) {
    const int units = stbtt_GetGlyphKernAdvance(&info, stbtt_FindGlyphIndex(&info, previous),
                                                stbtt_FindGlyphIndex(&info, current));
    found = kerning_.emplace(key, units).first;
  }
  return static_cast<float>(found->second) * Scale(font, size);
}

bool GlyphCache::VerticalMetrics(int font, int* ascent, int* descent) const {
  if (!Loaded(font)) return false;
  int lineGap = 0;
  stbtt_GetFontVMetrics(&fonts_->info[font], ascent, descent, &lineGap);
  return true;
}

const Glyph& GlyphCache::Get(int font, int size, int codePoint) {
  static const Glyph kNone;
  InitFonts();
  // Text decoding yields only 16-bit code points; nothing else has a place in the key.
  if (!ValidFont(font) || codePoint < 0 || codePoint > 0xFFFF) return kNone;
  // Clamped before the key is made, so that sizes 96 and 200 share one entry.
  size = ClampTextSize(size);
  const uint64_t key = GlyphKey(font, size, codePoint);
  if (const auto found = glyphs_.find(key); found != glyphs_.end()) return found->second;
  Glyph glyph;
  if (fonts_->loaded[font]) {
    const stbtt_fontinfo& info = fonts_->info[font];
    const float scale = Scale(font, size);
    const int index = stbtt_FindGlyphIndex(&info, codePoint);
    int advance = 0;
    int bearing = 0;
    stbtt_GetGlyphHMetrics(&info, index, &advance, &bearing);
    glyph.advance = static_cast<float>(advance) * scale;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBox(&info, index, scale, scale, &x0, &y0, &x1, &y1);
    // A blank glyph such as a space has an empty box: it keeps its advance and an empty bitmap,
    // which DrawText skips.
    if (x1 - x0 > 0 && y1 - y0 > 0) {
      int w = 0, h = 0, xOffset = 0, yOffset = 0;
      unsigned char* bitmap =
          stbtt_GetGlyphBitmap(&info, scale, scale, index, &w, &h, &xOffset, &yOffset);
      if (bitmap != nullptr) {
        glyph.width = w;
        glyph.height = h;
        glyph.xOffset = xOffset;
        glyph.yOffset = yOffset;
        glyph.bitmap.assign(bitmap, bitmap + static_cast<size_t>(w) * h);
        stbtt_FreeBitmap(bitmap, nullptr);
      }
    }
  }
  // unordered_map does not move its elements when it rehashes, so references handed out earlier
  // stay valid.
  return glyphs_.emplace(key, std::move(glyph)).first->second;
}

void InitLauncherFonts() { GlyphCache::Instance().InitFonts(); }

}  // namespace ks2
