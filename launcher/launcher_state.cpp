/*
 * Runs the launcher's slow jobs on worker threads and brings their results back to the window's
 * thread. A Start method copies what its job needs, marks the job as under way and starts a
 * worker, which stores its result under the mutex. TakeOverResults later moves the finished disc,
 * picker, update check and install results into fields that the window's thread reads without
 * locking; the pack scan writes its shared fields directly. Each thread slot is joined before it
 * is filled again, and the destructor stops and joins them all.
 */
#include "launcher/launcher_state.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "launcher/texture_pack_folder.h"
#include "updater/text_functions.h"

namespace ks2::launcher_state {
namespace {

constexpr int64_t kPackRescanNs = 5'000'000'000;

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A slot that never held a thread is not joinable, and joining it would throw.
void JoinIfStarted(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

}  // namespace

// verifyDisc stays empty here, because its default needs the stop flag of the launcher that owns
// these seams.
LauncherSeams::LauncherSeams()
    : scanPackFolder(ScanTexturePackFolder),
      steadyNs(SteadyNow),
      sleepNs([](int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }),
      makeThread([](std::function<void()> body) { return std::thread(std::move(body)); }) {}

QuenloLauncher::QuenloLauncher(LaunchRequest* launchRequest) : request(launchRequest) {
  // Hashing a boot executable takes a while: leaving the launcher must not wait for it.
  seams.verifyDisc = [this](const std::string& path, const std::string& name,
                            const std::string& digest) {
    return VerifyDiscImage(path, name, digest, &stopWorkers);
  };
}

QuenloLauncher::~QuenloLauncher() {
  // Both flags are set before the first join, so that all workers can wind down at the same time.
  // The joins must end before the members go, since workers still use the mutex and the result
  // fields.
  stopWorkers.exchange(true);
  cancelInstall.exchange(true);
  JoinIfStarted(discThread);
  JoinIfStarted(pickerThread);
  JoinIfStarted(packScanThread);
  JoinIfStarted(checkThread);
  JoinIfStarted(installThread);
}

// The slot must not hold a joinable thread, as assigning over one ends the program. When
// makeThread throws, the slot is left as it was.
bool QuenloLauncher::StartWorker(std::thread& slot, std::function<void()> body, const char* what) {
  try {
    slot = seams.makeThread(std::move(body));
    return true;
  } catch (const std::system_error&) {
    ShowNotice(std::string("Could not start the ") + what + ".", true);
    return false;
  }
}

void QuenloLauncher::StartDiscCheck(const std::string& path, bool storeAlways) {
  // Joined without holding the mutex, which the old worker needs to store its result.
  JoinIfStarted(discThread);
  const uint64_t generation = discCheckGeneration.fetch_add(1) + 1;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Drops a result of the previous check that was not taken over yet; it would otherwise replace
    // the new status at the next hand-over.
    discResultReady = false;
  }
  disc.path = path;
  if (path.empty()) {
    disc.status = DiscStatus::NoDisc;
    disc.message = kChooseDiscMessage;
    return;
  }
  disc.status = DiscStatus::Checking;
  disc.message = "Checking disc image...";
  auto body = [this, verify = seams.verifyDisc, path, name = request->bootExecutableName,
               digest = request->expectedDigest, generation, storeAlways] {
    DiscCheckResult result = CheckOrUnreadable(path, [&] { return verify(path, name, digest); });
    std::lock_guard<std::mutex> lock(mutex);
    // A result counts only while its number is the newest: check 1 stores nothing once the counter
    // stands at 2.
    if (generation != discCheckGeneration.load()) return;
    discResult = std::move(result);
    discResultSave = storeAlways;
    discResultReady = true;
  };
  if (!StartWorker(discThread, std::move(body), "disc check")) {
    // No result will come: leave Checking, so that nothing waits for one.
    disc.status = DiscStatus::Unreadable;
    disc.message = "The disc check could not start. Choose your disc image again.";
  }
}

void QuenloLauncher::StartTexturePackScan(bool force) {
  const std::string folder = TexturePackFolder(*request);
  const int64_t now = seams.steadyNs();
  std::lock_guard<std::mutex> lock(mutex);
  if (packScanRunning) return;
  // The age counts from the end of the last scan: one that ended at 10 s blocks an unforced call
  // at 14 s, but not one at 15 s. Another folder is scanned at once.
  if (!force && folder == packScanFolder && now - packScanTime < kPackRescanNs) return;
  packScanRunning = true;
  packScanFolder = folder;
  // A finished scan has left its locked section for good, so this join cannot wait on us.
  JoinIfStarted(packScanThread);
  auto body = [this, scan = seams.scanPackFolder, clock = seams.steadyNs, folder] {
    const PackScan found = scan(folder, stopWorkers);
    const int64_t finished = clock();
    std::lock_guard<std::mutex> lock(mutex);
    packFolderExists = found.folderExists;
    packImageCount = found.imageCount;
    packScanTime = finished;
    packScanRunning = false;
  };
  // The mutex is still held here, so even a very quick worker cannot store its result before this
  // method returns.
  if (!StartWorker(packScanThread, std::move(body), "texture pack scan")) packScanRunning = false;
}

void QuenloLauncher::StartUpdateCheck() {
  // checkRunning falls only at the hand-over, so a finished check still blocks a new one until its
  // result has been taken.
  if (checkRunning || installRunning) return;
  JoinIfStarted(checkThread);
  checkRunning = true;
  {
    std::lock_guard<std::mutex> lock(mutex);
    checkResultReady = false;
  }
  auto body = [this, config = updaterConfig, transport = seams.transport] {
    updater::CheckResult result = updater::CheckForUpdates(config, transport);
    std::lock_guard<std::mutex> lock(mutex);
    checkResult = std::move(result);
    checkResultReady = true;
  };
  if (!StartWorker(checkThread, std::move(body), "update check")) checkRunning = false;
}

HandOver QuenloLauncher::TakeOverResults() {
  HandOver taken;
  DiscCheckResult discTaken;
  updater::CheckResult checkTaken;
  {
    // Only moves happen under the lock; the note lines are cut after it, so that workers need not
    // wait for that.
    std::lock_guard<std::mutex> lock(mutex);
    if (discResultReady) {
      discResultReady = false;
      taken.disc = true;
      taken.discSave = discResultSave;
      discTaken = std::move(discResult);
    }
    if (pickerDone) {
      pickerDone = false;
      taken.picker = true;
      taken.pickedPath = std::move(pickedPath);
    }
    if (checkResultReady) {
      checkResultReady = false;
      taken.check = true;
      checkTaken = std::move(checkResult);
    }
    if (installResultReady) {
      installResultReady = false;
      taken.install = true;
      taken.installResult = std::move(installResult);
    }
  }
  if (taken.disc) disc = std::move(discTaken);
  if (taken.picker) pickerRunning = false;
  if (taken.check) {
    checkRunning = false;
    checkDone = true;
    check = std::move(checkTaken);
    noteLines = updater::NoteLinesToShow(check.latest.notes, kMostNoteLines, kMostNoteLineBytes);
  }
  if (taken.install) installRunning = false;
  return taken;
}

void QuenloLauncher::ShowNotice(std::string text, bool isError, uint64_t frames) {
  notice = std::move(text);
  noticeIsError = isError;
  // An absolute frame number: 300 frames asked for at frame 100 give 400. A new notice replaces
  // the current one.
  noticeUntil = frameCount + frames;
}

}  // namespace ks2::launcher_state
