// The hint bar's line and the disc summary: what to do next, what runs, or what went wrong.
#include <mutex>

#include "launcher/launcher_state.h"

namespace ks2::launcher_state {

// Sums up the disc for the main page. The statuses not named below are the four failures,
// NotFound, WrongDisc, BadChecksum and Unreadable, and these show the check's own sentence as an
// error.
void QuenloLauncher::StatusLine(std::string& text, bool& isError) const {
  isError = false;
  switch (disc.status) {
    case DiscStatus::NoDisc:
      text = "Choose your disc image in ASSEMBLY to get started.";
      return;
    case DiscStatus::Verified:
      text = "Ready for sortie. Your disc image is verified.";
      return;
    case DiscStatus::Checking:
      text = "Checking your disc image...";
      return;
    default:
      text = disc.message.empty() ? "The disc image can't be used. Choose it again in ASSEMBLY."
                                  : disc.message;
      isError = true;
      return;
  }
}

// Picks one line by rank: a notice that hasn't run out, then the open file picker, then the state
// of the page shown.
void QuenloLauncher::HintText(std::string& text, bool& isError) {
  isError = false;
  // A notice expires by frame count and isn't cleared here: with noticeUntil at 1300 it still
  // shows in frame 1300 and is gone in 1301.
  if (!notice.empty() && frameCount <= noticeUntil) {
    text = notice;
    isError = noticeIsError;
    return;
  }
  if (pickerRunning) {
    text = "Choose your disc image in the file picker...";
    return;
  }
  switch (page) {
    case LauncherPage::Updates: {
      const updater::ReleaseInfo& latest = check.latest;
      // Work in progress is asked about first, since checkDone and check may still describe an
      // earlier check while a new one or an install runs.
      if (installRunning) {
        // The progress text is read under the mutex, which the thread that reports progress needs
        // as well.
        std::lock_guard<std::mutex> lock(mutex);
        text = installProgress.message.empty() ? "Installing update..." : installProgress.message;
      } else if (checkRunning) {
        text = "Checking GitHub for newer releases...";
      } else if (!checkDone) {
        text = "Press CHECK NOW to check GitHub for updates.";
      } else if (!check.ok) {
        text = check.error.empty() ? "Could not check GitHub for updates." : check.error;
        isError = true;
      } else if (check.updateAvailable && !latest.assetName.empty() &&
                 !latest.downloadUrl.empty()) {
        if (canInstall) {
          text = "v" + latest.version +
                 " is ready to install. Updating keeps your disc, saves and settings.";
        } else {
          // updateMessage gives the known reason, such as "Install folder is unknown." from
          // PrepareLaunch.
          text = updateMessage.empty()
                     ? "v" + latest.version + " is available, but this folder isn't writable."
                     : updateMessage;
          isError = true;
        }
      } else if (check.updateAvailable) {
        text = "v" + latest.version +
               " is available on GitHub (no automatic package for this platform). Use OPEN "
               "RELEASES.";
      } else {
        text = "You are running the latest version (v" + check.currentVersion + ").";
      }
      return;
    }
    case LauncherPage::Assembly:
      switch (disc.status) {
        case DiscStatus::NoDisc:
          text = "Choose your disc image with BROWSE.";
          return;
        case DiscStatus::Verified:
          text = "The disc checks out. Press SORTIE to launch, or return to the main menu.";
          return;
        case DiscStatus::Checking:
          text = "Checking your disc image...";
          return;
        default:
          text = disc.message;
          isError = true;
          return;
      }
    case LauncherPage::Main:
      StatusLine(text, isError);
      return;
    // Both Parts and System end up here.
    default:
      text = "Texture pack changes apply when you sortie (Tab toggles live in-game).";
      return;
  }
}

}  // namespace ks2::launcher_state
