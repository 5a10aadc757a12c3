#include <cstdio>

#include "video/mpeg_replacement.h"

namespace ps2host {

// Stand-in until native video exists: no override is inserted, so the game's MPEG library keeps
// running as translated code.
void MpegReplacement() {
  static bool noted = false;
  if (noted) return;
  noted = true;
  std::fprintf(stderr,
               "[video] stand-in: native video is not built yet; the MPEG library is not "
               "replaced\n");
}

}  // namespace ps2host
