#pragma once

#include <string>

namespace ps2host {

struct GameIdentity {
  std::string baseFolder;
  std::string installFolder;
  std::string discImage;
  std::string title;
  std::string version;
  std::string bootExecutable;
  std::string expectedDigest;  // SHA-256 of the boot executable, 64 lower-case hex characters
};

GameIdentity& TheGameIdentity();

// Base and install folder are kept when the given text is empty; the disc image is never touched.
void SetGameIdentity(const std::string& title, const std::string& version,
                     const std::string& bootExecutable, const std::string& expectedDigest,
                     const std::string& baseFolder, const std::string& installFolder);

}  // namespace ps2host
