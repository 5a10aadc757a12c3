#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "updater/release_check.h"

namespace ks2::updater {

struct InstallResult {
  bool success = false;
  bool cancelled = false;
  bool restarted = false;
  std::string message;
};

struct Progress {
  int32_t phase = 0;  // 1 downloading, 2 verifying, 3 unpacking, 4 installing, 5 restarting
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
  std::string message;
};

using ProgressCallback = std::function<void(const Progress&)>;

// The launcher's install of a checked release into the install folder, then the new program's
// start. Runs on the launcher's install worker; cancel is honoured until the digest is checked.
InstallResult DownloadAndInstall(const Config& config, const ReleaseInfo& release,
                                 const std::atomic<bool>& cancel, const ProgressCallback& progress,
                                 const TransportConfig& transport = DefaultTransport());

// The launcher's clean-up at its start: finishes or puts back what a replacement left, deletes
// "*.old" files and the stage folders "update" and ".update-stage".
void StartupCleanup(const Config& config);

}  // namespace ks2::updater
