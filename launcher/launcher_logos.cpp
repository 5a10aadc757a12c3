/*
 * Decodes the two embedded PNG pictures with stb_image into one process-wide store.
 */
#include "launcher/launcher_logos.h"

#include <climits>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace ks2 {

LauncherLogos& TheLauncherLogos() {
  static LauncherLogos logos;
  return logos;
}

LogoImage DecodeLogo(const uint8_t* png, size_t size) {
  LogoImage image;
  // stb_image takes the length as an int, so a larger size must not reach the cast below.
  if (png == nullptr || size == 0 || size > static_cast<size_t>(INT_MAX)) return image;
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels =
      stbi_load_from_memory(png, static_cast<int>(size), &width, &height, &channels, 4);
  if (pixels != nullptr && width > 0 && height > 0) {
    image.width = width;
    image.height = height;
    image.rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
  }
  stbi_image_free(pixels);
  return image;
}

void DecodeLauncherLogos() {
  LauncherLogos& logos = TheLauncherLogos();
  if (logos.decoded) return;
  // Set before decoding, so a picture that fails isn't tried again.
  logos.decoded = true;
  size_t size = 0;
  const uint8_t* png = EmbeddedLogoPng(0, &size);
  logos.logo = DecodeLogo(png, size);
  png = EmbeddedLogoPng(1, &size);
  logos.emblem = DecodeLogo(png, size);
}

}  // namespace ks2
