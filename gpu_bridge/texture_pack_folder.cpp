/*
 * Turns the texture pack setting into a UTF-8 folder path, converting through char8_t strings so
 * that the platform's narrow encoding plays no part.
 */
#include "gpu_bridge/texture_pack_folder.h"

#include <filesystem>

namespace ps2host::texture_pack {
namespace {

std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string ResolveFolder(const std::string& value, const std::string& relativeBase,
                          const std::string& settingsFolder) {
  if (value.empty()) return ToUtf8((FromUtf8(settingsFolder) / "texture pack").lexically_normal());
  const std::filesystem::path path = FromUtf8(value);
  // Not normalised, unlike the other two results: a relative "a/../hd" comes out as hd directly
  // under relativeBase.
  if (path.is_absolute()) return value;
  return ToUtf8((FromUtf8(relativeBase) / path).lexically_normal());
}

}  // namespace ps2host::texture_pack
