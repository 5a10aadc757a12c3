#pragma once

#include <filesystem>
#include <string>

namespace ps2host {

// What the start-up update check needs to know of the game.
struct UpdateGame {
  std::string title;
  std::string version;
  std::string shortName;
  std::string repository;
  std::string assetPrefix;
};

// The start-up update check (obeys the setting "update_check"): true when an update was
// installed and the program is to end now; false otherwise (off, none, declined, failed).
bool CheckForUpdate(const std::filesystem::path& gameFolder, const UpdateGame& game);

}  // namespace ps2host

namespace ks2::updater {
struct TransportConfig;
}

namespace ps2host {

// The same against another releases API and trust (tests point it at a loopback server).
bool CheckForUpdate(const std::filesystem::path& gameFolder, const UpdateGame& game,
                    const ks2::updater::TransportConfig& transport);

}  // namespace ps2host
