/*
 * Lets the player choose an anchor for a HUD element while the game runs, and tells the drawing
 * code which anchor an element has. Drawing routines report their elements through
 * HudEditorHidesElement or MarkSeen, which stamp them in a map. HudEditorFrame then drops stale
 * entries, reads the keys and writes a choice to both the settings and the anchor cache.
 * ResolveAnchor trusts that cache first, so a setting changed by another path shows only after
 * ClearHudAnchorCache. Everything shares one EditorState without a lock, so callers must stay on
 * one thread.
 */
#include "game/widescreen/hud_editor.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "display/host_window.h"
#include "display/overlay.h"
#include "game/widescreen/frame_ratio_model.h"
#include "game/widescreen/hud_slot_labels.h"
#include "iop_services/pad_state.h"
#include "settings/settings.h"

namespace ks2 {
namespace {

// Half a second: an element not drawn for longer than this leaves the list.
constexpr int64_t kAgeNs = 500'000'000;

struct DefaultAnchor {
  const char* prefix;
  uint32_t anchor;
};

// Each prefix ends in a dot, so it covers every position tag: "hud.115078.1160E0." matches
// "hud.115078.1160E0.TL". The digits must be spelt as SettingKey prints them, six upper-case hex
// digits. An element without a row starts out centred.
constexpr DefaultAnchor kCornerDefaults[] = {
    {"hud.115078.1160E0.", kAnchorLeft},  {"hud.115078.1164E0.", kAnchorLeft},
    {"hud.115078.116908.", kAnchorLeft},  {"hud.115078.117258.", kAnchorLeft},
    {"hud.115078.11A130.", kAnchorLeft},  {"hud.115078.11B160.", kAnchorLeft},
    {"hud.115078.11B5C0.", kAnchorLeft},  {"hud.115078.115CA8.", kAnchorRight},
    {"hud.115078.116E30.", kAnchorRight}, {"hud.115078.1173E0.", kAnchorRight},
    {"hud.115078.118050.", kAnchorRight}, {"hud.115078.119BA8.", kAnchorRight},
    {"hud.115078.11A498.", kAnchorRight}, {"hud.115078.117B30.", kAnchorRight},
    {"hud.115078.117550.", kAnchorRight}, {"hud.115078.117938.", kAnchorRight},
    {"hud.115250.11FA50.", kAnchorLeft},  {"hud.115250.120358.", kAnchorLeft},
    {"hud.115250.120998.", kAnchorLeft},  {"hud.115250.120ED0.", kAnchorLeft},
    {"hud.115250.121E38.", kAnchorLeft},  {"hud.115250.11F8E8.", kAnchorRight},
    {"hud.115250.1206C8.", kAnchorRight}, {"hud.115250.120AD0.", kAnchorRight},
    {"hud.115250.120C38.", kAnchorRight}, {"hud.115250.121060.", kAnchorRight},
    {"hud.115250.1212A8.", kAnchorRight}, {"hud.115250.121690.", kAnchorRight},
};

// Windows virtual keys.
constexpr uint32_t kF10 = 0x79, kPageUp = 0x21, kPageDown = 0x22, kEnd = 0x23, kHome = 0x24,
                   kInsert = 0x2D, kDelete = 0x2E, kPad4 = 0x64, kPad5 = 0x65, kPad6 = 0x66,
                   kPad8 = 0x68;

// Keys with the same effect share a group and so one latch: pressing keypad 4 while Home is held
// gives no second edge. kGroupCount sizes the latch array and must stay last.
enum KeyGroup {
  kGroupF10,
  kGroupPageDown,
  kGroupPageUp,
  kGroupHome,
  kGroupInsert,
  kGroupEnd,
  kGroupDelete,
  kGroupCount
};

// A lookup that finds nothing is cached as well, with the centre anchor and found at 0, so the
// settings are not read again for it.
struct CachedAnchor {
  uint32_t anchor = kAnchorCentre;
  uint8_t found = 0;
};

struct EditorState {
  bool on = false;
  HudElementKey selected;
  // The value is the time of the last drawing, on the clock that Now reads.
  std::map<HudElementKey, int64_t, HudElementLess> elements;
  // No list has -1 entries, so this value makes the next open frame redraw the overlay.
  long listedCount = -1;
  std::array<uint8_t, kGroupCount> latches{};
  bool defaults = true;
  HudCanvas canvas;
  std::map<std::string, CachedAnchor> cache;
  std::function<int64_t()> clock;
};

EditorState& Editor() {
  static EditorState state;
  return state;
}

int64_t Now() {
  const EditorState& s = Editor();
  if (s.clock) return s.clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Letters outside the order get 3, behind the three real ranks: in "TMB", 'M' gives 1 and '?'
// gives 3.
int LetterRank(char letter, const char* order) {
  const char* at = letter != 0 ? std::strchr(order, letter) : nullptr;
  return at != nullptr ? static_cast<int>(at - order) : 3;
}

const char* RowWord(char letter) {
  switch (letter) {
    case 'T':
      return "top";
    case 'M':
      return "middle";
    case 'B':
      return "bottom";
    default:
      return "?";
  }
}

const char* ColumnWord(char letter) {
  switch (letter) {
    case 'L':
      return "left";
    case 'C':
      return "centre";
    case 'R':
      return "right";
    default:
      return "?";
  }
}

// Scripted keys count even without focus; real ones only while the display, or the fallback window
// when there is no display, has it.
bool InputCounts() {
  if (!ps2host::ThePadInputScripts().keys.empty()) return true;
  ps2gpu::Display* display = ps2host::TheDisplay();
  return display != nullptr ? display->HasInputFocus() : ps2host::FallbackWindowHasFocus();
}

// An edge of a key group: down now and not down at the last look.
bool Edge(KeyGroup group, std::initializer_list<uint32_t> keys, bool counts) {
  uint8_t& latch = Editor().latches[group];
  bool down = false;
  if (counts) {
    for (const uint32_t key : keys) down = down || ps2host::KeyDown(key);
  }
  // Losing focus also reads as released, so a key still held when focus returns gives a fresh
  // edge.
  if (!down) {
    latch = 0;
    return false;
  }
  if (latch != 0) return false;
  latch = 1;
  return true;
}

std::vector<HudElementKey> Listed() {
  std::vector<HudElementKey> list;
  list.reserve(Editor().elements.size());
  for (const auto& [key, seen] : Editor().elements) list.push_back(key);
  return list;
}

// Rebuilds the whole overlay and the window title from the state; needed after any change of
// selection or anchor, since the frame step by itself only notices a changed count.
void UpdateOverlay() {
  EditorState& s = Editor();
  if (!s.on) {
    ps2host::SetOverlayLines({});
    ps2host::SetWindowTitle("");
    return;
  }
  std::vector<std::string> lines = {
      "HUD EDITOR  (F10 closes)",
      "PgUp/PgDn choose   Home left   Insert centre   End right   Delete stretch", ""};
  const std::vector<HudElementKey> list = Listed();
  size_t position = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const HudElementKey& key = list[i];
    const bool selected = s.selected.slot != 0 && key == s.selected;
    // Counted from one; 0 stays in the title when the selection is not in the list.
    if (selected) position = i + 1;
    char where[24];
    std::snprintf(where, sizeof where, "%s %s", RowWord(key.tag[0]), ColumnWord(key.tag[1]));
    char line[160];
    std::snprintf(line, sizeof line, "%s %-13s %-10s %06X/%06X   %s", selected ? ">" : " ", where,
                  HudElementName(key), key.slot, key.owner, HudAnchorName(key.ResolveAnchor()));
    lines.emplace_back(line);
  }
  if (list.empty()) lines.emplace_back("  (no HUD drawn)");
  s.listedCount = static_cast<long>(list.size());
  char title[64];
  std::snprintf(title, sizeof title, "HUD EDIT %zu/%zu", position, list.size());
  ps2host::SetWindowTitle(title);
  ps2host::SetOverlayLines(std::move(lines), true);
}

void Toggle() {
  EditorState& s = Editor();
  const char* said = "off";
  if (s.on) {
    // The editor opens only on a picture wider than 4:3: 16:9 gives 1.333 / 1.778 = 0.75 and
    // passes, while 4:3 and narrower pictures are refused. Closing needs no such test.
    s.on = false;
  } else if ((4.0f / 3.0f) / PictureAspect() < 1.0f) {
    s.on = true;
    said = "on";
  } else {
    said = "off (a 4:3 picture)";
  }
  // Opening and closing both start from nothing; the list fills again as elements are drawn.
  s.elements.clear();
  s.selected = HudElementKey{};
  s.listedCount = -1;
  std::fprintf(stderr, "[hud] editor %s\n", said);
  // With the editor closed, only the refusal carries a text other than "off".
  if (!s.on && std::strcmp(said, "off") != 0) {
    // Refused: the player is told on the screen, not only in the log.
    ps2host::SetWindowTitle("");
    ps2host::ShowOverlayNotice("HUD EDITOR OFF  (a 4:3 picture)");
    return;
  }
  UpdateOverlay();
}

void Select(bool next) {
  EditorState& s = Editor();
  const std::vector<HudElementKey> list = Listed();
  if (list.empty()) return;
  size_t index = list.size();
  for (size_t i = 0; i < list.size(); ++i) {
    if (s.selected.slot != 0 && list[i] == s.selected) index = i;
  }
  // The selection is missing when nothing was chosen yet or when it has aged out of the list; Page
  // Down then starts at the first element and Page Up at the last.
  if (index == list.size()) {
    s.selected = next ? list.front() : list.back();
  } else if (next) {
    s.selected = list[(index + 1) % list.size()];
  } else {
    // Adding the size first keeps the unsigned index from going below zero: with 5 elements, index
    // 0 gives (0 + 5 - 1) % 5 = 4, the last one.
    s.selected = list[(index + list.size() - 1) % list.size()];
  }
  UpdateOverlay();
}

}  // namespace

// The list reads like the picture, row by row: top right ranks (0, 2) and comes before middle left
// at (1, 0). Slot and owner only separate elements with equal tag ranks.
bool HudElementLess::operator()(const HudElementKey& a, const HudElementKey& b) const {
  const int rowA = LetterRank(a.tag[0], "TMB"), rowB = LetterRank(b.tag[0], "TMB");
  if (rowA != rowB) return rowA < rowB;
  const int columnA = LetterRank(a.tag[1], "LCR"), columnB = LetterRank(b.tag[1], "LCR");
  if (columnA != columnB) return columnA < columnB;
  if (a.slot != b.slot) return a.slot < b.slot;
  return a.owner < b.owner;
}

// Owner 0x115078, slot 0x1160E0 and tag TL give "hud.115078.1160E0.TL". Stored anchors are found
// by this text, and the default prefixes depend on its form too.
std::string HudElementKey::SettingKey() const {
  char text[48];
  std::snprintf(text, sizeof text, "hud.%06X.%06X.%c%c", owner, slot, tag[0], tag[1]);
  return text;
}

// Later sources win: centre, then the built-in default, then the element's setting. A setting of
// "centre" therefore overrides a left default, while an unknown or empty value leaves the default
// in place.
uint32_t HudElementKey::ResolveAnchor() const {
  if (slot == 0) return kAnchorCentre;
  EditorState& s = Editor();
  const std::string text = SettingKey();
  if (const auto cached = s.cache.find(text); cached != s.cache.end()) {
    return cached->second.anchor;
  }
  CachedAnchor result;
  if (s.defaults) {
    for (const DefaultAnchor& row : kCornerDefaults) {
      const size_t length = std::strlen(row.prefix);
      const bool matches = text == row.prefix || (row.prefix[length - 1] == '.' &&
                                                  text.compare(0, length, row.prefix) == 0);
      if (matches) {
        result.anchor = row.anchor;
        result.found = 1;
      }
    }
  }
  const std::string value = ps2host::Settings::Get(text, "");
  constexpr std::pair<const char*, uint32_t> kNames[] = {{"left", kAnchorLeft},
                                                         {"right", kAnchorRight},
                                                         {"centre", kAnchorCentre},
                                                         {"stretch", kAnchorStretch}};
  for (const auto& [name, anchor] : kNames) {
    if (value == name) {
      result.anchor = anchor;
      result.found = 1;
    }
  }
  s.cache[text] = result;
  return result.anchor;
}

void HudElementKey::MarkSeen() const {
  EditorState& s = Editor();
  if (!s.on || slot == 0) return;
  s.elements[*this] = Now();
}

bool HudEditorIsOn() { return Editor().on; }

bool HudEditorHidesElement(const HudElementKey& key, bool mark) {
  EditorState& s = Editor();
  if (!s.on || !PictureIsNot43(PictureAspect())) return false;
  // Marked before the blink is tested, so the selected element stays in the list during the
  // periods in which it is hidden.
  if (mark) key.MarkSeen();
  constexpr int64_t kBlinkPeriodNs = 250'000'000;
  // At 300 ms the period number is 1 and the element is hidden; at 600 ms it is 2 and the element
  // is drawn.
  return s.selected.slot != 0 && key == s.selected && (Now() / kBlinkPeriodNs) % 2 == 1;
}

// Anchors already cached keep the old defaults until ClearHudAnchorCache runs, so the two calls
// belong together.
void ConfigureHudEditor(bool corners) {
  Editor().defaults = corners;
  Editor().canvas = HudCanvas{};
}

HudCanvas HudEditorCanvas() { return Editor().canvas; }

void ClearHudAnchorCache() { Editor().cache.clear(); }

// The owner decides first, and the fallback is an empty string because the overlay prints the
// result with %s.
const char* HudElementName(const HudElementKey& key) {
  switch (key.owner) {
    case kOwnerPause:
      return "PAUSE";
    case kOwnerTitle:
      return "TITLE";
    case kOwnerMessage:
      return "MESSAGE";
    case kOwnerSplash:
      return "SPLASH";
    case kOwnerMenuKick:
    case kOwnerMenuDirect:
      return "MENU";
    default:
      break;
  }
  const char* label = HudSlotLabelOf(key.slot);
  return label != nullptr ? label : "";
}

void HudEditorFrame() {
  EditorState& s = Editor();
  const bool counts = InputCounts();
  if (Edge(kGroupF10, {kF10}, counts)) Toggle();
  if (!s.on) return;
  const int64_t now = Now();
  // Ageing comes before the count comparison, so elements that just left are gone from the redrawn
  // overlay.
  std::erase_if(s.elements, [now](const auto& entry) { return now - entry.second > kAgeNs; });
  if (static_cast<long>(s.elements.size()) != s.listedCount) UpdateOverlay();

  // Both edges are taken before either is used, which keeps both latches current; if both keys go
  // down in one frame, Page Down wins.
  const bool pageDown = Edge(kGroupPageDown, {kPageDown}, counts);
  const bool pageUp = Edge(kGroupPageUp, {kPageUp}, counts);
  if ((pageDown || pageUp) && !s.elements.empty()) Select(pageDown);

  // Centre is anchor 0, so "no key" needs a negative value. When several groups fire in one frame
  // the last test wins, Delete over End for example.
  int anchor = -1;
  if (Edge(kGroupHome, {kHome, kPad4}, counts)) anchor = kAnchorLeft;
  if (Edge(kGroupInsert, {kInsert, kPad5}, counts)) anchor = kAnchorCentre;
  if (Edge(kGroupEnd, {kEnd, kPad6}, counts)) anchor = kAnchorRight;
  if (Edge(kGroupDelete, {kDelete, kPad8}, counts)) anchor = kAnchorStretch;
  if (anchor < 0 || s.selected.slot == 0) return;
  const std::string text = s.selected.SettingKey();
  const char* name = HudAnchorName(static_cast<uint32_t>(anchor));
  ps2host::Settings::Set(text, name);
  // Replaces the cached anchor at once, so the next ResolveAnchor returns the new choice without a
  // cache flush.
  s.cache[text] = CachedAnchor{static_cast<uint32_t>(anchor), 1};
  std::fprintf(stderr, "[hud] %s anchored %s\n", text.c_str(), name);
  UpdateOverlay();
}

void SetHudEditorClock(std::function<int64_t()> clock) { Editor().clock = std::move(clock); }

// The defaults flag, the canvas and an injected clock survive this reset.
void ResetHudEditorForTests() {
  EditorState& s = Editor();
  s.on = false;
  s.selected = HudElementKey{};
  s.elements.clear();
  s.listedCount = -1;
  s.latches = {};
  s.cache.clear();
}

HudElementKey HudEditorSelection() { return Editor().selected; }

}  // namespace ks2
