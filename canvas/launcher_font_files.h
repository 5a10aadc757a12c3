#pragma once

#include <cstddef>
#include <cstdint>

namespace ks2 {

// One of the launcher's TrueType files as the executable holds it.
struct LauncherFontFile {
  const uint8_t* bytes;
  size_t size;
};

// The embedded font files in font index order (0 Orbitron Bold, 1 Orbitron Black, 2 Rajdhani
// SemiBold, 3 Rajdhani Bold), made by the build.
const LauncherFontFile* LauncherFontFiles(int* count);

}  // namespace ks2
