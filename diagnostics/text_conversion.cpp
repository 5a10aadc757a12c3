#include <string>

#include "diagnostics/crash_reports.h"

namespace ps2host {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point starting at text[i] (advancing i), U+FFFD for a sequence that is not UTF-8.
char32_t NextCodePoint(const std::string& text, size_t& i) {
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
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      return kReplacement;
    }
    value = (value << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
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

std::wstring Utf8ToWide(const std::string& text) {
  static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 here");
  std::wstring wide;
  for (size_t i = 0; i < text.size();) wide.push_back(static_cast<wchar_t>(NextCodePoint(text, i)));
  return wide;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string narrow;
  for (const wchar_t c : text) AppendUtf8(static_cast<char32_t>(c), &narrow);
  return narrow;
}

}  // namespace ps2host
