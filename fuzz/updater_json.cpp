// Both update readers over any bytes: they end, never read past the text, and agree wherever
// neither the depth nor the \u leniency tells them apart.
#include <cstdint>
#include <string>

#include "updater/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ks2::updater::JsonValue launcher;
  ks2::updater::JsonValue startup;
  const bool a = ks2::updater::ParseJson(text, ks2::updater::kLauncherJson, &launcher);
  const bool b = ks2::updater::ParseJson(text, ks2::updater::kStartupJson, &startup);
  // A strict success is also a lenient one unless the document is deeper than 32.
  if (a && !b && text.find("\\u") == std::string::npos) {
    size_t depth = 0, deepest = 0;
    for (const char c : text) {
      depth += c == '[' || c == '{';
      if (depth > deepest) deepest = depth;
      if ((c == ']' || c == '}') && depth > 0) --depth;
    }
    if (deepest <= 32) __builtin_trap();
  }
  return 0;
}
