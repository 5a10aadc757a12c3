// The PARTS and UPDATES pages' frame: header, hint bar and footer. Their rows and actions come
// with the texture-pack and updater pages.
#include "launcher/launcher_widgets.h"
#include "launcher/page_drawing.h"
#include "settings_ui/canvas_pieces.h"

namespace ks2::launcher_state {

void DrawPartsPage(QuenloLauncher& launcher, Canvas& canvas) {
  DrawPageHeader(canvas, "PARTS", "MODS", 1.0f);
  DrawHintBar(launcher, canvas);
  DrawSelectBackHints(canvas);
}

void DrawUpdatesPage(QuenloLauncher& launcher, Canvas& canvas) {
  DrawPageHeader(canvas, "UPDATES", "GITHUB", 1.0f);
  DrawHintBar(launcher, canvas);
  DrawFooterLine(canvas, "Toggle automatic checks in SYSTEM \xC2\xB7 Check for updates");
  DrawSelectBackHints(canvas);
}

// Nothing on these pages acts yet.
void QuenloLauncher::HandlePartsPage(int) {}
void QuenloLauncher::HandleUpdatesPage(int) {}

}  // namespace ks2::launcher_state
