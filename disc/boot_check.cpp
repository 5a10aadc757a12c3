/*
 * Decides whether a disc boots the expected program, going from the boot path to the file name,
 * the size and last the SHA-256 of the file. The first test that fails ends the check through
 * Refuse, which stores the reason and returns false.
 */
#include "disc/boot_check.h"

#include "disc/disc_image.h"
#include "disc/file_digest.h"
#include "disc/system_cnf.h"

namespace ps2host {
namespace {

// Changes ASCII letters only, whatever the locale: 'a' (97) becomes 'A' (65).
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
  const std::string name = BootFileName(path);
  if (Upper(name) != Upper(expectedName)) {
    return Refuse(reason, "boots " + name + " instead of " + expectedName);
  }
  if (expectedDigest.empty()) return true;
  // An oversized file is refused before it is hashed. An unknown size passes here and is left to
  // the hashing below.
  if (uint32_t size = 0; DiscFileSize(disc, path, &size) && size > kMaxBootExecutableBytes) {
    return Refuse(reason, name + " claims " + std::to_string(size) +
                              " bytes, more than the console's 32 MiB of memory");
  }
  std::string digest;
  if (!Sha256OfDiscFile(disc, path, digest)) {
    return Refuse(reason, "missing boot executable " + name + " on disc");
  }
  if (Upper(digest) != Upper(expectedDigest)) {
    return Refuse(reason, name + " checksum mismatch (bad dump or unsupported revision; got " +
                              digest.substr(0, 12) + "...)");
  }
  return true;
}

}  // namespace ps2host
