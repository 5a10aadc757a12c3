#include "platform/system_facts.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/wide_text.h"

namespace ps2host::platform {

std::string SystemVersion() {
  // GetVersionEx lies to programs without a manifest; ntdll's RtlGetVersion does not.
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get = ntdll != nullptr ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
                                          GetProcAddress(ntdll, "RtlGetVersion")))
                                    : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (get == nullptr || get(&info) != 0) return "?";
  char text[64];
  std::snprintf(text, sizeof(text), "Windows %lu.%lu.%lu", info.dwMajorVersion, info.dwMinorVersion,
                info.dwBuildNumber);
  return text;
}

uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

bool LocalTime(std::time_t t, std::tm* local) { return localtime_s(local, &t) == 0; }

std::string HomeFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "";
  return win32::Narrow(buffer, static_cast<int>(length));
}

}  // namespace ps2host::platform
