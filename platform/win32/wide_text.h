#pragma once

#include <string>

// UTF-8 <-> UTF-16 for the wide Win32 calls (platform/win32 only).
namespace ps2host::platform::win32 {

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text, int length = -1);

}  // namespace ps2host::platform::win32
