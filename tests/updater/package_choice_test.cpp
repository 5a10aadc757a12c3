// Which package each build takes from one release list that holds both platforms' packages. The
// Linux suite and the Windows suite (under wine) both build this file.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_entry.h"
#include "launcher/page_drawing.h"
#include "updater/release_check.h"
#include "updater/update_package.h"

namespace ks2::updater {
namespace {

// 1.3.0 was published for Linux alone; 1.2.0 for both.
constexpr const char* kReleases = R"([
  {"tag_name":"v1.3.0","html_url":"https://x/v1.3.0","body":"linux only","assets":[
    {"name":"KS2-PC-1.3.0-linux-x64.zip","browser_download_url":"https://dl.test/l130",
     "url":"https://api.test/l130","size":300,"digest":"sha256:aa"}]},
  {"tag_name":"v1.2.0","html_url":"https://x/v1.2.0","body":"both","assets":[
    {"name":"KS2-PC-1.2.0-windows-x64.zip","browser_download_url":"https://dl.test/w120",
     "url":"https://api.test/w120","size":200,"digest":"sha256:bb"},
    {"name":"KS2-PC-1.2.0-linux-x64.zip","browser_download_url":"https://dl.test/l120",
     "url":"https://api.test/l120","size":210,"digest":"sha256:cc"}]},
  {"tag_name":"v1.1.0","html_url":"https://x/v1.1.0","body":"old","assets":[]}
])";

struct Expected {
  int packageKind;
  const char* kindName;
  const char* executable;
  // The launcher: the newest release and the package it offers ("" when it has none).
  const char* launcherAsset;
  const char* launcherUrl;
  // The start-up check: the newest release with this platform's package.
  const char* startupVersion;
  const char* startupUrl;
  const char* startupSha256;
};

#ifdef _WIN32
constexpr Expected kThisBuild{0,       "Windows x64 (.zip)",   "ks2.exe", "", "",
                              "1.2.0", "https://dl.test/w120", "bb"};
#else
constexpr Expected kThisBuild{
    4,       "Linux x64 (.zip)",     "ks2", "KS2-PC-1.3.0-linux-x64.zip", "https://dl.test/l130",
    "1.3.0", "https://dl.test/l130", "aa"};
#endif

TEST(PackageChoice, EachBuildTakesItsOwnPlatformsPackage) {
  const Config config{"Kestrune 2", "1.1.0", "ks2", "quenlo/Vesklin", "KS2-PC", "/tmp", ""};
  const CheckResult launcher = ReadReleaseList(config, kReleases);
  ASSERT_TRUE(launcher.ok) << launcher.error;
  ASSERT_TRUE(launcher.found);
  EXPECT_TRUE(launcher.updateAvailable);
  // The newest release is shown even where it has no package for this platform.
  EXPECT_EQ(launcher.latest.version, "1.3.0");
  EXPECT_EQ(launcher.latest.assetName, kThisBuild.launcherAsset);
  EXPECT_EQ(launcher.latest.downloadUrl, kThisBuild.launcherUrl);

  const ps2host::UpdateGame game{"Kestrune 2", "1.1.0", "ks2", "quenlo/Vesklin", "KS2-PC"};
  ps2host::updater_startup::Release release;
  std::string error;
  ASSERT_TRUE(ps2host::updater_startup::NewestReleaseIn(game, "1.1.0", kReleases, &release, &error))
      << error;
  EXPECT_EQ(release.version, kThisBuild.startupVersion);
  EXPECT_EQ(release.downloadUrl, kThisBuild.startupUrl);
  EXPECT_EQ(release.sha256, kThisBuild.startupSha256);

  EXPECT_EQ(ExecutableName("ks2"), kThisBuild.executable);
}

TEST(PackageChoice, TheUpdatesPageNamesThisBuildsPackage) {
  ks2::LaunchRequest request;
  ks2::launcher_state::QuenloLauncher launcher(&request);
  ks2::launcher_state::PrepareLaunch(launcher);
  EXPECT_EQ(launcher.packageKind, kThisBuild.packageKind);
  EXPECT_STREQ(ks2::launcher_state::PackageKindName(launcher.packageKind), kThisBuild.kindName);
}

}  // namespace
}  // namespace ks2::updater
