#pragma once

#include <gtest/gtest.h>

#include <string>

#include "diagnostics/profile_trace.h"
#include "platform/process.h"

namespace ps2host::testing {

// Points PS2HOST_PROFILE at a file of this process before the knob is first read (once per
// process) and answers the path; from is PS2HOST_PROFILE_FROM, or null to leave it unset.
inline std::string EnableProfile(const char* from = nullptr) {
  static const std::string path = ::testing::TempDir() + "profile.json";
  platform::SetEnvironment("PS2HOST_PROFILE", path.c_str());
  if (from != nullptr) platform::SetEnvironment("PS2HOST_PROFILE_FROM", from);
  EXPECT_TRUE(ProfileEnabled());
  EXPECT_EQ(ProfilePath(), path);
  return path;
}

// Every event of a timeline, in order.
inline std::vector<ProfileEvent> EventsOf(const ThreadTimeline& timeline) {
  std::vector<ProfileEvent> events;
  for (uint64_t i = 0; i < timeline.Count(); ++i) events.push_back(timeline.At(i));
  return events;
}

}  // namespace ps2host::testing
