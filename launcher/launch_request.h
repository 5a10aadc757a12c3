#pragma once

#include <string>

namespace ks2 {

// What the host run hands to the launcher; the launcher may write a new disc image path.
struct LaunchRequest {
  std::string baseFolder;
  std::string installFolder;
  std::string discImagePath;
  std::string title;
  std::string version;
  std::string bootExecutableName;
  std::string expectedDigest;
  // Set by the launcher when no window could show it: the start failed rather than ended.
  bool noWindow = false;
};

}  // namespace ks2
