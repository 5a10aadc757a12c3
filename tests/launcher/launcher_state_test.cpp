// The launcher's workers: one of each kind at a time, results handed over once under the mutex,
// nothing left waiting when a thread cannot be made, and a destructor that does not hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "launcher/launcher_state.h"
#include "settings/settings.h"
#include "tests/updater/https_fixture.h"

namespace {

using ks2::DiscCheckResult;
using ks2::DiscStatus;
using ks2::launcher_state::HandOver;
using ks2::launcher_state::PackScan;
using ks2::launcher_state::QuenloLauncher;
using Clock = std::chrono::steady_clock;

// Upper bound for the polling loops below, which return as soon as their condition holds, so a
// passing run does not spend this time.
constexpr auto kPatience = std::chrono::seconds(60);

// The settings folder and the install folder differ on purpose of the checks below: the default
// pack folder is expected under the first, a relative texture_pack_dir under the second. The name
// and the 64-character digest must come back unchanged as arguments of verifyDisc.
ks2::LaunchRequest Request() {
  return {"/tmp/ks2-settings", "/tmp/ks2-install",  "", "Kestrune 2", "1.1.0",
          "SLUS_297.61",       std::string(64, 'a')};
}

// Runs the frame's hand-over until it brings what wanted asks for, or the patience ends.
HandOver TakeOverUntil(QuenloLauncher& launcher, const std::function<bool(const HandOver&)>& wanted,
                       std::vector<HandOver>* seen = nullptr) {
  // A hand-over consumes what it returns, so results that wanted turns down are kept only in seen.
  // The condition is tested before the clock, so a result that arrives on the last pass still
  // counts. After the time limit the last, possibly empty, hand-over is returned, and callers must
  // check its flags themselves.
  const auto end = Clock::now() + kPatience;
  for (;;) {
    HandOver taken = launcher.TakeOverResults();
    if (seen != nullptr && (taken.disc || taken.check)) seen->push_back(taken);
    if (wanted(taken) || Clock::now() > end) return taken;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The scan worker changes this flag on its own thread, hence the lock. The mutex is not recursive,
// so a caller must not already hold it.
bool ScanIdle(QuenloLauncher& launcher) {
  std::lock_guard<std::mutex> lock(launcher.mutex);
  return !launcher.packScanRunning;
}

void WaitScanIdle(QuenloLauncher& launcher) {
  const auto end = Clock::now() + kPatience;
  while (!ScanIdle(launcher) && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A fatal assertion leaves only this helper; the calling test carries on after it.
  ASSERT_TRUE(ScanIdle(launcher));
}

TEST(LauncherWorkers, OnlyTheLatestDiscChoiceReachesTheDisc) {
  ks2::LaunchRequest request = Request();
  QuenloLauncher launcher(&request);
  // Atomic because the fake check runs on worker threads.
  std::atomic<int> checks{0};
  launcher.seams.verifyDisc = [&](const std::string& path, const std::string& name,
                                  const std::string& digest) {
    ++checks;
    EXPECT_EQ(name, "SLUS_297.61");
    EXPECT_EQ(digest, std::string(64, 'a'));
    // Keeps the first check busy for a while, so that the second choice is normally made before
    // the first has an answer.
    if (path == "A") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    DiscCheckResult result;
    result.path = path;
    result.status = DiscStatus::Verified;
    result.message = "checked " + path;
    return result;
  };
  launcher.StartDiscCheck("A", false);
  EXPECT_EQ(launcher.disc.status, DiscStatus::Checking);
  EXPECT_EQ(launcher.disc.message, "Checking disc image...");
  // Path and status change on the calling thread at once, before any worker has answered. The true
  // given here is what comes back as discSave.
  launcher.StartDiscCheck("B", true);
  EXPECT_EQ(launcher.disc.path, "B");
  EXPECT_EQ(launcher.disc.status, DiscStatus::Checking);

  std::vector<HandOver> seen;
  // The condition accepts any disc result, so an answer for A that slipped through would end the
  // wait and fail the message check for B.
  const HandOver taken = TakeOverUntil(
      launcher, [](const HandOver& h) { return h.disc; }, &seen);
  ASSERT_TRUE(taken.disc);
  EXPECT_TRUE(taken.discSave);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(launcher.disc.message, "checked B");
  EXPECT_EQ(launcher.disc.status, DiscStatus::Verified);
  EXPECT_FALSE(launcher.TakeOverResults().disc);

  // An empty path shows the no-disc state at once and starts nothing.
  launcher.StartDiscCheck("", false);
  EXPECT_EQ(launcher.disc.status, DiscStatus::NoDisc);
  EXPECT_EQ(launcher.disc.message, "Choose your disc image (.iso, .chd, or a .cue with its .bin).");
  EXPECT_FALSE(launcher.discThread.joinable());
  EXPECT_EQ(checks.load(), 2);
  // Each call raises the generation, the one with the empty path included: A, B and the empty path
  // make 3, though only two checks ran.
  EXPECT_EQ(launcher.discCheckGeneration.load(), 3u);
}

// A file that makes the check throw (memory exhausted by a hostile cue sheet or image) shows as
// Unreadable; the worker does not end the program.
TEST(LauncherWorkers, ADiscCheckThatThrowsShowsUnreadable) {
  ks2::LaunchRequest request = Request();
  QuenloLauncher launcher(&request);
  // An exception that leaves a thread's function terminates the process, so the worker has to
  // catch this one. The throwing check returns no result, so the path expected below can only come
  // from the request.
  launcher.seams.verifyDisc = [](const std::string&, const std::string&,
                                 const std::string&) -> DiscCheckResult { throw std::bad_alloc(); };
  launcher.StartDiscCheck("/discs/huge.cue", false);
  ASSERT_TRUE(TakeOverUntil(launcher, [](const HandOver& h) { return h.disc; }).disc);
  EXPECT_EQ(launcher.disc.status, DiscStatus::Unreadable);
  EXPECT_EQ(launcher.disc.path, "/discs/huge.cue");
  EXPECT_EQ(launcher.disc.message, ks2::kUnreadableDiscMessage);
}

TEST(LauncherWorkers, PackScanWaitsFiveSecondsForTheSameFolder) {
  ks2::LaunchRequest request = Request();
  // Fake time in nanoseconds, starting at 100 s. The clock, counter and hold flag are declared
  // outside the block because the worker uses them by reference until the launcher is destroyed.
  std::atomic<int64_t> now{100'000'000'000};
  std::atomic<int> scans{0};
  std::atomic<bool> hold{false};
  {
    QuenloLauncher launcher(&request);
    launcher.seams.steadyNs = [&] { return now.load(); };
    launcher.seams.scanPackFolder = [&](const std::string&, const std::atomic<bool>& stop) {
      ++scans;
      while (hold && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return PackScan{true, 7};
    };
    // The clock stands still while a scan runs, so a scan's end time equals the time given here.
    // Waiting for idle matters because a request made during a running scan is dropped.
    const auto scanAt = [&](int64_t at, bool force) {
      now = at;
      launcher.StartTexturePackScan(force);
      WaitScanIdle(launcher);
    };
    scanAt(100'000'000'000, false);
    EXPECT_EQ(scans, 1);
    {
      // The inner block releases the mutex before the next scanAt, which locks it again through
      // ScanIdle.
      std::lock_guard<std::mutex> lock(launcher.mutex);
      EXPECT_TRUE(launcher.packFolderExists);
      EXPECT_EQ(launcher.packImageCount, 7);
      EXPECT_EQ(launcher.packScanTime, 100'000'000'000);
      EXPECT_EQ(launcher.packScanFolder, "/tmp/ks2-settings/texture pack");
    }
    // One nanosecond short of 5 s after the scan at 100 s, so nothing starts.
    scanAt(104'999'999'999, false);
    EXPECT_EQ(scans, 1) << "the same folder within 5 s";
    // The relative path is joined to the install folder and its dots are resolved: packs/../hd
    // becomes /tmp/ks2-install/hd.
    ps2host::Settings::SetForRun("texture_pack_dir", "packs/../hd");
    scanAt(105'000'000'000, false);
    EXPECT_EQ(scans, 2) << "a changed folder";
    EXPECT_EQ(launcher.packScanFolder, "/tmp/ks2-install/hd");
    // Only 1 s after the previous scan, so force alone lets it through. It also restarts the wait:
    // 106 s + 5 s = 111 s, and exactly 5 s is enough.
    scanAt(106'000'000'000, true);
    EXPECT_EQ(scans, 3) << "forced";
    scanAt(111'000'000'000, false);
    EXPECT_EQ(scans, 4) << "5 s after the last scan ended";

    // While one runs, even a forced scan waits; closing the launcher stops the running one.
    hold = true;
    launcher.StartTexturePackScan(true);
    // Dropped because the first is still held, which leaves the total at 4 + 1 = 5.
    launcher.StartTexturePackScan(true);
    // Settings outlive the launcher, so the override is removed for the tests that follow. The
    // held scan can then end only through its stop flag, since hold stays true.
    ps2host::Settings::Reset("texture_pack_dir");
  }
  EXPECT_EQ(scans, 5);
}

// Each kind of worker whose thread cannot be made leaves nothing waiting and says so.
TEST(LauncherWorkers, AThreadThatCannotBeMadeLeavesNothingWaiting) {
  const struct {
    const char* kind;
    std::function<void(QuenloLauncher&)> start;
    std::function<bool(const QuenloLauncher&)> waiting;
    const char* notice;
  } kCases[] = {
      {"disc", [](QuenloLauncher& l) { l.StartDiscCheck("/x.iso", false); },
       [](const QuenloLauncher& l) { return l.disc.status == DiscStatus::Checking; },
       "Could not start the disc check."},
      {"pack scan", [](QuenloLauncher& l) { l.StartTexturePackScan(false); },
       [](const QuenloLauncher& l) {
         std::lock_guard<std::mutex> lock(l.mutex);
         return l.packScanRunning;
       },
       "Could not start the texture pack scan."},
      {"update check", [](QuenloLauncher& l) { l.StartUpdateCheck(); },
       [](const QuenloLauncher& l) { return l.checkRunning; }, "Could not start the update check."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    ks2::LaunchRequest request = Request();
    QuenloLauncher launcher(&request);
    launcher.frameCount = 40;
    // The same exception type std::thread's constructor throws when the system has no thread to
    // give.
    launcher.seams.makeThread = [](std::function<void()>) -> std::thread {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    c.start(launcher);
    EXPECT_FALSE(c.waiting(launcher));
    EXPECT_EQ(launcher.notice, c.notice);
    EXPECT_TRUE(launcher.noticeIsError);
    // The notice stays for 300 frames: set at frame 40, it ends at 340.
    EXPECT_EQ(launcher.noticeUntil, 340u);
  }
}

// Answers are keyed by request path, and the body is itself JSON inside a JSON string, hence the
// escaped quotes. The tag v1.2.0 is newer than the 1.1.0 in UpdaterConfig and is reported without
// its v.
std::string ReleaseList() {
  return R"({"/repos/quenlo/Vesklin/releases?per_page=20": {"body": "[{\"tag_name\":\"v1.2.0\",)"
         R"(\"html_url\":\"https://x/v1.2.0\",\"assets\":[{\"name\":\"KS2-PC-1.2.0-linux-x64.zip\",)"
         R"(\"browser_download_url\":\"https://dl.test/p.zip\",\"url\":\"https://api.test/a/1\"}]}]"}})";
}

// The repository name has to match the path in the servers' answers below.
ks2::updater::Config UpdaterConfig() {
  return {"Kestrune 2", "1.1.0", "ks2", "quenlo/Vesklin", "KS2-PC", "/tmp", ""};
}

// Counts finished log lines, one for each request.
size_t RequestCount(const ks2::updater::testing::HttpsServer& server) {
  const std::string log = server.Requests();
  return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
}

TEST(LauncherWorkers, UpdateCheckResultIsTakenOverOnce) {
  ks2::updater::testing::HttpsServer server(ReleaseList());
  ks2::LaunchRequest request = Request();
  {
    QuenloLauncher launcher(&request);
    launcher.updaterConfig = UpdaterConfig();
    launcher.seams.transport = server.Transport();
    launcher.StartUpdateCheck();
    EXPECT_TRUE(launcher.checkRunning);
    launcher.StartUpdateCheck();  // one runs: nothing more
    const HandOver taken = TakeOverUntil(launcher, [](const HandOver& h) { return h.check; });
    ASSERT_TRUE(taken.check);
    EXPECT_FALSE(launcher.checkRunning);
    EXPECT_TRUE(launcher.checkDone);
    EXPECT_TRUE(launcher.check.ok) << launcher.check.error;
    EXPECT_TRUE(launcher.check.updateAvailable);
    EXPECT_EQ(launcher.check.latest.version, "1.2.0");
    EXPECT_FALSE(launcher.TakeOverResults().check);

    // No check while an install runs.
    launcher.installRunning = true;
    launcher.StartUpdateCheck();
    EXPECT_FALSE(launcher.checkRunning);
  }
  EXPECT_EQ(RequestCount(server), 1u);
}

TEST(LauncherWorkers, ClosingDuringAStalledCheckEndsWithinTheTimeOut) {
  ks2::updater::testing::HttpsServer server(
      R"({"/repos/quenlo/Vesklin/releases?per_page=20": {"body_repeat": ["[", 20000], "stall": 90}})");
  ks2::LaunchRequest request = Request();
  auto launcher = std::make_unique<QuenloLauncher>(&request);
  launcher->updaterConfig = UpdaterConfig();
  launcher->seams.transport = server.Transport();
  launcher->StartUpdateCheck();
  const auto asked = Clock::now() + kPatience;
  // Waits until the request has reached the server, so that the destructor meets a check already
  // under way instead of one that has not begun.
  while (RequestCount(server) == 0 && Clock::now() < asked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto start = Clock::now();
  // Destroying the launcher has to wait for its worker, so the time measured here includes the
  // rest of the stalled request.
  launcher.reset();
  // The list request gives up after 8 s without data; the bound leaves room for a loaded machine.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
