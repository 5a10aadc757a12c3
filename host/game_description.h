#pragma once

#include "ks2_repository.h"  // kRepositoryPath, from the build setting KS2_REPOSITORY_OWNER

namespace ps2host::game {

// The game this executable ports, compiled in.
inline constexpr const char* kTitle = "Kestrune 2";
inline constexpr const char* kVersion = "0.1";
inline constexpr const char* kShortName = "ks2";
inline constexpr const char* kReleaseAssetPrefix = "KS2-PC";
inline constexpr const char* kBootExecutable = "SLUS_297.61";
inline constexpr const char* kCatalogueNumber = "SLUS-29761";

}  // namespace ps2host::game
