#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ks2 {

// An RGBA image, 8 bits a channel, row-major; empty (0 x 0) when it did not decode.
struct LogoImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// The main menu's small logo and large emblem, decoded once per process.
struct LauncherLogos {
  LogoImage logo;
  LogoImage emblem;
  bool decoded = false;
};

LauncherLogos& TheLauncherLogos();
// Decodes both embedded pictures on the first call; a picture that fails stays empty.
void DecodeLauncherLogos();
// An encoded picture as RGBA, or an empty image.
LogoImage DecodeLogo(const uint8_t* png, size_t size);

// The two embedded PNG files (made by the build): 0 the logo, 1 the emblem.
const uint8_t* EmbeddedLogoPng(int index, size_t* size);

}  // namespace ks2
