#include "sound/music_player.h"

namespace ps2host {

// The music test player is not built: nothing plays, so there is no play time to advance.
void MusicPlayer::OnFrame() {}

}  // namespace ps2host
