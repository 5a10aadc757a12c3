/*
 * Walks a GIF packet in place and moves its 2D vertices so that elements keep their shape in a
 * picture that is not 4:3. Vertices are gathered into a batch and placed together, since the
 * anchor depends on the bounds of the whole batch. A batch ends at a change of primitive, texture,
 * offset or scissor and at the end of a tag, and must be placed before the new state is taken in.
 * The walk carries offset and texturing from tag to tag.
 */
#include "game/widescreen/gif_relayout.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "game/widescreen/hud_editor.h"

namespace ks2 {
namespace {

// Positions are in sixteenths of a pixel: 0x8000 is 2048, and the top and bottom edges are 1936
// and 2160, 112 lines either side of it.
constexpr int32_t kCentre = 0x8000;
constexpr int32_t kTopEdge = 30976;
constexpr int32_t kBottomEdge = 34560;
constexpr uint32_t kOffScreenOffset = 0x7800;

// A vertex of the batch: its X sits in the low half of one word, its Y in the low or high half of
// another (or the same) word.
struct PlacedVertex {
  // Word indices into the packet, with the position as it was read. Every move is computed from x
  // and y here, so it does not depend on what has been written since.
  uint32_t xWord;
  uint32_t yWord;
  bool yHigh;
  int x;
  int y;
};

struct Walk {
  uint32_t* words;
  const AspectScale& scale;
  const HudPlacement& placement;
  bool active;
  // The offsets in force until the packet sets its own: 1728 and 1936 pixels, the top left corner
  // of a 640 x 224 field centred on 2048.
  uint32_t xOffset = 0x6C00;
  uint32_t yOffset = 0x7900;
  bool textured = false;
  std::vector<PlacedVertex>& vertices;
  // The last element key resolved in this walk: a packet's batches mostly share one.
  bool resolved = false;
  HudElementKey resolvedKey;
  uint32_t resolvedAnchor = kAnchorCentre;
};

std::vector<PlacedVertex>& ThreadVertices() {
  // One list per thread keeps its capacity between packets. A second rewrite must not start on the
  // same thread during a walk, as it would clear the batch.
  thread_local std::vector<PlacedVertex> vertices;
  return vertices;
}

int Place(double value) {
  const double rounded = std::round(value);
  // The limit to 16 bits keeps a position from spilling into the other half of its word.
  return static_cast<int>(std::clamp(rounded, 0.0, 65535.0));
}

// For value 27648, scale 0.75 and pivot 32768 the result is -5120 * 0.75 + 32768 = 28928.
int Toward(int value, double scale, int pivot) { return Place(scale * (value - pivot) + pivot); }

void WriteX(Walk& walk, const PlacedVertex& v, int x) {
  uint32_t& word = walk.words[v.xWord];
  // Keeps the high half, which holds Y when both coordinates share the word.
  word = (word & 0xFFFF0000u) | static_cast<uint32_t>(x);
}

void WriteY(Walk& walk, const PlacedVertex& v, int y) {
  uint32_t& word = walk.words[v.yWord];
  if (v.yHigh) {
    word = (word & 0x0000FFFFu) | (static_cast<uint32_t>(y) << 16);
  } else {
    word = (word & 0xFFFF0000u) | static_cast<uint32_t>(y);
  }
}

void MoveX(Walk& walk, const PlacedVertex& v, double sx, int pivot) {
  WriteX(walk, v, Toward(v.x, sx, pivot));
}

char Third(double centre, double size, const char* letters) {
  if (centre < size / 3.0) return letters[0];
  if (centre < 2.0 * size / 3.0) return letters[1];
  return letters[2];
}

uint32_t MenuAnchor(const Walk& walk, double x0, double x1, double y0, double y1) {
  const double sx = walk.scale.x;
  if (!MenuLayoutExtended() || !(sx < 1.0)) return kAnchorCentre;
  const MenuFrameState& frame = TheMenuFrame();
  // With a panel its kind alone decides. The position tests below are for batches without one, and
  // their order matters: an element inside the menu window stays centred before the garage split
  // is tried.
  if (const MenuPanel* panel = walk.placement.panel) {
    switch (panel->kind) {
      case 2:
        return kAnchorLeft;
      case 3:
        return kAnchorRight;
      case 5:
        return frame.garageModel ? panel->anchor : kAnchorCentre;
      default:
        return kAnchorCentre;
    }
  }
  if (y1 <= 24) return (x0 + x1) / 2 < 280 ? kAnchorLeft : kAnchorRight;
  if (y0 >= 192 && frame.fullWidthWindow) return kAnchorLeft;
  if (PointInMenuWindow(static_cast<float>((x0 + x1) / 2), static_cast<float>((y0 + y1) / 2))) {
    return kAnchorCentre;
  }
  if (frame.garageModel && y0 >= 22 && y1 <= 194) {
    // An element that crosses x = 312 meets neither test and stays centred.
    if (x1 <= 312) return kAnchorLeft;
    if (x0 >= 312) return kAnchorRight;
  }
  return kAnchorCentre;
}

uint32_t ElementAnchor(Walk& walk, double x0, double x1, double y0, double y1) {
  HudElementKey key = walk.placement.key;
  if (key.tag[0] == '?' && key.tag[1] == '?' && key.tag[2] == 0) {
    const HudCanvas canvas = HudEditorCanvas();
    key.tag[0] = Third((y0 + y1) / 2, canvas.height, "TMB");
    key.tag[1] = Third((x0 + x1) / 2, canvas.width, "LCR");
  }
  // Called for every batch, also when the anchor below comes from the cache.
  key.MarkSeen();
  if (!walk.resolved || !(key == walk.resolvedKey)) {
    walk.resolved = true;
    walk.resolvedKey = key;
    walk.resolvedAnchor = key.ResolveAnchor();
  }
  return walk.resolvedAnchor;
}

// Every path leaves the list empty, so callers may place at any state change, including when
// nothing was gathered.
void PlaceBatch(Walk& walk) {
  std::vector<PlacedVertex>& list = walk.vertices;
  const HudPlacement& p = walk.placement;
  const double sx = walk.scale.x;
  const double sy = walk.scale.y;
  const bool still = !walk.active || list.empty() || !walk.scale.active ||
                     (walk.xOffset == kOffScreenOffset && walk.yOffset == kOffScreenOffset) ||
                     (p.panel != nullptr && p.panel->kind == 0);
  if (still) {
    list.clear();
    return;
  }
  if (p.mode == 2) {
    if (p.pivotValid) {
      for (const PlacedVertex& v : list) {
        if (sx != 1.0) WriteX(walk, v, Toward(v.x, sx, p.pivotX));
        if (sy != 1.0) WriteY(walk, v, Toward(v.y, sy, p.pivotY));
      }
    } else {
      // Without a pivot each pair of vertices shrinks about its own midpoint: x of 1000 and 1200
      // at 0.75 become 1025 and 1175. A last vertex without a partner stays where it is.
      for (size_t i = 0; i + 1 < list.size(); i += 2) {
        const PlacedVertex& a = list[i];
        const PlacedVertex& b = list[i + 1];
        const double cx = (a.x + b.x) / 2.0;
        const double cy = (a.y + b.y) / 2.0;
        WriteX(walk, a, Place(sx * (a.x - cx) + cx));
        WriteX(walk, b, Place(sx * (b.x - cx) + cx));
        WriteY(walk, a, Place(sy * (a.y - cy) + cy));
        WriteY(walk, b, Place(sy * (b.y - cy) + cy));
      }
    }
    list.clear();
    return;
  }
  if (p.mode != 1) {
    list.clear();
    return;
  }
  int xMin = list[0].x, xMax = list[0].x, yMin = list[0].y, yMax = list[0].y;
  for (const PlacedVertex& v : list) {
    xMin = std::min(xMin, v.x);
    xMax = std::max(xMax, v.x);
    yMin = std::min(yMin, v.y);
    yMax = std::max(yMax, v.y);
  }
  const int32_t left = kCentre - p.halfWidth;
  const int32_t right = kCentre + p.halfWidth;
  // This kind of panel is pulled to both sides. A batch within one pixel (16 units) of the panel's
  // left or right edge moves to that side as a whole. One that spans the panel is split vertex by
  // vertex at the middle, so its ends follow the two sides and the stretch falls between them.
  if (p.panel != nullptr && p.panel->kind == 1 && MenuLayoutExtended() && sx < 1.0) {
    const MenuPanel& panel = *p.panel;
    const int32_t middle = (panel.left + panel.right) / 2;
    for (const PlacedVertex& v : list) {
      bool toRight;
      if (xMax <= panel.left + 16) {
        toRight = false;
      } else if (xMin >= panel.right - 16) {
        toRight = true;
      } else {
        toRight = v.x > middle;
      }
      MoveX(walk, v, sx, toRight ? right : left);
    }
    list.clear();
    return;
  }
  const double x0 = (xMin - static_cast<double>(walk.xOffset)) / 16.0;
  const double x1 = (xMax - static_cast<double>(walk.xOffset)) / 16.0;
  const double y0 = (yMin - static_cast<double>(walk.yOffset)) / 16.0;
  const double y1 = (yMax - static_cast<double>(walk.yOffset)) / 16.0;
  // In pixels, with small tolerances at the borders. An untextured batch of this size keeps
  // covering the whole picture, and so does a textured one owned by the pause screen. Other
  // textured ones are placed like any element.
  const bool fullScreen =
      x0 <= 2 && x1 >= 638 && x1 - x0 >= 630 && y0 <= 2 && y1 >= 220 && y1 - y0 >= 216;
  if (fullScreen && (!walk.textured || p.key.owner == kOwnerPause)) {
    list.clear();
    return;
  }
  const uint32_t anchor =
      p.menuRules ? MenuAnchor(walk, x0, x1, y0, y1) : ElementAnchor(walk, x0, x1, y0, y1);
  // The stretch anchor leaves X as built, while Y is still scaled below.
  if (sx != 1.0 && anchor != kAnchorStretch) {
    const int32_t pivot = anchor == kAnchorLeft ? left : anchor == kAnchorRight ? right : kCentre;
    for (const PlacedVertex& v : list) MoveX(walk, v, sx, pivot);
  }
  if (sy != 1.0) {
    int32_t pivot = kCentre;
    if (p.key.owner == kOwnerMainHud && HudLayoutCorners()) {
      if (p.key.tag[0] == 'T') pivot = kTopEdge;
      if (p.key.tag[0] == 'B') pivot = kBottomEdge;
    }
    for (const PlacedVertex& v : list) WriteY(walk, v, Toward(v.y, sy, pivot));
  }
  list.clear();
}

void AddVertex(Walk& walk, uint32_t xWord, uint32_t yWord, bool yHigh) {
  const uint32_t x = walk.words[xWord] & 0xFFFFu;
  const uint32_t y = yHigh ? walk.words[yWord] >> 16 : walk.words[yWord] & 0xFFFFu;
  walk.vertices.push_back({xWord, yWord, yHigh, static_cast<int>(x), static_cast<int>(y)});
}

// The GS numbers of XYZF2, XYZ2, XYZF3 and XYZ3, which are the same in a tag's register list and
// in A+D addresses.
bool IsVertexRegister(uint32_t reg) { return reg == 4 || reg == 5 || reg == 12 || reg == 13; }

uint32_t ScissorAnchor(const Walk& walk, uint64_t scissor) {
  const HudPlacement& p = walk.placement;
  if (p.menuRules) {
    if (MenuLayoutExtended() && TheMenuFrame().garageModel && walk.scale.x < 1.0f) {
      const uint32_t x0 = static_cast<uint32_t>(scissor & 0x7FF);
      const uint32_t x1 = static_cast<uint32_t>((scissor >> 16) & 0x7FF);
      if (x1 < 313) return kAnchorLeft;
      if ((x0 & ~7u) >= 312) return kAnchorRight;
    }
    return kAnchorCentre;
  }
  // The anchor comes from the key without any bounds, as a scissor has no batch to measure. Slot 0
  // means centred.
  return p.key.slot != 0 ? p.key.ResolveAnchor() : kAnchorCentre;
}

void FixHeaderUv(uint32_t* data, uint32_t nloop) {
  for (uint32_t pair = 0; pair + 1 < nloop; pair += 2) {
    uint32_t& first = data[pair * 12];
    uint32_t& second = data[(pair + 1) * 12];
    const uint32_t u1 = first & 0x3FFFu;
    const uint32_t u2 = second & 0x3FFFu;
    // U counts sixteenths of a texel, so 16 is one texel: a pair from 0 to 512 ends at 496. Pairs
    // that run backwards or span at most one texel are left alone. Each vertex takes three
    // quadwords, hence the step of 12 words.
    if (u2 > u1 + 16) second = (second & ~0x3FFFu) | (u2 - 16);
  }
}

void PackedAddressData(Walk& walk, uint32_t at, bool clampFix) {
  uint32_t* q = walk.words + at;
  const uint32_t reg = q[2] & 0xFFu;
  const uint64_t data = q[0] | (static_cast<uint64_t>(q[1]) << 32);
  // Comes before the active test, because the texel fix also applies to a 4:3 picture.
  if (clampFix && reg == 8 && data == 0) {
    q[0] = 5;
    return;
  }
  if (!walk.active) return;
  if (IsVertexRegister(reg)) {
    // An A+D pair holds the register's own format, with X and Y in the two halves of its first
    // word.
    AddVertex(walk, at, at, true);
  } else if (reg == 0) {
    PlaceBatch(walk);
    walk.textured = ((data >> 4) & 1) != 0;
  } else if (reg == 6 || reg == 7) {
    PlaceBatch(walk);
  } else if (reg == 24 || reg == 25) {
    // The gathered vertices belong to the old offset, so they are placed before it is replaced.
    // Otherwise their bounds would be measured from the wrong origin.
    PlaceBatch(walk);
    walk.xOffset = static_cast<uint32_t>(data & 0xFFFF);
    walk.yOffset = static_cast<uint32_t>((data >> 32) & 0xFFFF);
  } else if (reg == 64 || reg == 65) {
    PlaceBatch(walk);
    const uint64_t scissor = RescaleScissor(data, walk.scale, ScissorAnchor(walk, data));
    q[0] = static_cast<uint32_t>(scissor);
    q[1] = static_cast<uint32_t>(scissor >> 32);
  }
}

}  // namespace

uint64_t RescaleScissor(uint64_t value, const AspectScale& scale, uint32_t anchor) {
  if (anchor == kAnchorStretch || !scale.active) return value;
  int64_t x0 = static_cast<int64_t>(value & 0x7FF);
  int64_t x1 = static_cast<int64_t>((value >> 16) & 0x7FF);
  int64_t y0 = static_cast<int64_t>((value >> 32) & 0x7FF);
  int64_t y1 = static_cast<int64_t>((value >> 48) & 0x7FF);
  const double sx = scale.x;
  const double sy = scale.y;
  // A scissor that spans the full width is kept, so full-screen drawing is not cut off at the
  // sides.
  if (sx != 1.0 && !(x0 < 2 && x1 >= 639)) {
    const double f = anchor == kAnchorLeft ? 0.0 : anchor == kAnchorRight ? 640.0 : 320.0;
    const int64_t newX0 =
        std::clamp(static_cast<int64_t>(std::floor((x0 - f) * sx + f)), int64_t{0}, int64_t{2047});
    // The right edge is inclusive, so x1 + 1 is scaled and 1 is taken off again. Rounding goes
    // outward on both sides to keep partly covered pixels: 160 to 479 at 0.75 about the centre
    // becomes 200 to 439. The edge never falls left of the new x0.
    const int64_t e = static_cast<int64_t>(std::ceil((x1 + 1 - f) * sx + f));
    x1 = e >= 2049 ? 2047 : std::max(e - 1, newX0) & 0x7FF;
    x0 = newX0;
  }
  if (sy != 1.0 && !(y0 < 2 && y1 >= 223)) {
    const int64_t newY0 = std::clamp(static_cast<int64_t>(std::floor((y0 - 112) * sy + 112)),
                                     int64_t{0}, int64_t{2047});
    const int64_t e = static_cast<int64_t>(std::ceil((y1 - 111) * sy + 112));
    y1 = e >= 2049 ? 2047 : std::max(e - 1, newY0) & 0x7FF;
    y0 = newY0;
  }
  constexpr uint64_t kFields = 0x07FF07FF07FF07FFull;
  // Bits outside the four 11-bit fields pass through unchanged.
  return (value & ~kFields) | static_cast<uint64_t>(x0) | (static_cast<uint64_t>(x1) << 16) |
         (static_cast<uint64_t>(y0) << 32) | (static_cast<uint64_t>(y1) << 48);
}

void RewriteGifPacket(uint32_t* words, uint32_t count, const AspectScale& scale,
                      const HudPlacement& placement, bool place, bool clampFix, bool uvFix) {
  const bool active = place && scale.active != 0;
  if ((!active && !clampFix && !uvFix) || count < 4) return;
  // Drops a trailing partial quadword, since tags and data are read four words at a time.
  count -= count % 4;
  std::vector<PlacedVertex>& vertices = ThreadVertices();
  vertices.clear();
  Walk walk{words, scale, placement, active, 0x6C00, 0x7900, false, vertices, false, {}, 0};
  uint32_t at = 0;
  while (at + 4 <= count) {
    const uint64_t tag = words[at] | (static_cast<uint64_t>(words[at + 1]) << 32);
    const uint64_t regs = words[at + 2] | (static_cast<uint64_t>(words[at + 3]) << 32);
    at += 4;
    const uint32_t nloop = static_cast<uint32_t>(tag & 0x7FFF);
    const bool pre = ((tag >> 46) & 1) != 0;
    const bool tme = ((tag >> 51) & 1) != 0;
    const uint32_t flg = static_cast<uint32_t>((tag >> 58) & 3);
    uint32_t nreg = static_cast<uint32_t>(tag >> 60);
    // A register count of 0 in a GIF tag stands for 16.
    if (nreg == 0) nreg = 16;
    // With PRE set the tag itself starts a new primitive, even when it carries no loops, so this
    // comes before the nloop test.
    if (active && pre) {
      PlaceBatch(walk);
      walk.textured = tme;
    }
    if (nloop == 0) continue;
    // Image data: nloop quadwords of raw pixels that must be stepped over, not read as registers.
    // A length past the end of the packet stops the walk, here and in the other two formats.
    if (flg >= 2) {
      PlaceBatch(walk);
      const uint64_t skip = static_cast<uint64_t>(nloop) * 4;
      if (at + skip > count) break;
      at += static_cast<uint32_t>(skip);
      continue;
    }
    const uint64_t items = static_cast<uint64_t>(nreg) * nloop;
    if (flg == 1) {
      // REGLIST packs two 64-bit registers into a quadword and pads an odd count: 3 items take 2
      // quadwords.
      const uint64_t quadwords = (items + 1) / 2;
      if (at + quadwords * 4 > count) break;
      if (active) {
        for (uint64_t i = 0; i < items; ++i) {
          const uint32_t reg = static_cast<uint32_t>((regs >> (4 * (i % nreg))) & 0xF);
          // Item 3 lies in the second quadword's upper half: 1 * 4 + 1 * 2 = word 6 of the data.
          const uint32_t word = at + static_cast<uint32_t>((i / 2) * 4 + (i % 2) * 2);
          if (IsVertexRegister(reg)) {
            AddVertex(walk, word, word, true);
          } else if (reg == 0) {
            PlaceBatch(walk);
          }
        }
      }
      PlaceBatch(walk);
      at += static_cast<uint32_t>(quadwords * 4);
      continue;
    }
    if (at + items * 4 > count) break;
    // The nibbles from the lowest up are 3, 1 and 5: UV, RGBAQ and XYZ2. FixHeaderUv relies on
    // this layout, with UV first in each loop, and on an even number of vertices.
    if (uvFix && nreg == 3 && (regs & 0xFFF) == 0x513 && nloop % 2 == 0) {
      FixHeaderUv(words + at, nloop);
    }
    if (active || clampFix) {
      for (uint64_t i = 0; i < items; ++i) {
        const uint32_t reg = static_cast<uint32_t>((regs >> (4 * (i % nreg))) & 0xF);
        const uint32_t q = at + static_cast<uint32_t>(i * 4);
        if (reg == 14) {
          PackedAddressData(walk, q, clampFix);
        } else if (active && IsVertexRegister(reg)) {
          // In PACKED data X and Y each have a word of their own, so Y is in the low half of the
          // second one.
          AddVertex(walk, q, q + 1, false);
        }
      }
    }
    PlaceBatch(walk);
    at += static_cast<uint32_t>(items * 4);
  }
  PlaceBatch(walk);
}

}  // namespace ks2
