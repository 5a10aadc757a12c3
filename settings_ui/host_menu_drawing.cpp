// The host menu's picture: drawn with the menu painter, shown centred over the game, made only
// when something it shows has changed.
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "display/overlay.h"
#include "iop_services/pad_state.h"
#include "platform/process.h"
#include "settings_ui/host_menu.h"
#include "settings_ui/menu_painter.h"
#include "settings_ui/panel_dump.h"

namespace ps2host {
namespace {

// GDI colour values, 0x00BBGGRR.
constexpr uint32_t kPanel = 0x1D1816;
constexpr uint32_t kHeader = 0x14100F;
constexpr uint32_t kAccent = 0x302CCE;
constexpr uint32_t kBrightText = 0xEDE9E8;
constexpr uint32_t kDimText = 0x7E726C;
constexpr uint32_t kTabColumn = 0x181412;
constexpr uint32_t kSelectedTab = 0x362C28;
constexpr uint32_t kMuted = 0xA89C96;
constexpr uint32_t kSelectedRow = 0x322925;
constexpr uint32_t kLabelText = 0xD6CFCD;
constexpr uint32_t kValueBox = 0x403530;
constexpr uint32_t kSelectedValueBox = 0x52443E;
constexpr uint32_t kCaptureBox = 0x184054;
constexpr uint32_t kCaptureText = 0x46C4FF;

// In GDI text drawing, vertical centring takes effect only together with the single-line flag, so
// the two travel as one.
constexpr unsigned kLine = kTextSingleLine | kTextVCenter;

// The environment is looked up once, at the first painted picture; read records that even when no
// folder was set. The counter numbers the written pictures.
struct DumpState {
  bool read = false;
  std::optional<std::string> folder;
  int32_t counter = 0;
};

DumpState& Dump() {
  static DumpState dump;
  return dump;
}

// The selection and the scroll brought into the item list and the visible rows.
void ClampSelection(PcMenuState& state, int n, int rows) {
  // An empty list gives selection 0. The scroll then moves just far enough to show the selection:
  // with n 20, rows 8, scroll 0 and selection 12 it becomes 12 - 8 + 1 = 5, so rows 5 to 12 show.
  // The last clamp removes blank rows below the list's end.
  state.selection = std::max(std::min(state.selection, n < 2 ? 0 : n - 1), 0);
  state.scroll = std::min(state.scroll, state.selection);
  if (state.selection >= state.scroll + rows) state.scroll = state.selection - rows + 1;
  state.scroll = std::clamp(state.scroll, 0, std::max(0, n - rows));
}

// Two equal keys mean the picture on screen still holds. The value texts are part of it, so a
// setting changed elsewhere also leads to a repaint; labels and help follow from the tab and the
// selection.
std::string RenderKey(const PcMenuState& state, const PcMenuGeometry& g,
                      const std::vector<PcMenuItem>& items) {
  std::string key = std::to_string(state.tab) + "/" + std::to_string(state.selection) + "/" +
                    std::to_string(state.scroll) + "/" + std::to_string(state.capture) + "/" +
                    std::to_string(g.W) + "x" + std::to_string(g.H);
  for (const PcMenuItem& item : items) key += "|" + DescribePcMenuItem(item).value;
  return key;
}

}  // namespace

// Returns W times H pixels row by row, or nothing for an empty panel. It reads the shared state as
// it stands and indexes the items from state.scroll, so ClampSelection has to run first, as
// DrawPcMenu does.
std::vector<uint32_t> PaintPcMenu(const PcMenuGeometry& g) {
  if (g.W < 1 || g.H < 1) return {};
  const PcMenuState& state = ThePcMenuState();
  const float s = g.s;
  // Scales a design length to the window and drops the fraction. PcMenuGeometryFor rounds the same
  // way, which keeps the two in line.
  const auto k = [s](int n) { return static_cast<int>(static_cast<float>(n) * s); };
  const int W = g.W, H = g.H, M = g.M, Tw = g.Tw, Hh = g.Hh, Rh = g.Rh;
  const int Lx = Tw + M, Rx = W - M;
  MenuCanvas c{W, H, std::vector<uint32_t>(static_cast<size_t>(W) * static_cast<size_t>(H), 0)};
  const MenuFont title = MakeMenuFont(k(28), 600);
  const MenuFont tabFont = MakeMenuFont(k(18), 600);
  const MenuFont label = MakeMenuFont(k(19), 400);
  const MenuFont value = MakeMenuFont(k(18), 600);
  const MenuFont small = MakeMenuFont(k(15), 400);

  GdiFillBox(c, 0, 0, W, H, kPanel, 0);
  GdiFillBox(c, 0, 0, W, Hh, kHeader, 0);
  GdiFillBox(c, 0, Hh - k(3), W, k(3), kAccent, 0);
  GdiDrawText(c, title, kBrightText, "PC SETTINGS", M, 0, W / 2, Hh, kLine);
  GdiDrawText(c, small, kDimText, "F9 or Esc closes", W / 2, 0, W / 2 - M, Hh, kTextRight | kLine);
  GdiFillBox(c, 0, Hh, Tw, H - Hh, kTabColumn, 0);

  const std::vector<PcMenuTab> tabs = PcMenuTabs();
  for (size_t i = 0; i < tabs.size(); ++i) {
    // Tabs stand 44 design units apart, from Lt down. PcMenuPointerStep turns a click back into a
    // tab with the same 44, so both must change together.
    const int ty = g.Lt + static_cast<int>(i) * k(44);
    // Keeps the tabs clear of the hint in the column's foot; tabs that no longer fit are not drawn
    // but can still be reached with the keys.
    if (ty + k(44) > H - k(40)) break;
    const bool current = static_cast<int>(i) == state.tab;
    if (current) {
      GdiFillBox(c, k(10), ty, Tw - k(20), k(38), kSelectedTab, k(10));
      GdiFillBox(c, k(10), ty + k(8), k(4), k(22), kAccent, 0);
    }
    GdiDrawText(c, tabFont, current ? kBrightText : kMuted, tabs[i].name, k(26), ty, Tw - k(36),
                k(38), kTextEndEllipsis | kLine);
  }
  GdiDrawText(c, small, kDimText, "PgUp / PgDn: tabs", k(18), H - k(36), Tw - M, k(28), kLine);

  const std::vector<PcMenuItem> items = PcMenuItems();
  const int n = static_cast<int>(items.size());
  std::string help;
  for (int y = state.scroll; y < std::min(n, state.scroll + g.rows); ++y) {
    const PcMenuItemText d = DescribePcMenuItem(items[static_cast<size_t>(y)]);
    const int Z = g.Lt + (y - state.scroll) * Rh;
    const bool selected = y == state.selection;
    const bool captured = y == state.capture;
    if (selected) {
      GdiFillBox(c, Lx - k(10), Z + k(3), Rx - Lx + k(20), Rh - k(6), kSelectedRow, k(12));
      GdiFillBox(c, Lx - k(10), Z + k(12), k(4), Rh - M, kAccent, 0);
      // Kept for the footer, which is drawn after the rows; it stays empty when no visible row is
      // selected.
      help = d.help;
    }
    GdiDrawText(c, label, selected ? kBrightText : kLabelText, d.label, Lx + k(8), Z,
                W - Tw - g.Vw - 3 * M, Rh, kTextEndEllipsis | kLine);
    // Waiting for a key outranks being selected, since the captured row is normally the selected
    // one too.
    const uint32_t box = captured ? kCaptureBox : selected ? kSelectedValueBox : kValueBox;
    GdiFillBox(c, g.VL, Z + k(8), g.Vw, Rh - k(16), box, k(16));
    if (d.arrows) {
      const uint32_t arrow = selected ? kAccent : kDimText;
      GdiDrawText(c, value, arrow, "<", g.VL + k(8), Z + k(8), k(28), Rh - k(16),
                  kTextCenter | kLine);
      GdiDrawText(c, value, arrow, ">", Rx - k(36), Z + k(8), k(28), Rh - k(16),
                  kTextCenter | kLine);
    }
    // A negative bar means a plain text value; otherwise bar is a percentage and the row gets a
    // slider.
    if (d.bar < 0) {
      GdiDrawText(c, value, captured ? kCaptureText : kBrightText, d.value, g.VL + k(36), Z + k(8),
                  g.Vw - Hh, Rh - k(16), kTextEndEllipsis | kTextCenter | kLine);
    } else {
      const int bw = g.BR - g.BL;
      // At scale 1 and W 1120 the bar runs from 840 to 996, so bw is 156 and a value of 50 fills
      // 78.
      const int fill = d.bar * bw / 100;
      // The track is 6 high and the knob 16, so each gets its own top to share the value box's
      // centre line.
      const int ty1 = Z + k(8) + (Rh - k(16) - k(6)) / 2;
      const int ty2 = Z + k(8) + (Rh - k(16) - k(16)) / 2;
      GdiFillBox(c, g.BL, ty1, bw, k(6), kPanel, k(6));
      GdiFillBox(c, g.BL, ty1, fill, k(6), selected ? kAccent : kMuted, k(6));
      // The knob is centred on the end of the fill and so reaches half its width past the bar at 0
      // and at 100. The pointer test allows the same 8 units on both sides.
      GdiFillBox(c, g.BL - k(16) / 2 + fill, ty2, k(16), k(16), selected ? kBrightText : kMuted,
                 k(16));
      GdiDrawText(c, value, kBrightText, d.value, g.BR + k(8), Z + k(8), Rx - (k(36) + k(8) + g.BR),
                  Rh - k(16), kTextCenter | kLine);
    }
  }

  if (n > g.rows) {
    const int lh = g.rows * Rh;
    // The thumb's share of the track is the visible share of the list, but never less than M. With
    // 10 rows of 48 and 16 items the track is 480 and the thumb 300; at the last scroll position,
    // 6, it starts 180 down and ends exactly at the track's end.
    const int th = std::max(M, lh * g.rows / n);
    const int top = g.Lt + (lh - th) * state.scroll / std::max(1, n - g.rows);
    GdiFillBox(c, W - k(10), g.Lt, k(4), lh, kValueBox, k(4));
    GdiFillBox(c, W - k(10), top, k(4), th, kMuted, k(4));
  }
  GdiFillBox(c, Tw, H - g.Fh, W - Tw, static_cast<int>(s), kValueBox, 0);
  GdiDrawText(c, label, kMuted, help, Lx + k(8), H - g.Fh + k(10), Rx - Lx - k(8), k(46),
              kTextWordBreak);
  GdiDrawText(c, small, kDimText,
              "Up/Down choose    Left/Right change    Enter select    Esc close    the mouse: "
              "point, click, scroll",
              Lx + k(8), H - k(34), Rx - Lx, k(28), kTextEndEllipsis | kLine);
  // The colours above leave the top byte zero, so the alpha is set here for the whole picture at
  // once.
  for (uint32_t& pixel : c.pixels) pixel |= 0xFF000000u;
  // The pixels are a member of a local, which a plain return would copy.
  return std::move(c.pixels);
}

// Called in each step while the menu is open; the key comparison makes that cheap. With force the
// picture is made even when the key is unchanged.
void DrawPcMenu(bool force) {
  PcMenuState& state = ThePcMenuState();
  const PcMenuGeometry g = CurrentPcMenuGeometry();
  const std::vector<PcMenuItem> items = PcMenuItems();
  // Comes before the key and the painting, because the list or the window may have changed since
  // the last step and both use the corrected values.
  ClampSelection(state, static_cast<int>(items.size()), g.rows);
  const std::string key = RenderKey(state, g, items);
  if (!force && key == state.renderKey) return;
  state.renderKey = key;
  // A window too small for any panel gives no picture; the key stays until it changes.
  if (g.W < 1 || g.H < 1) return;
  std::vector<uint32_t> picture = PaintPcMenu(g);
  DumpState& dump = Dump();
  if (!dump.read) {
    dump.read = true;
    std::string folder;
    if (platform::GetEnvironment("PS2HOST_PANEL_DUMP", &folder)) dump.folder = folder;
  }
  if (dump.folder) {
    ks2::settings::WritePanelDump(ks2::settings::PanelDumpPath(*dump.folder, dump.counter), picture,
                                  g.W, g.H);
    ++dump.counter;
  }
  // The panel takes bytes, so each pixel becomes four in the machine's own byte order.
  std::vector<uint8_t> bytes(picture.size() * 4);
  std::memcpy(bytes.data(), picture.data(), bytes.size());
  ShowPanel(std::move(bytes), static_cast<uint32_t>(g.W), static_cast<uint32_t>(g.H));
}

// Puts back the state, both flags and the dump, so the next picture looks up the environment again
// and counts from 0. A panel already shown is not taken down.
void ResetPcMenuForTesting() {
  ThePcMenuState() = PcMenuState{};
  PcMenuOpen = false;
  PcMenuReleaseHold = false;
  Dump() = DumpState{};
}

}  // namespace ps2host
