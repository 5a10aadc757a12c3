/*
 * Converts text both ways by calling the system twice, first for the length and then to fill a
 * string of that size.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace ps2host::platform::win32 {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // An explicit input length adds no terminator to the count; a failed count gives an empty
  // string.
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  }
  return wide;
}

std::string Narrow(const wchar_t* text, int length) {
  if (text == nullptr || length == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), bytes, nullptr, nullptr);
  // With length -1 the count includes the terminator: "abc" yields 4 bytes, cut back to 3 here.
  if (length < 0 && !narrow.empty() && narrow.back() == '\0') narrow.pop_back();
  return narrow;
}

std::string Narrow(const std::wstring& text) {
  return Narrow(text.data(), static_cast<int>(text.size()));
}

}  // namespace ps2host::platform::win32
