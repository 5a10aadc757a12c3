#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/disc_check.h"
#include "launcher/launch_request.h"
#include "launcher/texture_pack_scan.h"
#include "settings_ui/panel_state.h"
#include "updater/https_client.h"
#include "updater/launcher_install.h"
#include "updater/release_check.h"

namespace ks2 {

enum class LauncherPage : int { Main = 0, Assembly = 1, Parts = 2, System = 3, Updates = 4 };

// The launcher's spine. Named rather than anonymous so that its tests reach it.
namespace launcher_state {

using ks2::PackScan;

// What the UPDATES page shows of a release's notes: six lines, each far wider than the box
// before it is ellipsized.
inline constexpr size_t kMostNoteLines = 6;
inline constexpr size_t kMostNoteLineBytes = 512;

// The launcher's ties to the slow outside world, replaced by tests. Workers get copies.
struct LauncherSeams {
  std::function<DiscCheckResult(const std::string& path, const std::string& expectedName,
                                const std::string& expectedDigest)>
      verifyDisc;  // VerifyDiscImage, stopped by the launcher's stopWorkers
  // Counts the images of a texture-pack folder; stops early once stop is set.
  std::function<PackScan(const std::string& folder, const std::atomic<bool>& stop)> scanPackFolder;
  // Steady clock, nanoseconds.
  std::function<int64_t()> steadyNs;
  // The frame loop's pacing sleep, nanoseconds.
  std::function<void(int64_t)> sleepNs;
  updater::TransportConfig transport = updater::DefaultTransport();
  // Makes a worker thread; throws std::system_error when the system has none to give.
  std::function<std::thread(std::function<void()> body)> makeThread;

  LauncherSeams();
};

// What one frame's hand-over took from the workers.
struct HandOver {
  bool disc = false;
  bool discSave = false;  // the check was started with store-always
  bool picker = false;
  std::string pickedPath;
  bool check = false;
  bool install = false;
  updater::InstallResult installResult;
};

// The launcher's whole state. "UI" fields belong to the window's thread; "shared" fields are
// touched only under mutex. Workers copy what they need when they start and hand their result
// over under mutex with a ready flag; the frame loop takes results over once a frame.
class QuenloLauncher {
 public:
  explicit QuenloLauncher(LaunchRequest* request);
  ~QuenloLauncher();
  QuenloLauncher(const QuenloLauncher&) = delete;
  QuenloLauncher& operator=(const QuenloLauncher&) = delete;

  // Checks the image at path on a worker, or shows the no-disc state for an empty path.
  void StartDiscCheck(const std::string& path, bool storeAlways);
  // Counts the texture-pack folder's images on a worker, unless a scan runs or (without force) the
  // same folder was scanned less than 5 s ago.
  void StartTexturePackScan(bool force);
  // Asks for the release list on a worker, unless a check or an install runs.
  void StartUpdateCheck();
  // Downloads and installs the checked release on a worker; its progress and result come back
  // under mutex.
  void StartUpdateInstall();

  // The frame's hand-over: moves every ready result into the UI fields (disc, check and the
  // running flags) and returns what arrived, for the frame loop to act on.
  HandOver TakeOverResults();

  // Puts a one-line notice into the hint bar for the next frames frames (the current one too).
  void ShowNotice(std::string text, bool isError, uint64_t frames = 300);

  // The disc summary of the main menu and of a refused sortie.
  void StatusLine(std::string& text, bool& isError) const;
  // The hint bar's line for the current page.
  void HintText(std::string& text, bool& isError);

  // The frame loop: true when the player chose SORTIE with a verified disc, false for EXIT or a
  // closed window (also when there is no window to show the launcher in).
  bool Run();

  // One whole 1280 x 720 frame over the background; pure drawing.
  void DrawPage(std::vector<uint32_t>& pixels, float phase, bool blink);

  // The pages' actions on a chosen item.
  void HandleMainMenu(int item);
  void HandleAssemblyPage(int button);
  void HandlePartsPage(int row);
  void HandleUpdatesPage(int button);
  // Starts the game with a verified disc, else puts the reason into the hint bar.
  void Sortie();
  // Back to the main menu from a sub-page.
  void LeavePage();

  // UI
  LaunchRequest* request;
  settings::PanelState panel;
  LauncherPage page = LauncherPage::Main;
  int menuSelection = 0;
  int assemblySelection = 0;
  int partsSelection = 0;
  int updatesSelection = 0;
  bool menuTouched = false;
  bool done = false;
  bool sortie = false;
  uint64_t frameCount = 0;
  DiscCheckResult disc;
  std::string notice;
  bool noticeIsError = false;
  uint64_t noticeUntil = 0;
  updater::Config updaterConfig;
  int packageKind = 3;
  bool canInstall = false;
  std::string updateMessage;
  bool checkRunning = false;
  bool checkDone = false;
  bool installRunning = false;
  updater::CheckResult check;
  // The latest release's notes as the UPDATES page shows them, cut once when the check ends:
  // notes of megabytes must not be split and measured at every drawing.
  std::vector<std::string> noteLines;
  LauncherSeams seams;

  // shared
  updater::Progress installProgress;

  std::atomic<bool> stopWorkers{false};
  std::atomic<bool> cancelInstall{false};
  std::atomic<uint64_t> discCheckGeneration{0};
  mutable std::mutex mutex;

  bool discResultReady = false;  // shared
  bool discResultSave = false;   // shared
  DiscCheckResult discResult;    // shared
  std::thread discThread;

  bool pickerRunning = false;
  bool pickerDone = false;  // shared
  std::string pickedPath;   // shared
  std::thread pickerThread;

  bool packScanRunning = false;   // shared
  bool packFolderExists = false;  // shared
  int packImageCount = 0;         // shared
  std::string packScanFolder;     // shared
  int64_t packScanTime = 0;       // shared, steady nanoseconds
  std::thread packScanThread;

  bool checkResultReady = false;     // shared
  updater::CheckResult checkResult;  // shared
  std::thread checkThread;

  bool installResultReady = false;       // shared
  updater::InstallResult installResult;  // shared
  std::thread installThread;

 private:
  // Starts body on a new thread kept in slot; false, with an error notice naming what, when the
  // system cannot make one.
  bool StartWorker(std::thread& slot, std::function<void()> body, const char* what);
};

}  // namespace launcher_state
}  // namespace ks2
