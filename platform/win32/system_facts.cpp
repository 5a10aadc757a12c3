#include "platform/system_facts.h"

#include <cpuid.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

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

std::string ProcessorBrand() {
  unsigned int registers[4] = {};
  __cpuid(0x80000000, registers[0], registers[1], registers[2], registers[3]);
  if (registers[0] <= 0x80000003) return "?";
  char brand[49] = {};
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    __cpuid(0x80000002 + leaf, registers[0], registers[1], registers[2], registers[3]);
    std::memcpy(brand + 16 * leaf, registers, 16);
  }
  const char* start = brand;
  while (*start == ' ') ++start;
  return start;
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
