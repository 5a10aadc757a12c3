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

// Counts the .png and .dds files (any letter case) under folder (UTF-8), in sub-folders of any
// depth. Links to files count by their target; links to folders are not entered; folders that
// cannot be opened are passed over. The walk ends at the first error (the count so far stands),
// at kMostPackImages, or as soon as stop is seen set (it is tested before each entry).
PackScan ScanTexturePackFolder(const std::string& folder, const std::atomic<bool>& stop);

}  // namespace ks2
