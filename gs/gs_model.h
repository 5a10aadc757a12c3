#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ps2host::gs {

// The GS model: local memory, the hooks the GPU bridge installs, replay and trace output.
class Gs {
 public:
  static constexpr uint32_t kLocalMemoryBytes = 4u << 20;

  // Made on first use.
  static Gs& Instance();

  // Writes the replay stream's head and keeps the file for later records.
  void WriteReplay(std::FILE* file);

  // Writes the displayed picture as a 32-bit top-down BMP; true when written.
  bool SaveBmp(const std::string& path);

  // Waits for and finishes the queued jobs.
  void FinishJobs();

  // The GIF statistics text of the run.
  void Stats(std::string* text) const;

  std::vector<uint8_t> localMemory = std::vector<uint8_t>(kLocalMemoryBytes);
  // Makes local memory current for the CPU (first block, end block, flags); set by the bridge.
  std::function<void(uint32_t firstBlock, uint32_t endBlock, uint8_t flags)> readBack;
  std::FILE* replayFile = nullptr;
  std::FILE* traceStream = stderr;
  bool tracing = false;
  uint64_t primitivesDrawn = 0;
  uint64_t pixelsWritten = 0;

 private:
  Gs() = default;
};

}  // namespace ps2host::gs

namespace ps2host {

// Frames whose GS trace or local-memory dump is asked for ("--gs-trace-frame", "--gs-dump-frame");
// -1 is off.
extern std::atomic<int64_t> GsTraceFrame;
extern std::atomic<int64_t> GsDumpFrame;

}  // namespace ps2host
