#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "updater/https_client.h"
#include "updater/update_check.h"

namespace ks2::updater {

// What the launcher's updater knows of the program.
struct Config {
  std::string title;
  std::string version;
  std::string shortName;
  std::string repository;  // owner/name
  std::string assetPrefix;
  std::string installFolder;
  std::string appImagePath;
};

// One release as the launcher sees it.
struct ReleaseInfo {
  std::string tag;
  std::string version;
  std::string name;
  std::string pageUrl;
  std::string publishedAt;
  std::string notes;
  bool prerelease = false;
  std::string assetName;
  std::string downloadUrl;
  std::string apiUrl;
  std::string sha256;
  std::string checksumsUrl;
  std::string checksumsApiUrl;
  uint64_t size = 0;
};

struct CheckResult {
  bool ok = false;
  bool updateAvailable = false;
  bool found = false;
  std::string currentVersion;
  ReleaseInfo latest;
  std::string error;
};

std::string UserAgent(const Config& config);
// PS2HOST_TEST_VERSION when set and not empty, else the configured version; normalised.
std::string InstalledVersion(const Config& config);
// The launcher's version order: -1 older, 0 same, 1 newer (numeric parts, then pre-release
// identifiers dev < a/alpha < b/beta < rc < other text < none; build parts after '+' ignored).
int CompareVersions(const std::string& a, const std::string& b);

// The launcher's check of the release list.
CheckResult CheckForUpdates(const Config& config,
                            const TransportConfig& transport = DefaultTransport());
// The same check over a release list already fetched (the API's JSON text).
CheckResult ReadReleaseList(const Config& config, const std::string& body);
// The digest the launcher's install checks the package against: the asset's own, else the
// release's checksum list's line for it; empty when none can be had.
std::string FetchExpectedSha256(const Config& config, const ReleaseInfo& release,
                                const std::atomic<bool>& cancel,
                                const TransportConfig& transport = DefaultTransport());

// The digest of fileName in a checksum list as sha256sum writes it (text or binary mode, a tab for
// the blank, upper-case digits, "./" before the name); empty when no line names it.
std::string FindChecksum(const std::string& list, const std::string& fileName);

}  // namespace ks2::updater

namespace ps2host::updater_startup {

// The release the start-up check found.
struct Release {
  std::string version;
  std::string pageUrl;
  std::string notes;
  std::string downloadUrl;
  std::string sha256;
  std::string apiUrl;
  uint64_t size = 0;
};

std::string UserAgent(const UpdateGame& game);
// The start-up version order: one leading v or V dropped, dot-separated runs of digits as
// numbers (saturating), missing parts 0, anything after the digits ignored.
std::vector<int32_t> VersionParts(const std::string& version);
int CompareVersions(const std::string& a, const std::string& b);

// The newest release newer than installed with a package for this platform; false with the
// reason in error.
bool NewestRelease(
    const UpdateGame& game, const std::string& installed, Release* release, std::string* error,
    const ks2::updater::TransportConfig& transport = ks2::updater::DefaultTransport());
// The same choice over a release list already fetched.
bool NewestReleaseIn(const UpdateGame& game, const std::string& installed, const std::string& body,
                     Release* release, std::string* error);

}  // namespace ps2host::updater_startup
