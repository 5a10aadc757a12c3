#include "host/subsystem_option_actions.h"

#include <cstdio>

#include "gs/gs_replay.h"
#include "host/settings.h"
#include "iop_services/input_script.h"

namespace ps2host {

void SubsystemOptionActions::ScheduleSetting(const std::string& key, const std::string& value,
                                             uint64_t frame) {
  Settings::ScheduleAt(key, value, frame);
}

bool SubsystemOptionActions::ScheduleKey(const std::string& name, int64_t firstFrame,
                                         int64_t lastFrame) {
  return ParseKeyName(name, firstFrame, lastFrame);
}

bool SubsystemOptionActions::ScheduleMouse(const std::string& event) {
  return ParseMouseOption(event);
}

void SubsystemOptionActions::SetFastUntil(uint64_t frame, uint32_t) {
  std::fprintf(stderr, "[host] --fast-until %llu: the vertical blank timer is not built yet\n",
               static_cast<unsigned long long>(frame));
}

void SubsystemOptionActions::SetRealTimeFrom(uint64_t) {}

int SubsystemOptionActions::RunGsReplay(const std::string& streamFile, const std::string& output) {
  return GsReplay(streamFile, output);
}

}  // namespace ps2host
