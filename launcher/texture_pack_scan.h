#pragma once

#include <atomic>
#include <string>

namespace ks2 {

// What a texture-pack scan found.
struct PackScan {
  bool folderExists = false;
  int imageCount = 0;
};

// The most images a scan counts; a larger folder reports this many.
inline constexpr int kMostPackImages = 100000;

// The deepest sub-folders a pack's images are looked for in; deeper ones are passed over with one
// line (a walk keeps every level's path, so a folder thousands deep would cost gigabytes).
inline constexpr int kPackFolderDepth = 16;

// Counts the .png and .dds files (any letter case) under folder (UTF-8), in up to kPackFolderDepth
// levels of sub-folders. Links to files count by their target; links to folders are not entered;
// folders that cannot be opened are passed over. The walk ends at the first error or allocation
// failure (the count so far stands), at kMostPackImages, or as soon as stop is seen set (it is
// tested before each entry).
PackScan ScanTexturePackFolder(const std::string& folder, const std::atomic<bool>& stop);

}  // namespace ks2
