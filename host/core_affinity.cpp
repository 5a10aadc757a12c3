/*
 * Parses the core setting into a processor mask and applies it to the process, reporting the mask
 * once the system has accepted it.
 */
#include "host/core_affinity.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "platform/process.h"

namespace ps2host {

uint64_t CoreMaskFromText(std::string_view text) {
  const char* last = text.data() + text.size();
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    uint64_t mask = 0;
    const auto [end, error] = std::from_chars(text.data() + 2, last, mask, 16);
    // The whole text must be consumed, so "0x" alone or "0xFZ" gives 0.
    return error == std::errc{} && end == last ? mask : 0;
  }
  int64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), last, count, 10);
  // 64 is refused because shifting a 64-bit value by 64 is undefined. A count of 4 gives (1 << 4)
  // - 1 = 0xF.
  if (text.empty() || error != std::errc{} || end != last || count < 1 || count > 63) return 0;
  return (uint64_t{1} << count) - 1;
}

void ApplyCoreAffinity() {
  std::string value;
  if (!platform::GetEnvironment("PS2HOST_CORES", &value)) return;
  const uint64_t mask = CoreMaskFromText(value);
  if (mask == 0 || !platform::SetProcessAffinity(mask)) return;
  std::fprintf(stderr, "[host] held to cores 0x%llX (PS2HOST_CORES)\n",
               static_cast<unsigned long long>(mask));
}

}  // namespace ps2host
