/*
 * Converts between UTF-8 and the platform's wide text, putting U+FFFD in place of malformed input
 * instead of failing. Utf8ToWide decodes one code point at a time through NextCodePoint;
 * WideToUtf8 joins surrogate pairs where wide characters have 16 bits and encodes through
 * AppendUtf8. No state is kept between calls.
 */
#include <string>

#include "diagnostics/crash_reports.h"

namespace ps2host {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point starting at text[i] (advancing i), U+FFFD for a sequence that is not UTF-8.
char32_t NextCodePoint(const std::string& text, size_t& i) {
  // At least one byte is consumed even when it is bad, so the caller's loop ends. The caller
  // guarantees i < text.size().
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int length = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 1, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 2, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 3, value = lead & 0x07;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < length; ++k) {
    // The byte that breaks a sequence is not consumed and starts the next one: C3 41 gives U+FFFD,
    // then 'A'.
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      return kReplacement;
    }
    // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  // Smallest value by number of continuation bytes, to refuse overlong forms: C0 80 would decode
  // to 0, below 0x80.
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return kReplacement;
  }
  return value;
}

void AppendUtf8(char32_t value, std::string* text) {
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = kReplacement;
  if (value < 0x80) {
    text->push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    text->push_back(static_cast<char>(0xC0 | (value >> 6)));
    text->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    text->push_back(static_cast<char>(0xE0 | (value >> 12)));
    text->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    text->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    text->push_back(static_cast<char>(0xF0 | (value >> 18)));
    text->push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    text->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    text->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

}  // namespace

// Wide text is UTF-32 where wchar_t has 32 bits and UTF-16 where it has 16 (Windows): there a code
// point above the basic plane is a surrogate pair.
std::wstring Utf8ToWide(const std::string& text) {
  static_assert(sizeof(wchar_t) == 4 || sizeof(wchar_t) == 2);
  std::wstring wide;
  for (size_t i = 0; i < text.size();) {
    const char32_t value = NextCodePoint(text, i);
    if (sizeof(wchar_t) == 2 && value >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction: its top ten bits give D83D, its low ten DE00.
      wide.push_back(static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(value));
    }
  }
  return wide;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string narrow;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t value = static_cast<char32_t>(text[i]);
    if (sizeof(wchar_t) == 2) {
      // Drops the sign extension that a signed 16-bit wchar_t would bring.
      value &= 0xFFFF;
      const bool high = value >= 0xD800 && value < 0xDC00;
      const char32_t next = i + 1 < text.size() ? static_cast<char32_t>(text[i + 1]) & 0xFFFF : 0;
      if (high && next >= 0xDC00 && next < 0xE000) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of i then skips the
        // low half.
        value = 0x10000 + ((value - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    AppendUtf8(value, &narrow);  // a lone surrogate becomes U+FFFD there
  }
  return narrow;
}

}  // namespace ps2host
