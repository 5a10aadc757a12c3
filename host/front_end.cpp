/*
 * Settles which disc image a run starts with, in two modes that both load the settings from the
 * executable's folder first. LauncherModeDisc passes on the path it has without checking it.
 * PlainModeDisc goes round between CheckDisc and the file dialog until a path passes or the dialog
 * gives none. Settings::Load must come before the setting "disc" is read, and DiscFromSettings
 * does both.
 */
#include "host/front_end.h"

#include <filesystem>
#include <system_error>

#include "guest/game_identity.h"
#include "host/disc_search.h"
#include "host/expected_boot_digest.h"
#include "host/game_description.h"
#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "settings/settings.h"

namespace ps2host {
namespace {

std::string SettingsPath(const std::string& executableFolder) {
  return (std::filesystem::path(executableFolder) / "pc_settings.ini").string();
}

std::string DiscFromSettings(const std::string& executableFolder) {
  Settings::Load(SettingsPath(executableFolder));
  return ResolveDiscSetting(Settings::Get("disc", ""), executableFolder);
}

void WarnUnusable(const std::string& path, const std::string& reason) {
  const std::string caption = std::string(game::kTitle) + " (" + game::kCatalogueNumber + ")";
  std::string text =
      "This disc image cannot be used for " + caption + " (" + game::kBootExecutable + ")";
  if (!reason.empty()) text += ":\n" + reason;
  text += "\n\n" + path;
  platform::ShowMessageBox(platform::MessageBoxKind::kWarning, caption, text);
}

std::string AskForDisc(std::string* unavailable) {
  const std::string title =
      std::string("Choose your ") + game::kTitle + " (" + game::kCatalogueNumber + ") disc image";
  std::string chosen;
  if (!platform::OpenFileDialog(title, "Disc images (*.iso; *.chd; *.cue; *.bin)",
                                {"*.iso", "*.chd", "*.cue", "*.bin"}, &chosen, unavailable)) {
    return {};
  }
  return chosen;
}

}  // namespace

std::string ResolveDiscSetting(const std::string& setting, const std::string& executableFolder) {
  // Joined to the folder, an empty setting would become the folder's own path, and the callers'
  // tests for "no disc" would miss it.
  if (setting.empty()) return setting;
  const std::filesystem::path path(setting);
  if (path.is_absolute()) return setting;
  // With the folder /games/ks2, "../discs/a.iso" becomes /games/discs/a.iso.
  return (std::filesystem::path(executableFolder) / path).lexically_normal().string();
}

FrontEndDisc LauncherModeDisc(const std::string& executableFolder) {
  std::string disc = DiscFromSettings(executableFolder);
  SetGameIdentity(game::kTitle, game::kVersion, game::kBootExecutable, ExpectedBootDigest(),
                  executableFolder, executableFolder);
  if (disc.empty()) disc = FindDiscImage(executableFolder, executableFolder);
  return {true, disc, {}};
}

FrontEndDisc PlainModeDisc(const std::string& executableFolder) {
  std::string disc = DiscFromSettings(executableFolder);
  if (!CheckDisc(disc, nullptr)) {
    const std::string found = FindDiscImage(executableFolder, executableFolder);
    // A search that finds nothing leaves the rejected setting in place, so the loop below can
    // still name its reason.
    if (!found.empty()) disc = found;
  }
  for (;;) {
    std::string reason;
    if (CheckDisc(disc, &reason)) break;
    std::error_code error;
    // An empty path or a missing file goes to the dialog without a warning. The error code keeps
    // exists() from throwing.
    if (!disc.empty() && std::filesystem::exists(disc, error)) WarnUnusable(disc, reason);
    std::string unavailable;
    disc = AskForDisc(&unavailable);
    if (disc.empty()) return {false, {}, unavailable};
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(disc, error);
  if (!error) disc = absolute.lexically_normal().string();
  // Compared with the raw setting, so an accepted relative path is replaced by its absolute form.
  if (Settings::Get("disc", "") != disc) Settings::Set("disc", disc);
  return {true, disc, {}};
}

}  // namespace ps2host
