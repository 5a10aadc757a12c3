/*
 * Paints the button prompt picture for an input family and registers it as the replacement for the
 * game's glyph texture, then writes matching text labels into guest memory. BuildButtonPromptAtlas
 * drives both from one copy of the menu keys, so picture and text describe the same bindings.
 * Pictures are cached: a pad family's is painted once, the keyboard's again when the keys differ.
 * Another family withdraws the picture and puts back its own set of labels. The last step records
 * the family and keys in the shared prompt state.
 */
#include "prompts/button_prompt_atlas.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "gpu_bridge/texture_pack_index.h"
#include "guest/ee_bus.h"
#include "prompts/button_prompts.h"

namespace ks2 {
namespace {

using ps2host::IconColour;
using ps2host::IconPainter;
using Keys = std::array<int32_t, 16>;
using Labels = std::array<std::string, kLabelSlots>;

// Menu binding indices (pad bit order).
constexpr int kUp = 4, kRight = 5, kDown = 6, kLeft = 7, kL2 = 8, kR2 = 9, kL1 = 10, kR1 = 11,
              kTriangle = 12, kCircle = 13, kCross = 14, kSquare = 15, kL3 = 1, kR3 = 2;
constexpr int kSpaceKey = 32;

// What each family's picture was painted as; kept for the whole process.
struct AtlasCache {
  // Null until the family is first asked for. The pad pictures do not depend on the keys; the
  // keyboard picture is valid only for keyboardKeys.
  std::shared_ptr<ps2host::texture_pack::Image> xbox;
  std::shared_ptr<ps2host::texture_pack::Image> nintendo;
  std::shared_ptr<ps2host::texture_pack::Image> keyboard;
  Keys keyboardKeys{};
};
AtlasCache& Cache() {
  static AtlasCache cache;
  return cache;
}

Keys CopyKeys(const int32_t menuKeys[16]) {
  Keys keys{};
  std::memcpy(keys.data(), menuKeys, sizeof(int32_t) * 16);
  return keys;
}

// Tells whether some binding already uses space, in which case an unbound cross must not be shown
// as space too.
bool BindsSpace(const Keys& keys) {
  return std::find(keys.begin(), keys.end(), kSpaceKey) != keys.end();
}

// A label for the game's own text font: "a" to "d" are its arrow symbols.
std::string KeyLabel(int32_t code) {
  // Codes are Windows virtual keys, where letters and digits equal their upper-case ASCII codes.
  // Lower-case ASCII does not apply: 97 is numpad 1, not "a".
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) {
    return std::string(1, static_cast<char>(code));
  }
  // Numpad digits and function keys: 98 gives "N2", 123 gives "F12".
  if (code >= 96 && code <= 105) return "N" + std::to_string(code - 96);
  if (code >= 112 && code <= 123) return "F" + std::to_string(code - 111);
  switch (code) {
    case 8:
      return "BS";
    case 9:
      return "TAB";
    case 13:
      return "ENT";
    case 20:
      return "CAP";
    case 27:
      return "ESC";
    case 32:
      return "SPC";
    case 33:
      return "PGU";
    case 34:
      return "PGD";
    case 35:
      return "END";
    case 36:
      return "HOM";
    case 45:
      return "INS";
    case 46:
      return "DEL";
    case 37:
      return "c";
    case 38:
      return "a";
    case 39:
      return "d";
    case 40:
      return "b";
    case 106:
      return "MUL";
    // The numpad key and its main keyboard counterpart share one label, as do the left and right
    // modifiers below.
    case 107:
    case 187:
      return "PLS";
    case 110:
    case 190:
      return "DOT";
    case 111:
    case 191:
      return "/";
    case 160:
    case 161:
      return "SHF";
    case 162:
    case 163:
      return "CTL";
    case 164:
    case 165:
      return "ALT";
    case 186:
      return "SEM";
    case 188:
      return "COM";
    case 192:
      return "GRV";
    case 219:
      return "LBR";
    case 220:
      return "BSL";
    case 221:
      return "RBR";
    case 222:
      return "QOT";
    default:
      return "-";
  }
}

// The label order is up, down, left, right, L1, R1, L2, R2, circle, cross, triangle, square, L3,
// R3 in every family. A change of order must be made in all four lists.
Labels FamilyLabels(uint8_t family, const Keys& keys) {
  switch (family) {
    case kXboxPrompts:
      return {"a", "b", "c", "d", "LB", "RB", "LT", "RT", "B", "A", "Y", "X", "LS", "RS"};
    case kNintendoPrompts:
      return {"a", "b", "c", "d", "L", "R", "ZL", "ZR", "A", "B", "X", "Y", "LS", "RS"};
    case kKeyboardPrompts: {
      // Slots are not in binding order: slot 8 is circle, so its key is read from keys[13].
      constexpr int kBindingOfSlot[kLabelSlots] = {kUp,       kDown,   kLeft, kRight,  kL1,
                                                   kR1,       kL2,     kR2,   kCircle, kCross,
                                                   kTriangle, kSquare, kL3,   kR3};
      Labels labels;
      for (int slot = 0; slot < kLabelSlots; ++slot) {
        const int binding = kBindingOfSlot[slot];
        const int32_t code = keys[binding];
        if (code != 0) {
          labels[slot] = KeyLabel(code);
        } else if (binding == kCircle) {
          // Code 0 means unbound. Circle then shows escape and cross shows space, unless space is
          // bound elsewhere: with keys[4] = 32 and keys[14] = 0, up reads "SPC" and cross "-".
          labels[slot] = "ESC";
        } else if (binding == kCross && !BindsSpace(keys)) {
          labels[slot] = "SPC";
        } else {
          labels[slot] = "-";
        }
      }
      return labels;
    }
    default:
      return {"a", "b", "c", "d", "L1", "R1", "L2", "R2", "e", "f", "g", "h", "L3", "R3"};
  }
}

void WriteGuestLabels(uint8_t family, const Keys& keys) {
  ps2host::EeBus& bus = ps2host::EeBus::Instance();
  // The table is written only while the guard word holds the table's own address; otherwise guest
  // memory stays untouched.
  if (bus.Read(kLabelGuardAddress, 4) != kLabelTableTop) return;
  const Labels labels = FamilyLabels(family, keys);
  for (int slot = 0; slot < kLabelSlots; ++slot) {
    // Entries are 8 bytes each and run downwards: slot 2 lies 16 bytes below the top.
    const uint32_t address = kLabelTableTop - 8u * static_cast<uint32_t>(slot);
    const std::string& label = labels[slot];
    for (uint32_t k = 0; k < 7; ++k) {
      // Bytes past the label's end are cleared, so "LB" written over "ESC" leaves no "C" behind.
      // Text beyond seven characters is cut, which keeps the eighth byte for the terminator.
      const uint8_t byte = k < label.size() ? FilterLabelCharacter(label[k]) : 0;
      bus.Write(address + k, byte, 1);
    }
    bus.Write(address + 7, 0, 1);
  }
}

std::shared_ptr<ps2host::texture_pack::Image> PaintImage(uint8_t family, const Keys& keys) {
  return ps2host::texture_pack::ImageFromPixels(PaintButtonPromptAtlas(family, keys.data()),
                                                kAtlasSide, kAtlasSide);
}

constexpr IconColour kLabelWhite{250, 252, 255};

struct FaceLetter {
  const char* text;
  IconColour colour;
};

void PaintPadPicture(IconPainter& painter, bool xbox) {
  const IconColour outer = xbox ? IconColour{126, 132, 140} : IconColour{194, 200, 210};
  const IconColour inner = xbox ? IconColour{36, 40, 46} : IconColour{40, 44, 52};
  // Columns stand for cross, circle, triangle and square, as in the first row of kCapBinding.
  // Cross is therefore "A" on one pad and "B" on the other.
  const FaceLetter xboxLetters[4] = {
      {"A", {92, 224, 96}}, {"B", {248, 92, 92}}, {"Y", {248, 214, 72}}, {"X", {88, 170, 255}}};
  const FaceLetter nintendoLetters[4] = {
      {"B", kLabelWhite}, {"A", kLabelWhite}, {"X", kLabelWhite}, {"Y", kLabelWhite}};
  // Columns are L1, L2, R1, R2, so the odd ones are the triggers, which (c & 1) selects below.
  const char* const xboxShoulders[4] = {"LB", "LT", "RB", "RT"};
  const char* const nintendoShoulders[4] = {"L", "ZL", "R", "ZR"};
  // The painter numbers directions clockwise from up, while the columns run up, down, left, right.
  constexpr int kDirections[4] = {0, 2, 3, 1};  // up, down, left, right
  for (int c = 0; c < 4; ++c) {
    // Each glyph has a cell of 16 units; column 2 starts at 32, and its disc spans 32.75 to 47.25.
    const float x = 16.0f * static_cast<float>(c);
    const FaceLetter& letter = xbox ? xboxLetters[c] : nintendoLetters[c];
    PaintFaceButton(painter, x + 0.75f, 0.75f, x + 15.25f, 15.25f, outer, inner);
    painter.DrawStrokeText(letter.text, x + 2.75f, 2.85f, x + 13.25f, 13.35f, letter.colour, 0.82f,
                           1.12f);
    PaintShoulderButton(painter, x + 0.75f, 16.75f, x + 15.25f, 31.25f,
                        xbox ? xboxShoulders[c] : nintendoShoulders[c], (c & 1) != 0);
    painter.FillArrowTriangle(x + 1.33f, 33.33f, x + 14.67f, 46.67f, kDirections[c],
                              {160, 166, 174});
    // The darker triangle is inset by 1.74 units and drawn second, leaving the lighter one visible
    // as a border.
    painter.FillArrowTriangle(x + 3.07f, 35.07f, x + 12.93f, 44.93f, kDirections[c], {72, 76, 84});
  }
}

void PaintKeyboardPicture(IconPainter& painter, const Keys& keys) {
  // Same cells as in PaintPadPicture, so a button's glyph sits in the same place whichever family
  // is painted.
  constexpr int kCapBinding[3][4] = {
      {kCross, kCircle, kTriangle, kSquare}, {kL1, kL2, kR1, kR2}, {kUp, kDown, kLeft, kRight}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      const float x0 = 16.0f * static_cast<float>(c) + 0.85f;
      const float y0 = 16.0f * static_cast<float>(r) + 0.85f;
      const float x1 = x0 + 14.3f, y1 = y0 + 14.3f;
      // Three layers, back to front: a dark base, a light rim that ends 0.85 units higher so the
      // base shows as the key's lower edge, and the dark face. Another order would hide the
      // smaller layers.
      painter.FillRoundedRect(x0, y0, x1, y1, 2.2f, {92, 98, 110});
      painter.FillRoundedRect(x0, y0, x1, y1 - 0.85f, 2.0f, {168, 176, 188});
      painter.FillRoundedRect(x0 + 0.78f, y0 + 0.72f, x1 - 0.78f, y1 - 1.62f, 1.25f, {38, 42, 50});
      const float lx0 = x0 + 1.3f, ly0 = y0 + 1.2f, lx1 = x1 - 1.3f, ly1 = y1 - 2.05f;
      const int binding = kCapBinding[r][c];
      const int32_t code = keys[binding];
      if (code == 0) {
        // Follows the same rules for unbound keys as FamilyLabels; change both together or the
        // picture and the text will disagree.
        if (binding == kCross && !BindsSpace(keys)) {
          painter.DrawSpaceBarIcon(lx0, ly0, lx1, ly1, kLabelWhite, 1.05f);
        } else if (binding == kCircle) {
          painter.DrawStrokeText("ESC", lx0, ly0, lx1, ly1, kLabelWhite, 0.68f, 0.95f);
        } else {
          painter.DrawStrokeText("-", lx0, ly0, lx1, ly1, kLabelWhite, 0.7f, 1.05f);
        }
      } else if (code == 8) {
        painter.DrawBackspaceIcon(lx0 + 1.2f, ly0 + 1.0f, lx1 - 1.2f, ly1 - 1.0f, kLabelWhite,
                                  1.05f);
      } else if (code == 9 || code == 27) {
        painter.DrawStrokeText(code == 9 ? "TAB" : "ESC", lx0, ly0, lx1, ly1, kLabelWhite, 0.68f,
                               0.95f);
      } else {
        painter.DrawKeyIcon(lx0, ly0, lx1, ly1, code, {250, 250, 250}, 1.05f);
      }
    }
  }
}

}  // namespace

uint8_t FilterLabelCharacter(char c) {
  // Any other character becomes "-", so a label keeps its length: "i" is replaced, "h" passes.
  const bool passes = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'h') ||
                      c == ' ' || c == '%' || c == '-' || c == '/';
  return static_cast<uint8_t>(passes ? c : '-');
}

void PaintFaceButton(IconPainter& painter, float x0, float y0, float x1, float y1, IconColour outer,
                     IconColour inner) {
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  // The shorter side sets the radius, so the disc stays round and centred in an oblong box. A box
  // of 14.5 units gives 7.25 outside and 6.4 inside, a ring of 0.85.
  const float radius = std::min(x1 - x0, y1 - y0) / 2;
  painter.FillDisc(cx, cy, radius, outer);
  painter.FillDisc(cx, cy, std::max(radius - 0.85f, 1.0f), inner);
}

void PaintShoulderButton(IconPainter& painter, float x0, float y0, float x1, float y1,
                         const std::string& label, bool trigger) {
  // A trigger fills more of its box than a shoulder button: in a height of 14.5 units it is 14.0
  // tall against 11.9.
  const float insetX = trigger ? 0.3f : 0.05f;
  const float insetY = trigger ? 0.25f : 1.3f;
  const float radius = trigger ? 2.3f : 2.6f;
  const IconColour outer = trigger ? IconColour{184, 192, 204} : IconColour{168, 176, 186};
  const IconColour inner = trigger ? IconColour{36, 40, 48} : IconColour{44, 48, 56};
  const float ax0 = x0 + insetX, ay0 = y0 + insetY, ax1 = x1 - insetX, ay1 = y1 - insetY;
  painter.FillRoundedRect(ax0, ay0, ax1, ay1, radius, outer);
  painter.FillRoundedRect(ax0 + 0.78f, ay0 + 0.78f, ax1 - 0.78f, ay1 - 0.78f,
                          std::max(radius - 0.75f, 0.7f), inner);
  painter.DrawStrokeText(label, ax0 + 1.15f, ay0 + 1.15f, ax1 - 1.15f, ay1 - 1.15f, {246, 248, 252},
                         0.74f, 0.88f);
}

// A family that is neither keyboard nor one of the two pads yields the canvas with nothing painted
// on it.
std::vector<uint32_t> PaintButtonPromptAtlas(uint8_t family, const int32_t menuKeys[16]) {
  IconPainter painter(kAtlasPixelsPerUnit, kAtlasSide, kAtlasSide);
  if (family == kKeyboardPrompts) {
    PaintKeyboardPicture(painter, CopyKeys(menuKeys));
  } else if (family == kXboxPrompts || family == kNintendoPrompts) {
    PaintPadPicture(painter, family == kXboxPrompts);
  }
  return painter.ToPixels();
}

void BuildButtonPromptAtlas(uint8_t family, const int32_t menuKeys[16]) {
  namespace texture_pack = ps2host::texture_pack;
  const Keys keys = CopyKeys(menuKeys);
  AtlasCache& cache = Cache();
  std::shared_ptr<texture_pack::Image> image;
  switch (family) {
    case kXboxPrompts:
      if (!cache.xbox) cache.xbox = PaintImage(family, keys);
      image = cache.xbox;
      break;
    case kNintendoPrompts:
      if (!cache.nintendo) cache.nintendo = PaintImage(family, keys);
      image = cache.nintendo;
      break;
    case kKeyboardPrompts:
      // Changing a single binding repaints the picture, and only the latest keyboard picture is
      // cached; going back to earlier keys paints again.
      if (!cache.keyboard || cache.keyboardKeys != keys) {
        cache.keyboard = PaintImage(family, keys);
        cache.keyboardKeys = keys;
      }
      image = cache.keyboard;
      break;
    default:
      break;  // the game's own texture: an empty image withdraws the replacement
  }
  texture_pack::AddReplacement(kButtonGlyphTextureKey, image);
  // Runs on every call, even when the picture came from the cache, and also for the default
  // family, whose labels replace those of the family before.
  WriteGuestLabels(family, keys);
  ButtonPromptState& state = ButtonPrompts();
  state.atlasFamily = family;
  // The keys are recorded for pad families too, though their pictures ignore them.
  state.recordedKeys = keys;
  state.keysRecorded = true;
  state.atlasBuilt = true;
}

}  // namespace ks2
