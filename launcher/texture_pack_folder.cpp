#include "launcher/texture_pack_folder.h"

#include <cctype>
#include <filesystem>

#include "settings/settings.h"

namespace ks2 {
namespace {

std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Absolute on this system, or in a form that names a drive, a share or a device elsewhere.
bool IsAbsoluteSetting(const std::string& value) {
  if (FromUtf8(value).is_absolute()) return true;
  if (value.size() >= 3 && std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':' &&
      (value[2] == '\\' || value[2] == '/')) {
    return true;
  }
  return value.rfind("\\\\", 0) == 0 || value.rfind("//", 0) == 0;
}

}  // namespace

std::string TexturePackFolder(const LaunchRequest& request) {
  const std::string value = ps2host::Settings::Get("texture_pack_dir", "");
  if (!value.empty()) {
    if (IsAbsoluteSetting(value)) return value;
    return ToUtf8((FromUtf8(request.installFolder) / FromUtf8(value)).lexically_normal());
  }
  return ToUtf8((FromUtf8(request.baseFolder) / "texture pack").lexically_normal());
}

}  // namespace ks2
