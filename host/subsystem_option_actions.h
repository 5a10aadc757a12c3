/*
 * Connects the option reader's OptionActions interface to the running program's settings, input
 * script, blank clock and replay tool. The class has no fields, so whatever a call changes lives
 * in those subsystems.
 */
#pragma once

#include "host/option_parser.h"

namespace ps2host {

// The option actions that reach the real subsystems.
class SubsystemOptionActions final : public OptionActions {
 public:
  void ScheduleSetting(const std::string& key, const std::string& value, uint64_t frame) override;
  bool ScheduleKey(const std::string& name, uint64_t firstFrame, uint64_t lastFrame) override;
  bool ScheduleMouse(const std::string& event) override;
  void SetFastUntil(uint64_t frame, uint32_t factor) override;
  void SetRealTimeFrom(uint64_t frame) override;
  int RunGsReplay(const std::string& streamFile, const std::string& output) override;
};

}  // namespace ps2host
