#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/host_options.h"

namespace ps2host {

// Scripted input for time-limited runs: pad presses, keys and mouse events by frame, and input
// recordings. Each parser schedules what it read and answers false for a name or form it does
// not know.
bool ParsePadButton(const PadPress& press);
bool ParseKeyName(const std::string& name, int64_t firstFrame, int64_t lastFrame);
bool ParseMouseOption(const std::string& text);
bool LoadInputRecording(const std::string& path);

// Open while "--record-input" records; the pad service writes one line per frame into it.
extern std::FILE* InputRecordingFile;

}  // namespace ps2host
