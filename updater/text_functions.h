#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/sha256.h"

namespace ks2::updater {

// A running SHA-256 of one message (the launcher's install hashes its download as it arrives).
class Sha256 {
 public:
  void Update(const void* bytes, size_t count);
  // The digest as 64 lower-case hexadecimal characters; the state is used up.
  std::string FinishHex();

 private:
  void Transform(const uint8_t* block);

  ps2host::Sha256State words_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint64_t bitLength_ = 0;
  uint8_t buffer_[64] = {};
  uint64_t buffered_ = 0;
};

// Without leading and trailing space, tab, CR and LF.
std::string Trim(const std::string& text);
// ASCII letters lower-cased; other bytes unchanged.
std::string ToLower(const std::string& text);
// Trimmed, then one leading 'v' or 'V' dropped.
std::string NormalizeVersion(const std::string& text);
// Whether an archive entry may be unpacked into the install folder: not absolute, no drive, no
// ".." part, no control character.
bool IsSafeArchivePath(const std::string& name);
// Release notes as at most maxLines display lines: empty lines and heading marks dropped, "- "
// and "* " turned into bullets.
std::vector<std::string> SplitLines(const std::string& text, size_t maxLines);

}  // namespace ks2::updater
