#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ps2host {

// A player's run never meets its time limit: ten years of 365 days, as a bare start asks.
constexpr int32_t kPlayerTimeLimitSeconds = 315'360'000;

// One scripted pad press from "--press"; the host run resolves the button name.
struct PadPress {
  std::string button;
  uint64_t firstFrame = 0;
  uint64_t lastFrame = 0;
  uint8_t count = 255;
};

// Everything the command line asks of one host run. Made by HostMain, read-only for the run.
struct HostOptions {
  std::string executablePath;
  std::string discImagePath;
  int64_t sliceBudget = INT64_MAX;
  bool callTrace = false;
  bool notes = false;
  bool iopTrace = false;
  int32_t reportLimit = 40;
  int32_t timeLimitSeconds = 30;
  // The limit came from --timeout; a game started from the launcher otherwise runs without one.
  bool timeLimitGiven = false;
  std::string discoverFile;
  std::vector<uint32_t> watchedAddresses;
  std::vector<uint32_t> peekedAddresses;
  std::string ramDumpFile;
  std::vector<uint32_t> writeWatchedAddresses;
  std::string frameDumpFolder;
  int32_t frameDumpInterval = 30;
  int64_t firstDumpedFrame = 0;
  int32_t frameDumpLimit = 200;
  bool window = false;
  bool launcher = false;
  bool noLauncher = false;
  bool gsTrace = false;
  int64_t gsTraceFrame = -1;
  int64_t gsDumpFrame = -1;
  bool sample = false;
  int64_t sampleFromFrame = 0;
  bool sampleGsThread = false;
  bool sampleVif1Worker = false;
  bool sampleRendererThread = false;
  std::string vuSnapshotFile;
  int64_t vuSnapshotFrame = 0;
  uint32_t vuSnapshotCount = 0;
  std::string vuBenchFile;
  bool checkGuesses = false;
  bool vif1Synchronous = false;
  bool fastDisc = false;
  std::string vuRecordFile;
  bool vuInterpret = false;
  bool vuExact = false;
  bool vuFast = false;
  bool gpu = false;
  bool gpuShadow = false;
  bool gpuShadowRenderTargets = false;
  bool gpuShow = false;
  bool virtualTime = false;
  uint64_t realTimeFromFrame = 0;
  uint64_t untilFrame = 0;
  uint32_t frameTimes = 0;
  bool gsInline = false;
  bool audio = false;
  std::string wavCaptureFile;
  std::string memoryCardFolder;
  std::vector<std::string> runSettings;
  std::vector<PadPress> padPresses;
  std::string inputRecordingFile;
  std::string inputReplayFile;
  bool paced = false;
};

}  // namespace ps2host
