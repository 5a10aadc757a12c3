#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "display/display.h"
#include "launcher/launcher_state.h"
#include "settings_ui/canvas_rect.h"
#include "settings_ui/panel_keys.h"

namespace ks2::launcher_state {

inline constexpr int kCanvasWidth = 1280;
inline constexpr int kCanvasHeight = 720;

// A window pixel in canvas pixels: the canvas is shown letterboxed at 16:9 in a window of
// windowWidth x windowHeight.
CanvasPoint WindowToCanvas(float x, float y, int windowWidth, int windowHeight);

// The first rectangle holding the point, or -1.
int HitIndex(const CanvasRect* rects, int count, float x, float y);

// Every page's BACK button.
inline constexpr CanvasRect kBackButton{1148.0f, 672.0f, 96.0f, 30.0f};
// The six main-menu plates.
CanvasRect MainMenuPlate(int item);

// The launcher's frame loop, one frame at a time (tests step it; Run runs it to the end).
class LauncherLoop {
 public:
  explicit LauncherLoop(QuenloLauncher& launcher);

  // Takes the window: title, cursor and aspect. False, with a line on stderr, when there is no
  // window to show the launcher in.
  bool Begin();
  // One frame; false once the loop has ended (a page set done, or the window closed).
  bool Frame();
  // Hands a chosen disc to the request and answers sortie.
  bool End();

  const std::vector<uint32_t>& Picture() const { return canvas_; }
  const ps2gpu::PointerState& Pointer() const { return pointer_; }

 private:
  void ApplyResults();
  void ReadFramePointer();
  void PageInput();
  void MainInput();
  void AssemblyInput();
  void PartsInput();
  void UpdatesInput();
  void CancelOrLeaveUpdates();
  void WriteDumps();
  // False when the loop must end.
  bool Present();
  bool Clicked() const { return pointer_.valid && (pointer_.pressed & 1) != 0; }
  bool RightClicked() const { return pointer_.valid && (pointer_.pressed & 4) != 0; }
  bool Hovered() const { return pointer_.valid && pointer_.moved; }

  QuenloLauncher& launcher_;
  std::vector<uint32_t> canvas_;
  int64_t loopStart_ = 0;
  int64_t frameStart_ = 0;
  settings::PanelKeyRepeat keyRepeat_;
  settings::PanelKeys edges_;
  settings::PanelKeys repeats_;
  // Tells the button prompts which device the user touched last, as the game's pad hooks do.
  settings::PanelInputDevice inputDevice_;
  ps2gpu::PointerState pointer_;
  bool dumped_ = false;
  std::optional<std::string> dumpFolder_;
  bool ended_ = false;
};

// The picture of one page as a 32-bit BMP file, top row first.
std::vector<uint8_t> LauncherDumpBytes(const std::vector<uint32_t>& pixels);

}  // namespace ks2::launcher_state
