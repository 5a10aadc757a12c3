#pragma once

#include <cstdint>

#include <emmintrin.h>

namespace ks2 {

// A colour word (red in the low byte, 0xAABBGGRR) as an opaque pixel word (0xFFRRGGBB, which lies
// in memory as blue, green, red, alpha: the display's picture order).
inline uint32_t ColourWordToPixel(uint32_t colour) {
  return 0xFF000000u | (colour & 0xFFu) << 16 | (colour & 0xFF00u) | (colour >> 16 & 0xFFu);
}

// Blends the colour word's red, green and blue into the pixel with the effective alpha a
// (0..255); the result is opaque. The destination's alpha byte is never read.
inline void BlendPixel(uint32_t* pixel, uint32_t colour, int a) {
  if (a <= 0) return;
  if (a >= 255) {
    *pixel = ColourWordToPixel(colour);
    return;
  }
  const uint32_t source = ColourWordToPixel(colour);
  const uint32_t destination = *pixel;
  const uint32_t keep = 255u - static_cast<uint32_t>(a);
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t s = source >> shift & 0xFFu;
    const uint32_t d = destination >> shift & 0xFFu;
    out |= ((s * static_cast<uint32_t>(a) + d * keep + 127u) / 255u) << shift;
  }
  *pixel = out;
}

// BlendPixel over the pixels [first, last] of a row, all with the same effective alpha; four
// pixels at a time in 16-bit lanes, where (v + 1 + (v >> 8)) >> 8 is v / 255 for every v the
// blend can make (up to 255 x 255 + 127).
inline void BlendSpan(uint32_t* row, int first, int last, uint32_t colour, int a) {
  if (a <= 0 || first > last) return;
  const uint32_t source = ColourWordToPixel(colour);
  if (a >= 255) {
    for (int c = first; c <= last; ++c) row[c] = source;
    return;
  }
  const auto keep = static_cast<int16_t>(255 - a);
  const auto term = [&](int shift) {
    return static_cast<int16_t>((source >> shift & 0xFFu) * static_cast<uint32_t>(a) + 127u);
  };
  const __m128i sourceTerms =
      _mm_setr_epi16(term(0), term(8), term(16), 0, term(0), term(8), term(16), 0);
  const __m128i keeps = _mm_setr_epi16(keep, keep, keep, 0, keep, keep, keep, 0);
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const auto blendTwo = [&](__m128i destination) {
    const __m128i v = _mm_add_epi16(_mm_mullo_epi16(destination, keeps), sourceTerms);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);
  };
  int c = first;
  for (; c + 3 <= last; c += 4) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c));
    const __m128i low = blendTwo(_mm_unpacklo_epi8(d, zero));
    const __m128i high = blendTwo(_mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + c),
                     _mm_or_si128(_mm_packus_epi16(low, high), opaque));
  }
  for (; c <= last; ++c) BlendPixel(&row[c], colour, a);
}

}  // namespace ks2
