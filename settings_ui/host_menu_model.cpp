// The host menu's tabs, items and their texts, the key names and the panel geometry.
#include <algorithm>
#include <cctype>

#include "display/display.h"
#include "display/host_window.h"
#include "display/window_settings.h"
#include "game/key_bindings.h"
#include "game/pc_menu_registry.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/high_fps.h"
#include "iop_services/pad_state.h"
#include "settings_ui/host_menu.h"
#include "settings_ui/pc_menu_settings.h"
#include "sound/audio_output.h"

namespace ps2host {
namespace {

// The position is the button's bit in the pad word, so the order must not change.
constexpr const char* kButtonNames[16] = {
    "SELECT", "L3", "R3", "START", "DPAD UP",  "DPAD RIGHT", "DPAD DOWN", "DPAD LEFT",
    "L2",     "R2", "L1", "R1",    "TRIANGLE", "CIRCLE",     "CROSS",     "SQUARE"};

// The host key table's buttons in the order the KEYBOARD tab lists them.
constexpr int kKeyTableOrder[16] = {4, 6, 7, 5, 14, 13, 15, 12, 10, 11, 8, 9, 1, 2, 3, 0};

// The multiplier is relative to 60, so 30 needs 0.5 and 60 needs 1. Without a configured rate
// neither matches.
bool SimulationRateIs(double rate) {
  const HighFpsState& fps = TheHighFps();
  return fps.configured && fps.config.multiplier * 60 == rate;
}

// Rows are recognised by their label text, so renaming one in the settings table without changing
// it here makes it always listed.
bool HostRowListed(const PcMenuSetting& row) {
  const std::string label = row.label;
  if (label == "Frame rate") return SimulationRateIs(30);
  // The trailing space is what tells this row from the one above. The two look alike on screen,
  // and at most one is listed because the rate cannot be 30 and 60 at once.
  if (label == "Frame rate ") return SimulationRateIs(60);
  if (label == "HD textures" || label == "HD texture scale") {
    return TheTextureSwitches().hdOffered.load();
  }
  if (label == "Texture pack") return TheTextureSwitches().packLoaded.load();
  if (label == "HDR peak brightness" || label == "HDR paper white") return HdrSetting();
  return true;
}

// The last value whose text is the row's current text, or -1.
int MatchingValue(const PcMenuSetting& row, const std::string& current) {
  int found = -1;
  for (size_t i = 0; i < row.values.size(); ++i) {
    if (row.values[i] == current) found = static_cast<int>(i);
  }
  return found;
}

std::string Upper(std::string text) {
  // The cast is needed because toupper is undefined for negative values, which a plain char above
  // 127 can be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The one state that input, model and drawing share, created at first use.
PcMenuState& ThePcMenuState() {
  static PcMenuState state;
  return state;
}

// Each section once, in the order in which its first row appears.
std::vector<std::string> PcMenuSections() {
  std::vector<std::string> sections;
  for (const PcMenuRow& row : PcMenuRows()) {
    if (std::find(sections.begin(), sections.end(), row.section) == sections.end()) {
      sections.push_back(row.section);
    }
  }
  return sections;
}

std::vector<PcMenuTab> PcMenuTabs() {
  // The fields are the kind, an index whose meaning depends on the kind, and the name. Kind 2
  // counts sections and kind 3 counts key pages; the others have just one tab and use 0.
  std::vector<PcMenuTab> tabs{{0, 0, "DISPLAY"}, {1, 0, "AUDIO"}};
  const std::vector<std::string> sections = PcMenuSections();
  for (size_t i = 0; i < sections.size(); ++i)
    tabs.push_back({2, static_cast<int>(i), sections[i]});
  const std::vector<PcMenuKeyPage>& pages = PcMenuKeyPages();
  for (size_t i = 0; i < pages.size(); ++i)
    tabs.push_back({3, static_cast<int>(i), pages[i].title});
  // The pad service reads the host's key table only while the game layer has no keyboard hook.
  if (PadKeyboardHook == nullptr) tabs.push_back({4, 0, "KEYBOARD"});
  return tabs;
}

// The tab list is built anew on every call and may have become shorter, so the stored tab is
// corrected here before use. This writes to the shared state.
PcMenuTab CurrentPcMenuTab() {
  const std::vector<PcMenuTab> tabs = PcMenuTabs();
  PcMenuState& state = ThePcMenuState();
  state.tab = std::clamp(state.tab, 0, static_cast<int>(tabs.size()) - 1);
  return tabs[static_cast<size_t>(state.tab)];
}

// Lists what the current tab offers. An item holds only a kind and an index, and ChangePcMenuItem
// and DescribePcMenuItem look the rest up from these.
std::vector<PcMenuItem> PcMenuItems() {
  const PcMenuTab tab = CurrentPcMenuTab();
  std::vector<PcMenuItem> items;
  switch (tab.kind) {
    case 0: {
      const std::vector<PcMenuSetting>& rows = PcMenuSettings();
      for (size_t i = 0; i < rows.size(); ++i) {
        // The index is the place in the full settings table, not in the filtered list, so hidden
        // rows do not shift the ones after them.
        if (HostRowListed(rows[i])) items.push_back({0, static_cast<int>(i)});
      }
      break;
    }
    case 1:
      items.push_back({1, 0});
      break;
    case 2: {
      const std::vector<PcMenuRow>& rows = PcMenuRows();
      for (size_t i = 0; i < rows.size(); ++i) {
        // Section tabs find their rows by name, so rows of one section need not stand together in
        // the table.
        if (rows[i].section == tab.name) items.push_back({2, static_cast<int>(i)});
      }
      break;
    }
    case 3: {
      const PcMenuKeyPage& page = PcMenuKeyPages()[static_cast<size_t>(tab.index)];
      for (size_t i = 0; i < page.actions.size(); ++i) items.push_back({3, static_cast<int>(i)});
      // The defaults row comes after the actions, so an action's index equals its position on the
      // tab.
      items.push_back({5, 0});
      break;
    }
    default:
      // Here the index is the pad bit itself, which also selects the entry in the host's key
      // table.
      for (const int bit : kKeyTableOrder) items.push_back({4, bit});
      break;
  }
  return items;
}

std::string PadButtonName(int32_t bit) { return bit >= 0 && bit < 16 ? kButtonNames[bit] : "NONE"; }

// Gives NONE for 0 and for keys outside the known table. Letters and digits take their name from
// the keyboard layout, other keys from the table.
std::string KeyDisplayName(int32_t virtualKey) {
  if (virtualKey == 0) return "NONE";
  const std::vector<KnownKey>& known = KnownKeyTable();
  const auto key = std::find_if(known.begin(), known.end(),
                                [&](const KnownKey& k) { return k.virtualKey == virtualKey; });
  if (key == known.end()) return "NONE";
  const bool letterOrDigit =
      (virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= '0' && virtualKey <= '9');
  if (letterOrDigit) {
    std::string name = Upper(LayoutKeyName(static_cast<uint32_t>(virtualKey)));
    for (char& c : name) {
      // A character beyond ASCII is turned into a question mark, which makes the test below reject
      // the name and fall back to the table's.
      if (static_cast<unsigned char>(c) > 127) c = '?';
    }
    if (!name.empty() && name.find('?') == std::string::npos) return name;
  }
  return key->name;
}

// Builds the texts from the live settings on each call. RenderKey compares these values, so a new
// text is what makes the menu redraw. Items of kind 3 are looked up on the current tab's page and
// must come from that tab.
PcMenuItemText DescribePcMenuItem(const PcMenuItem& item) {
  PcMenuItemText text;
  const PcMenuState& state = ThePcMenuState();
  switch (item.kind) {
    case 0: {
      const PcMenuSetting& row = PcMenuSettings()[static_cast<size_t>(item.index)];
      const std::string current = row.get();
      const int at = MatchingValue(row, current);
      text.label = row.label;
      // The value labels run parallel to the values. A text that matches none is shown as it is.
      text.value = at >= 0 ? row.valueLabels[static_cast<size_t>(at)] : current;
      text.help = row.help != nullptr ? row.help : "";
      text.arrows = true;
      break;
    }
    case 1:
      text.label = "Master volume";
      text.value = std::to_string(GetMasterVolume()) + "%";
      text.help = "The game's sound, from silent to full. Left / Right, or click or drag the bar.";
      text.arrows = true;
      // A bar of 0 or more makes PaintPcMenu draw the slider and lets the pointer drag it.
      text.bar = GetMasterVolume();
      break;
    case 2: {
      const PcMenuRow& row = PcMenuRows()[static_cast<size_t>(item.index)];
      const int at = row.get != nullptr ? row.get() : 0;
      text.label = row.label;
      text.value = at >= 0 && static_cast<size_t>(at) < row.options.size()
                       ? row.options[static_cast<size_t>(at)]
                       : "?";
      text.help = row.description;
      text.arrows = true;
      break;
    }
    case 3: {
      const PcMenuKeyPage& page = PcMenuKeyPages()[static_cast<size_t>(CurrentPcMenuTab().index)];
      const PcMenuKeyAction& action = page.actions[static_cast<size_t>(item.index)];
      const bool keyboard = page.device == kKeyboardBindings;
      text.label = action.label;
      const std::vector<PcMenuItem> items = PcMenuItems();
      // The capture is a position in the list, so the item found there is compared by kind and
      // index. The bounds test covers a list that has become shorter.
      const bool captured = state.capture >= 0 &&
                            static_cast<size_t>(state.capture) < items.size() &&
                            items[static_cast<size_t>(state.capture)].kind == 3 &&
                            items[static_cast<size_t>(state.capture)].index == item.index;
      if (captured) {
        text.value = keyboard ? "PRESS A KEY" : "PRESS A BUTTON";
      } else {
        // The page's defaults go along with the request, just as in StorePageBinding, so both
        // start from the same set.
        const KeyBindingSet bound =
            LoadKeyBindings(page.device, page.bindingSet, page.defaults.data());
        const int32_t code = bound[static_cast<size_t>(action.button & 15)];
        text.value = keyboard ? KeyDisplayName(code) : PadButtonName(code);
      }
      text.help = keyboard ? "Enter (or a click), then the key for it. Esc leaves it as it was; a "
                             "key another action had swaps them."
                           : "Cross (or a click), then the button for it.";
      break;
    }
    case 4: {
      text.label = PadButtonName(item.index);
      const std::vector<PcMenuItem> items = PcMenuItems();
      const bool captured = state.capture >= 0 &&
                            static_cast<size_t>(state.capture) < items.size() &&
                            items[static_cast<size_t>(state.capture)].kind == 4 &&
                            items[static_cast<size_t>(state.capture)].index == item.index;
      text.value = captured ? "PRESS A KEY"
                            : KeyDisplayName(MenuKeyTable()[static_cast<size_t>(item.index & 15)]);
      text.help = "Enter (or a click), then the key for it. Esc leaves it as it was.";
      break;
    }
    default:
      text.label = "Defaults";
      text.value = "RESET";
      text.help = "Every binding on this tab as it was at first.";
      break;
  }
  return text;
}

// Works out the whole layout from the window's size alone, in panel coordinates except for the
// window's own two sizes. Painting and pointer both use it, so what is drawn and what is hit
// agree.
PcMenuGeometry PcMenuGeometryFor(int windowWidth, int windowHeight) {
  PcMenuGeometry g;
  g.windowWidth = windowWidth;
  g.windowHeight = windowHeight;
  // The design is made for a height of 1080. A height of 2160 would give 2 but is held at 1.4, and
  // 480 is raised to 0.7.
  const float s = std::clamp(static_cast<float>(windowHeight) / 1080.0f, 0.7f, 1.4f);
  g.s = s;
  const auto scaled = [s](int n) { return static_cast<int>(static_cast<float>(n) * s); };
  // The smallest limit wins: 1920 by 1080 gives 1120 by 660, and 640 by 480 gives 608 by 448. A
  // window of 32 or less gives 0 or a negative size, for which nothing is painted.
  g.W = std::min({1280, windowWidth - 32, scaled(1120)});
  g.H = std::min({720, windowHeight - 32, scaled(660)});
  g.Hh = scaled(72);
  g.Lt = scaled(12) + g.Hh;
  g.Rh = scaled(48);
  g.Fh = scaled(92);
  // What lies between the header and the footer, in whole rows: at scale 1, (660 - (84 + 92)) / 48
  // = 10. A low window can make this 0 or negative, so at least one row is kept.
  g.rows = g.Rh > 0 ? (g.H - (g.Lt + g.Fh)) / g.Rh : 1;
  if (g.rows < 2) g.rows = 1;
  g.M = scaled(24);
  g.Tw = scaled(250);
  g.Vw = scaled(300);
  // The value box ends at the right margin. The bar inside it leaves 44 units for the left arrow,
  // and 100 for the percentage and the right arrow.
  g.VL = g.W - g.M - g.Vw;
  g.BL = g.VL + scaled(44);
  g.BR = g.W - g.M - scaled(100);
  return g;
}

PcMenuGeometry CurrentPcMenuGeometry() {
  if (ps2gpu::Display* display = TheDisplay()) {
    return PcMenuGeometryFor(display->PixelWidth(), display->PixelHeight());
  }
  // With no display yet, the layout is that of a 1920 by 1080 window.
  return PcMenuGeometryFor(1920, 1080);
}

}  // namespace ps2host
