#pragma once

namespace ps2host {

// The MP3 music test player.
class MusicPlayer {
 public:
  // Without a running audio device or capture, advances the play time by one frame.
  static void OnFrame();
};

}  // namespace ps2host
