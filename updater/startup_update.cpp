/*
 * Runs the start-up update: clears what an earlier one left, asks for a newer release on a
 * detached thread, offers it to the player and, on consent, installs it and starts the new
 * program. CheckForUpdate leads; its thread and the starting game share one Check, and the wait on
 * it is bounded so that a slow network cannot hold the game back for long. Update works in the
 * "update" folder inside the game's folder and replaces installed files only after download,
 * package check and unpacking have succeeded. A failed install returns false with a reason, and
 * the game goes on.
 */
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "diagnostics/crash_reports.h"
#include "platform/crash_launch.h"
#include "platform/message_box.h"
#include "platform/open_file.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "updater/file_replacement.h"
#include "updater/progress_window.h"
#include "updater/release_check.h"
#include "updater/text_functions.h"
#include "updater/update_check.h"
#include "updater/update_package.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using updater_startup::Release;

constexpr int kDownloadTimeoutMs = 20000;
// The longest the start waits for the release question; an answer that comes later is ignored for
// this run.
constexpr int kAnswerWaitSeconds = 4;
// These ids go out with the message box's buttons and come back as Ask's result, so they must stay
// distinct.
constexpr int kUpdateNow = 0;
constexpr int kOpenPage = 1;
constexpr int kGoOn = 2;

// Shared by CheckForUpdate and its thread; the fields below the condition variable are touched
// only under the mutex. Until done is true the others mean nothing, and error is used only when
// found is false.
struct Check {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool found = false;
  Release release;
  std::string error;
};

void OpenReleasePage(const std::string& address) {
  if (address.rfind("https://", 0) == 0) platform::OpenWithDesktop(address);
}

std::string OfferText(const UpdateGame& game, const Release& release,
                      const std::string& installed) {
  std::string text =
      game.title + " " + release.version + " is available. You have " + installed + ".\n\n";
  std::string entries;
  int count = 0;
  size_t start = 0;
  // Takes at most six third-level headings, so long notes cannot fill the box. "### Faster
  // loading\r" loses its CR and becomes "  - Faster loading"; a line starting with "## " or "####
  // " differs within the first four characters and is passed over.
  while (start <= release.notes.size() && count < 6) {
    size_t end = release.notes.find('\n', start);
    if (end == std::string::npos) end = release.notes.size();
    std::string line = release.notes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 4 && line.compare(0, 4, "### ") == 0) {
      entries += "  - " + line.substr(4) + "\n";
      ++count;
    }
    if (end == release.notes.size()) break;
    start = end + 1;
  }
  if (!entries.empty()) text += "New in it:\n" + entries + "\n";
  return text +
         "Updating keeps your memory card, settings and captures; the game starts again when it "
         "is done.";
}

// True only once the new program has been started. False can also mean that the files were
// replaced but the program did not start, which the last error text tells.
bool Update(const fs::path& folder, const UpdateGame& game, const Release& release,
            std::string* error, const ks2::updater::TransportConfig& transport) {
  // A size of 0 means the release named none; it passes here, and DownloadBound limits the
  // download instead.
  if (ks2::updater::ReleaseSizeTooLarge(release.size)) {
    *error = "the release's package is too large (" + std::to_string(release.size) +
             " bytes; the updater downloads at most " +
             std::to_string(ks2::updater::kMostDownloadBytes) + ")";
    return false;
  }
  const fs::path stage = folder / "update";
  std::error_code code;
  fs::remove_all(stage, code);
  // A removal error matters only if something is still there. symlink_status looks at the entry
  // itself, so a link whose target is gone counts too.
  if (code && fs::exists(fs::symlink_status(stage))) {
    *error = "the game's folder cannot be written (" + code.message() + ")";
    return false;
  }
  // create_directories also returns false for a folder that already exists, so the work goes on
  // only in one made just now.
  if (!fs::create_directories(stage, code)) {
    *error = "the game's folder cannot be written (" + code.message() + ")";
    return false;
  }
  // On Linux, prefix "game" and version "1.2" give "game-1.2-linux-x64.zip".
  const fs::path package =
      stage / (game.assetPrefix + "-" + release.version + ks2::updater::kPackageSuffix);
  // Owns the handle, so that an early return or an exception during the download still closes it.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(ps2host::platform::OpenFile(package, "wb"),
                                                       &std::fclose);
  if (!file) {
    *error = "could not write the download";
    return false;
  }
  ks2::updater::ProgressWindow window(game.title + " - update");
  ks2::updater::Sha256 hash;
  // Counts only bytes already written and hashed. It never passes bound, so the subtraction bound
  // - received cannot wrap around.
  uint64_t received = 0;
  uint64_t expected = release.size;
  // With a release size of 1000 and 900 bytes received, a chunk of 100 still fits, while one of
  // 150 ends the download.
  const uint64_t bound = ks2::updater::DownloadBound(release.size);
  bool tooLong = false;
  // Starts at the clock's epoch, so normally the first chunk updates the text at once; later
  // updates keep more than 100 ms apart.
  auto lastText = std::chrono::steady_clock::time_point{};
  const std::string token = ks2::updater::GithubToken();
  const std::string address =
      !token.empty() && !release.apiUrl.empty() ? release.apiUrl : release.downloadUrl;
  window.SetText("Downloading " + release.version + "...");
  const bool fetched = updater_startup::HttpsGet(
      address, updater_startup::UserAgent(game), kDownloadTimeoutMs, false,
      [&expected](uint64_t length) {
        // Changes only the total shown in the window; the bound and the size check afterwards keep
        // to release.size.
        if (length != 0) expected = length;
      },
      [&](const char* bytes, size_t count) {
        // Nothing past the release's size reaches the disk: an endless body ends here.
        if (count > bound - received) {
          tooLong = true;
          return false;
        }
        if (std::fwrite(bytes, 1, count, file.get()) != count) return false;
        hash.Update(bytes, count);
        received += count;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastText > std::chrono::milliseconds(100)) {
          lastText = now;
          char text[128];
          std::snprintf(text, sizeof text, "Downloading %s...\n%.1f of %.1f MB",
                        release.version.c_str(), static_cast<double>(received) / 1000000.0,
                        static_cast<double>(expected) / 1000000.0);
          window.SetText(text);
        }
        return !window.StopAsked();
      },
      *error, token, 0, transport);
  // Closing flushes the buffered bytes, which CheckPackage then reads through the path. release()
  // gives up ownership, so the deleter does not close the handle again.
  std::fclose(file.release());
  // A stop and an overlong body both end the transfer through the same false from the callback, so
  // these two causes are told apart here, before the general failure.
  if (window.StopAsked()) {
    *error = "the download was stopped";
    return false;
  }
  if (tooLong) {
    *error = "the download is longer than " + std::to_string(bound) + " bytes";
    return false;
  }
  if (!fetched) return false;
  // The callback stops only a body that is too long; this catches one cut short, such as 990 bytes
  // of 1000.
  if (release.size != 0 && received != release.size) {
    *error = "the download is " + std::to_string(received) + " bytes, not " +
             std::to_string(release.size);
    return false;
  }
  const std::string digest = hash.FinishHex();
  if (!release.sha256.empty() && digest != release.sha256) {
    *error = "the download's SHA-256 is not the release's";
    return false;
  }
  std::fprintf(stderr, "[update] downloaded %llu bytes, SHA-256 %s%s\n",
               static_cast<unsigned long long>(received), digest.c_str(),
               release.sha256.empty() ? " (GitHub gave none to check)" : " (as GitHub's)");
  window.SetText("Unpacking " + release.version + "...");
  std::string reason;
  // The package's entries are checked before anything is unpacked, as the launcher's install does.
  if (!ks2::updater::CheckPackage(package, ks2::updater::PackageLimits{}, &reason)) {
    *error = "the download was refused: " + reason;
    return false;
  }
  if (!ks2::updater::UnpackPackage(package, stage / "new", &reason)) {
    *error = "could not unpack the download (" + reason + ")";
    return false;
  }
  const fs::path root = ks2::updater::PackageRoot(stage / "new");
  const std::string executable = ks2::updater::ExecutableName(game.shortName);
  // Tested before ReplaceFiles, so a package without the program leaves the installed game as it
  // was. A link under the program's name does not count as a regular file.
  if (!fs::is_regular_file(fs::symlink_status(root / executable, code))) {
    *error = "the download has no " + executable;
    return false;
  }
  window.SetText("Installing " + release.version + "...");
  if (!ks2::updater::ReplaceFiles(root, folder, executable, ks2::updater::MessageStyle::kFragment,
                                  error)) {
    return false;
  }
  window.Close();
  // Removed before the new program starts, because its own start clears the same folder. A failure
  // here does not undo the install.
  fs::remove_all(stage, code);
  std::string startError;
  if (!platform::StartDetached((folder / executable).string(), folder.string(), &startError)) {
    *error = "installed, but could not start it (" + startError + "): start the game again";
    return false;
  }
  return true;
}

// Shows the offer with three choices, or the failure notice with two; kUpdateNow is a button only
// in the offer.
int Ask(const UpdateGame& game, const std::string& text, bool offer) {
  const std::string title = game.title + " - update";
  RaiseWindowSoon(title);
  std::vector<platform::MessageBoxButton> buttons;
  if (offer) {
    buttons = {{kUpdateNow, "Update now", true, false},
               {kOpenPage, "Open the release page", false, false},
               {kGoOn, "Continue without updating", false, true}};
  } else {
    buttons = {{kOpenPage, "Open the release page", false, false}, {kGoOn, "Continue", true, true}};
  }
  return platform::ShowButtonBox(
      offer ? platform::MessageBoxKind::kInformation : platform::MessageBoxKind::kWarning, title,
      text, buttons, kGoOn);
}

}  // namespace

bool CheckForUpdate(const fs::path& gameFolder, const UpdateGame& game) {
  return CheckForUpdate(gameFolder, game, ks2::updater::DefaultTransport());
}

bool CheckForUpdate(const fs::path& gameFolder, const UpdateGame& game,
                    const ks2::updater::TransportConfig& transport) {
  if (game.repository.empty() || game.assetPrefix.empty()) return false;
  // Runs before the setting is read, so this and the clearing of "update" happen even when the
  // check is off.
  ks2::updater::FinishReplacement(gameFolder, [](const fs::path& removed) {
    std::fprintf(stderr, "[update] removed %s\n", removed.filename().string().c_str());
  });
  std::error_code error;
  fs::remove_all(gameFolder / "update", error);
  if (!Settings::GetBool("update_check", true)) {
    std::fprintf(stderr, "[update] the check is off (update_check=0)\n");
    return false;
  }
  std::string installed = game.version;
  platform::GetEnvironment("PS2HOST_TEST_VERSION", &installed);

  // Shared ownership, because the detached thread can outlive this call: after a timeout it still
  // writes its answer here. The thread takes copies of its other inputs for the same reason.
  auto check = std::make_shared<Check>();
  try {
    std::thread([check, game, installed, transport] {
      Release release;
      std::string reason;
      // The slow request runs without the lock. Were it held, wait_for could not take the mutex
      // back and return at its timeout.
      const bool found =
          updater_startup::NewestRelease(game, installed, &release, &reason, transport);
      std::lock_guard lock(check->mutex);
      check->done = true;
      check->found = found;
      check->release = std::move(release);
      check->error = std::move(reason);
      check->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "[update] no update: GitHub did not answer within %lld s\n",
                 static_cast<long long>(kAnswerWaitSeconds));
    return false;
  }
  Release release;
  {
    std::unique_lock lock(check->mutex);
    // The predicate covers an answer that came before the wait began, as well as wake-ups without
    // one.
    if (!check->changed.wait_for(lock, std::chrono::seconds(kAnswerWaitSeconds),
                                 [&check] { return check->done; })) {
      std::fprintf(stderr, "[update] no update: GitHub did not answer within %lld s\n",
                   static_cast<long long>(kAnswerWaitSeconds));
      return false;
    }
    if (!check->found) {
      std::fprintf(stderr, "[update] no update: %s\n", check->error.c_str());
      return false;
    }
    release = check->release;
  }
  std::fprintf(stderr, "[update] %s is available (this is %s): %s\n", release.version.c_str(),
               installed.c_str(), release.pageUrl.c_str());
  int answer = kGoOn;
  std::string test;
  const bool testMode = platform::GetEnvironment("PS2HOST_TEST_UPDATE", &test);
  if (testMode) {
    std::fprintf(stderr, "[update] a test's answer: %s\n", test.c_str());
    // "update" installs, "page" opens the release page and any other text goes on with the game. A
    // test sees no message box, not even after a failure.
    answer = test == "update" ? kUpdateNow : (test == "page" ? kOpenPage : kGoOn);
  } else {
    answer = Ask(game, OfferText(game, release, installed), true);
  }
  if (answer == kOpenPage) {
    OpenReleasePage(release.pageUrl);
    return false;
  }
  // Only the update button installs: a box closed some other way goes on with the game.
  if (answer != kUpdateNow) {
    std::fprintf(stderr, "[update] the player goes on with %s\n", installed.c_str());
    return false;
  }
  std::string reason;
  bool updated = false;
  // A failed allocation anywhere in the install is the update's failure, never the game's end.
  try {
    updated = Update(gameFolder, game, release, &reason, transport);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler must stand first to be reached.
    reason = "not enough memory";
  } catch (const std::exception& failure) {
    reason = failure.what();
  }
  if (updated) {
    std::fprintf(stderr, "[update] %s installed and started\n", release.version.c_str());
    return true;
  }
  std::fprintf(stderr, "[update] the update failed: %s\n", reason.c_str());
  // Update leaves its folder behind on most failures; it is cleared before the box waits for the
  // player.
  fs::remove_all(gameFolder / "update", error);
  if (!testMode) {
    const int failure = Ask(game,
                            "The update could not be installed:\n" + reason +
                                "\n\nThe game starts as it is. The release page has the new "
                                "version to download.",
                            false);
    if (failure == kOpenPage) OpenReleasePage(release.pageUrl);
  }
  return false;
}

}  // namespace ps2host
