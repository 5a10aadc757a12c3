#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ks2::updater {

// This platform's package: the release asset's name ends so, and the program it holds at its root
// is the short name with this ending; the launcher's UPDATES page names it by its kind (0
// "Windows x64 (.zip)", 4 "Linux x64 (.zip)").
#ifdef _WIN32
inline constexpr const char* kPackageSuffix = "-windows-x64.zip";
inline constexpr const char* kExecutableSuffix = ".exe";
inline constexpr int kPackageKind = 0;
#else
inline constexpr const char* kPackageSuffix = "-linux-x64.zip";
inline constexpr const char* kExecutableSuffix = "";
inline constexpr int kPackageKind = 4;
#endif
inline std::string ExecutableName(const std::string& shortName) {
  return shortName + kExecutableSuffix;
}

// The most a download may bring. A release naming no size is stopped there, one naming its size
// as soon as it passes it, and one naming more is refused before anything is downloaded.
inline constexpr uint64_t kMostDownloadBytes = uint64_t{4} << 30;
inline bool ReleaseSizeTooLarge(uint64_t releaseSize) { return releaseSize > kMostDownloadBytes; }
inline uint64_t DownloadBound(uint64_t releaseSize) {
  return releaseSize != 0 && releaseSize < kMostDownloadBytes ? releaseSize : kMostDownloadBytes;
}

// What a package may hold before it is refused unread.
struct PackageLimits {
  uint64_t mostEntries = 65536;
  uint64_t mostBytes = uint64_t{4} << 30;  // declared sizes, added up
};

// The check pass over a package: every entry a regular file or a folder, named safely, within the
// limits. False with the reason in *reason (one fragment, lower case).
bool CheckPackage(const std::filesystem::path& package, const PackageLimits& limits,
                  std::string* reason);

// Unpacks a checked package into folder, refusing anything the check pass would (a second line
// of defence), keeping the entries' permission bits. False with the reason.
bool UnpackPackage(const std::filesystem::path& package, const std::filesystem::path& folder,
                   std::string* reason);

// The root of an unpacked package: its only entry when that is a folder, else the folder itself.
std::filesystem::path PackageRoot(const std::filesystem::path& unpacked);

}  // namespace ks2::updater
