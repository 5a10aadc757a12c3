// The launcher's entry: the request's defaults, the updater's configuration, the first disc to
// check, the start-up workers, then the frame loop.
#include "launcher/launcher_entry.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "diagnostics/freeze_watchdog.h"
#include "display/keep_window_alive.h"
#include "ks2_repository.h"  // kRepositoryPath, from the build setting KS2_REPOSITORY_OWNER
#include "launcher/launcher.h"
#include "launcher/launcher_logos.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "updater/launcher_install.h"
#include "updater/update_package.h"

namespace ks2 {
namespace launcher_state {
namespace {

// Expects the dot that path::extension() keeps. Letter case is ignored, so "GAME.ISO" passes; a
// file without an extension doesn't.
bool IsDiscExtension(std::string extension) {
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".iso" || extension == ".chd" || extension == ".bin" || extension == ".cue";
}

std::filesystem::path Utf8Path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8Text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Returns the first image in the folder itself, not in its subfolders, that verifies. The checks
// run one after another on the calling thread, before the frame loop has started. A folder that
// can't be opened counts as one without images.
std::string SearchFolder(QuenloLauncher& l, const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return {};
  // The order of directory entries is unspecified, so with several good images any one of them may
  // be the one found.
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return {};
    // symlink_status: a link is passed over whatever it points at.
    const std::filesystem::file_status status = entries->symlink_status(error);
    if (error || !std::filesystem::is_regular_file(status)) continue;
    const std::filesystem::path& path = entries->path();
    if (!IsDiscExtension(Utf8Text(path.extension()))) continue;
    // Each check reads and hashes a boot executable: let the window answer between them.
    ps2host::WindowHeartbeat.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    ps2host::KeepWindowAlive();
    const std::string candidate = Utf8Text(path);
    // A file whose check throws counts as unreadable, and the search goes on with the next one.
    const DiscCheckResult result = CheckOrUnreadable(candidate, [&] {
      return l.seams.verifyDisc(candidate, l.request->bootExecutableName,
                                l.request->expectedDigest);
    });
    if (result.status == DiscStatus::Verified) return candidate;
  }
  return {};
}

}  // namespace

void PrepareLaunch(QuenloLauncher& l) {
  LaunchRequest& request = *l.request;
  if (request.title.empty()) request.title = "Kestrune 2";
  if (request.version.empty()) request.version = "0.0.1-dev";
  if (request.bootExecutableName.empty()) request.bootExecutableName = "SLUS_297.61";
  std::string appImage;
  if (!ps2host::platform::GetEnvironment("APPIMAGE", &appImage)) appImage.clear();
  // Filled by position, so the order here has to follow the order of the config's fields.
  l.updaterConfig = {request.title, request.version,       "ks2",   ps2host::game::kRepositoryPath,
                     "KS2-PC",      request.installFolder, appImage};
  l.packageKind = ks2::updater::kPackageKind;
  if (request.installFolder.empty()) l.updateMessage = "Install folder is unknown.";
  // Here a missing folder is all that rules an install out.
  l.canInstall = !request.installFolder.empty();
}

// A path from the request or the setting is returned unverified, so the check that follows can
// tell the player what is wrong with it. Images found by searching are verified first, and bad
// ones are passed over in silence.
std::string FirstDiscChoice(QuenloLauncher& l) {
  const LaunchRequest& request = *l.request;
  if (!request.discImagePath.empty()) return request.discImagePath;
  const std::string setting = ps2host::Settings::Get("disc", "");
  if (!setting.empty()) {
    if (setting.front() == '/') return setting;
    // With the install folder "/opt/ks2", the setting "../a.iso" becomes "/opt/a.iso". An absolute
    // path with a drive letter also comes through whole, as appending an absolute path replaces
    // the left side.
    return Utf8Text((Utf8Path(request.installFolder) / Utf8Path(setting)).lexically_normal());
  }
  std::error_code error;
  // On failure the path is empty, and the loop skips it as it does an unset folder.
  const std::filesystem::path current = std::filesystem::current_path(error);
  for (const std::filesystem::path& folder :
       {Utf8Path(request.baseFolder), Utf8Path(request.installFolder), current}) {
    if (folder.empty()) continue;
    std::string found = SearchFolder(l, folder);
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace launcher_state

bool RunLauncher(LaunchRequest& request) {
  using launcher_state::QuenloLauncher;
  QuenloLauncher launcher(&request);
  DecodeLauncherLogos();
  // Has to come before the disc search: the search checks against the request's boot name, and an
  // empty name would skip that test.
  launcher_state::PrepareLaunch(launcher);
  updater::StartupCleanup(launcher.updaterConfig);
  const std::string first = launcher_state::FirstDiscChoice(launcher);
  if (!first.empty()) {
    launcher.StartDiscCheck(first, false);
  } else {
    // Starts the highlight on the second plate while there is no disc; ApplyResults moves it to
    // the first once a disc verifies.
    launcher.menuSelection = 1;
  }
  launcher.StartTexturePackScan(true);
  std::string unused;
  // No update check when pages are being dumped, when no repository is configured or when the
  // setting turns it off.
  if (!ps2host::platform::GetEnvironment("PS2HOST_LAUNCHER_DUMP", &unused) &&
      !launcher.updaterConfig.repository.empty() &&
      ps2host::Settings::GetBool("update_check", true)) {
    launcher.StartUpdateCheck();
  }
  return launcher.Run();
}

}  // namespace ks2
