/*
 * Keeps one process-wide identity record, made on the first request, which callers read and change
 * through the same reference.
 */
#include "guest/game_identity.h"

namespace ps2host {

GameIdentity& TheGameIdentity() {
  static GameIdentity identity;
  return identity;
}

void SetGameIdentity(const std::string& title, const std::string& version,
                     const std::string& bootExecutable, const std::string& expectedDigest,
                     const std::string& baseFolder, const std::string& installFolder) {
  GameIdentity& identity = TheGameIdentity();
  // These four are overwritten even by empty text, unlike the two folders below.
  identity.title = title;
  identity.version = version;
  identity.bootExecutable = bootExecutable;
  identity.expectedDigest = expectedDigest;
  if (!baseFolder.empty()) identity.baseFolder = baseFolder;
  if (!installFolder.empty()) identity.installFolder = installFolder;
}

}  // namespace ps2host
