/*
 * Fetches a release's package into the "update" stage folder under the install folder, checks it,
 * unpacks it, replaces the installed files and starts the new program. DownloadAndInstall wraps
 * Install, which does the steps in a fixed order and removes the stage before it returns a failure
 * that comes after the stage was made. Failures travel as InstallResult messages, and exceptions
 * derived from std::exception are turned into one as well. The caller's cancel flag is read during
 * and after the download and once more before the digests are compared. StartupCleanup later
 * clears whatever an interrupted run left behind.
 */
#include "updater/launcher_install.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/open_file.h"
#include "platform/process.h"
#include "updater/file_replacement.h"
#include "updater/text_functions.h"
#include "updater/update_package.h"

namespace ks2::updater {
namespace {

namespace fs = std::filesystem;

constexpr int kDownloadTimeoutMs = 20000;

void ReportProgress(const ProgressCallback& callback, int32_t phase, uint64_t done, uint64_t total,
                    const std::string& text) {
  if (callback) callback(Progress{phase, done, total, text});
}

// Errors are dropped on purpose: the callers already have a result to report, and StartupCleanup
// tries the same folder again at the next start.
void RemoveStage(const fs::path& stage) {
  std::error_code error;
  fs::remove_all(stage, error);
}

InstallResult Failed(const std::string& message, bool cancelled = false) {
  InstallResult result;
  result.message = message;
  result.cancelled = cancelled;
  return result;
}

InstallResult Install(const Config& config, const ReleaseInfo& release,
                      const std::atomic<bool>& cancel, const ProgressCallback& progress,
                      const TransportConfig& transport) {
  // ReadReleaseList can choose a release without a package, whose assetName is then empty. The
  // name is later joined to the stage path, so one with a separator could lead out of the stage
  // folder.
  if (release.assetName.empty() || release.downloadUrl.empty() ||
      release.assetName.find_first_of("/\\") != std::string::npos) {
    return Failed("This release does not include a package for your platform.");
  }
  if (config.installFolder.empty()) return Failed("Install folder is unknown.");
  if (ReleaseSizeTooLarge(release.size)) {
    return Failed("This release's package is too large (" + std::to_string(release.size) +
                  " bytes; the updater downloads at most " + std::to_string(kMostDownloadBytes) +
                  ").");
  }
  // The API address of the asset is used when there is a token to send with it; without a token,
  // or without that address, the download goes to the public address.
  const std::string token = GithubToken();
  const std::string address =
      !token.empty() && !release.apiUrl.empty() ? release.apiUrl : release.downloadUrl;
  const fs::path install(config.installFolder);
  const fs::path stage = install / "update";
  std::error_code error;
  fs::remove_all(stage, error);
  // A stage that cannot be removed is the failure to report, not the creation's "no error".
  if (error && fs::exists(fs::symlink_status(stage))) {
    return Failed("Could not create update folder (" + error.message() + ").");
  }
  // create_directories also returns false without an error when the folder already exists, so this
  // test relies on the removal above. It makes the install folder too if that is missing.
  if (!fs::create_directories(stage, error)) {
    return Failed("Could not create update folder (" + error.message() + ").");
  }
  const std::string& version = release.version;
  ReportProgress(progress, 1, 0, release.size, "Downloading v" + version + "...");
  const fs::path packagePath = stage / release.assetName;
  // The handle closes the file if anything below throws. The normal path takes it back with
  // release(), because the result of fclose is needed.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      ps2host::platform::OpenFile(packagePath, "wb"), &std::fclose);
  if (!file) {
    RemoveStage(stage);
    return Failed("Could not write download file.");
  }
  Sha256 hash;
  uint64_t received = 0;
  uint64_t expected = release.size;
  const uint64_t bound = DownloadBound(release.size);
  std::string transferError;
  const bool fetched = HttpsGet(
      address, UserAgent(config), kDownloadTimeoutMs, false, &cancel,
      [&expected](uint64_t length) {
        // A zero length keeps the release's own size. The value feeds the progress figures only;
        // the size checks use release.size and bound.
        if (length != 0) expected = length;
      },
      [&](const char* bytes, size_t count) {
        // Nothing past the release's size reaches the disk: an endless body ends here.
        if (count > bound - received) {
          transferError =
              "Downloaded size mismatch (more than " + std::to_string(bound) + " bytes).";
          return false;
        }
        if (std::fwrite(bytes, 1, count, file.get()) != count) {
          transferError = "Disk write failed while downloading.";
          return false;
        }
        // Hashed after a full write, so the digest covers the same bytes, in the same order, as
        // were handed to the file.
        hash.Update(bytes, count);
        received += count;
        // snprintf cuts the text to fit, so a very long version shortens the message and does not
        // overrun the buffer. Megabytes are decimal here: 12345678 bytes show as 12.3.
        char text[128];
        if (expected != 0) {
          std::snprintf(text, sizeof text, "Downloading v%s... %.1f / %.1f MB", version.c_str(),
                        static_cast<double>(received) / 1000000.0,
                        static_cast<double>(expected) / 1000000.0);
        } else {
          std::snprintf(text, sizeof text, "Downloading v%s... %.1f MB", version.c_str(),
                        static_cast<double>(received) / 1000000.0);
        }
        ReportProgress(progress, 1, received, expected, text);
        return !cancel.load();
      },
      transferError, token, 0, transport);
  // Closing writes out what is still buffered, so a full disk may show up only here. It also has
  // to happen before the package is opened for checking or the stage is removed.
  const bool closed = std::fclose(file.release()) == 0;
  // Tested before the transfer's result, since a cancelled transfer fails too and would otherwise
  // be reported as a download error.
  if (cancel.load()) {
    RemoveStage(stage);
    return Failed("Update download cancelled.", true);
  }
  if (!fetched || !closed) {
    RemoveStage(stage);
    return Failed(!transferError.empty()
                      ? transferError
                      : (closed ? "Download failed." : "Disk write failed while downloading."));
  }
  // The bound inside the transfer stops a body that is too long; this catches one that ended
  // early. A size of 0 means the release gave none, so there is nothing to compare.
  if (release.size != 0 && received != release.size) {
    RemoveStage(stage);
    return Failed("Downloaded size mismatch (" + std::to_string(received) + " of " +
                  std::to_string(release.size) + " bytes).");
  }
  ReportProgress(progress, 2, received, expected, "Verifying SHA-256 checksum...");
  const std::string actual = hash.FinishHex();
  const std::string wanted = FetchExpectedSha256(config, release, cancel, transport);
  // A cancelled checksum fetch gives an empty digest, just like a release that has none, so the
  // flag must be read before the digests are compared.
  if (cancel.load()) {
    RemoveStage(stage);
    return Failed("Update cancelled.", true);
  }
  if (!wanted.empty() && wanted != actual) {
    RemoveStage(stage);
    return Failed("SHA-256 checksum mismatch. The download may be corrupted.");
  }
  std::fprintf(stderr, "[update] verified %s (%llu bytes, sha256=%s%s)\n",
               release.assetName.c_str(), static_cast<unsigned long long>(received), actual.c_str(),
               wanted.empty() ? ", no digest published" : ", matched");
  ReportProgress(progress, 3, received, expected, "Unpacking v" + version + "...");
  std::string reason;
  // The archive is examined before anything is unpacked from it, so a refused package leaves
  // nothing but the download to remove.
  if (!CheckPackage(packagePath, PackageLimits{}, &reason)) {
    std::fprintf(stderr, "[update] refused %s: %s\n", release.assetName.c_str(), reason.c_str());
    RemoveStage(stage);
    // The message is chosen by words inside the reason, so rewording "unsafe path" in CheckPackage
    // changes what the player is told.
    return Failed(reason.find("unsafe path") != std::string::npos
                      ? "Archive contains an unsafe path."
                      : "Could not inspect downloaded zip archive.");
  }
  const fs::path unpacked = stage / "new";
  if (!UnpackPackage(packagePath, unpacked, &reason)) {
    RemoveStage(stage);
    return Failed("Could not unpack zip archive (" + reason + ").");
  }
  const fs::path root = PackageRoot(unpacked);
  const std::string executable = ExecutableName(config.shortName);
  // symlink_status does not follow links, so a symbolic link with the executable's name is
  // refused. A missing file also ends here, as the error overload does not throw.
  if (!fs::is_regular_file(fs::symlink_status(root / executable, error))) {
    RemoveStage(stage);
    return Failed("Downloaded archive does not contain " + executable + ".");
  }
  ReportProgress(progress, 4, received, expected, "Installing v" + version + "...");
  std::string replaceError;
  // From here on the cancel flag is no longer read, so a replacement that has begun is not stopped
  // halfway by the player.
  if (!ReplaceFiles(root, install, executable, MessageStyle::kSentence, &replaceError)) {
    RemoveStage(stage);
    return Failed(replaceError.empty() ? "Could not install update." : replaceError);
  }
  RemoveStage(stage);
  ReportProgress(progress, 5, received, expected, "Restarting Vesklin v" + version + "...");
  InstallResult result;
  // Success means that the files were replaced. A failed restart leaves it true and is told
  // through restarted and the message.
  result.success = true;
  if (ps2host::platform::StartDetached((install / executable).string(), install.string(),
                                       nullptr)) {
    result.restarted = true;
  } else {
    result.message =
        "Installed v" + version + ", but could not restart automatically. Launch it again.";
  }
  return result;
}

}  // namespace

InstallResult DownloadAndInstall(const Config& config, const ReleaseInfo& release,
                                 const std::atomic<bool>& cancel, const ProgressCallback& progress,
                                 const TransportConfig& transport) {
  // A failed allocation anywhere in the install is the update's failure, never the launcher's end.
  std::string what;
  // bad_alloc has to be caught first because it derives from std::exception. Unwinding has closed
  // the download file by the time a handler runs, so the stage can be removed afterwards.
  try {
    return Install(config, release, cancel, progress, transport);
  } catch (const std::bad_alloc&) {
    what = "not enough memory";
  } catch (const std::exception& error) {
    what = error.what();
  }
  // With an empty folder the path would be a plain "update" relative to the current directory,
  // which is not the updater's to delete.
  if (!config.installFolder.empty()) {
    RemoveStage(fs::path(config.installFolder) / "update");
  }
  return Failed("The update failed: " + what + ".");
}

void StartupCleanup(const Config& config) {
  if (config.installFolder.empty()) return;
  const fs::path install(config.installFolder);
  // What a replacement left is settled before the stage folders are deleted. A folder that does
  // not exist is no error for remove_all.
  FinishReplacement(install, {});
  std::error_code error;
  fs::remove_all(install / "update", error);
  fs::remove_all(install / ".update-stage", error);
}

}  // namespace ks2::updater
