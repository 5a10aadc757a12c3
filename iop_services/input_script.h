#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "iop_services/host_input_types.h"

namespace ps2host {

// "--mouse": the mouse's place at a frame, with an optional event ('L', 'R', 'U', 'D' or 0).
struct MouseScriptEntry {
  uint64_t frame = 0;
  float x = 0;
  float y = 0;
  uint8_t event = 0;
};

// Sorted by frame after every addition.
std::vector<MouseScriptEntry>& TheMouseScript();

// Each parser appends one entry to its list, or answers false and appends nothing.
bool ParsePadButton(const std::string& button, uint64_t firstFrame, uint64_t lastFrame,
                    uint8_t value);
bool ParseKeyName(const std::string& key, uint64_t firstFrame, uint64_t lastFrame);
bool ParseMouseOption(const std::string& text);

// The scripted mouse of the current pad frame; false (out untouched) when nothing is scripted.
bool ScriptedMouse(ps2gpu::MouseState* out);

// Reads a recording into the recorded entries; false when it cannot be opened or holds none.
bool LoadInputRecording(const std::string& path);
// The same from an open stream, read to its end; sets the loaded flag.
bool ReadInputRecording(std::FILE* file);
// The same from a recording's text; sets the loaded flag.
bool ReadInputRecordingText(std::string_view text);

// The recording output of "--record-input"; the pad state writes one line per change into it.
extern std::FILE*& InputRecordingFile;

// An unsigned decimal number, digits only, that saturates instead of overflowing; false for an
// empty text or any other character.
bool ReadSaturatedDecimal(std::string_view text, uint64_t* value);

}  // namespace ps2host
