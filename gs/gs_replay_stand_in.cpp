#include <cstdio>

#include "gs/gs_replay.h"

namespace ps2host {

// The GS model is not built yet, so there is nothing to replay into.
int GsReplay(const std::string& streamFile, const std::string&) {
  std::fprintf(stderr, "[gs] stand-in: the GS replay tool is not built; %s not replayed\n",
               streamFile.c_str());
  return 2;
}

}  // namespace ps2host
