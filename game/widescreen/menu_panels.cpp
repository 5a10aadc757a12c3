#include "game/widescreen/menu_panels.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "game/override_registration.h"
#include "game/widescreen/widescreen_overrides.h"
#include "guest/guest_memory.h"

namespace ks2 {
namespace {

constexpr uint32_t kMenuFrameStart = 0x1EC3A0;
constexpr uint32_t kThreeSliceWindow = 0x1B57D0;
constexpr uint32_t kBorderedWindow = 0x1B6580;
constexpr uint32_t kAltWindow = 0x1B6ED8;
constexpr uint32_t kBackdrop = 0x1FEAE0;
constexpr uint32_t kClippedBackdrop = 0x1FECA0;

constexpr uint32_t kRecordBytes = 0xB8;
constexpr int32_t kFieldLeft = 0x6C00;
constexpr int32_t kUnplaced = 0x8000;
// 16 x an edge stays inside the primitive coordinates once the field's left is added.
constexpr float kLowestEdge = -kFieldLeft;
constexpr float kHighestEdge = 0xFFFF - kFieldLeft;

float FloatAt(const uint8_t* bytes, uint32_t offset) {
  float value;
  std::memcpy(&value, bytes + offset, 4);
  return value;
}

// Guest words read through host pointers: an address that names no memory reads as absent.
std::optional<uint32_t> GuestWord(uint32_t address) {
  const uint8_t* bytes = ps2host::GuestPointer(address, 4);
  if (bytes == nullptr) return std::nullopt;
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}

uint32_t WritePosition() { return GuestWord(kMenuWritePosition).value_or(0); }

// The first registry entry whose record names the window; a stale entry (no memory behind it) is
// passed over.
std::optional<uint32_t> FindRecord(uint32_t window) {
  for (uint32_t i = 0; i < kMenuWindowRegistrySize; ++i) {
    const uint32_t entry = GuestWord(kMenuWindowRegistry + 4 * i).value_or(0);
    if (entry == 0) continue;
    const uint8_t* record = ps2host::GuestPointer(entry, kRecordBytes);
    if (record == nullptr) continue;
    uint32_t named;
    std::memcpy(&named, record, 4);
    if (named == window) return entry;
  }
  return std::nullopt;
}

std::optional<MenuWindowRecord> ReadRecord(uint32_t address) {
  const uint8_t* bytes = ps2host::GuestPointer(address, kRecordBytes);
  if (bytes == nullptr) return std::nullopt;
  MenuWindowRecord r;
  r.leftBorder = FloatAt(bytes, 0x48);
  r.rightBorder = FloatAt(bytes, 0x4C);
  r.leftX = FloatAt(bytes, 0xA0);
  r.topY = FloatAt(bytes, 0xA4);
  r.rightX = FloatAt(bytes, 0xB0);
  r.bottomY = FloatAt(bytes, 0xB4);
  return r;
}

// 16 x the edge to the nearest integer (halves away from zero) on the field; clamped first, so a
// huge or NaN guest float lands on the coordinates' edge instead of overflowing.
int32_t PrimitiveX(float x) {
  float sixteenths = 16.0f * x;
  if (!(sixteenths >= kLowestEdge)) sixteenths = kLowestEdge;
  if (sixteenths > kHighestEdge) sixteenths = kHighestEdge;
  return static_cast<int32_t>(std::round(sixteenths)) + kFieldLeft;
}

void Backdrop(lifted::Context& context, uint32_t routine) {
  const uint32_t start = WritePosition();
  RunTranslated(context, routine);
  const uint32_t end = WritePosition();
  if (end <= start) return;
  AddMenuPanel({start, end, 0, kUnplaced, kUnplaced, kAnchorCentre});
}

}  // namespace

void AddMenuPanel(const MenuPanel& panel) { TheMenuFrame().AddPanel(panel); }

void ClassifyWindowRecord(const MenuWindowRecord& record, uint32_t start, uint32_t end) {
  const float x0 = record.leftX - record.leftBorder;
  const float x1 = record.rightX + record.rightBorder;
  const float y0 = record.topY / 2;
  const float y1 = record.bottomY / 2;
  MenuPanel panel{start,        end, 5, PrimitiveX(record.leftX), PrimitiveX(record.rightX),
                  kAnchorCentre};
  MenuFrameState& frame = TheMenuFrame();
  if (y0 >= 188 && x0 <= 64 && x1 >= 576) {
    frame.fullWidthWindow = 1;
    panel.kind = 1;
  } else if (y1 <= 24) {
    if (x0 <= 280 && x1 >= 320) {
      panel.kind = 1;
    } else if (x1 <= 260) {
      panel.kind = 2;
    } else if (x0 >= 320) {
      panel.kind = 3;
    } else {
      panel.kind = 4;
    }
  } else if (x0 < 280 && x1 > 360) {
    frame.AddWindow({x0, y0, x1, y1});
    panel.kind = 4;
  } else if (x1 <= 312) {
    panel.anchor = kAnchorLeft;
  } else if (x0 >= 312) {
    panel.anchor = kAnchorRight;
  }
  AddMenuPanel(panel);
}

void ClassifyMenuWindow(lifted::Context& context, uint32_t routine) {
  const std::optional<uint32_t> record = FindRecord(lifted::Word(context, lifted::kA0));
  const uint32_t start = WritePosition();
  RunTranslated(context, routine);
  const uint32_t end = WritePosition();
  if (!record || end <= start) return;
  // Read after the routine, which may have laid the window out; gone by then: not recorded.
  if (const std::optional<MenuWindowRecord> fields = ReadRecord(*record)) {
    ClassifyWindowRecord(*fields, start, end);
  }
}

void MenuFrameStartOverride(lifted::Context& context) {
  ClearMenuFrame();
  UpdateWidescreenFrame();
  RunTranslated(context, kMenuFrameStart);
}

void MenuThreeSliceWindowOverride(lifted::Context& context) {
  ClassifyMenuWindow(context, kThreeSliceWindow);
}
void MenuBorderedWindowOverride(lifted::Context& context) {
  ClassifyMenuWindow(context, kBorderedWindow);
}
void MenuAltWindowOverride(lifted::Context& context) { ClassifyMenuWindow(context, kAltWindow); }
void MenuBackdropOverride(lifted::Context& context) { Backdrop(context, kBackdrop); }
void MenuClippedBackdropOverride(lifted::Context& context) { Backdrop(context, kClippedBackdrop); }

}  // namespace ks2
