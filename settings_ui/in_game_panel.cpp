/*
 * Runs the settings panel shown over the running game. Each tick polls keys and pointer, opens or
 * closes the panel, and passes input to HandlePanelInput while it is open. All state sits in the
 * one InGamePanel that TheInGamePanel returns. An open tick ends in RenderPanelOverlay, which
 * builds a text key of what is on show and draws again only when that key differs from the last
 * one. Input and drawing derive the canvas size from the window in the same way, so hit tests
 * match the picture.
 */
#include "settings_ui/in_game_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "canvas/background_image.h"
#include "canvas/canvas.h"
#include "display/display.h"
#include "display/host_window.h"
#include "display/overlay.h"
#include "display/picture_layout.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "settings_ui/canvas_shapes.h"
#include "settings_ui/panel_dump.h"
#include "settings_ui/panel_input.h"
#include "settings_ui/panel_keys.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"
#include "settings_ui/settings_panel_drawing.h"

namespace ks2::settings {
namespace {

constexpr int kDesignWidth = 1280;
constexpr int kDesignHeight = 720;

// Without a display the design size stands in, and fromDisplay stays false so that CanvasPointer
// does not map a pointer against a window that is not there.
struct WindowPixels {
  int width = kDesignWidth;
  int height = kDesignHeight;
  bool fromDisplay = false;
};

WindowPixels WindowSize() {
  WindowPixels size;
  if (ps2gpu::Display* display = ps2host::TheDisplay()) {
    size.width = display->PixelWidth();
    size.height = display->PixelHeight();
    size.fromDisplay = true;
  }
  return size;
}

bool AnyHeld(const PanelKeys& k) {
  return k.toggle || k.up || k.down || k.left || k.right || k.confirm || k.back || k.defaultValue ||
         k.previousTab || k.nextTab;
}

// Run on opening and on closing, so that neither a key capture nor a slider drag carries over from
// one showing to the next.
void ClearPointerWork(PanelState& state) {
  state.captureRow = -1;
  state.dragging = false;
  state.dragRow = -1;
}

void Open(InGamePanel& panel) {
  panel.open = true;
  ClearPointerWork(panel.state);
  // Motion and clicks from before the panel opened are not the player's choices on it.
  ps2gpu::PointerState stale;
  ps2host::ReadPointer(&stale);
  panel.state.noticeText.clear();
  panel.lastRenderKey.clear();
  std::fprintf(stderr, "[settings] open\n");
  RenderPanelOverlay(true);
}

// An empty 0 x 0 picture replaces the panel's. Tab, row and scroll are left alone, so the panel
// reopens where it was closed.
void Close(InGamePanel& panel) {
  panel.open = false;
  ClearPointerWork(panel.state);
  panel.lastRenderKey.clear();
  ps2host::ShowPanel({}, 0, 0);
}

// The pointer in canvas pixels: the window's pointer less the corner the display puts the panel
// at (centred where it fits, else at 16, 16), so clicks land where the picture is.
ps2gpu::PointerState CanvasPointer(const WindowPixels& window, const PanelCanvasSize& canvas) {
  ps2gpu::PointerState pointer;
  if (!window.fromDisplay || window.width <= 0 || window.height <= 0) return pointer;
  if (!ps2host::ReadPointer(&pointer) || !pointer.valid) return ps2gpu::PointerState{};
  ps2gpu::OverlayPlacement placement;
  placement.showCursor = true;
  const ps2gpu::PixelPoint at =
      ps2gpu::PlaceOverlay(window.width, window.height, static_cast<uint32_t>(canvas.width),
                           static_cast<uint32_t>(canvas.height), placement);
  pointer.x -= static_cast<float>(at.x);
  pointer.y -= static_cast<float>(at.y);
  return pointer;
}

// A change of state that is not in this key leaves the old picture up until something in the key
// changes too. The value of each row is included, so a setting changed elsewhere also shows.
std::string RenderKey(const PanelState& state, const VisibleTab& tab, const WindowPixels& window) {
  std::string key = std::to_string(state.tab) + "/" + std::to_string(state.row) + "/" +
                    std::to_string(state.scroll) + "/" + std::to_string(state.captureRow) + "/" +
                    std::to_string(window.width) + "x" + std::to_string(window.height) + "/";
  // The text drops out of the key on the first tick past noticeExpiry, and that difference alone
  // causes the redraw without the notice.
  if (!state.noticeText.empty() && state.now <= state.noticeExpiry) key += state.noticeText;
  for (const SettingRow* row : tab.rows) key += "|" + CurrentValue(*row, false);
  return key;
}

}  // namespace

InGamePanel& TheInGamePanel() {
  static InGamePanel panel;
  return panel;
}

void ResetInGamePanelForTesting() { TheInGamePanel() = InGamePanel{}; }

// A window of 800 x 600 leaves room for 768 x 568; the scale is the smaller of 0.6 and 0.789,
// giving 768 x 432. Raising tiny windows to 352 x 272 first keeps the room positive even for a
// size of zero. At that floor the scale of 0.25 gives 320 x 180, and the height is then lifted to
// 240.
PanelCanvasSize InGamePanelCanvasSize(int windowWidth, int windowHeight) {
  const int roomWidth = std::min(std::max(windowWidth, 352) - 32, kDesignWidth);
  const int roomHeight = std::min(std::max(windowHeight, 272) - 32, kDesignHeight);
  const double s = std::min(static_cast<double>(roomWidth) / kDesignWidth,
                            static_cast<double>(roomHeight) / kDesignHeight);
  return {std::max(static_cast<int>(std::lround(kDesignWidth * s)), 320),
          std::max(static_cast<int>(std::lround(kDesignHeight * s)), 240)};
}

void PanelTick() {
  InGamePanel& panel = TheInGamePanel();
  const bool wasOpen = panel.open;
  // Counts closed ticks as well; notice expiry and capture deadlines are measured in this number.
  panel.state.now += 1;
  const uint64_t t = PanelKeyClockNs();
  const PanelKeys held = PollPanelInput();
  const PanelPresses presses = PollPanelPresses();
  PanelKeys edges, repeats;
  panel.keys.Update(held, t, &edges, &repeats, &presses);
  panel.inputDevice.Update(edges, presses, false, panel.open || edges.toggle);
  // The toggle edge is handled instead of panel input, so the press that opens the panel does not
  // also act on a row in the same tick.
  if (edges.toggle) {
    if (panel.open) {
      Close(panel);
    } else {
      Open(panel);
    }
  } else if (panel.open) {
    const WindowPixels window = WindowSize();
    const PanelCanvasSize canvas = InGamePanelCanvasSize(window.width, window.height);
    const ps2gpu::PointerState pointer = CanvasPointer(window, canvas);
    if (HandlePanelInput(panel.state, false, edges, repeats, pointer, canvas.width,
                         canvas.height)) {
      Close(panel);
    }
  }
  // With Back pressed on tick 10 and released on tick 14, the panel closes on tick 10 but hold
  // stays true through tick 13. PanelIsOpen reports both, so the rest of that press still counts
  // as the panel's.
  if ((wasOpen && !panel.open) || panel.hold) panel.hold = AnyHeld(held);
  if (panel.open) RenderPanelOverlay(false);
}

bool PanelIsOpen() {
  const InGamePanel& panel = TheInGamePanel();
  return panel.open || panel.hold;
}

void OpenPanel() {
  InGamePanel& panel = TheInGamePanel();
  if (!panel.open) Open(panel);
}

void RenderPanelOverlay(bool force) {
  InGamePanel& panel = TheInGamePanel();
  const WindowPixels window = WindowSize();
  const std::vector<VisibleTab> tabs = VisibleRows(false);
  if (tabs.empty()) return;
  PanelState& state = panel.state;
  // The number of tabs can differ from the last tick's, so the index is brought into range before
  // it is used.
  state.tab = std::clamp(state.tab, 0, static_cast<int32_t>(tabs.size()) - 1);
  const std::string key = RenderKey(state, tabs[static_cast<size_t>(state.tab)], window);
  if (!force && key == panel.lastRenderKey) return;
  panel.lastRenderKey = key;
  const PanelCanvasSize size = InGamePanelCanvasSize(window.width, window.height);
  const size_t count = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
  // The backdrop depends only on the size, so it is painted once and kept until the canvas size
  // changes.
  if (panel.backgroundWidth != size.width || panel.backgroundHeight != size.height ||
      panel.background.size() != count) {
    panel.background = BackgroundImage(size.width, size.height);
    panel.backgroundWidth = size.width;
    panel.backgroundHeight = size.height;
    Canvas backdrop{size.width, size.height, &panel.background};
    DrawBackdrop(backdrop, 0.0f);
  }
  // Drawing goes onto a copy; painting on the kept backdrop would leave old rows and notices in
  // later pictures.
  std::vector<uint32_t> picture = panel.background;
  Canvas canvas{size.width, size.height, &picture};
  DrawSettingsPanel(canvas, state, false);
  // The variable is looked up once, so setting it after the first picture is drawn has no effect.
  if (!panel.dumpFolderRead) {
    panel.dumpFolderRead = true;
    std::string folder;
    if (ps2host::platform::GetEnvironment("PS2HOST_PANEL_DUMP", &folder)) {
      panel.dumpFolder = folder;
    }
  }
  if (panel.dumpFolder) {
    // A file that cannot be opened is skipped; the number moves on all the same.
    WritePanelDump(PanelDumpPath(*panel.dumpFolder, panel.dumpCounter), picture, size.width,
                   size.height);
    ++panel.dumpCounter;
  }
  std::vector<uint8_t> bytes(picture.size() * 4);
  std::memcpy(bytes.data(), picture.data(), bytes.size());
  ps2host::ShowPanel(std::move(bytes), static_cast<uint32_t>(size.width),
                     static_cast<uint32_t>(size.height));
}

}  // namespace ks2::settings
