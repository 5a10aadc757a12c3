/*
 * Looks through one or two folders for a disc image whose boot executable matches the expected
 * digest. The extension only picks candidates; CheckDisc decides by opening each one.
 */
#include "host/disc_search.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "disc/boot_check.h"
#include "disc/disc_image.h"
#include "host/expected_boot_digest.h"
#include "host/game_description.h"

namespace ps2host {

bool CheckDisc(const std::string& path, std::string* reason) {
  DiscImage image;
  if (!image.Open(path)) {
    if (reason != nullptr) *reason = "cannot be read as a disc image";
    return false;
  }
  return CheckBootExecutable(image, game::kBootExecutable, ExpectedBootDigest(), reason);
}

std::string ScanForDiscImage(const std::string& folder) {
  std::error_code error;
  // With the error code, a folder that cannot be opened yields an empty range, so the scan finds
  // nothing instead of throwing here.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".iso" && extension != ".chd" && extension != ".bin" && extension != ".cue") {
      continue;
    }
    const std::string path = entry.path().string();
    // A candidate that fails is passed over silently and the scan goes on.
    if (CheckDisc(path, nullptr)) return path;
  }
  return {};
}

std::string FindDiscImage(const std::string& folder, const std::string& secondFolder) {
  std::string found = ScanForDiscImage(folder);
  if (found.empty() && !secondFolder.empty() && secondFolder != folder) {
    found = ScanForDiscImage(secondFolder);
  }
  return found;
}

}  // namespace ps2host
