#include "disc/boot_check.h"

#include <vector>

#include "disc/disc_image.h"
#include "disc/sha256.h"

namespace ps2host {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return text;
}

bool Refuse(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return false;
}

}  // namespace

bool CheckBootExecutable(DiscImage& disc, const std::string& expectedName,
                         const std::string& expectedDigest, std::string* reason) {
  const std::string path = disc.BootExecutable();
  if (path.empty()) return Refuse(reason, "not a PlayStation 2 disc (no SYSTEM.CNF BOOT2 entry)");
  std::string name = path.substr(0, path.find(';'));
  name.erase(0, name.find_first_not_of("\\/") == std::string::npos ? name.size()
                                                                   : name.find_first_not_of("\\/"));
  if (Upper(name) != Upper(expectedName)) {
    return Refuse(reason, "boots " + name + " instead of " + expectedName);
  }
  if (expectedDigest.empty()) return true;
  std::vector<uint8_t> bytes;
  if (!disc.ReadFile(path, bytes))
    return Refuse(reason, "missing boot executable " + name + " on disc");
  const std::string digest = Sha256Hex(bytes.data(), bytes.size());
  if (Upper(digest) != Upper(expectedDigest)) {
    return Refuse(reason, name + " checksum mismatch (bad dump or unsupported revision; got " +
                              digest.substr(0, 12) + "...)");
  }
  return true;
}

}  // namespace ps2host
