#pragma once

#include <cstdint>
#include <string>

#include "host/host_options.h"

namespace ps2host {

// The options that other subsystems take at once, while the command line is still being read.
// HostMain passes the real subsystems; tests pass a recorder.
class OptionActions {
 public:
  virtual ~OptionActions() = default;
  virtual void ScheduleSetting(const std::string& key, const std::string& value,
                               uint64_t frame) = 0;
  virtual bool ScheduleKey(const std::string& name, uint64_t firstFrame, uint64_t lastFrame) = 0;
  virtual bool ScheduleMouse(const std::string& event) = 0;
  virtual void SetFastUntil(uint64_t frame, uint32_t factor) = 0;
  virtual void SetRealTimeFrom(uint64_t frame) = 0;
  virtual int RunGsReplay(const std::string& streamFile, const std::string& output) = 0;
};

// How the reading ended: either the options are complete, or HostMain must return exitCode now
// (an unknown option, a missing or unreadable value, or a tool such as "--gs-replay" that ran).
struct ParseResult {
  bool finished = false;
  int exitCode = 0;
  bool usage = false;  // the usage line follows the diagnostic
};

// Reads argv[1..argc) into options. Diagnostics go to stderr.
ParseResult ParseHostOptions(int argc, char** argv, OptionActions& actions, HostOptions* options);

// The run's time limit in seconds: --timeout's when given; otherwise a game the player started
// from the launcher runs as a bare start's does, without one, and any other run has the default.
int32_t RunTimeLimit(const HostOptions& options, bool startedFromLauncher);

}  // namespace ps2host
