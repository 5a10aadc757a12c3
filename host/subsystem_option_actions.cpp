/*
 * Forwards each option action to the subsystem that carries it out and keeps nothing itself. The
 * key, mouse and replay calls hand the subsystem's result back unchanged, so the option reader
 * judges failure from it.
 */
#include "host/subsystem_option_actions.h"

#include "guest/vblank.h"
#include "iop_services/input_script.h"
#include "settings/settings.h"
#include "tools/gs_replay.h"

namespace ps2host {

void SubsystemOptionActions::ScheduleSetting(const std::string& key, const std::string& value,
                                             uint64_t frame) {
  Settings::ScheduleAt(key, value, frame);
}

bool SubsystemOptionActions::ScheduleKey(const std::string& name, uint64_t firstFrame,
                                         uint64_t lastFrame) {
  return ParseKeyName(name, firstFrame, lastFrame);
}

bool SubsystemOptionActions::ScheduleMouse(const std::string& event) {
  return ParseMouseOption(event);
}

// Both go to the blank clock at once: the timer thread and the per-blank step read them there.
void SubsystemOptionActions::SetFastUntil(uint64_t frame, uint32_t factor) {
  VblankOptions& options = TheVblankOptions();
  // The factor goes in before the end frame, so a thread that sees the new end frame and then
  // reads the factor does not get the earlier one.
  options.fastMultiple.store(factor);
  options.fastUntilFrame.store(frame);
}

void SubsystemOptionActions::SetRealTimeFrom(uint64_t frame) {
  TheVblankOptions().realTimeFromFrame.store(frame);
}

int SubsystemOptionActions::RunGsReplay(const std::string& streamFile, const std::string& output) {
  return GsReplay(streamFile, output);
}

}  // namespace ps2host
