#pragma once

#include <string>

namespace ps2host {

// The GS replay tool: replays a "GSRP1" stream file into the output; the result is the exit code.
int GsReplay(const std::string& streamFile, const std::string& output);

}  // namespace ps2host
