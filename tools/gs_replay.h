#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gs/gs_recording.h"

namespace ps2host {

// The GS replay tool: replays a "GSRP1" stream file into the output; the result is the exit code.
int GsReplay(const std::string& streamFile, const std::string& output);

// Cuts the records of a stream held in memory into recorded frames, one per 'V' ('W', 'P' and 'R'
// taken; a native draw or mesh ends the cut; a last frame with no records dropped). False with
// the offset of a damaged record.
bool CutReplayFrames(const uint8_t* data, size_t size, std::vector<GsRecording>& frames,
                     size_t* badOffset);

}  // namespace ps2host
